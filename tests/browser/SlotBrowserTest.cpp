// The slot browser's logic: what lines and names point at, how a pair is read
// when it is whole, short or broken, how slots compare, what the browser says
// of slots, steps and searches, and the worker that decodes thumbnails.
#include "browser/ClientPair.h"

#include "browser/SlotBrowser.h"
#include "browser/ThumbnailWorker.h"
#include "patcher/FolderLock.h"
#include "support/Native.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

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
        {"04023.item", DataKind::Art, 0x4023, ConfigIdSource::HexName},   // as hex: 4023 would be a land tile
        {"16419.item", DataKind::Art, 16419, ConfigIdSource::DecName},    // 0x16419 is past the last slot
        {"x4023.item", DataKind::Art, 0x4023, ConfigIdSource::DecName},   // "By Dec Name" reads x as hex
        {"0000A.TILE", DataKind::Art, 10, ConfigIdSource::HexName},
        {"04023.tile", DataKind::Art, 4023, ConfigIdSource::DecName},     // 0x4023 is an item slot
        {"000ff.gump", DataKind::Gump, 255, ConfigIdSource::HexName},
        {"00FFF.tex", DataKind::Texture, 0xFFF, ConfigIdSource::HexName},
        {"05000.tex", DataKind::Texture, std::nullopt, ConfigIdSource::HexName}, // neither reading is a texture
        {"sword.item", DataKind::Art, std::nullopt, ConfigIdSource::HexName},
        {"4000.item", DataKind::Art, std::nullopt, ConfigIdSource::HexName},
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
    twtest::WritePair(dir, "mulfiles", DataKind::Art, {{0x4000, item}, {0x4001, ""}});
    const SourceSlots slots = ReadSourceSlots(dir.Path(), DataKind::Art, ClientFolder::MulFiles);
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
    // No folder at all: in newmulfiles, no pair yet; in mulfiles, a file that
    // cannot be opened.
    SourceSlots slots = ReadSourceSlots(dir.Path(), DataKind::Gump, ClientFolder::NewMulFiles);
    EXPECT_FALSE(slots.indexFound);
    EXPECT_EQ(slots.problem, "no gump pair yet (a patch run or a put makes it)");
    EXPECT_EQ(ReadSourceSlots(dir.Path(), DataKind::Gump, ClientFolder::MulFiles).problem,
              twtest::Native("Cannot open file ./mulfiles/gumpidx.mul"));
    EXPECT_EQ(slots.states.size(), 65536u);
    EXPECT_EQ(slots.states[0], SlotState::Missing);

    // An index that ends within record 3; a record past the data file's end,
    // one whose length claims nearly 2 GiB, a negative length that is not -1.
    std::vector<IndexEntry> index = {{0, 4, 0}, {2, 100, 0}, {0, 0x7FFFFFF0, 0}, {0, -7, 0}};
    std::string bytes = twtest::IndexBytes(index);
    bytes.resize(bytes.size() + 5, '\0');
    dir.Write("MulFiles/TEXIDX.MUL", bytes);
    dir.Write("MulFiles/texmaps.mul", "abcd");
    slots = ReadSourceSlots(dir.Path(), DataKind::Texture, ClientFolder::MulFiles);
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
    slots = ReadSourceSlots(dir.Path(), DataKind::Texture, ClientFolder::MulFiles);
    EXPECT_EQ(slots.held, 4096);
    EXPECT_EQ(slots.problem, "");

    // The index without its data file.
    dir.Write("MulFiles/artidx.mul", twtest::IndexBytes({{0, 4, 0}}));
    slots = ReadSourceSlots(dir.Path(), DataKind::Art, ClientFolder::MulFiles);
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
    twtest::WritePair(dir, "mulfiles", DataKind::Gump, {{1, red}, {2, red}, {3, red}, {6, red}}, {{6, 5}});
    twtest::WritePair(dir, "newmulfiles", DataKind::Gump, {{0, blue}, {2, red}, {3, blue}, {5, red}, {6, red}}, {{6, 7}});
    const SourceSlots a = ReadSourceSlots(dir.Path(), DataKind::Gump, ClientFolder::MulFiles);
    const SourceSlots b = ReadSourceSlots(dir.Path(), DataKind::Gump, ClientFolder::NewMulFiles);
    SlotComparer compare(dir.Path(), DataKind::Gump, a, b);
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
    twtest::WritePair(dir, "mulfiles", DataKind::Art,
                      {{0x4000, good}, {0x4001, huge}, {0x4002, good.substr(0, 20)}});
    Collector collector;
    ThumbnailWorker worker(44, [&](Thumbnail&& t) { collector.Take(std::move(t)); });
    worker.SetSource(dir.Path(), DataKind::Art, ClientFolder::MulFiles, 7);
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
    worker.SetSource(dir.Path(), DataKind::Gump, ClientFolder::NewMulFiles, 8);
    worker.Want({3});
    got = collector.Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error, twtest::Native("Cannot open file ./newmulfiles/gumpidx.mul"));
}

