/*
 * Runs RunPatch directly on a temporary working folder and checks the exact bytes it leaves in
 * newmulfiles. The fixture writes the client's pair into mulfiles, a patch list into patch and
 * scrambled files into encoded. Run reads the key from the settings file, keeps the shown lines in
 * `shown` and passes `check` as the blob check. Fail turns the thrown Error into one string of
 * message and detail. The tests trace compaction, line parsing, gump headers and record counts by
 * hand, and check that every failure leaves files untouched. A random test compares the output
 * with SimplePatch, an in-memory reference.
 */
#include "patcher/PatchEngine.h"
#include "PatchFixture.h"
#include "support/Native.h"

#include "common/Error.h"
#include "common/Numbers.h"
#include "common/Settings.h"

#include <gtest/gtest.h>

#include <random>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tw {
namespace {

namespace fs = std::filesystem;
using twtest::FreeSlots;
using twtest::IndexBytes;
using twtest::Scramble;

class PatchEngineTest : public ::testing::Test {
public:
    // The client's pair of kind in mulfiles, and an empty newmulfiles.
    void Client(DataKind kind, const std::vector<IndexEntry>& entries, const std::string& data)
    {
        // The file names come from InfoOf(kind). newmulfiles is created empty so each run has a
        // target; the "newmulfiles missing" case removes it again.
        dir.Write(fs::path("mulfiles") / std::string(InfoOf(kind).indexFile), IndexBytes(entries));
        dir.Write(fs::path("mulfiles") / std::string(InfoOf(kind).dataFile), data);
        dir.Mkdir("newmulfiles");
    }
    void List(DataKind kind, const std::string& text) { dir.Write(fs::path("patch") / std::string(InfoOf(kind).patchList), text); }
    void Encoded(const std::string& name, const std::string& plain) { dir.Write(fs::path("encoded") / name, Scramble(plain)); }

    // The key as the window's handler reads it, so a test can set it in the settings file.
    bool Run(DataKind kind, Progress& progress)
    {
        // The settings file is read on every run, so a test that writes tilewright.ini before Run
        // changes the key. The callback replaces `shown` with the list's lines.
        return RunPatch(dir.Path(), kind, Settings::Read(dir.Path()).service.descrambleKey, progress,
                        [&](const auto& l) { shown = l; }, check);
    }
    bool Run(DataKind kind)
    {
        NullProgress progress;
        return Run(kind, progress);
    }
    // The error message of a run that must fail, with its lines of help below it.
    std::string Fail(DataKind kind)
    {
        try {
            Run(kind);
        } catch (const Error& error) {
            // The detail follows on a new line only when it is non-empty, so an expected message
            // with lines of help can be compared as one string.
            return error.Detail().empty() ? error.what() : error.what() + ("\n" + error.Detail());
        }
        // Reached only when Run returned instead of throwing.
        ADD_FAILURE() << "the run did not fail";
        return {};
    }

    std::string NewIndex(DataKind kind) const { return dir.Read(fs::path("newmulfiles") / std::string(InfoOf(kind).indexFile)); }
    std::string NewData(DataKind kind) const { return dir.Read(fs::path("newmulfiles") / std::string(InfoOf(kind).dataFile)); }

