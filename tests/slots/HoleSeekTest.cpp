#include "slots/HoleSeek.h"

#include "common/Error.h"
#include "support/ClientIndex.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw {
namespace {

using Lines = std::vector<std::string>;

using twtest::IndexBytes;
using twtest::UsedSlots;

class CountingProgress final : public Progress {
public:
    void Start(int steps) override
    {
        ++starts;
        max = steps;
        position = 0;
    }
    void Step() override { ++position; }
    int starts = 0;
    int max = -1;
    int position = 0;
};

TEST(HoleSeek, ItemFinderPrintsFirstAndLastItemInEveryStyle)
{
    twtest::TempDir dir;
    // Records just outside the item range are free too and must not show up.
    dir.Write("MulFiles/ArtIdx.MUL", IndexBytes(UsedSlots(32800, {16383, 16384, 32767, 32768})));

    struct Case {
        HoleStyle style;
        Lines lines;
        std::string status;
    };
    const Case cases[] = {
        {HoleStyle::HexValue, {"x04000", "x07FFF"}, "Status : 2 free Slots"},
        {HoleStyle::DecValue, {"16384", "32767"}, "Status : 2 free Slots"},
        {HoleStyle::SphereItem, {"[ITEMDEF 00000]", "", "[ITEMDEF 03FFF]", ""}, "Status :"},
        {HoleStyle::WpItem,
         {"<item id=\"00000\">", "<id>0x0000</id>", "</item>", "", "<item id=\"03FFF\">", "<id>0x3FFF</id>",
          "</item>", ""},
         "Status :"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.style));
        CountingProgress progress;
        const auto result = RunHoleFinder(dir.Path(), HoleFinderFor(HoleFinder::Item), c.style, progress);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->lines, c.lines);
        EXPECT_EQ(result->freeCount, 2u);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(progress.starts, 1);
        EXPECT_EQ(progress.max, 16384);
        EXPECT_EQ(progress.position, 16384);
    }
}

TEST(HoleSeek, OtherFindersPrintHexOrElseDecimal)
{
    twtest::TempDir dir;
    dir.Write("mulfiles/artidx.mul", IndexBytes(UsedSlots(16384, {10})));
    dir.Write("mulfiles/gumpidx.mul", IndexBytes(UsedSlots(65536, {171, 65535})));
    dir.Write("mulfiles/texidx.mul", IndexBytes(UsedSlots(4096, {0})));

    struct Case {
        HoleFinder finder;
        HoleStyle chosen;
        Lines lines;
        std::string status;
    };
    const Case cases[] = {
        {HoleFinder::Tile, HoleStyle::HexValue, {"x0000A"}, "Status : 1 free Slots"},
        {HoleFinder::Tile, HoleStyle::DecValue, {"00010"}, "Status : 1 free Slots"},
        {HoleFinder::Tile, HoleStyle::SphereItem, {"00010"}, "Status : 1 free Slots"},
        {HoleFinder::Gump, HoleStyle::HexValue, {"x000AB", "x0FFFF"}, "Status : 2 free Slots"},
        {HoleFinder::Gump, HoleStyle::WpItem, {"00171", "65535"}, "Status : 2 free Slots"},
        {HoleFinder::Texture, HoleStyle::WpItem, {"00000"}, "Status : 1 free Slots"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(HoleFinderFor(c.finder).name) + " " + std::to_string(static_cast<int>(c.chosen)));
        NullProgress progress;
        const auto result = RunHoleFinder(dir.Path(), HoleFinderFor(c.finder), c.chosen, progress);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->lines, c.lines);
        EXPECT_EQ(result->status, c.status);
    }
}

