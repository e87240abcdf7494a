// tilewright-cli patch, run as a user runs it.
#include "codec/FinishedFile.h"
#include "patcher/PatchFixture.h"
#include "support/CliRunner.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using twtest::FreeSlots;
using twtest::IndexBytes;
using tw::PictureKind;

using twtest::CliRun;
using twtest::Words;

// Takes the command line as one string, splits it with Words and runs the program in the fixture's
// folder, so each case below reads as the user would type it.
CliRun RunCli(const twtest::TempDir& dir, const std::string& words, const twtest::CliOptions& options = {})
{
    return twtest::RunCli(dir.Path(), Words(words), options);
}

// Sets up a gump pair whose slot 0 is the only one in use, and a newmulfiles pair of plain text
// that no run could produce, so a test can tell a replaced pair from one left alone.
class PatchCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto source = FreeSlots(65536);
        // Slot 0 is set to a record that goes with the three bytes of the data file written next;
        // every other slot stays free.
        source[0] = {0, 3, 0};
        dir.Write("mulfiles/gumpidx.mul", IndexBytes(source));
        dir.Write("mulfiles/gumpart.mul", "abc");
        dir.Write("newmulfiles/gumpidx.mul", "earlier index");
        dir.Write("newmulfiles/gumpart.mul", "earlier data");
        const std::vector<std::uint32_t> colours{0x0000FF, 0x00FF00};
        // The same 2 x 1 picture is made twice: EncodePicture gives the bare blob that patch
        // copies into the data file, and MakeFinishedFile wraps it with kDefaultKey into the file
        // the patch list names.
        const tw::EncodedPicture hilt = tw::EncodePicture(PictureKind::Gump, {2, 1, colours}, 0xFF00FF, "hilt");
        hiltBlob.assign(hilt.blob.begin(), hilt.blob.end());
        const auto file = tw::MakeFinishedFile(PictureKind::Gump, {2, 1, colours}, 0xFF00FF, twtest::kDefaultKey, "hilt");
        dir.Write("encoded/hilt.gump", std::string(file.bytes.begin(), file.bytes.end()));
    }
    twtest::TempDir dir;
    // A successful run appends this after the source data "abc".
    std::string hiltBlob; // what a patch run puts into the slot
};

TEST_F(PatchCommandTest, PatchWritesTheNewPairSilently)
{
    dir.Write("patch/gump.txt", "00001 hilt.gump\n");
    const CliRun outcome = RunCli(dir, "patch gump");
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, ""); // no bar: stderr is not a terminal
    // The new data file is the source data followed by the blob, so the earlier newmulfiles
    // content is replaced, not added to.
    EXPECT_EQ(dir.Read("newmulfiles/gumpart.mul"), "abc" + hiltBlob);
    // The index keeps all 65536 records at 12 bytes each: 65536 x 12 = 786432.
    EXPECT_EQ(dir.Read("newmulfiles/gumpidx.mul").size(), 786432u);
}

TEST_F(PatchCommandTest, MissingPatchListFailsAndTouchesNothing)
{
    const CliRun outcome = RunCli(dir, "patch gump");
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tilewright-cli: no patch list ./patch/gump.txt, nothing done\n");
    // The earlier pair is still there, so a missing list is found before anything is written.
    EXPECT_EQ(dir.Read("newmulfiles/gumpart.mul"), "earlier data");
}