    twtest::TempDir dir;
    // The sentinel shows whether the shown-lines callback ran at all; a refused or missing list
    // leaves it as it is.
    std::vector<std::string> shown{"not called"};
    // Tests swap this for a lambda that counts or records the blobs and may refuse one.
    BlobCheck check = twtest::AnyBlob;
};

// Slots with shared, gapped, empty and free source blobs, used by several tests.
constexpr char kArtData[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::vector<IndexEntry> ArtSource()
{
    auto entries = FreeSlots(65536);
    // Offsets index kArtData, where digit d sits at d and letter a sits at 10. So slot 0 is
    // "0123", slot 1 is "2345", slot 5 is "klm" (offset 20) and slot 65535 is "uvwxyz" (offset
    // 30).
    entries[0] = {0, 4, 7};
    entries[1] = {2, 4, 8};     // shares bytes with slot 0
    entries[2] = {-1, 5, 9};    // free
    entries[3] = {100, -1, 10}; // free, its offset past the end of the file
    entries[4] = {10, 0, 11};   // empty blob
    entries[5] = {20, 3, 12};   // after a gap
    entries[6] = {0, 4, 13};    // the same bytes as slot 0
    entries[7] = {-1, -7, 14};  // free
    entries[65535] = {30, 6, 15};
    return entries;
}

TEST_F(PatchEngineTest, EmptyListCompactsTheSourcePair)
{
    // An empty list and a list of notes with CRLF ends must give the same compacted pair. The
    // lines "/x" and the like set no slot and raise no error.
    for (const std::string list : {"", "// only a note\r\n/x\r\n"}) {
        Client(DataKind::Art, ArtSource(), kArtData);
        List(DataKind::Art, list);
        twtest::RecordingProgress progress;
        ASSERT_TRUE(Run(DataKind::Art, progress));

        // Blobs are packed back to back in slot order: "0123" at 0, "2345" at 4, the empty blob
        // and "klm" both at 8, slot 6's copy of "0123" again at 11, and "uvwxyz" at 15. Every free
        // shape becomes {-1, -1, extra}.
        auto expected = FreeSlots(65536);
        expected[0] = {0, 4, 7};
        expected[1] = {4, 4, 8};
        expected[2] = {-1, -1, 9};
        expected[3] = {-1, -1, 10};
        expected[4] = {8, 0, 11};
        expected[5] = {8, 3, 12};
        expected[6] = {11, 4, 13};
        expected[7] = {-1, -1, 14};
        expected[65535] = {15, 6, 15};
        EXPECT_EQ(NewIndex(DataKind::Art), IndexBytes(expected));
        EXPECT_EQ(NewData(DataKind::Art), "01232345klm0123uvwxyz");
        // Two progress phases, each reported as 65536 of 65536 records.
        EXPECT_EQ(progress.phases, (std::vector<std::pair<int, int>>{{65536, 65536}, {65536, 65536}}));
    }
}

TEST_F(PatchEngineTest, ArtLinesFillSlotsLaterLinesWin)
{
    using namespace std::string_literals;
    Client(DataKind::Art, ArtSource(), kArtData);
    dir.Write("newmulfiles/gumpidx.mul", "other kind");
    Encoded("sword one.item", "SWORD");
    Encoded("shield.item", "SH");
    Encoded("shield2.item", "SHIELD2");
    Encoded("empty.item", "");
    Encoded("tail.item", "T");
    // CRLF, a lone CR and LF all end a line. The sword's name keeps its inner blank. Slot 5 is set
    // twice, and the later line wins. The NUL ends the list, so the nope.item line after it is
    // neither shown nor opened.
    List(DataKind::Art, "// sword and shield\r\n"
                        "x00002 sword one.item\n"
                        "00005 shield.item\r"
                        "x00005 shield2.item\r\n"
                        "/x\nx/\na\n"
                        "x00000 empty.item\n"
                        "x0FFFF tail.item\0x00001 nope.item\n"s);
    ASSERT_TRUE(Run(DataKind::Art));

    EXPECT_EQ(shown, (std::vector<std::string>{"// sword and shield", "x00002 sword one.item", "00005 shield.item",
                                               "x00005 shield2.item", "/x", "x/", "a", "x00000 empty.item",
                                               "x0FFFF tail.item"}));
    auto expected = FreeSlots(65536);
    expected[0] = {0, 0, 7}; // an empty encoded file is an empty blob, not a free slot
    // Traced offsets: slot 1 "2345" at 0, SWORD at 4 (5 bytes), the empty slot 4 and SHIELD2 both
    // at 9, "0123" at 16 and "T" at 20, for 21 bytes in all.
    expected[1] = {0, 4, 8};
    expected[2] = {4, 5, 9}; // a free source slot keeps its extra word
    expected[3] = {-1, -1, 10};
    expected[4] = {9, 0, 11};
    expected[5] = {9, 7, 12};
    expected[6] = {16, 4, 13};
    expected[7] = {-1, -1, 14};
    expected[65535] = {20, 1, 15};
    EXPECT_EQ(NewIndex(DataKind::Art), IndexBytes(expected));
    EXPECT_EQ(NewData(DataKind::Art), "2345SWORDSHIELD20123T");
    // A pair of another kind in newmulfiles is left as it was.
    EXPECT_EQ(dir.Read("newmulfiles/gumpidx.mul"), "other kind");
    // The three files are gumpidx.mul, artidx.mul and art.mul.
    EXPECT_EQ(twtest::Snapshot(dir.Path() / "newmulfiles").size(), 3u); // no temporary file left
}

TEST_F(PatchEngineTest, GumpHeaderBecomesExtra)
{
    auto source = FreeSlots(65536);
    // Slot 1 is free with extra 0x2222. The patched header replaces that extra.
    source[0] = {0, 3, 0x1111};
    source[1] = {-1, -1, 0x2222};
    source[3] = {3, 2, 5};
    Client(DataKind::Gump, source, "abcde");
    // The first four bytes are read little-endian as the extra: 10 00 20 00 gives 0x00200010. The
    // rest, "HILT", is the blob.
    Encoded("hilt.gump", std::string("\x10\x00\x20\x00", 4) + "HILT");
    Encoded("four.gump", "\x01\x02\x03\x04");
    List(DataKind::Gump, "00001 hilt.gump\n00002 four.gump\n");
    ASSERT_TRUE(Run(DataKind::Gump));

    auto expected = FreeSlots(65536);
    expected[0] = {0, 3, 0x1111};
    expected[1] = {3, 4, 0x00200010};
    expected[2] = {7, 0, 0x04030201}; // a 4-byte file: an empty blob with the header as extra
    // Slot 3's "de" moves from offset 3 to 7, behind "abc" and "HILT".
    expected[3] = {7, 2, 5};
    EXPECT_EQ(NewIndex(DataKind::Gump), IndexBytes(expected));
    EXPECT_EQ(NewData(DataKind::Gump), "abcHILTde");
}

TEST_F(PatchEngineTest, TextureWritesExactly4096Records)
{
    auto source = FreeSlots(4096 + 10);
    source[4095] = {0, 2, 1};
    // A source index longer than the kind's 4096 records is accepted, and its extra records are
    // ignored.
    source[4100] = {2, 3, 2}; // beyond the kind's records: never read
    Client(DataKind::Texture, source, "abcdefgh");
    Encoded("far.tex", "FAR");
    Encoded("last.tex", "LAST");
    // x01000 is slot 4096 and 65535 is past the last texture record. Neither is written and
    // neither is an error. Slot 4095 gets "LAST" and keeps its extra of 1.
    List(DataKind::Texture, "x01000 far.tex\n04095 last.tex\n65535 far.tex\n");
    ASSERT_TRUE(Run(DataKind::Texture));

    auto expected = FreeSlots(4096);
    expected[4095] = {0, 4, 1};
    // 4096 records of 12 bytes give 49152 bytes.
    EXPECT_EQ(NewIndex(DataKind::Texture).size(), 49152u);
    EXPECT_EQ(NewIndex(DataKind::Texture), IndexBytes(expected));
    EXPECT_EQ(NewData(DataKind::Texture), "LAST");
}

TEST_F(PatchEngineTest, NamesInOtherCase)
{
    auto source = FreeSlots(65536);
    source[1] = {0, 3, 0};
    dir.Write("MulFiles/ARTIDX.MUL", IndexBytes(source));
    dir.Write("MulFiles/Art.Mul", "abc");
    dir.Write("NewMulFiles/ArtIdx.mul", "old index");
    dir.Write("ENCODED/SWORD.ITEM", Scramble("SWORD"));
    // Folders and files are matched whatever their case: the line's sword.item finds SWORD.ITEM.
    dir.Write("Patch/ART.TXT", "x00000 sword.item\n");
    ASSERT_TRUE(Run(DataKind::Art));

    auto expected = FreeSlots(65536);
    // SWORD takes slot 0 (5 bytes at 0), and slot 1's "abc" moves to offset 5.
    expected[0] = {0, 5, 0};
    expected[1] = {5, 3, 0};
    EXPECT_EQ(dir.Read("NewMulFiles/ArtIdx.mul"), IndexBytes(expected)); // replaced where it was
    // No data file existed in NewMulFiles, so it is created under the program's spelling.
    EXPECT_EQ(dir.Read("NewMulFiles/art.mul"), "SWORDabc");
    // Exactly two files: no second index beside ArtIdx.mul.
    EXPECT_EQ(twtest::Snapshot(dir.Path() / "NewMulFiles").size(), 2u);
}

TEST_F(PatchEngineTest, KeyFromTheSettingsFile)
{
    // A key of 22 characters, all lower-case letters, as the key check below demands.
    const std::string key = "abcdefghijklmnopqrstuv";
    Client(DataKind::Art, FreeSlots(65536), "");
    dir.Write("encoded/a.item", Scramble("PLAIN TEXT", key));
    dir.Write("tilewright.ini", "[Service]\nDescrambleKey=" + key + "\n");
    // A list without a final line end still has its one line read.
    List(DataKind::Art, "x00009 a.item");
    ASSERT_TRUE(Run(DataKind::Art));
    EXPECT_EQ(NewData(DataKind::Art), "PLAIN TEXT");
}

TEST_F(PatchEngineTest, MissingListTouchesNothing)
{
    Client(DataKind::Gump, FreeSlots(65536), "");
    // Only an art list exists, so the gump run finds no list and returns false before showing,
    // reporting progress or writing anything.
    List(DataKind::Art, "x00001 a.item\n");
    twtest::RecordingProgress progress;
    EXPECT_FALSE(Run(DataKind::Gump, progress));
    EXPECT_EQ(shown, std::vector<std::string>{"not called"});
    EXPECT_TRUE(progress.phases.empty());
    EXPECT_TRUE(twtest::Snapshot(dir.Path() / "newmulfiles").empty());
}

// Every failure ends the run with its message, leaves mulfiles and the earlier
// files in newmulfiles as they were, and leaves no temporary file.
TEST_F(PatchEngineTest, FailuresChangeNothing)
{
    struct Case {
        const char* what;
        DataKind kind;
        std::function<void(PatchEngineTest&)> setUp;
        std::string message;
    };
    // Builds a setUp that writes a list of one kind. Each case passes its own text.
    const auto list = [](DataKind kind, std::string text) {
        return [kind, text](PatchEngineTest& t) { t.List(kind, text); };
    };
    // The expected messages follow from the set-up: 100 records are 1200 bytes where 65536 × 12 =
    // 786432 are needed; offset 2 plus length 9 ends at 11, past the 10-byte data file; xFFFFF is
    // 1048575; and -0001 is refused by range before nope.item is looked for. In the line echoes,
    // U+00B7 stands for a blank and U+2192 for a tab.
    const Case cases[] = {
        {"source index missing", DataKind::Art, [](PatchEngineTest& t) { fs::remove(t.dir.Path() / "mulfiles/artidx.mul"); },
         "Cannot open file ./mulfiles/artidx.mul"},
        {"source data missing", DataKind::Art, [](PatchEngineTest& t) { fs::remove(t.dir.Path() / "mulfiles/art.mul"); },
         "Cannot open file ./mulfiles/art.mul"},
        {"newmulfiles missing", DataKind::Art, [](PatchEngineTest& t) { fs::remove_all(t.dir.Path() / "newmulfiles"); },
         "Cannot create file ./newmulfiles/artidx.mul"},
        {"a folder in place of the new data file", DataKind::Art,
         [](PatchEngineTest& t) {
             fs::remove(t.dir.Path() / "newmulfiles/art.mul");
             t.dir.Mkdir("newmulfiles/art.mul");
         },
         "Cannot create file ./newmulfiles/art.mul"},
        {"encoded file missing", DataKind::Art, list(DataKind::Art, "x00001 good.item\nx00002 nope.item\n"),
         "Cannot open file ./encoded/nope.item\nLine 2 of ./patch/art.txt: x00002 nope.item"},
        {"line without a name", DataKind::Art, list(DataKind::Art, "x00001"),
         "Cannot open file ./encoded/\n./encoded/ is not a regular file\nLine 1 of ./patch/art.txt: x00001"},
        {"decimal id", DataKind::Art, list(DataKind::Art, "123 foo.item"),
         "'123 f' is not a valid integer value\nLine 1 of ./patch/art.txt: 123 foo.item"},
        // A blank at either end changes the name; the second line shows it.
        {"blanks at both ends", DataKind::Art, list(DataKind::Art, "// note\r\n  001 good.item \t"),
         "Cannot open file ./encoded/good.item \t\nLine 2 of ./patch/art.txt: \u00B7\u00B7001 good.item\u00B7\u2192"},
        {"hex id too large", DataKind::Art, list(DataKind::Art, "// note\nxFFFFF good.item"),
         "Slot id 1048575 on line 2 (xFFFFF good.item) of ./patch/art.txt is outside 0 to 65535"},
        {"negative id, checked before its file", DataKind::Art, list(DataKind::Art, "-0001 nope.item"),
         "Slot id -1 on line 1 (-0001 nope.item) of ./patch/art.txt is outside 0 to 65535"},
        {"short index", DataKind::Art,
         [](PatchEngineTest& t) { t.dir.Write("mulfiles/artidx.mul", IndexBytes(FreeSlots(100))); },
         "./mulfiles/artidx.mul is too short: it holds 1200 bytes, 65536 records need 786432; slot 100 is missing"},
        {"negative offset", DataKind::Art,
         [](PatchEngineTest& t) {
             auto entries = FreeSlots(65536);
             entries[40000] = {-2, 3, 0};
             t.dir.Write("mulfiles/artidx.mul", IndexBytes(entries));
         },
         "Slot 40000 of ./mulfiles/artidx.mul is not valid: offset -2, length 3"},
        {"blob past the end", DataKind::Art,
         [](PatchEngineTest& t) {
             auto entries = FreeSlots(65536);
             entries[7] = {2, 9, 0};
             t.dir.Write("mulfiles/artidx.mul", IndexBytes(entries));
         },
         "Slot 7 of ./mulfiles/artidx.mul reaches past the end of ./mulfiles/art.mul: offset 2, length 9, file size 10"},
        {"gump file shorter than its header", DataKind::Gump,
         [](PatchEngineTest& t) {
             t.Encoded("short.gump", "abc");
             t.List(DataKind::Gump, "00001 good.gump\n00002 short.gump\n");
         },
         "./encoded/short.gump holds 3 bytes, fewer than the 4 of a gump header (line 2 (00002 short.gump), slot 2)"},
        {"key in the settings file", DataKind::Art, [](PatchEngineTest& t) { t.dir.Write("tilewright.ini", "[Service]\nDescrambleKey=Short\n"); },
         "The setting DescrambleKey in section Service of ./tilewright.ini must be 22 characters, lower-case letters and blanks"},
    };
    // Every case starts from an emptied folder: both kinds' clients, earlier files in newmulfiles,
    // lists and good encoded files. The case's setUp then changes one thing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            fs::remove_all(entry.path());
        for (DataKind kind : {DataKind::Art, DataKind::Gump}) {
            Client(kind, FreeSlots(65536), "0123456789");
            dir.Write(fs::path("newmulfiles") / std::string(InfoOf(kind).indexFile), "earlier index");
            dir.Write(fs::path("newmulfiles") / std::string(InfoOf(kind).dataFile), "earlier data");
            List(kind, "x00001 good.item\n");
        }
        Encoded("good.item", "GOOD");
        Encoded("good.gump", "HEADGOOD");
        // Runs after the defaults so that it can replace or remove any of them.
        c.setUp(*this);
        const auto mulfiles = twtest::Snapshot(dir.Path() / "mulfiles");
        const auto newmulfiles = twtest::Snapshot(dir.Path() / "newmulfiles");
        // Cleared so the check below tells whether this run showed its list.
        shown.clear();

        EXPECT_EQ(Fail(c.kind), twtest::Native(c.message));
        EXPECT_EQ(twtest::Snapshot(dir.Path() / "mulfiles"), mulfiles);
        EXPECT_EQ(twtest::Snapshot(dir.Path() / "newmulfiles"), newmulfiles);
        // The list was shown before the run failed, unless newmulfiles could
        // not be locked: the lock comes before any input is read.
        EXPECT_EQ(shown.empty(), std::string(c.what) == "newmulfiles missing");
    }
}

// What a failed line's error is about, for the catches above that tell the
// missing folder: the line, and the file it failed on.
TEST_F(PatchEngineTest, ALinesErrorCarriesItsLineAndPath)
{
    struct Case {
        const char* lines;
        std::string path;
        std::optional<std::string> folder;
    };
    // x10000 is slot 65536, out of range. That error is about the list, so its path is the list
    // and its folder is patch; a missing encoded file names ENCODED.
    const Case cases[] = {
        {"x00001 good.item\nx00002 nope.item", "./encoded/nope.item", "ENCODED"},
        {"x00001 good.item\nx10000 good.item", "./patch/art.txt", "patch"},
    };
    Client(DataKind::Art, FreeSlots(65536), "");
    Encoded("good.item", "GOOD");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        List(DataKind::Art, c.lines);
        try {
            Run(DataKind::Art);
            ADD_FAILURE() << "the run did not fail";
        } catch (const Error& error) {
            EXPECT_EQ(error.Path(), twtest::Native(c.path));
            EXPECT_EQ(error.Folder(), c.folder);
            ASSERT_TRUE(error.Line());
            EXPECT_EQ(error.Line()->number, 2u);
            EXPECT_EQ(error.Line()->list, twtest::Native("./patch/art.txt"));
            EXPECT_EQ(error.Line()->text, std::string(c.lines).substr(17));
        }
    }
}