TEST(HoleSeek, FreeMeansOffsetMinusOneWhateverTheLength)
{
    twtest::TempDir dir;
    const std::vector<IndexEntry> entries{
        {-1, 5, 0},                // free
        {0, -1, 0},                // not free: only the offset counts
        {0, 0, 0},                 // not free
        {-1, -1, 7},               // free
        {100, -1, 0},              // not free
        {-2, 0, 0},                // not free
        {0x00FFFFFF, 0, -1},       // not free
        {-1, 0, 0},                // free
    };
    dir.Write("mulfiles/x.mul", IndexBytes(entries));
    NullProgress progress;
    const auto result = HoleSeek(dir.Path(), "mulfiles/x.mul", 0, 8, HoleStyle::DecValue, progress);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lines, (Lines{"00000", "00003", "00007"}));
    EXPECT_EQ(result->freeCount, 3u);
}

TEST(HoleSeek, TextureFinderStopsAtRecord4095InALongerFile)
{
    twtest::TempDir dir;
    dir.Write("mulfiles/texidx.mul", IndexBytes(UsedSlots(5000, {4095, 4096, 4999})));
    CountingProgress progress;
    const auto result = RunHoleFinder(dir.Path(), HoleFinderFor(HoleFinder::Texture), HoleStyle::HexValue, progress);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lines, Lines{"x00FFF"});
    EXPECT_EQ(result->status, "Status : 1 free Slots");
    EXPECT_EQ(progress.max, 4096);
    EXPECT_EQ(progress.position, 4096);
}

TEST(HoleSeek, AShortFileEndsTheScanAtItsEnd)
{
    twtest::TempDir dir;
    // 16484 whole records and 8 bytes of a broken one, whose offset word reads -1.
    dir.Write("mulfiles/artidx.mul", IndexBytes(UsedSlots(16484, {16384, 16483})) + std::string(8, '\xFF'));
    CountingProgress progress;
    auto result = RunHoleFinder(dir.Path(), HoleFinderFor(HoleFinder::Item), HoleStyle::HexValue, progress);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lines, (Lines{"x04000", "x04063"}));
    EXPECT_EQ(result->status, "Status : 2 free Slots");
    EXPECT_EQ(progress.position, 16384) << "the gauge ends full";

    // A file that ends before the range begins has no free slot in it.
    dir.Write("mulfiles/artidx.mul", IndexBytes(UsedSlots(100, {5})));
    result = RunHoleFinder(dir.Path(), HoleFinderFor(HoleFinder::Item), HoleStyle::DecValue, progress);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->lines.empty());
    EXPECT_EQ(result->status, "Status : 0 free Slots");
}

TEST(HoleSeek, MissingFileChangesNothing)
{
    twtest::TempDir dir;
    dir.Write("mulfiles/texidx.mul", IndexBytes(UsedSlots(10)));
    CountingProgress progress;
    bool opened = false;
    for (const HoleFinderRow& row : {HoleFinderFor(HoleFinder::Item), HoleFinderFor(HoleFinder::Gump)})
        EXPECT_FALSE(RunHoleFinder(dir.Path(), row, HoleStyle::HexValue, progress, [&] { opened = true; }));
    EXPECT_FALSE(opened);
    EXPECT_EQ(progress.starts, 0);
}

TEST(HoleSeek, AnIndexThatCannotBeOpenedIsAnError)
{
    twtest::TempDir dir;
    dir.Mkdir("mulfiles/ARTIDX.MUL");
    CountingProgress progress;
    bool cleared = false;
    try {
        RunHoleFinder(dir.Path(), HoleFinderFor(HoleFinder::Tile), HoleStyle::HexValue, progress,
                      [&] { cleared = true; });
        FAIL() << "no error";
    } catch (const Error& error) {
#ifdef _WIN32
        EXPECT_STREQ(error.what(), "Cannot open file .\\mulfiles\\artidx.mul");
#else
        EXPECT_STREQ(error.what(), "Cannot open file ./mulfiles/artidx.mul");
#endif
    }
    EXPECT_TRUE(cleared) << "the output is emptied before the open";
    EXPECT_EQ(progress.starts, 0) << "the gauge keeps its state";
}

} // namespace
} // namespace tw
