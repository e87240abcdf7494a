// The demo working folder that tilewright-cli demo (and so scripts/run.sh)
// prepares, as a new user meets it in the window: the main window comes up
// on it and its first commands work.
#include "UiTestSupport.h"

#include "ui/TForm5.h"

#include <filesystem>

#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>

namespace {

using tw::TForm1;

class DemoWindowTest : public twtest::MainWindowTest {
protected:
    void SetUp() override
    {
        QProcess make;
        make.start(QStringLiteral(TW_CLI_PATH),
                   {QStringLiteral("demo"), QStringLiteral("--service"),
                    QStringLiteral(TW_SOURCE_DIR "/tools/encoding-service/encoding-service.py"),
                    QString::fromStdString(dir.Path().string())});
        ASSERT_TRUE(make.waitForFinished(60000));
        ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    }
    void TearDown() override
    {
        // The demo's service folder lies beside the working folder.
        std::error_code ec;
        std::filesystem::remove_all(dir.Path().string() + "-service", ec);
    }
};

TEST_F(DemoWindowTest, TheMainWindowComesUpOnTheDemoAndItsFirstCommandsWork)
{
    // As at start-up: the About window, then OK.
    tw::TForm5 about(dir.Path());
    about.SetMainForm(&Form());
    about.show();
    about.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    QTest::mouseClick(about.Button2, Qt::LeftButton);
    TForm1& form = Form();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isVisible(); }, 5000));
    EXPECT_EQ(form.Edit1->text(), "demo");
    EXPECT_EQ(form.TabbedNotebook1->currentIndex(), TForm1::kUploadTab);

    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QStringList bitmaps;
    for (int i = 0; i < form.ListBox1->count(); ++i)
        bitmaps << form.ListBox1->item(i)->text();
    EXPECT_EQ(bitmaps, QStringList({"brick.bmp", "grass.bmp", "scroll.bmp", "sword.bmp"}));

    ClickTab(TForm1::kPatchTab);
    QTest::mouseClick(form.Button26, Qt::LeftButton);
    EXPECT_TRUE(MemoLines("Memo3").value(0) == "x04001");
    EXPECT_TRUE(messages.boxes.empty());

    // The example line's finished file comes with the demo: Patch Art works
    // before anything is encoded.
    QTest::mouseClick(form.Button8, Qt::LeftButton);
    EXPECT_TRUE(messages.boxes.empty()) << messages.boxes[0].text.toStdString();
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "newmulfiles" / "artidx.mul"));
}

} // namespace
