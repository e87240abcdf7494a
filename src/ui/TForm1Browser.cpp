// The ways from the main window into the slot browser.
#include "TForm1.h"

#include "MessageBox.h"
#include "TSlotBrowser.h"

#include "patcher/PatchList.h"
#include "slots/HoleSeek.h"

#include <QEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QShortcut>
#include <QTextBlock>

namespace tw {

void TForm1::WireSlotBrowser()
{
    auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
    f3->setObjectName(QStringLiteral("SlotBrowserShortcut"));
    connect(f3, &QShortcut::activated, this, [this] { RunCommand([this] { OpenSlotBrowser(); }); });
    connect(ListBox3, &QListWidget::itemDoubleClicked, this, [this] { RunCommand([this] { ListBox3DblClick(); }); });
    connect(ListBox4, &QListWidget::itemDoubleClicked, this, [this] { RunCommand([this] { ListBox4DblClick(); }); });
    // A memo has no double-click notification of its own; its viewport's
    // events tell where the user double-clicked.
    Memo3->viewport()->installEventFilter(this);
    for (QRadioButton* radio : {RadioButton5, RadioButton6, RadioButton7, RadioButton8})
        connect(radio, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked && m_browser)
                m_browser->SetNotation(ChosenHoleStyle());
        });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Memo3->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QString line = Memo3->cursorForPosition(mouse->position().toPoint()).block().text();
        RunCommand([&] { Memo3DblClick(line); });
    }
    return QWidget::eventFilter(watched, event);
}

TSlotBrowser& TForm1::Browser()
{
    if (!m_browser) {
        m_browser = new TSlotBrowser(m_root, this);
        m_browser->SetNotation(ChosenHoleStyle());
    }
    m_browser->show();
    m_browser->raise();
    m_browser->activateWindow();
    return *m_browser;
}

void TForm1::OpenSlotBrowser()
{
    // A browser already on screen keeps what the user chose in it.
    const bool shown = m_browser && m_browser->isVisible();
    TSlotBrowser& browser = Browser();
    if (shown || !m_lastPatchKind)
        return;
    // At the first slot of the last run's list, its finished file beside it.
    std::vector<std::string> lines;
    for (int row = 0; row < ListBox3->count(); ++row)
        lines.push_back(ListBox3->item(row)->text().toStdString());
    if (const auto first = FirstSlotLine(lines))
        browser.ShowPatchLine(*m_lastPatchKind, first->id, first->name);
    else
        browser.ShowKind(*m_lastPatchKind);
}

void TForm1::ListBox3DblClick()
{
    const QListWidgetItem* item = ListBox3->currentItem();
    if (!item)
        return;
    const std::string text = item->text().toStdString();
    std::optional<PatchLine> line;
    try {
        line = ParsePatchLine(text);
    } catch (const std::exception& error) {
        // The run would stop at this line; the browser says why and shows nothing.
        Browser().ShowStatus(QStringLiteral("Line %1 of the patch list: %2")
                                 .arg(ListBox3->row(item) + 1)
                                 .arg(QString::fromStdString(error.what())));
        return;
    }
    if (!line)
        return; // a comment or too short to name a slot
    Browser().ShowPatchLine(m_lastPatchKind.value_or(DataKind::Art), line->id, line->name);
}

void TForm1::Memo3DblClick(const QString& line)
{
    const auto target = SlotOfHoleLine(line.toStdString(), m_lastHoleFinder.value_or(HoleFinder::Item));
    if (!target)
        return;
    Browser().ShowSlot(target->kind, target->id);
}

void TForm1::ListBox4DblClick()
{
    const QListWidgetItem* item = ListBox4->currentItem();
    if (!item)
        return;
    Browser().ShowFinishedFile(item->text().toStdString());
}

} // namespace tw