TEST_F(PatchEngineTest, NewDataFileLimitedTo2GiB)
{
    // Sparse files: the checks come before anything is read or allocated.
    Client(DataKind::Art, FreeSlots(65536), "");
    // resize_file makes a sparse 1 GiB data file. Slots 10 and 20 each copy 2^30 − 1 bytes,
    // 2147483646 in all. Slot 30's 3 bytes would reach 2147483649, past 2147483647, so the run
    // fails at slot 30.
    fs::resize_file(dir.Path() / "mulfiles/art.mul", 1u << 30);
    auto entries = FreeSlots(65536);
    entries[10] = {0, (1 << 30) - 1, 0};
    entries[20] = {1, (1 << 30) - 1, 0};
    entries[30] = {2, 3, 0};
    dir.Write("mulfiles/artidx.mul", IndexBytes(entries));
    List(DataKind::Art, "");
    EXPECT_EQ(Fail(DataKind::Art), twtest::Native("./newmulfiles/art.mul would pass 2147483647 bytes at slot 30"));

    dir.Write("encoded/huge.item", "");
    // A sparse file of 2147483648 bytes is over the limit on its own. Slot 3 comes before slots 10
    // to 30, so the run fails there.
    fs::resize_file(dir.Path() / "encoded/huge.item", 2ull << 30);
    List(DataKind::Art, "x00003 huge.item");
    EXPECT_EQ(Fail(DataKind::Art),
              twtest::Native("./newmulfiles/art.mul would pass 2147483647 bytes at slot 3: ./encoded/huge.item holds "
                             "2147483648 bytes\nLine 1 of ./patch/art.txt: x00003 huge.item"));
    // Neither failure created a file in the empty newmulfiles.
    EXPECT_TRUE(twtest::Snapshot(dir.Path() / "newmulfiles").empty());
}

