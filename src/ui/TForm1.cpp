#include "TForm1.h"
#include "TForm1Layout.h"

#include "MessageBox.h"
#include "TCGauge.h"
#include "TImage.h"

#include "common/Error.h"
#include "common/Paths.h"
#include "common/Settings.h"
#include "common/WriteGuard.h"
#include "patcher/ClientFiles.h"
#include "service/TNMFTP.h"
#include "shell/KeychainCredentialStore.h"
#include "shell/OpenWithShell.h"
#include "shell/PasswordKeeper.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <optional>

namespace tw {

namespace {

constexpr int kClientWidth = 675;
constexpr int kClientHeight = 435;

// Five tabs share 249 pixels: the style's own padding around the captions would
// push the last tab out of sight, so the captions get the padding that the
// font leaves room for.
class TabbedNotebook final : public QTabWidget {
public:
    explicit TabbedNotebook(QWidget* parent) : QTabWidget(parent)
    {
        setUsesScrollButtons(false);
        tabBar()->setElideMode(Qt::ElideNone);
    }

    void FitCaptions()
    {
        const QFontMetrics metrics = tabBar()->fontMetrics();
        int captions = 0;
        for (int i = 0; i < count(); ++i)
            captions += metrics.horizontalAdvance(tabText(i));
        // Two pixels of each tab's edge go to its border.
        const int room = width() - 4 - captions - 2 * count();
        const int padding = std::clamp(room / std::max(1, 2 * count()), 1, 8);
        tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 3px %1px; margin-top: 2px;"
                                               " border: 1px solid #a0a0a0; border-bottom: none;"
                                               " border-top-left-radius: 3px; border-top-right-radius: 3px;"
                                               " background: #e2e2e2; }"
                                               "QTabBar::tab:selected { margin-top: 0; background: #fafafa; }")
                                    .arg(padding));
    }
};

// The nearest fonts to MS Sans Serif 8 point that a desktop is likely to have.
QFont WindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                      QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

} // namespace