TEST_F(PatchCommandTest, ErrorsAndUsage)
{
    dir.Write("patch/gump.txt", "00001 hilt.gump\n00002 nope.gump\n");
    const std::pair<std::string, CliRun> cases[] = {
        {"patch gump", {1, "", "tilewright-cli: Cannot open file ./encoded/nope.gump\n"
                               "tilewright-cli: Line 2 of ./patch/gump.txt: 00002 nope.gump\n"}},
        {"patch", {2, "", "tilewright-cli: patch: which kind: art, texture or gump\nTry 'tilewright-cli patch --help'.\n"}},
        {"patch tiles", {2, "", "tilewright-cli: patch: unknown kind 'tiles' (art, texture or gump)\nTry 'tilewright-cli patch --help'.\n"}},
        {"patch gump art", {2, "", "tilewright-cli: patch: one kind only, got 'art'\nTry 'tilewright-cli patch --help'.\n"}},
        {"--frob patch gump", {2, "", "tilewright-cli: unknown option '--frob'\nTry 'tilewright-cli --help'.\n"}},
        {"pach gump", {2, "", "tilewright-cli: unknown command 'pach'\nTry 'tilewright-cli --help'.\n"}},
    };
    // Each case compares exit code, stdout and stderr exactly. Usage errors exit 2 and end with a
    // hint that names the command's help, or the program's help when an option before the command
    // or the command itself is unknown.
    for (const auto& [args, expected] : cases) {
        const CliRun outcome = RunCli(dir, args);
        EXPECT_EQ(outcome.exit, expected.exit) << args;
        EXPECT_EQ(outcome.out, expected.out) << args;
        EXPECT_EQ(outcome.err, expected.err) << args;
        EXPECT_EQ(dir.Read("newmulfiles/gumpart.mul"), "earlier data");
    }
}

// With the folder of finished files gone, a third line names it as ENCODED and gives the absolute,
// normalised working folder, after the usual two lines about the file and the list line.
TEST_F(PatchCommandTest, AMissingFolderIsNamedAfterTheMessage)
{
    dir.Write("patch/gump.txt", "00001 hilt.gump\n");
    fs::remove_all(dir.Path() / "encoded");
    const CliRun outcome = RunCli(dir, "patch gump");
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.err, "tilewright-cli: Cannot open file ./encoded/hilt.gump\n"
                           "tilewright-cli: Line 1 of ./patch/gump.txt: 00001 hilt.gump\n"
                           "tilewright-cli: The folder ENCODED does not exist in "
                               + fs::absolute(dir.Path()).lexically_normal().string() + ".\n");
}

TEST_F(PatchCommandTest, FileSizeLimitIsUnableToWrite)
{
    // The source data is 1 MiB, and slot 0 is set to match it, so even an empty patch list makes
    // the run copy the whole MiB into newmulfiles.
    dir.Write("mulfiles/gumpart.mul", std::string(1u << 20, 'a'));
    auto source = FreeSlots(65536);
    source[0] = {0, 1 << 20, 0};
    dir.Write("mulfiles/gumpidx.mul", IndexBytes(source));
    dir.Write("patch/gump.txt", "");
    const auto before = twtest::Snapshot(dir.Path());

    // The child's file size limit is 51200 bytes, far below the 1 MiB it must write. The run has
    // to report that it could not write and leave every file as the snapshot found it.
    const CliRun outcome = RunCli(dir, "patch gump", {.inChild = [] {
        const rlimit limit{51200, 51200};
        setrlimit(RLIMIT_FSIZE, &limit);
    }});
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.err, "tilewright-cli: Unable to write to ./newmulfiles/gumpart.mul\n");
    EXPECT_EQ(twtest::Snapshot(dir.Path()), before);
}