// The total is checked from the finished files' sizes before any of them is
// read: no blob reaches the check when the sizes alone refuse the run.
TEST_F(PatchEngineTest, TheTotalIsCheckedBeforeAnyFinishedFileIsRead)
{
    Client(DataKind::Art, FreeSlots(65536), "");
    int checked = 0;
    // Counts every blob that reaches the check.
    check = [&checked](DataKind, int, std::span<const std::uint8_t>, std::int32_t, const std::string&) { ++checked; };
    std::string list = "x00001 small.item\n";
    Encoded("small.item", "SMALL");
    for (int i = 0; i < 3; ++i) {
        const std::string name = "big" + std::to_string(i) + ".item";
        dir.Write("encoded/" + name, "");
        // Three sparse files of 800 MiB go in slots 2, 3 and 4. After small.item's 5 bytes the
        // total is 1677721605 at slot 3 and 2516582405 at slot 4, so slot 4 is refused. Not even
        // small.item has been checked by then.
        fs::resize_file(dir.Path() / "encoded" / name, 800u << 20);
        list += "x0000" + std::to_string(i + 2) + " " + name + "\n";
    }
    List(DataKind::Art, list);
    EXPECT_EQ(Fail(DataKind::Art), twtest::Native("./newmulfiles/art.mul would pass 2147483647 bytes at slot 4"));
    EXPECT_EQ(checked, 0);
    EXPECT_TRUE(twtest::Snapshot(dir.Path() / "newmulfiles").empty());
}

