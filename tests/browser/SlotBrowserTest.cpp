// The slot browser's logic: what lines and names point at, how a pair is read
// when it is whole, short or broken, how slots compare, and the worker that
// decodes thumbnails.
#include "browser/ClientPair.h"

#include "browser/SlotBrowser.h"
#include "browser/ThumbnailWorker.h"
#include "support/Native.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tw {
namespace {

TEST(SlotBrowserLines, FinishedNamesGiveTheSlotTheirEndingAllows)
{
    struct Case {
        const char* name;
        DataKind kind;
        std::optional<int> slot;
        ConfigIdSource reading;
    };
    const Case cases[] = {
        {"04023.item", DataKind::art, 0x4023, ConfigIdSource::HexName},   // as hex: 4023 would be a land tile
        {"16419.item", DataKind::art, 16419, ConfigIdSource::DecName},    // 0x16419 is past the last slot
        {"x4023.item", DataKind::art, 0x4023, ConfigIdSource::DecName},   // "By Dec Name" reads x as hex
        {"0000A.TILE", DataKind::art, 10, ConfigIdSource::HexName},
        {"04023.tile", DataKind::art, 4023, ConfigIdSource::DecName},     // 0x4023 is an item slot
        {"000ff.gump", DataKind::gump, 255, ConfigIdSource::HexName},
        {"00FFF.tex", DataKind::texture, 0xFFF, ConfigIdSource::HexName},
        {"05000.tex", DataKind::texture, std::nullopt, ConfigIdSource::HexName}, // neither reading is a texture
        {"sword.item", DataKind::art, std::nullopt, ConfigIdSource::HexName},
        {"4000.item", DataKind::art, std::nullopt, ConfigIdSource::HexName},
    };
    for (const Case& c : cases) {
        const auto target = TargetOfFinishedName(c.name);
        ASSERT_TRUE(target) << c.name;
        EXPECT_EQ(target->kind, c.kind) << c.name;
        EXPECT_EQ(target->slot, c.slot) << c.name;
        if (c.slot) {
            EXPECT_EQ(target->reading, c.reading) << c.name;
        }
    }
    EXPECT_FALSE(TargetOfFinishedName("sword.bmp"));
    EXPECT_FALSE(TargetOfFinishedName(".item"));
}

TEST(SlotBrowserLines, IdsAndPatchLinesInThePatchTabsNotations)
{
    EXPECT_EQ(SlotIdText(0x4023, HoleStyle::HexValue), "x04023");
    EXPECT_EQ(SlotIdText(0x4023, HoleStyle::DecValue), "16419");
    EXPECT_EQ(SlotIdText(7, HoleStyle::DecValue), "00007");
    EXPECT_EQ(SlotIdText(0x4023, HoleStyle::SphereItem), "x04023");
    EXPECT_EQ(SlotIdText(0x4023, HoleStyle::WpItem), "x04023");
    EXPECT_EQ(PatchListLineFor(0x4023, "sword.item"), "x04023 sword.item");
    EXPECT_EQ(PatchListLineFor(0x4023, ""), "x04023");

    EXPECT_EQ(ParseSlotIdText("x04023"), 0x4023);
    EXPECT_EQ(ParseSlotIdText(" x4023 "), 0x4023);
    EXPECT_EQ(ParseSlotIdText("16419"), 16419);
    EXPECT_EQ(ParseSlotIdText("0x4023"), 0x4023);
    EXPECT_EQ(ParseSlotIdText("-5"), -5); // a number, refused by the range check
    EXPECT_EQ(ParseSlotIdText("x123456"), std::nullopt);
    EXPECT_EQ(ParseSlotIdText("x"), std::nullopt);
    EXPECT_EQ(ParseSlotIdText("sword"), std::nullopt);
    EXPECT_EQ(ParseSlotIdText(""), std::nullopt);
}

TEST(SlotBrowserSources, AWholePairGivesEachSlotItsState)
{
    twtest::TempDir dir;
    const std::string item = twtest::ItemBlob(3, 2, 0x0000FF);
    twtest::WritePair(dir, "mulfiles", DataKind::art, {{0x4000, item}, {0x4001, ""}});
    const SourceSlots slots = ReadSourceSlots(dir.Path(), DataKind::art, ClientFolder::mulfiles);
    EXPECT_EQ(slots.problem, "");
    EXPECT_EQ(slots.held, 65536);
    EXPECT_EQ(slots.states[0x4000], SlotState::Used);
    EXPECT_EQ(slots.states[0x4001], SlotState::Empty);
    EXPECT_EQ(slots.states[0x4002], SlotState::Free);
    EXPECT_EQ(FindSlot(slots.states, -1, 1, SlotState::Used), 0x4000);
    EXPECT_EQ(FindSlot(slots.states, 0x4000, 1, SlotState::Used), std::nullopt);
    EXPECT_EQ(FindSlot(slots.states, 0x4000, -1, SlotState::Free), 0x3FFF);
    EXPECT_EQ(FindSlot(slots.states, 0, -1, SlotState::Free), std::nullopt);
}

TEST(SlotBrowserSources, MissingShortAndOverlongFilesAreToldNotThrown)
{
    twtest::TempDir dir;
    // No folder at all.
    SourceSlots slots = ReadSourceSlots(dir.Path(), DataKind::gump, ClientFolder::newmulfiles);
    EXPECT_FALSE(slots.indexFound);
    EXPECT_EQ(slots.problem, twtest::Native("Cannot open file ./newmulfiles/gumpidx.mul"));
    EXPECT_EQ(slots.states.size(), 65536u);
    EXPECT_EQ(slots.states[0], SlotState::Missing);

    // An index that ends within record 3; a record past the data file's end,
    // one whose length claims nearly 2 GiB, a negative length that is not -1.
    std::vector<IndexEntry> index = {{0, 4, 0}, {2, 100, 0}, {0, 0x7FFFFFF0, 0}, {0, -7, 0}};
    std::string bytes = twtest::IndexBytes(index);
    bytes.resize(bytes.size() + 5, '\0');
    dir.Write("MulFiles/TEXIDX.MUL", bytes);
    dir.Write("MulFiles/texmaps.mul", "abcd");
    slots = ReadSourceSlots(dir.Path(), DataKind::texture, ClientFolder::mulfiles);
    EXPECT_EQ(slots.held, 4);
    EXPECT_EQ(slots.states[0], SlotState::Used);
    EXPECT_EQ(slots.states[1], SlotState::Broken);
    EXPECT_EQ(slots.states[2], SlotState::Broken);
    EXPECT_EQ(slots.states[3], SlotState::Broken);
    EXPECT_EQ(slots.states[4], SlotState::Missing);
    EXPECT_EQ(slots.problem, twtest::Native("./mulfiles/texidx.mul is too short: it holds 4 of 4096 records; 3 "
                                            "records reach outside ./mulfiles/texmaps.mul"));

    // A longer index than the kind's count is read to the count only.
    dir.Write("MulFiles/TEXIDX.MUL", twtest::IndexBytes(twtest::FreeSlots(9000)));
    slots = ReadSourceSlots(dir.Path(), DataKind::texture, ClientFolder::mulfiles);
    EXPECT_EQ(slots.held, 4096);
    EXPECT_EQ(slots.problem, "");

    // The index without its data file.
    dir.Write("MulFiles/artidx.mul", twtest::IndexBytes({{0, 4, 0}}));
    slots = ReadSourceSlots(dir.Path(), DataKind::art, ClientFolder::mulfiles);
    EXPECT_EQ(slots.states[0], SlotState::Broken);
    EXPECT_EQ(slots.problem, twtest::Native("./mulfiles/artidx.mul is too short: it holds 1 of 65536 records"));
}

TEST(SlotBrowserSources, ComparerFindsWhatAPatchChanged)
{
    twtest::TempDir dir;
    const std::string red = twtest::ItemBlob(4, 4, 0x0000FF);
    const std::string blue = twtest::ItemBlob(4, 4, 0xFF0000);
    // Same bytes at other offsets are no change; other bytes, a new slot, a
    // new extra are.
    twtest::WritePair(dir, "mulfiles", DataKind::gump, {{1, red}, {2, red}, {3, red}, {6, red}}, {{6, 5}});
    twtest::WritePair(dir, "newmulfiles", DataKind::gump, {{0, blue}, {2, red}, {3, blue}, {5, red}, {6, red}}, {{6, 7}});
    const SourceSlots a = ReadSourceSlots(dir.Path(), DataKind::gump, ClientFolder::mulfiles);
    const SourceSlots b = ReadSourceSlots(dir.Path(), DataKind::gump, ClientFolder::newmulfiles);
    SlotComparer compare(dir.Path(), DataKind::gump, a, b);
    std::vector<int> differing;
    for (auto slot = compare.Next(-1, 1); slot; slot = compare.Next(*slot, 1))
        differing.push_back(*slot);
    EXPECT_EQ(differing, (std::vector<int>{0, 1, 3, 5, 6}));
    EXPECT_EQ(compare.Next(65536, -1), 6);
    EXPECT_EQ(compare.Next(0, -1), std::nullopt);
}

TEST(SlotBrowserThumbnails, ScaledDownToTheBoxWithTransparencyKept)
{
    DecodedPicture picture{4, 2, {}};
    // Left half opaque red, right half transparent.
    for (int y = 0; y < 2; ++y)
        for (std::uint32_t p : {0xFF0000FFu, 0xFF0000FFu, 0u, 0u})
            picture.pixels.push_back(p);
    const DecodedPicture small = ScaleToFit(picture, 2);
    ASSERT_EQ(small.width, 2);
    ASSERT_EQ(small.height, 1);
    EXPECT_EQ(small.pixels[0], 0xFF0000FFu);
    EXPECT_EQ(small.pixels[1], 0u);
    // Mixed pixels keep their colour and take the mean alpha.
    const DecodedPicture mixed = ScaleToFit(picture, 1);
    ASSERT_EQ(mixed.pixels.size(), 1u);
    EXPECT_EQ(mixed.pixels[0], 0x800000FFu);
    // Never scaled up.
    EXPECT_EQ(ScaleToFit(picture, 44).width, 4);
}

class Collector {
public:
    void Take(Thumbnail&& thumbnail)
    {
        const std::lock_guard lock(m_mutex);
        m_got.push_back(std::move(thumbnail));
        m_changed.notify_all();
    }
    std::vector<Thumbnail> Wait(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_got.size() >= count; });
        return std::move(m_got);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Thumbnail> m_got;
};