constexpr std::uint32_t kRed = 0x0000FF; // colour values 0x00BBGGRR
constexpr std::uint32_t kBlue = 0xFF0000;

// mulfiles: a red 10 x 10 item at x04000, an empty blob with extra -1 at
// x04001, a blob claiming 65,535 x 65,535 pixels at x04002; newmulfiles: the
// same, with a blue sword at x04023.
class SlotBrowserTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        huge = twtest::ItemBlob(2, 2, kRed);
        huge[4] = huge[5] = huge[6] = huge[7] = '\xFF';
        const std::map<int, std::string> client = {{0x4000, red}, {0x4001, ""}, {0x4002, huge}};
        twtest::WritePair(dir, "mulfiles", DataKind::Art, client, {{0x4001, -1}});
        std::map<int, std::string> patched = client;
        patched[0x4023] = twtest::ItemBlob(12, 8, kBlue);
        twtest::WritePair(dir, "newmulfiles", DataKind::Art, patched, {{0x4001, -1}});
        browser.Reload();
    }

    twtest::TempDir dir;
    const std::string red = twtest::ItemBlob(10, 10, kRed);
    std::string huge;
    SlotBrowser browser{dir.Path()};
};

// A reload first finishes a commit that a killed run decided, and says so;
// while another run holds newmulfiles it says the folder is in use.
TEST_F(SlotBrowserTexts, AReloadFinishesAnInterruptedCommitFirst)
{
    const std::string data = dir.Read("newmulfiles/art.mul");
    const auto killedAfterItsCommitPoint = [&] {
        dir.Write("newmulfiles/.art.mul.0123456789ab.tmp", data + "more");
        dir.Write("newmulfiles/.tilewright-commit", ".art.mul.0123456789ab.tmp\tart.mul\n");
    };
    killedAfterItsCommitPoint();
    browser.Reload();
    EXPECT_EQ(browser.SettledNote(), twtest::Native("A patch run that was interrupted is finished in ./newmulfiles"));
    EXPECT_EQ(dir.Read("newmulfiles/art.mul"), data + "more");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "newmulfiles/.tilewright-commit"));

    dir.Write("newmulfiles/art.mul", data);
    killedAfterItsCommitPoint();
    {
        const tw::FolderLock held(std::filesystem::canonical(dir.Path() / "newmulfiles"), "another", "another");
        browser.Reload();
        EXPECT_EQ(browser.SettledNote(),
                  twtest::Native("./newmulfiles is in use by another patch run; try again when it has finished"));
        EXPECT_EQ(dir.Read("newmulfiles/art.mul"), data);
    }
    browser.Reload();
    EXPECT_EQ(dir.Read("newmulfiles/art.mul"), data + "more");
}

TEST_F(SlotBrowserTexts, EachStateOfASlotIsDescribed)
{
    const std::string broken = twtest::Native("Slot x04002 of ./mulfiles/art.mul is not a valid item picture");
    struct Case {
        int slot;
        std::string text;  // the whole text, or how it starts when error is set
        bool error;
    };
    const Case cases[] = {
        {0x4000, "x04000 = 16384\n10 x 10 pixels, " + std::to_string(red.size()) + " bytes\nextra 0x00000000 (0)", false},
        {0x4001, "x04001 = 16385: an empty blob\nextra 0xFFFFFFFF (-1)", false},
        {0x4002, "x04002 = 16386\n" + broken, true},
        {0x4023, "x04023 = 16419: free", false},
    };
    for (const Case& c : cases) {
        const SlotView view = browser.Describe(ClientFolder::MulFiles, c.slot, 176);
        if (c.error) {
            EXPECT_EQ(view.text.rfind(c.text, 0), 0u) << view.text;
            EXPECT_EQ(view.text, "x04002 = 16386\n" + view.error);
            EXPECT_EQ(view.picture.width, 0);
        } else {
            EXPECT_EQ(view.text, c.text);
            EXPECT_EQ(view.error, "");
        }
    }
    // Cut down to the box, never held whole.
    const SlotView large = browser.Describe(ClientFolder::MulFiles, 0x4000, 4);
    EXPECT_EQ(large.picture.width, 4);
    EXPECT_TRUE(large.text.find("10 x 10 pixels") != std::string::npos) << large.text;
}