// Each line's blob goes to the check as the slot would hold it, overridden
// lines too; a refusal is that line's error and nothing is written.
TEST_F(PatchEngineTest, EveryLinesBlobIsCheckedBeforeAnythingIsWritten)
{
    struct Asked {
        DataKind kind;
        int slot;
        std::string blob;
        std::int32_t extra;
        std::string name;
        bool operator==(const Asked&) const = default;
    };
    std::vector<Asked> asked;
    check = [&asked](DataKind kind, int slot, std::span<const std::uint8_t> blob, std::int32_t extra,
                     const std::string& name) {
        asked.push_back({kind, slot, std::string(blob.begin(), blob.end()), extra, name});
        // Refuses only the blob "BAD".
        if (asked.back().blob == "BAD")
            throw Error(name + " is not a valid item picture: it is bad");
    };
    auto source = FreeSlots(65536);
    source[0x4005] = {0, 2, 77};
    Client(DataKind::Art, source, "ab");
    Client(DataKind::Gump, FreeSlots(65536), "");
    // An earlier art.mul that the failed run must leave as it is.
    dir.Write("newmulfiles/art.mul", "earlier data");
    Encoded("one.item", "ONE");
    Encoded("two.item", "TWO");
    Encoded("bad.item", "BAD");
    Encoded("hilt.gump", std::string("\x10\x00\x20\x00HILT", 8));
    List(DataKind::Gump, "00009 hilt.gump\n");
    // The gump run succeeds first; its blob reaches the check without its 4-byte header, which is
    // given as the extra.
    ASSERT_TRUE(Run(DataKind::Gump));
    List(DataKind::Art, "x04005 one.item\nx04005 two.item\n// note\nx04006 bad.item\n");
    const auto before = twtest::Snapshot(dir.Path());
    EXPECT_EQ(Fail(DataKind::Art), twtest::Native("Line 4 of ./patch/art.txt: x04006 bad.item: ./encoded/bad.item is "
                                                  "not a valid item picture: it is bad"));
    EXPECT_EQ(twtest::Snapshot(dir.Path()), before);
    // The failed run leaves no lock file in the working folder.
    EXPECT_FALSE(fs::exists(dir.Path() / ".newmulfiles.lock"));
    EXPECT_EQ(asked, (std::vector<Asked>{{DataKind::Gump, 9, "HILT", 0x00200010, twtest::Native("./encoded/hilt.gump")},
                                         {DataKind::Art, 0x4005, "ONE", 77, twtest::Native("./encoded/one.item")},
                                         {DataKind::Art, 0x4005, "TWO", 77, twtest::Native("./encoded/two.item")},
                                         {DataKind::Art, 0x4006, "BAD", 0, twtest::Native("./encoded/bad.item")}}));
}

