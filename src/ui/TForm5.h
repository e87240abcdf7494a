#pragma once

#include <QWidget>

#include <filesystem>
#include <string>

class QPushButton;

namespace tw {

class TForm1;
class TImage;

// The About window: the first window of the run. Its two buttons work only
// while it is the active window (enabled by its activation, disabled when it
// is hidden); OK hides it for good and hands over to the main window. It has
// no border icons, so OK is the way on.
class TForm5 : public QWidget {
    Q_OBJECT
public:
    // Reads the web site from the settings under root (the built-in one when
    // the settings file cannot be read).
    explicit TForm5(const std::filesystem::path& root, QWidget* parent = nullptr);

    // The window OK hands over to; it also reports a web site the desktop cannot open.
    void SetMainForm(TForm1* form) { m_main = form; }

    // The banner, 500 x 80 with 24-bit colour; its last line is folderNote.
    static QImage Banner(const QString& folderNote);

    // "Working folder: " and the folder in the platform's native form. The
    // banner shows it and carries it as its tooltip; the main window carries
    // it as its tooltip, so the folder in use stays in reach all run long.
    static QString FolderNote(const std::filesystem::path& root);

    TImage* Image1 = nullptr;
    QPushButton* Button1 = nullptr; // the web site's host name
    QPushButton* Button2 = nullptr; // OK

public slots:
    void FormActivate();
    void FormHide();
    void Button1Click();
    void Button2Click();

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // It has no close box, but a window manager may close it anyway (Alt+F4):
    // that is OK, so the program goes on to the main window instead of ending.
    void closeEvent(QCloseEvent* event) override;

private:
    std::string m_homePage;
    TForm1* m_main = nullptr;
};

} // namespace tw
