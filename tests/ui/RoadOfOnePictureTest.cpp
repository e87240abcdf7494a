// The whole road of one picture through the main window, against the encoding
// service: from sword.bmp in IMAGES to slot 0x4000 of a new art pair, whose
// picture tilewright-cli export then shows as the client will.
#include "ServiceWindowFixture.h"

#include "patcher/Descramble.h"
#include "patcher/PatchFixture.h"
#include "support/CliRunner.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>

#include <cstdint>
#include <vector>

namespace tw {
namespace {

using twtest::Bmp24;
namespace fs = std::filesystem;

class RoadOfOnePicture : public twtest::ServiceWindow {
protected:
    void ClickRow(QListWidget* list, int row)
    {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }
    void ClickTab(int index)
    {
        QTabBar* bar = window->TabbedNotebook1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
};

TEST_F(RoadOfOnePicture, FromBitmapToTheNewArtPair)
{
    // A grey blade on a magenta background.
    const ColourValue background = MakeColour(255, 0, 255);
    const std::string sword = Bmp24(32, 32, [&](int x, int y) {
        return x == y || x == y + 1 ? MakeColour(160, 160, 170) : background;
    });
    dir.Write("IMAGES/sword.bmp", sword);
    dir.Write("IMAGES/shield.bmp", Bmp24(8, 8, kWhite));
    dir.Mkdir("ENCODED");
    dir.Mkdir("newmulfiles");
    dir.Mkdir("patch");
    // The client: slots 0 and 5 hold pictures, every other slot is free.
    std::vector<IndexEntry> client = twtest::FreeSlots(0x10000);
    client[0] = {0, 2, 7};
    client[5] = {2, 3, 0x00010002};
    dir.Write("mulfiles/artidx.mul", twtest::IndexBytes(client));
    dir.Write("mulfiles/art.mul", "ABxyz");

    StartService(false);
    dir.Write("tilewright.ini", dir.Read("tilewright.ini") + "[Access]\nUserID=alice\n");
    store->writes = {"secret"};
    window->ActivateFromAbout();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_EQ(window->TabbedNotebook1->currentIndex(), TForm1::kUploadTab);

    // 1. Search, click sword.bmp, pick its background; "Item" stays checked.
    Click(window->Button2);
    ASSERT_EQ(ListTexts(window->ListBox1), (QStringList{"shield.bmp", "sword.bmp"}));
    ClickRow(window->ListBox1, 1);
    ASSERT_EQ(window->Image1->Picture().size(), QSize(32, 32));
    QTest::mouseClick(window->Image1, Qt::LeftButton, {}, QPoint(20, 3));
    EXPECT_EQ(window->Shape1->BrushColour(), background);
    EXPECT_TRUE(window->RadioButton1->isChecked());

    // 2. Connect with the Config tab's account.
    Click(window->Button5);
    ASSERT_TRUE(window->NMFTP1->Connected());
    EXPECT_EQ(window->Shape2->BrushColour(), MakeColour(0, 128, 0));

    // 3. Encode.
    Click(window->Button1);
    const std::string descriptor = "[Info]\nBMPSize=" + std::to_string(sword.size()) + "\nTransparentColor=16711935\nType=0\n";
    EXPECT_EQ(dir.Read("IMAGES/sword.ini"), descriptor);
    ASSERT_TRUE(WaitForStored(2));
    EXPECT_EQ(server->Commands("STOR"), (QStringList{"STOR sword.bmp", "STOR sword.ini"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(service.Path() / "alice" / "sword.item"); }, 5000));

    // 4. Search and Download on the Download tab.
    ClickTab(TForm1::kDownloadTab);
    Click(window->Button7);
    ASSERT_EQ(ListTexts(window->ListBox2), QStringList{"sword.item"});
    ClickRow(window->ListBox2, 0);
    Click(window->Button6);
    const std::string finished = dir.Read("ENCODED/sword.item");
    EXPECT_FALSE(fs::exists(service.Path() / "alice" / "sword.item"));
    EXPECT_EQ(window->ListBox2->count(), 0);

    // 5. Search and "By HexID" on the Builder tab; the line goes into patch/art.txt.
    ClickTab(TForm1::kBuilderTab);
    Click(window->Button17);
    ASSERT_EQ(ListTexts(window->ListBox4), QStringList{"sword.item"});
    ClickRow(window->ListBox4, 0);
    Click(window->Button21);
    const QString line = window->Memo2->toPlainText();
    ASSERT_EQ(line, "x04000 sword.item");
    dir.Write("patch/art.txt", line.toStdString() + "\r\n");

    // 6. Patch Art.
    ClickTab(TForm1::kPatchTab);
    Click(window->Button8);
    EXPECT_TRUE(boxes.empty());

    std::string plain = finished;
    Descramble({reinterpret_cast<std::uint8_t*>(plain.data()), plain.size()}, twtest::kDefaultKey);
    EXPECT_TRUE(dir.Read("newmulfiles/art.mul") == "ABxyz" + plain) << "the new art.mul differs";

    const std::string index = dir.Read("newmulfiles/artidx.mul");
    ASSERT_EQ(index.size(), 0x10000u * kIndexEntrySize);
    const std::string before = twtest::IndexBytes(client);
    const std::size_t at = 0x4000 * kIndexEntrySize;
    EXPECT_TRUE(index.compare(0, at, before, 0, at) == 0) << "a slot before 0x4000 changed";
    EXPECT_TRUE(index.compare(at + kIndexEntrySize, std::string::npos, before, at + kIndexEntrySize) == 0)
        << "a slot after 0x4000 changed";
    const std::string slot = index.substr(at, 8);
    EXPECT_EQ(slot, twtest::IndexBytes({{5, static_cast<std::int32_t>(plain.size()), 0}}).substr(0, 8));
    EXPECT_TRUE(boxes.empty());

    // 7. The slot read back out of the new pair: the bitmap cut to 5 bits, its
    // background transparent.
    const twtest::CliRun run =
        twtest::RunCli(dir.Path(), {"export", "art", "x04000", "--from", "newmulfiles", "-o", "sword.png"});
    ASSERT_EQ(run.exit, 0) << run.err;
    const QImage exported(QString::fromStdString((dir.Path() / "sword.png").string()));
    ASSERT_EQ(exported.size(), QSize(32, 32));
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const QRgb expected = x == y || x == y + 1 ? qRgba(165, 165, 173, 255) : qRgba(0, 0, 0, 0);
            const QRgb pixel = exported.pixel(x, y);
            wrong += qAlpha(pixel) != qAlpha(expected) || (qAlpha(expected) != 0 && pixel != expected);
        }
    EXPECT_EQ(wrong, 0) << "pixels of the exported slot differ from the bitmap cut to 5 bits";
}

} // namespace
} // namespace tw