TForm1::TForm1(std::filesystem::path root, std::shared_ptr<CredentialStore> store, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      m_root(std::move(root))
{
    // Every file the window's commands write goes through the guard of this
    // working folder's mulfiles.
    GuardWorkingFolder(m_root);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tilewright V1.13 Final - Copyright (c) The Tilewright developers"));
    setFont(WindowFont());
    setFixedSize(kClientWidth, kClientHeight);

    TabbedNotebook1 = Make<TabbedNotebook>(this, "TabbedNotebook1", QRect(0, 0, 249, 409));
    const char* tabNames[] = {"Upload", "Download", "Config", "Builder", "Patch"};
    for (const char* name : tabNames) {
        auto* tab = new QWidget;
        tab->setObjectName(QStringLiteral("%1Tab").arg(QString::fromLatin1(name)));
        TabbedNotebook1->addTab(tab, QString::fromLatin1(name));
    }
    static_cast<TabbedNotebook*>(TabbedNotebook1)->FitCaptions();
    BuildUploadTab(TabbedNotebook1->widget(kUploadTab));
    BuildDownloadTab(TabbedNotebook1->widget(kDownloadTab));
    BuildConfigTab(TabbedNotebook1->widget(kConfigTab));
    BuildBuilderTab(TabbedNotebook1->widget(kBuilderTab));
    BuildPatchTab(TabbedNotebook1->widget(kPatchTab));

    Notebook1 = Make<QStackedWidget>(this, "Notebook1", QRect(248, 0, 425, 409));
    const char* pageNames[] = {"ImagePage", "PatchPage", "BuildPage"};
    for (const char* name : pageNames) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        Notebook1->addWidget(page);
    }
    BuildImagePage(Notebook1->widget(kImagePage));
    BuildPatchPage(Notebook1->widget(kPatchPage));
    BuildBuildPage(Notebook1->widget(kBuildPage));

    CGauge1 = new TCGauge(this);
    CGauge1->setObjectName(QStringLiteral("CGauge1"));
    CGauge1->setGeometry(0, 416, 673, 17);

    NMFTP1 = new TNMFTP(this);
    NMFTP1->setObjectName(QStringLiteral("NMFTP1"));

    if (!store)
        store = std::make_shared<KeychainCredentialStore>();
    m_password = std::make_unique<PasswordKeeper>(m_root, std::move(store), [this](const std::string& line) {
        AppendStatus(QString::fromStdString(line));
    });

    WireHandlers();

    if (QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TForm1::~TForm1() = default;

void TForm1::WireHandlers()
{
    const auto onClick = [this](QAbstractButton* button, void (TForm1::*handler)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { RunCommand(m_root, [&] { (this->*handler)(); }); });
    };
    onClick(Button1, &TForm1::Button1Click);
    onClick(Button2, &TForm1::Button2Click);
    onClick(Button3, &TForm1::Button3Click);
    onClick(Button4, &TForm1::Button4Click);
    onClick(Button5, &TForm1::Button5Click);
    onClick(Button6, &TForm1::Button6Click);
    onClick(Button7, &TForm1::Button7Click);
    onClick(Button8, &TForm1::Button8Click);
    onClick(Button9, &TForm1::Button9Click);
    onClick(Button10, &TForm1::Button10Click);
    onClick(Button11, &TForm1::Button11Click);
    onClick(Button12, &TForm1::Button12Click);
    onClick(Button13, &TForm1::Button13Click);
    onClick(Button14, &TForm1::Button14Click);
    onClick(Button15, &TForm1::Button15Click);
    onClick(Button16, &TForm1::Button16Click);
    onClick(Button17, &TForm1::Button17Click);
    onClick(Button18, &TForm1::Button18Click);
    onClick(Button19, &TForm1::Button19Click);
    onClick(Button20, &TForm1::Button20Click);
    onClick(Button21, &TForm1::Button21Click);
    onClick(Button22, &TForm1::Button22Click);
    onClick(Button23, &TForm1::Button23Click);
    onClick(Button24, &TForm1::Button24Click);
    onClick(Button25, &TForm1::Button25Click);
    onClick(Button26, &TForm1::Button26Click);
    onClick(Button27, &TForm1::Button27Click);
    onClick(Button28, &TForm1::Button28Click);
    onClick(Button29, &TForm1::Button29Click);
    onClick(Button30, &TForm1::Button30Click);
    onClick(Button31, &TForm1::Button31Click);
    onClick(Button32, &TForm1::Button32Click);
    onClick(Button33, &TForm1::Button33Click);
    onClick(Button34, &TForm1::Button34Click);
    onClick(ServiceButton, &TForm1::ServiceButtonClick);

    connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] { RunCommand([this] { ListBox1Click(); }); });
    connect(ListBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(at)); });
    connect(EncodeHere1, &QAction::triggered, this, [this] { RunCommand([this] { EncodeHere1Click(); }); });
    connect(ShowAsTheClientWill1, &QAction::triggered, this,
            [this] { RunCommand([this] { ShowAsTheClientWill1Click(); }); });
    connect(Image1, &TImage::MouseDown, this,
            [this](int x, int y) { RunCommand([&] { Image1MouseDown(x, y); }); });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { RunCommand([this] { Edit1Change(); }); });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { RunCommand([this] { Edit2Change(); }); });
    connect(TabbedNotebook1, &QTabWidget::currentChanged, this,
            [this] { RunCommand([this] { TabbedNotebook1Click(); }); });
    connect(NMFTP1, &TNMFTP::OnConnect, this, [this] { RunCommand([this] { NMFTP1Connect(); }); });
    connect(NMFTP1, &TNMFTP::OnDisconnect, this, [this] { RunCommand([this] { NMFTP1Disconnect(); }); });
    connect(NMFTP1, &TNMFTP::OnListItem, this,
            [this](const QString& listing) { RunCommand([&] { NMFTP1ListItem(listing); }); });
    connect(Edit2Show, &QCheckBox::toggled, this,
            [this](bool shown) { Edit2->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    WireSlotBrowser();
}

void TForm1::SelectTab(int tab)
{
    const QSignalBlocker quiet(TabbedNotebook1);
    TabbedNotebook1->setCurrentIndex(tab);
}

void TForm1::AppendStatus(const QString& line)
{
    Memo1->appendPlainText(line);
}

void TForm1::OpenTarget(const std::string& target)
{
    if (OpenWithShell(m_root, target))
        return;
    // The standard error box: the status memo is out of sight on the Patch tab.
    const bool document = ShellUrl(m_root, target).isLocalFile();
    if (!document)
        throw Error("Cannot open " + target);
    const std::string shown = ShownPath(target);
    throw Error("Cannot open " + shown).At(shown);
}

void TForm1::ActivateFromAbout()
{
    show();
    raise();
    activateWindow();
    RunCommand([this] { FormActivate(); });
}

void TForm1::FormActivate()
{
    // A settings file that cannot be read is named in the error box once the
    // window is set up; built-in values fill the edits meanwhile, and nothing
    // is written back (Edit1Change) nor any session opened (Button5Click
    // reads the file again).
    Settings settings;
    std::optional<Error> unread;
    try {
        settings = Settings::Read(m_root);
        m_settingsUnread = false;
    } catch (const Error& error) {
        m_settingsUnread = true;
        unread = error;
    }
    if (!m_clientFilesNoted) {
        m_clientFilesNoted = true;
        if (const auto note = MissingClientFilesNote(m_root))
            AppendStatus(QString::fromStdString(*note));
    }
    // Each edit's change handler writes the loaded value back and shows its
    // own error (RunCommand in WireHandlers); activation goes on either way.
    Edit1->setText(QString::fromStdString(settings.access.userId));
    Edit2->setText(QString::fromStdString(m_password->Load(settings.access.password)));
    SelectTab(Edit1->text().isEmpty() ? kConfigTab : kUploadTab);
    Notebook1->setCurrentIndex(kImagePage);
    if (unread)
        throw *unread;
}

void TForm1::FormClose()
{
    QCoreApplication::quit();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A transfer still waiting ends here, quietly and without a partial file.
    NMFTP1->Abandon();
    RunCommand([this] { FormClose(); });
    event->accept();
}

void TForm1::TabbedNotebook1Click()
{
    switch (TabbedNotebook1->currentIndex()) {
    case kPatchTab:
        Notebook1->setCurrentIndex(kPatchPage);
        break;
    case kBuilderTab:
        Notebook1->setCurrentIndex(kBuildPage);
        break;
    default:
        Notebook1->setCurrentIndex(kImagePage);
        break;
    }
}

void TForm1::Edit1Change()
{
    if (m_settingsUnread) {
        if (!SettingsFile::Load(m_root).problem.empty())
            return;
        m_settingsUnread = false;
    }
    SettingsWriter(m_root).WriteUserId(Edit1->text().toStdString());
}

void TForm1::Edit2Change()
{
    // Nothing is stored while the user types: a store may take the keyboard
    // away with a dialog of its own, and a half-typed or mistyped password
    // must not replace a good one. Button5Click stores the password once the
    // service has taken it.
}

void TForm1::Button33Click()
{
    OpenTarget(Settings::Read(m_root).service.LibraryPage());
}

} // namespace tw
