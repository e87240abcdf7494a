// The patch commands through the main window: Patch Art on a small client.
#include "UiTestSupport.h"

#include "codec/Codec.h"
#include "patcher/PatchFixture.h"
#include "ui/TCGauge.h"

#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

namespace {

using tw::IndexEntry;
using tw::TForm1;

class PatchWindowTest : public twtest::MainWindowTest {
protected:
    void SetUp() override
    {
        // The client: slot 0 holds "AB", slot 5 "xyz" with an extra word; the
        // rest of the 65536 slots are free, slot 0x4000 keeping its extra word.
        std::vector<IndexEntry> index = twtest::FreeSlots(65536);
        index[0] = {0, 2, 7};
        index[5] = {2, 3, 0x00010002};
        index[0x4000] = {-1, -1, 99};
        dir.Write("mulfiles/artidx.mul", twtest::IndexBytes(index));
        dir.Write("mulfiles/art.mul", "ABxyz");
        dir.Mkdir("newmulfiles");
        // A small item, and a land tile (named .item: the kind is the slot's).
        sword = Finished("ENCODED/sword.item", tw::PictureKind::Item, 3, 2);
        axe = Finished("ENCODED/Axe.item", tw::PictureKind::Tile, 44, 44);
    }

    // Writes a finished file of kind and returns the blob it puts into a slot.
    std::string Finished(const std::string& path, tw::PictureKind kind, int width, int height)
    {
        const std::vector<std::uint32_t> colours(static_cast<std::size_t>(width * height), 0x336699);
        const tw::EncodedPicture encoded = tw::EncodePicture(kind, {width, height, colours}, 0xFF00FF, path);
        dir.Write(path, twtest::Scramble(std::string(encoded.blob.begin(), encoded.blob.end())));
        return std::string(encoded.blob.begin(), encoded.blob.end());
    }

    TForm1& OnPatchTab()
    {
        TForm1& form = Activated();
        ClickTab(TForm1::kPatchTab);
        return form;
    }

    std::string sword;
    std::string axe;

    QStringList ListBox3Lines()
    {
        QStringList lines;
        for (int i = 0; i < Form().ListBox3->count(); ++i)
            lines << Form().ListBox3->item(i)->text();
        return lines;
    }
};

TEST_F(PatchWindowTest, PatchArtShowsTheListFillsTheGaugeAndWritesTheNewPair)
{
    dir.Write("patch/art.txt", "// my items\r\nx04000 sword.item\r\n00005 axe.item");
    TForm1& form = OnPatchTab();
    QTest::mouseClick(form.Button8, Qt::LeftButton);

    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_EQ(form.Notebook1->currentIndex(), TForm1::kPatchPage);
    EXPECT_EQ(ListBox3Lines(), QStringList({"// my items", "x04000 sword.item", "00005 axe.item"}));
    EXPECT_EQ(form.CGauge1->MaxValue(), 65536);
    EXPECT_EQ(form.CGauge1->Progress(), 65536);
    EXPECT_EQ(form.CGauge1->PercentDone(), 100);

    std::vector<IndexEntry> expected = twtest::FreeSlots(65536);
    expected[0] = {0, 2, 7};
    const auto axeSize = static_cast<std::int32_t>(axe.size());
    expected[5] = {2, axeSize, 0x00010002};
    expected[0x4000] = {2 + axeSize, static_cast<std::int32_t>(sword.size()), 99};
    const std::string index = dir.Read("newmulfiles/artidx.mul");
    EXPECT_EQ(index.size(), 65536u * 12);
    EXPECT_TRUE(index == twtest::IndexBytes(expected)) << "the new artidx.mul differs";
    EXPECT_TRUE(dir.Read("newmulfiles/art.mul") == "AB" + axe + sword) << "the new art.mul differs";
}

TEST_F(PatchWindowTest, MissingEncodedFileShowsTheErrorAndTheWindowCarriesOn)
{
    dir.Write("patch/art.txt", "x04000 sword.item\n00005 gone.item\n");
    TForm1& form = OnPatchTab();
    QTest::mouseClick(form.Button8, Qt::LeftButton);

    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].caption, "Tilewright");
    EXPECT_EQ(messages.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(messages.boxes[0].text, "Cannot open file ./encoded/gone.item.\nLine 2 of ./patch/art.txt: 00005 gone.item");
    EXPECT_EQ(ListBox3Lines(), QStringList({"x04000 sword.item", "00005 gone.item"}));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "newmulfiles" / "art.mul"));

    // The user mends the list and runs it again.
    dir.Write("patch/art.txt", "x04000 sword.item\n");
    QTest::mouseClick(form.Button8, Qt::LeftButton);
    EXPECT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(ListBox3Lines(), QStringList({"x04000 sword.item"}));
    EXPECT_EQ(form.CGauge1->PercentDone(), 100);
    EXPECT_TRUE(dir.Read("newmulfiles/art.mul") == "ABxyz" + sword) << "the new art.mul differs";
}