TEST_F(SlotBrowserTexts, DetailTellsWhetherAPatchRunChangedTheSlot)
{
    SlotDetail detail = browser.Detail(0x4023, 176);
    EXPECT_EQ(detail.shown.text, "x04023 = 16419: free");
    EXPECT_EQ(detail.other.text, "x04023 = 16419\n12 x 8 pixels, " + std::to_string(twtest::ItemBlob(12, 8, kBlue).size())
                                     + " bytes\nextra 0x00000000 (0)\ndiffers from mulfiles");
    EXPECT_EQ(detail.other.picture.width, 12);

    browser.SetSource(ClientFolder::NewMulFiles);
    detail = browser.Detail(0x4000, 176);
    EXPECT_EQ(detail.other.text.substr(detail.other.text.rfind('\n')), "\nsame as in newmulfiles");
    // Both broken: no difference, each side's error told.
    detail = browser.Detail(0x4002, 176);
    EXPECT_NE(detail.shown.error, "");
    EXPECT_NE(detail.other.error, "");
    EXPECT_EQ(detail.other.text.substr(detail.other.text.rfind('\n')), "\nsame as in newmulfiles");
}

TEST_F(SlotBrowserTexts, MissingAndShortFilesAreToldInTheTexts)
{
    EXPECT_EQ(browser.SourceStatus(), "art in mulfiles: 3 used, 65533 free slots");

    // No pair in newmulfiles yet, as in a fresh working folder: said so, and
    // nothing compared.
    std::filesystem::remove(dir.Path() / "newmulfiles/artidx.mul");
    std::filesystem::remove(dir.Path() / "newmulfiles/art.mul");
    browser.Reload();
    EXPECT_EQ(browser.Detail(0x4000, 176).other.text, "x04000 = 16384\nno art pair yet (a patch run or a put makes it)");
    browser.SetSource(ClientFolder::NewMulFiles);
    EXPECT_EQ(browser.SourceStatus(), "newmulfiles: no art pair yet (a patch run or a put makes it)");
    EXPECT_EQ(browser.Step(0x4000, 1, SlotState::Used).status, "No used slot after this one in newmulfiles");
    // Half a pair is a file that cannot be opened.
    dir.Write("newmulfiles/art.mul", "");
    browser.Reload();
    EXPECT_EQ(browser.SourceStatus(), twtest::Native("newmulfiles: Cannot open file ./newmulfiles/artidx.mul"));

    // An index cut short and a data file shorter than the index says.
    std::string index = dir.Read("mulfiles/artidx.mul");
    index.resize(0x4001 * 12 + 7);
    dir.Write("mulfiles/artidx.mul", index);
    dir.Write("mulfiles/art.mul", "short");
    browser.SetSource(ClientFolder::MulFiles);
    EXPECT_TRUE(browser.Reload());
    EXPECT_EQ(browser.SourceStatus(), twtest::Native("mulfiles: ./mulfiles/artidx.mul is too short: it holds 16385 of "
                                                     "65536 records; 1 record reaches outside ./mulfiles/art.mul"));
    const SlotView cut = browser.Describe(ClientFolder::MulFiles, 0x4000, 176);
    EXPECT_EQ(cut.error.rfind(twtest::Native("Slot x04000 of ./mulfiles/art.mul reaches past the end of the file"), 0), 0u)
        << cut.error;
    EXPECT_EQ(browser.Describe(ClientFolder::MulFiles, 0x4001, 176).text, "x04001 = 16385: past the end of the index file");
    EXPECT_FALSE(browser.Reload()); // nothing changed since
}