// A patch list is bounded as the settings file is: past the bounds the run
// is refused before the list is split, shown or acted on.
TEST_F(PatchEngineTest, APatchListIsBounded)
{
    Client(DataKind::Art, FreeSlots(65536), "");
    dir.Write("patch/art.txt", "");
    // One byte over 16 MiB is refused before the list is shown, so `shown` keeps its sentinel.
    fs::resize_file(dir.Path() / "patch/art.txt", (16u << 20) + 1);
    EXPECT_EQ(Fail(DataKind::Art), twtest::Native("./patch/art.txt is larger than 16 MiB"));
    EXPECT_EQ(shown, std::vector<std::string>{"not called"});
    std::string notes;
    for (int i = 0; i < 262145; ++i)
        notes += "//\n";
    List(DataKind::Art, notes);
    EXPECT_EQ(Fail(DataKind::Art), twtest::Native("./patch/art.txt holds more than 262144 lines"));
    // Taking off one "//\n" leaves exactly 262144 lines, which are accepted and all shown.
    notes.resize(notes.size() - 3);
    List(DataKind::Art, notes);
    EXPECT_TRUE(Run(DataKind::Art));
    EXPECT_EQ(shown.size(), 262144u);
}

#ifndef _WIN32
// Runs the patch in a child whose files may not grow past limit bytes, as
// `ulimit -f` does, and returns the child's error message.
std::string RunWithFileSizeLimit(const fs::path& root, DataKind kind, rlim_t limit)
{
    int channel[2];
    // The pipe carries the child's message to the parent.
    if (pipe(channel) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // With SIGXFSZ ignored, a write past the limit fails with an error that RunPatch must
        // report, instead of the signal ending the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // The soft and hard limits are the same, so the child cannot raise its own limit.
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        std::string message = "no error";
        try {
            NullProgress progress;
            RunPatch(root, kind, std::string(twtest::kDefaultKey), progress, [](const auto&) {}, twtest::AnyBlob);
        } catch (const Error& error) {
            message = error.what();
        }
        (void)!write(channel[1], message.data(), message.size());
        // _exit ends the forked copy without running the test framework's exit handlers or
        // destructors.
        _exit(0);
    }
    // The parent closes its write end, so read returns 0 once the child has exited.
    close(channel[1]);
    std::string message;
    char buffer[256];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    // Reaps the child. A child killed by a signal fails the WIFEXITED check.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return message;
}