TEST(SlotBrowserThumbnails, WorkerDecodesGoodBlobsAndNamesBrokenOnes)
{
    twtest::TempDir dir;
    // A good item, one whose header claims 65,535 x 65,535 pixels behind a
    // whole offset table, and one cut short.
    std::string huge(8 + 2 * 65535 + 4, '\0');
    huge[4] = huge[5] = huge[6] = huge[7] = '\xFF';
    const std::string good = twtest::ItemBlob(100, 50, 0x00FF00);
    twtest::WritePair(dir, "mulfiles", DataKind::art,
                      {{0x4000, good}, {0x4001, huge}, {0x4002, good.substr(0, 20)}});
    Collector collector;
    ThumbnailWorker worker(44, [&](Thumbnail&& t) { collector.Take(std::move(t)); });
    worker.SetSource(dir.Path(), DataKind::art, ClientFolder::mulfiles, 7);
    worker.Want({0x4000, 0x4001, 0x4002, 0x4003});
    std::vector<Thumbnail> got = collector.Wait(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].generation, 7u);
    EXPECT_EQ(got[0].slot, 0x4000);
    EXPECT_EQ(got[0].error, "");
    EXPECT_EQ(got[0].fullWidth, 100);
    EXPECT_EQ(got[0].picture.width, 44);
    EXPECT_EQ(got[0].picture.height, 22);
    EXPECT_EQ(got[0].picture.pixels[0], 0xFF00FF00u);
    EXPECT_NE(got[1].error.find(twtest::Native("Slot x04001 of ./mulfiles/art.mul")), std::string::npos) << got[1].error;
    EXPECT_NE(got[1].error.find("16,777,216"), std::string::npos) << got[1].error;
    EXPECT_NE(got[2].error.find("Slot x04002"), std::string::npos) << got[2].error;
    EXPECT_EQ(got[3].error, ""); // free: nothing to show
    EXPECT_EQ(got[3].picture.width, 0);

    // Without the pair every slot says why.
    worker.SetSource(dir.Path(), DataKind::gump, ClientFolder::newmulfiles, 8);
    worker.Want({3});
    got = collector.Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error, twtest::Native("Cannot open file ./newmulfiles/gumpidx.mul"));
}

} // namespace
} // namespace tw