TEST_F(SlotBrowserTexts, GoToAndStepsSayWhereTheyLand)
{
    struct Case {
        const char* text;
        std::optional<int> slot;
        const char* status;
    };
    const Case goTo[] = {
        {"16419", 0x4023, "x04023 in mulfiles"},
        {" x4000 ", 0x4000, "x04000 in mulfiles"},
        {"sword", std::nullopt, "'sword' is no slot id: write it as x04023 or 16419"},
        {"x1FFFF", std::nullopt, "Slot id 131071 is outside 0 to 65535 for art"},
        {"-1", std::nullopt, "Slot id -1 is outside 0 to 65535 for art"},
    };
    for (const Case& c : goTo) {
        const SlotMove move = browser.GoTo(c.text);
        EXPECT_EQ(move.slot, c.slot) << c.text;
        EXPECT_EQ(move.status, c.status) << c.text;
    }

    struct Step {
        int selected;
        int step;
        SlotState wanted;
        std::optional<int> slot;
        const char* status;
    };
    const Step steps[] = {
        {0x4001, 1, SlotState::Free, 0x4003, "x04003: the next free slot in mulfiles"},
        {0x4002, -1, SlotState::Used, 0x4000, "x04000: the previous used slot in mulfiles"}, // x04001 is empty
        {0x4000, -1, SlotState::Used, std::nullopt, "No used slot before this one in mulfiles"},
        {0x4000, -1, SlotState::Free, 0x3FFF, "x03FFF: the previous free slot in mulfiles"},
        {-1, 1, SlotState::Free, 0, "x00000: the next free slot in mulfiles"},       // from before the first
        {-1, -1, SlotState::Used, 0x4002, "x04002: the previous used slot in mulfiles"}, // from after the last
        {0xFFFF, 1, SlotState::Free, std::nullopt, "No free slot after this one in mulfiles"},
    };
    for (const Step& c : steps) {
        const SlotMove move = browser.Step(c.selected, c.step, c.wanted);
        EXPECT_EQ(move.slot, c.slot) << c.status;
        EXPECT_EQ(move.status, c.status);
    }

    // Texts follow the Patch tab's notation; the gump kind has its own range.
    browser.SetNotation(HoleStyle::DecValue);
    EXPECT_EQ(browser.GoTo("x04023").status, "16419 in mulfiles");
    browser.SetKind(DataKind::Texture);
    browser.Reload();
    EXPECT_EQ(browser.GoTo("4096").status, "Slot id 4096 is outside 0 to 4095 for texture");
}

// As the slot browser runs it: the search on a thread of its own while the
// browser goes on changing kind and reloading.
TEST_F(SlotBrowserTexts, DiffSearchOnItsOwnThreadWhileTheBrowserReloads)
{
    auto search = browser.DiffSearch(-1, 1);
    const std::atomic<bool> go{false};
    DiffSearchResult found;
    std::thread thread([&] { found = search(go); });
    browser.SetKind(DataKind::Texture);
    browser.Reload();
    browser.SetKind(DataKind::Art);
    browser.Reload();
    thread.join();
    EXPECT_EQ(found.slot, 0x4023);
}

TEST_F(SlotBrowserTexts, DiffSearchRunsOnCopiesAndTellsWhatItFound)
{
    auto search = browser.DiffSearch(-1, 1);
    const std::atomic<bool> go{false};
    DiffSearchResult found = search(go);
    EXPECT_EQ(found.slot, 0x4023);
    SlotMove move = browser.DiffFound(found, 1);
    EXPECT_EQ(move.slot, 0x4023);
    EXPECT_EQ(move.status, "x04023: the next slot that differs between mulfiles and newmulfiles");

    move = browser.DiffFound(browser.DiffSearch(0x4023, 1)(go), 1);
    EXPECT_EQ(move.slot, std::nullopt);
    EXPECT_EQ(move.status, "No slot after this one differs between mulfiles and newmulfiles");
    EXPECT_EQ(browser.DiffSearch(0x4023, -1)(go).slot, std::nullopt);
    EXPECT_EQ(browser.DiffFound({}, -1).status, "No slot before this one differs between mulfiles and newmulfiles");

    // Stopped: gives up at once.
    const std::atomic<bool> stop{true};
    EXPECT_EQ(browser.DiffSearch(-1, 1)(stop).slot, std::nullopt);

    // The search keeps the records it was made with; a data file cut short
    // since is a read error, not a difference.
    search = browser.DiffSearch(-1, 1);
    twtest::WritePair(dir, "newmulfiles", DataKind::Art, {{0x4000, red.substr(0, 8)}});
    found = search(go);
    EXPECT_EQ(found.slot, std::nullopt);
    EXPECT_NE(found.error, "");
    move = browser.DiffFound(found, 1);
    EXPECT_EQ(move.slot, std::nullopt);
    EXPECT_EQ(move.status, found.error);
}