// The window's Patch refuses a picture of the wrong kind as the command line
// does (one run for both): the line's error, nothing written.
TEST_F(PatchWindowTest, APictureOfTheWrongKindIsTheLinesError)
{
    dir.Write("patch/art.txt", "x04000 sword.item\nx00005 sword.item\n");
    TForm1& form = OnPatchTab();
    QTest::mouseClick(form.Button8, Qt::LeftButton);
    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_TRUE(messages.boxes[0].text.startsWith("Line 2 of ./patch/art.txt: x00005 sword.item: ./encoded/sword.item is "
                                                  "not a valid land tile picture: it holds "))
        << messages.boxes[0].text.toStdString();
    EXPECT_TRUE(twtest::Snapshot(dir.Path() / "newmulfiles").empty());
}

TEST_F(PatchWindowTest, AMissingFolderIsNamedOnASecondLine)
{
    const std::string where = std::filesystem::absolute(dir.Path()).lexically_normal().string();
    dir.Write("patch/art.txt", "x04000 sword.item\n");
    std::filesystem::remove_all(dir.Path() / "newmulfiles");
    TForm1& form = OnPatchTab();
    QTest::mouseClick(form.Button8, Qt::LeftButton);
    ASSERT_EQ(messages.boxes.size(), 1u);
    const QStringList lines = messages.boxes[0].text.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Cannot create file ./newmulfiles/")) << lines[0].toStdString();
    EXPECT_EQ(lines[1].toStdString(), "The folder newmulfiles does not exist in " + where + ".");

    // The client's folder: the path in the message names mulfiles, not newmulfiles.
    dir.Mkdir("newmulfiles");
    std::filesystem::remove_all(dir.Path() / "mulfiles");
    QTest::mouseClick(form.Button8, Qt::LeftButton);
    ASSERT_EQ(messages.boxes.size(), 2u);
    EXPECT_EQ(messages.boxes[1].text.toStdString(),
              "Cannot open file ./mulfiles/artidx.mul.\nThe folder mulfiles does not exist in " + where + ".");

    // ENCODED missing: the patch list's line, then the folder.
    dir.Write("mulfiles/artidx.mul", twtest::IndexBytes(twtest::FreeSlots(65536)));
    dir.Write("mulfiles/art.mul", "");
    std::filesystem::remove_all(dir.Path() / "ENCODED");
    QTest::mouseClick(form.Button8, Qt::LeftButton);
    ASSERT_EQ(messages.boxes.size(), 3u);
    EXPECT_EQ(messages.boxes[2].text.toStdString(), "Cannot open file ./encoded/sword.item.\nLine 1 of ./patch/art.txt: "
                                                    "x04000 sword.item\nThe folder ENCODED does not exist in " + where + ".");
}

TEST_F(PatchWindowTest, WithoutItsPatchListAPatchCommandChangesNothing)
{
    dir.Write("patch/art.txt", "x04000 sword.item\n");
    TForm1& form = OnPatchTab();
    QTest::mouseClick(form.Button8, Qt::LeftButton);
    const auto before = twtest::Snapshot(dir.Path());

    for (QPushButton* button : {form.Button11, form.Button12})
        QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(ListBox3Lines(), QStringList({"x04000 sword.item"}));
    EXPECT_EQ(form.CGauge1->PercentDone(), 100);
    EXPECT_EQ(twtest::Snapshot(dir.Path()), before);
    EXPECT_TRUE(messages.boxes.empty());
}

} // namespace