// A finished file of one kind on a line for a slot of another is that line's
// error, and newmulfiles stays as it was. The kind comes from the blob's
// structure, never from the file's ending.
TEST(PatchWrongKind, EachPairOfKinds)
{
    twtest::TempDir dir;
    // Each of the three kinds gets a source pair with all slots free and a newmulfiles pair of
    // placeholder text, so any line's error can be checked against an untouched newmulfiles.
    for (const tw::DataKind kind : {tw::DataKind::Art, tw::DataKind::Texture, tw::DataKind::Gump}) {
        const tw::DataKindInfo& info = tw::InfoOf(kind);
        dir.Write("mulfiles/" + std::string(info.indexFile), IndexBytes(FreeSlots(info.records)));
        dir.Write("mulfiles/" + std::string(info.dataFile), "");
        dir.Write("newmulfiles/" + std::string(info.indexFile), "earlier index");
        dir.Write("newmulfiles/" + std::string(info.dataFile), "earlier data");
    }
    // Writes a finished file of the given kind and size. Every fifth pixel is 0xFF00FF and the
    // others are 0x102030 times 1 to 7, for example i = 1 gives 0x204060, so the pictures hold
    // more than one colour.
    const auto finished = [&dir](const std::string& name, PictureKind kind, int width, int height) {
        std::vector<std::uint32_t> colours(static_cast<std::size_t>(width * height));
        for (std::size_t i = 0; i < colours.size(); ++i)
            colours[i] = i % 5 == 0 ? 0xFF00FF : 0x102030 * static_cast<std::uint32_t>(i % 7 + 1);
        const auto file = tw::MakeFinishedFile(kind, {width, height, colours}, 0xFF00FF, twtest::kDefaultKey, name);
        dir.Write("encoded/" + name, std::string(file.bytes.begin(), file.bytes.end()));
    };
    finished("sword.item", PictureKind::Item, 6, 4);
    finished("floor.tile", PictureKind::Tile, 44, 44);
    finished("brick.tex", PictureKind::Texture, 64, 64);
    finished("button.gump", PictureKind::Gump, 6, 4);
    // An item with no file ending, so a run that accepts it shows the kind is read from the blob,
    // not from the name.
    finished("vortex", PictureKind::Item, 3, 3);

    struct Case {
        const char* kind;
        std::string line;
        std::string error; // empty: the run succeeds
    };
    // In an art list, x04005 is an item slot and x00005 a land tile slot, as the notes above their
    // cases say. Texture and gump lists number their slots 00005 without the x.
    const Case cases[] = {
        // Into an item slot.
        {"art", "x04005 brick.tex", "./encoded/brick.tex is not a valid item picture: it holds 8192 bytes, fewer than the 50200 of its header and row offsets"},
        {"art", "x04005 floor.tile", "./encoded/floor.tile is not a valid item picture: it holds 2048 bytes, fewer than the 63558 of its header and row offsets"},
        {"art", "x04005 button.gump", "./encoded/button.gump is not a valid item picture: it claims a picture of 4 x 0 pixels"},
        {"art", "x04005 vortex", ""},
        // Into a land tile slot. Any blob of at least 2,024 bytes reads as a
        // land tile, so a texture there cannot be told from one.
        {"art", "x00005 sword.item", "./encoded/sword.item is not a valid land tile picture: it holds 98 bytes, fewer than the 2,024 of a land tile"},
        {"art", "x00005 button.gump", "./encoded/button.gump is not a valid land tile picture: it holds 116 bytes, fewer than the 2,024 of a land tile"},
        {"art", "x00005 brick.tex", ""},
        // Into a texture slot.
        {"texture", "00005 sword.item", "./encoded/sword.item is not a valid texture picture: it holds 98 bytes, and a texture holds 8,192 or 32,768"},
        {"texture", "00005 floor.tile", "./encoded/floor.tile is not a valid texture picture: it holds 2048 bytes, and a texture holds 8,192 or 32,768"},
        {"texture", "00005 button.gump", "./encoded/button.gump is not a valid texture picture: it holds 116 bytes, and a texture holds 8,192 or 32,768"},
        // Into a gump slot.
        {"gump", "00005 sword.item", "./encoded/sword.item is not a valid gump picture: it claims a picture of 0 x 0 pixels"},
        {"gump", "00005 floor.tile", "./encoded/floor.tile is not a valid gump picture: it holds 2044 bytes, fewer than the 25096 of its row offsets"},
        {"gump", "00005 brick.tex", "./encoded/brick.tex is not a valid gump picture: it holds 8188 bytes, fewer than the 127100 of its row offsets"},
        {"gump", "00005 button.gump", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        dir.Write("patch/" + std::string(c.kind) + ".txt", "// first a note\n" + c.line + "\n");
        const auto before = twtest::Snapshot(dir.Path() / "newmulfiles");
        const CliRun outcome = RunCli(dir, std::string("patch ") + c.kind);
        // Only the exit code is checked on success. newmulfiles then changes, and the next case
        // takes its own snapshot before it runs.
        if (c.error.empty()) {
            EXPECT_EQ(outcome.exit, 0) << outcome.err;
            continue;
        }
        EXPECT_EQ(outcome.exit, 1);
        EXPECT_EQ(outcome.err, "tilewright-cli: Line 2 of ./patch/" + std::string(c.kind) + ".txt: " + c.line + ": " + c.error + "\n");
        EXPECT_EQ(twtest::Snapshot(dir.Path() / "newmulfiles"), before);
    }
}

// A named pipe in place of any input is refused at once (it would otherwise
// wait for a writer for ever), and nothing is written.
TEST(NamedPipeInput, EveryInputOfExportHolesAndPatch)
{
    struct Case {
        std::string pipe;
        std::string command;
        std::string error;
    };
    const Case cases[] = {
        {"mulfiles/artidx.mul", "export art x04005 -o out.png", "Cannot open file ./mulfiles/artidx.mul"},
        {"mulfiles/art.mul", "export art x04005 -o out.png", "Cannot open file ./mulfiles/art.mul"},
        {"encoded/sword.item", "export encoded/sword.item -o out.png", "Cannot open file encoded/sword.item"},
        {"mulfiles/artidx.mul", "holes item", "Cannot open file ./mulfiles/artidx.mul"},
        {"mulfiles/artidx.mul", "patch art", "Cannot open file ./mulfiles/artidx.mul"},
        {"mulfiles/art.mul", "patch art", "Cannot open file ./mulfiles/art.mul"},
        {"patch/art.txt", "patch art", "Cannot open file ./patch/art.txt"},
        {"encoded/sword.item", "patch art", "Cannot open file ./encoded/sword.item"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " with " + c.pipe + " a named pipe");
        twtest::TempDir dir;
        // Slot x04005 is in use and the list patches it with sword.item, so export, holes and
        // patch each have a reason to open every file that may be made a pipe.
        auto records = FreeSlots(65536);
        records[0x4005] = {0, 3, 0};
        dir.Write("mulfiles/artidx.mul", IndexBytes(records));
        dir.Write("mulfiles/art.mul", "abc");
        dir.Write("newmulfiles/art.mul", "earlier data");
        dir.Write("encoded/sword.item", "");
        dir.Write("patch/art.txt", "x04005 sword.item\n");
        // The regular file is removed first because mkfifo fails on a path that already exists.
        fs::remove(dir.Path() / c.pipe);
        ASSERT_EQ(::mkfifo((dir.Path() / c.pipe).c_str(), 0600), 0);
        const auto before = twtest::Snapshot(dir.Path());
        const CliRun outcome = RunCli(dir, c.command);
        EXPECT_EQ(outcome.exit, 1);
        // The second line of stderr names the file without the "Cannot open file " prefix. Only
        // stderr up to the second newline is compared, so later lines do not matter.
        const std::string shown = c.error.substr(std::string("Cannot open file ").size());
        EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n', outcome.err.find('\n') + 1) + 1),
                  "tilewright-cli: " + c.error + "\ntilewright-cli: " + shown + " is not a regular file\n");
        // The snapshot covers the whole folder, so neither newmulfiles nor an output picture may
        // appear.
        EXPECT_EQ(twtest::Snapshot(dir.Path()), before);
    }
}

TEST(PatchCommandHelp, ExplainsPatch)
{
    twtest::TempDir dir;
    const CliRun outcome = RunCli(dir, "--help");
    EXPECT_EQ(outcome.exit, 0);
    // The program's help lists patch with its three kinds.
    EXPECT_NE(outcome.out.find("patch art|texture|gump"), std::string::npos);
}

} // namespace