TEST_F(PatchEngineTest, ShortWriteIsUnableToWrite)
{
    struct Case {
        std::size_t sourceBlob;  // copied from the client's data file
        std::size_t patchedBlob; // written from memory
        std::string file;
    };
    const Case cases[] = {
        {300000, 0, "art.mul"},    // in the kernel's copy
        {0, 300000, "art.mul"},    // from the patched blob
        {1000, 1000, "artidx.mul"}, // the data fits; the 786432-byte index does not
    };
    for (const Case& c : cases) {
        Client(DataKind::Art, FreeSlots(65536), std::string(c.sourceBlob, 's'));
        auto entries = FreeSlots(65536);
        // Slot 0 covers the whole source data, so all of it is copied. The patched blob goes to
        // slot 1.
        entries[0] = {0, static_cast<std::int32_t>(c.sourceBlob), 0};
        dir.Write("mulfiles/artidx.mul", IndexBytes(entries));
        Encoded("big.item", std::string(c.patchedBlob, 'p'));
        List(DataKind::Art, "x00001 big.item");
        dir.Write("newmulfiles/artidx.mul", "earlier index");
        dir.Write("newmulfiles/art.mul", "earlier data");
        const auto before = twtest::Snapshot(dir.Path());

        // The limit is 200000 bytes. The first two cases overflow art.mul; the third fits 2000
        // bytes of data but not the 786432-byte index.
        EXPECT_EQ(RunWithFileSizeLimit(dir.Path(), DataKind::Art, 200000), "Unable to write to ./newmulfiles/" + c.file);
        // The earlier newmulfiles files and everything else are unchanged after the failure.
        EXPECT_EQ(twtest::Snapshot(dir.Path()), before);
    }
}
#endif

