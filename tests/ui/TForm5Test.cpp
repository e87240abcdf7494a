// The About window: its buttons follow its activation, OK hands over to the
// main window, and its web-site button asks the desktop once at a time.
#include "UiTestSupport.h"

#include "ui/TForm5.h"
#include "ui/TImage.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>

namespace {

class AboutWindowTest : public twtest::MainWindowTest {
protected:
    tw::TForm5& About()
    {
        if (!m_about) {
            m_about = std::make_unique<tw::TForm5>(dir.Path());
            m_about->SetMainForm(&Form());
        }
        return *m_about;
    }

    tw::TForm5& ShownAndActive()
    {
        tw::TForm5& about = About();
        about.show();
        about.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&about));
        return about;
    }

private:
    std::unique_ptr<tw::TForm5> m_about;
};

TEST_F(AboutWindowTest, LooksAsDesigned)
{
    tw::TForm5& about = About();
    EXPECT_EQ(about.windowTitle(), "About...");
    EXPECT_EQ(about.size(), QSize(500, 116));
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    const Qt::WindowFlags icons = Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                                | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    EXPECT_FALSE(about.windowFlags() & icons);
    EXPECT_EQ(about.Image1->geometry(), QRect(0, 0, 500, 80));
    EXPECT_EQ(about.Image1->Picture().size(), QSize(500, 80));
    EXPECT_EQ(about.Image1->Picture().depth(), 24);
    EXPECT_EQ(about.Button1->geometry(), QRect(0, 80, 500, 18));
    EXPECT_EQ(about.Button2->geometry(), QRect(0, 98, 500, 18));
    EXPECT_EQ(about.Button1->text(), "www.tilewright.org");
    EXPECT_EQ(about.Button2->text(), "OK");
}

TEST_F(AboutWindowTest, BannerNamesTheWorkingFolder)
{
    const QString note = "Working folder: " + QDir::toNativeSeparators(QString::fromStdString(dir.Path().string()));
    EXPECT_EQ(tw::TForm5::FolderNote(dir.Path()), note);
    tw::TForm5& about = About();
    EXPECT_EQ(about.Image1->toolTip(), note);
    EXPECT_EQ(about.Image1->Picture(), tw::TForm5::Banner(note));
    // The note is drawn: another folder gives another picture.
    EXPECT_NE(tw::TForm5::Banner(note), tw::TForm5::Banner("Working folder: /elsewhere"));
}

TEST_F(AboutWindowTest, WebSiteComesFromTheSettings)
{
    dir.Write("tilewright.ini", "[Service]\nWebSite=https://pictures.example.net:8080/home\n");
    tw::TForm5& about = ShownAndActive();
    EXPECT_EQ(about.Button1->text(), "pictures.example.net");
    QTest::mouseClick(about.Button1, Qt::LeftButton);
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0].toString(), "https://pictures.example.net:8080/home");
}

TEST_F(AboutWindowTest, ButtonsWorkOnlyOnceTheWindowIsActive)
{
    tw::TForm5& about = About();
    EXPECT_FALSE(about.Button1->isEnabled());
    EXPECT_FALSE(about.Button2->isEnabled());
    QTest::mouseClick(about.Button2, Qt::LeftButton);
    QTest::mouseClick(about.Button1, Qt::LeftButton);
    EXPECT_FALSE(Form().isVisible());
    EXPECT_TRUE(shell.opened.empty());

    ShownAndActive();
    EXPECT_TRUE(about.Button1->isEnabled());
    EXPECT_TRUE(about.Button2->isEnabled());
}

TEST_F(AboutWindowTest, OkHandsOverToTheActivatedMainWindow)
{
    dir.Write("tilewright.ini", "[Access]\nUserID=alice\n");
    tw::TForm5& about = ShownAndActive();
    QTest::mouseClick(about.Button2, Qt::LeftButton);

    EXPECT_FALSE(about.isVisible());
    EXPECT_FALSE(about.Button1->isEnabled());
    EXPECT_FALSE(about.Button2->isEnabled());
    EXPECT_TRUE(Form().isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Form()));
    // The main window's activation ran: settings loaded, tab and page chosen.
    EXPECT_EQ(Form().Edit1->text(), "alice");
    EXPECT_EQ(Form().TabbedNotebook1->currentIndex(), tw::TForm1::kUploadTab);
    EXPECT_EQ(Form().Notebook1->currentIndex(), tw::TForm1::kImagePage);
}

// A window manager may close it anyway (Alt+F4, a close box of its own):
// that is OK, never the end of the program.
TEST_F(AboutWindowTest, ClosingItIsOk)
{
    tw::TForm5& about = ShownAndActive();
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // As a window manager's close does: a close event the window may refuse.
    EXPECT_FALSE(about.close());

    EXPECT_FALSE(about.isVisible());
    EXPECT_TRUE(Form().isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Form()));
    EXPECT_EQ(lastClosed.count(), 0);
}

TEST_F(AboutWindowTest, WebSiteButtonIsDisabledWhileTheDesktopIsAsked)
{
    tw::TForm5& about = ShownAndActive();
    std::vector<bool> enabledDuring;
    shell.during = [&] { enabledDuring.push_back(about.Button1->isEnabled()); };
    QTest::mouseClick(about.Button1, Qt::LeftButton);
    EXPECT_EQ(enabledDuring, std::vector<bool>{false});
    EXPECT_TRUE(about.Button1->isEnabled());
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0].toString(), "https://www.tilewright.org");

    shell.answer = false;
    QTest::mouseClick(about.Button1, Qt::LeftButton);
    EXPECT_TRUE(about.Button1->isEnabled());
    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].text, "Cannot open https://www.tilewright.org.");
}

} // namespace
