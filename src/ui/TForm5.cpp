#include "TForm5.h"

#include "MessageBox.h"
#include "TForm1.h"
#include "TImage.h"

#include "common/Error.h"
#include "common/Settings.h"
#include "shell/OpenWithShell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace tw {

TForm5::TForm5(const std::filesystem::path& root, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    // A settings file that cannot be read is the main window's to name, once;
    // the About window shows the built-in web site meanwhile.
    ServiceSettings settings;
    try {
        settings = Settings::Read(root).service;
    } catch (const Error&) {
    }
    m_homePage = settings.webSite;

    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("About..."));
    setFixedSize(500, 116);

    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 500, 80);
    const QString folderNote = FolderNote(root);
    Image1->SetPicture(Banner(folderNote));
    Image1->setToolTip(folderNote);

    Button1 = new QPushButton(QString::fromStdString(settings.WebSiteHost()), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(0, 80, 500, 18);
    Button2 = new QPushButton(QStringLiteral("OK"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(0, 98, 500, 18);
    Button2->setDefault(true);
    for (QPushButton* button : {Button1, Button2})
        button->setEnabled(false);

    connect(Button1, &QPushButton::clicked, this, [this] { RunCommand([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { RunCommand([this] { Button2Click(); }); });

    if (QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QString TForm5::FolderNote(const std::filesystem::path& root)
{
#ifdef _WIN32
    const QString folder = QString::fromStdWString(root.native());
#else
    // The bytes as the file system holds them, decoded as the platform does.
    const QString folder = QFile::decodeName(QByteArray::fromStdString(root.native()));
#endif
    return QStringLiteral("Working folder: ") + QDir::toNativeSeparators(folder);
}

QImage TForm5::Banner(const QString& folderNote)
{
    QImage banner(500, 80, QImage::Format_RGB888);
    QPainter painter(&banner);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 500, 80);
    sky.setColorAt(0.0, QColor(24, 38, 66));
    sky.setColorAt(1.0, QColor(36, 96, 104));
    painter.fillRect(banner.rect(), sky);

    // A strip of tiles on the right, in the spirit of the client's art.
    const QColor tiles[] = {QColor(214, 170, 84), QColor(120, 168, 92), QColor(86, 132, 186), QColor(176, 96, 72)};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 7; ++column) {
            QColor colour = tiles[(row * 3 + column) % 4];
            colour.setAlpha(70 + 25 * ((row + column) % 4));
            painter.fillRect(QRect(318 + column * 24 + (row % 2) * 12, 6 + row * 18, 20, 14), colour);
        }
    }

    QFont title(QStringLiteral("Sans Serif"));
    title.setStyleHint(QFont::SansSerif);
    title.setBold(true);
    title.setPixelSize(34);
    painter.setFont(title);
    painter.setPen(QColor(0, 0, 0, 120));
    painter.drawText(QPoint(20, 38), QStringLiteral("Tilewright"));
    painter.setPen(QColor(250, 246, 232));
    painter.drawText(QPoint(18, 36), QStringLiteral("Tilewright"));

    QFont line = title;
    line.setBold(false);
    line.setPixelSize(12);
    painter.setFont(line);
    painter.setPen(QColor(214, 226, 230));
    painter.drawText(QPoint(20, 56), QStringLiteral("V1.13 Final  \u00B7  your pictures in the client's own files"));

    // Left of the tiles; a long path loses its middle, the tooltip has it whole.
    QFont note = line;
    note.setPixelSize(11);
    painter.setFont(note);
    painter.setPen(QColor(170, 196, 204));
    const QFontMetrics metrics(note);
    painter.drawText(QPoint(20, 73), metrics.elidedText(folderNote, Qt::ElideMiddle, 292));
    return banner;
}

void TForm5::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TForm5::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    FormHide();
}

void TForm5::FormActivate()
{
    Button1->setEnabled(true);
    Button2->setEnabled(true);
    // Enter or Space goes on to the main window rather than to the web site.
    if (!Button1->hasFocus())
        Button2->setFocus();
}

void TForm5::FormHide()
{
    Button1->setEnabled(false);
    Button2->setEnabled(false);
}

void TForm5::Button1Click()
{
    Button1->setEnabled(false);
    // Enabled again even when the call fails, as a user expects of the button.
    struct Enable {
        QPushButton* button;
        ~Enable() { button->setEnabled(true); }
    } enable{Button1};
    if (m_main)
        m_main->OpenTarget(m_homePage);
    else
        OpenWithShell({}, m_homePage);
}

void TForm5::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (isVisible())
        RunCommand([this] { Button2Click(); });
}

void TForm5::Button2Click()
{
    hide();
    if (m_main)
        m_main->ActivateFromAbout();
}

} // namespace tw