TEST_F(SlotBrowserTexts, FinishedFileExportAndPatchLine)
{
    dir.Write("ENCODED/04023.item", twtest::Scramble(twtest::ItemBlob(5, 3, kRed)));
    dir.Write("ENCODED/sword.item", twtest::Scramble(twtest::ItemBlob(12, 8, kBlue)));
    const auto key = [] { return std::string(twtest::kDefaultKey); };
    browser.SetFinishedName("04023.item");
    SlotView view = browser.DescribeFinished(176, key);
    EXPECT_EQ(view.text, "5 x 3 pixels\nits name reads as x04023 (By Hex Name)");
    EXPECT_EQ(view.picture.width, 5);
    EXPECT_EQ(browser.PatchLine(0x4023), "x04023 04023.item");

    browser.SetFinishedName("sword.item");
    EXPECT_EQ(browser.DescribeFinished(176, key).text, "12 x 8 pixels\nits name gives no slot");
    // The key is asked for only here; what it throws is told as the decoder's errors are.
    view = browser.DescribeFinished(176, []() -> std::string { throw std::runtime_error("tilewright.ini is broken"); });
    EXPECT_EQ(view.error, "tilewright.ini is broken");
    EXPECT_EQ(view.text, "tilewright.ini is broken\nits name gives no slot");
    browser.SetFinishedName("gone.gump");
    view = browser.DescribeFinished(176, key);
    EXPECT_EQ(view.text, twtest::Native("Cannot open file ./encoded/gone.gump\nits name gives no slot"));
    EXPECT_EQ(NotFinishedText("sword.bmp"), "sword.bmp is no finished file: its name ends in none of .item, .tile, .tex, .gump");

    // A finished file stays while its kind is shown.
    browser.SetFinishedName("sword.item");
    browser.SetKind(DataKind::Art);
    EXPECT_EQ(browser.FinishedName(), "sword.item");
    browser.SetKind(DataKind::Gump);
    EXPECT_EQ(browser.FinishedName(), "");
    EXPECT_EQ(browser.PatchLine(0x4023), "x04023");
    browser.SetKind(DataKind::Art);

    // Exports: a used or broken slot, never a free or empty one.
    EXPECT_EQ(browser.ExportRefusal(ClientFolder::MulFiles, 0x4000), std::nullopt);
    EXPECT_EQ(browser.ExportRefusal(ClientFolder::MulFiles, 0x4002), std::nullopt);
    EXPECT_EQ(browser.ExportRefusal(ClientFolder::MulFiles, 0x4001), "Slot x04001 of mulfiles holds no picture to export");
    EXPECT_EQ(browser.ExportRefusal(ClientFolder::NewMulFiles, 0x4024), "Slot x04024 of newmulfiles holds no picture to export");
    browser.SetNotation(HoleStyle::DecValue); // names keep the hex notation
    EXPECT_EQ(browser.ExportName(0x4023), "art-x04023.png");
}

TEST(SlotBrowserWatch, ThePairsAndFoldersThatExist)
{
    twtest::TempDir dir;
    dir.Write("MulFiles/ARTIDX.MUL", "");
    SlotBrowser browser(dir.Path());
    const std::vector<std::filesystem::path> expected = {dir.Path(), dir.Path() / "MulFiles",
                                                         dir.Path() / "MulFiles" / "ARTIDX.MUL"};
    EXPECT_EQ(browser.PathsToWatch(), expected);
    browser.SetKind(DataKind::Gump);
    EXPECT_EQ(browser.PathsToWatch().size(), 2u);
}

} // namespace
} // namespace tw