// The simple algorithm: every source blob held in memory, then written back to back.
std::pair<std::string, std::string> SimplePatch(DataKind kind, const std::string& index, const std::string& data,
                                                const std::vector<std::pair<int, std::string>>& patches)
{
    struct Slot {
        IndexEntry entry;
        std::optional<std::string> blob;
    };
    // Sized for every possible id. Only the kind's records are read and written.
    std::vector<Slot> slots(65536);
    const int records = InfoOf(kind).records;
    LittleEndianReader reader({reinterpret_cast<const std::uint8_t*>(index.data()), index.size()});
    for (int i = 0; i < records; ++i) {
        slots[i].entry = ReadIndexEntry(reader);
        // Blobs are held by slot, so shared, repeated or gapped source bytes each become a copy of
        // their own.
        if (slots[i].entry.HasBlob())
            slots[i].blob = data.substr(slots[i].entry.offset, slots[i].entry.length);
    }
    for (const auto& [id, plain] : patches) {
        if (kind == DataKind::Gump) {
            // Reads the first 4 bytes little-endian as the new extra. The random plain texts are
            // at least 4 bytes long.
            LittleEndianReader header({reinterpret_cast<const std::uint8_t*>(plain.data()), 4});
            slots[id].entry.extra = header.I32();
            slots[id].blob = plain.substr(4);
        } else {
            // Other kinds keep the source extra and take the whole text as the blob.
            slots[id].blob = plain;
        }
    }
    std::vector<IndexEntry> out;
    std::string newData;
    for (int i = 0; i < records; ++i) {
        if (slots[i].blob) {
            out.push_back({static_cast<std::int32_t>(newData.size()), static_cast<std::int32_t>(slots[i].blob->size()),
                           slots[i].entry.extra});
            newData += *slots[i].blob;
        } else {
            // Free and unset slots keep their extra with offset and length both -1.
            out.push_back({-1, -1, slots[i].entry.extra});
        }
    }
    return {IndexBytes(out), newData};
}

TEST_F(PatchEngineTest, SameBytesAsTheSimpleAlgorithm)
{
    // A fixed seed makes every run of the test produce the same data.
    std::mt19937 random(20240601);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (DataKind kind : {DataKind::Art, DataKind::Texture, DataKind::Gump}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(InfoOf(kind).name) + " round " + std::to_string(round));
            std::string data(3u << 20, '\0');
            for (char& c : data)
                c = static_cast<char>(random());
            // Half the time the index holds 50 more records than the kind reads.
            const int records = InfoOf(kind).records + below(2) * 50; // sometimes a longer index
            std::vector<IndexEntry> entries;
            std::int32_t cursor = 0;
            for (int i = 0; i < records; ++i) {
                const int pick = below(30);
                // About a third of the slots are free, in one of the four free shapes used in
                // ArtSource.
                if (pick < 10) {
                    const IndexEntry free[] = {{-1, -1, i}, {-1, 5, i}, {100, -1, i}, {-1, -7, i}};
                    entries.push_back(free[below(4)]);
                    continue;
                }
                // pick 10 makes an empty blob, 11 to 27 a blob under 200 bytes, and 28 or 29 one
                // under 5000 bytes.
                const std::int32_t length = pick == 10 ? 0 : below(pick < 28 ? 200 : 5000);
                // pick 29, or a blob that would run past the data, moves the cursor to a random
                // place. This also makes blobs overlap.
                if (pick == 29 || cursor + length > static_cast<std::int32_t>(data.size()))
                    cursor = below(static_cast<int>(data.size()) - length); // jump back or forward
                else if (pick == 28)
                    cursor += below(100); // a gap
                entries.push_back({cursor, length, static_cast<std::int32_t>(random())});
                cursor += length;
            }
            Client(kind, entries, data);

            std::string list;
            std::vector<std::pair<int, std::string>> patches;
            for (int line = 0; line < 40; ++line) {
                // Every seventh line after the first repeats an earlier id, so later lines
                // override. Texture ids go up to 4999, so some fall past its 4096 records.
                const int id = line % 7 == 0 && !patches.empty() ? patches[below(static_cast<int>(patches.size()))].first
                                                                 : below(kind == DataKind::Texture ? 5000 : 65536);
                std::string plain(static_cast<std::size_t>(4 + below(3000)), '\0');
                for (char& c : plain)
                    c = static_cast<char>(random());
                const std::string name = "file " + std::to_string(line) + ".bin";
                Encoded(name, plain);
                // The id is written either as x with five hex digits or in decimal. Lines end at
                // random in CRLF or LF, with notes mixed in.
                list += (below(2) ? "x" + HexDigits(static_cast<std::uint32_t>(id), 5) : DecDigits(static_cast<std::uint32_t>(id)))
                    + " " + name + (below(2) ? "\r\n" : "\n");
                if (line % 5 == 0)
                    list += "// a note\n";
                // The engine ignores ids past the kind's records, so the reference leaves them out
                // too.
                if (id < InfoOf(kind).records)
                    patches.emplace_back(id, plain);
            }
            List(kind, list);
            ASSERT_TRUE(Run(kind));

            const auto [index, newData] = SimplePatch(kind, IndexBytes(entries), data, patches);
            // EXPECT_TRUE reports a mismatch without printing both strings, which reach megabytes
            // here.
            EXPECT_TRUE(NewIndex(kind) == index);
            EXPECT_TRUE(NewData(kind) == newData);
        }
    }
}

} // namespace
} // namespace tw
