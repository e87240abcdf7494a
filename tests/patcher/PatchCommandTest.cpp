// Runs the real tilewright-cli binary.
#include "PatchFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using twtest::FreeSlots;
using twtest::IndexBytes;

// The exit code is -1 when sh did not exit normally, for example when a signal ended it.
struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs `tilewright-cli -C <dir> args` through sh, after shellPrefix (for
// instance a ulimit), with stdout and stderr captured in files.
Outcome RunCli(const twtest::TempDir& dir, const std::string& args, const std::string& shellPrefix = "")
{
    // The capture files sit in the working folder and are removed before returning, so snapshots
    // of the folder do not see them.
    const fs::path out = dir.Path() / ".out";
    const fs::path err = dir.Path() / ".err";
    // exec replaces the shell with the CLI, so a limit set by shellPrefix applies to it and the
    // status is the CLI's own. stdin comes from /dev/null.
    const std::string command = shellPrefix + " exec '" TILEWRIGHT_CLI "' -C '" + dir.Path().string() + "' " + args
        + " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int status = std::system(("sh -c \"" + command + "\"").c_str());
    // std::system returns a wait status, decoded with WIFEXITED and WEXITSTATUS.
    Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.ReadFile(out), dir.ReadFile(err)};
    fs::remove(out);
    fs::remove(err);
    return outcome;
}

class PatchCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto source = FreeSlots(65536);
        // Slot 0 holds "abc", the whole source data file. All other slots are free.
        source[0] = {0, 3, 0};
        dir.Write("mulfiles/gumpidx.mul", IndexBytes(source));
        dir.Write("mulfiles/gumpart.mul", "abc");
        // An earlier pair in newmulfiles shows whether a run replaced it or left it alone.
        dir.Write("newmulfiles/gumpidx.mul", "earlier index");
        dir.Write("newmulfiles/gumpart.mul", "earlier data");
        // Its first four bytes become slot 1's extra, and "HILT" is its blob.
        dir.Write("encoded/hilt.gump", twtest::Scramble("HEADHILT"));
    }
    twtest::TempDir dir;
};

TEST_F(PatchCommandTest, PatchWritesTheNewPairSilently)
{
    dir.Write("patch/gump.txt", "00001 hilt.gump\n");
    const Outcome outcome = RunCli(dir, "patch gump");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, ""); // no bar: stderr is not a terminal
    // Slot 0's "abc" is followed by slot 1's "HILT". The index holds 65536 records of 12 bytes.
    EXPECT_EQ(dir.Read("newmulfiles/gumpart.mul"), "abcHILT");
    EXPECT_EQ(dir.Read("newmulfiles/gumpidx.mul").size(), 786432u);
}

TEST_F(PatchCommandTest, MissingPatchListIsANote)
{
    const Outcome outcome = RunCli(dir, "patch gump");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tilewright-cli: no patch list ./patch/gump.txt, nothing done\n");
    EXPECT_EQ(dir.Read("newmulfiles/gumpart.mul"), "earlier data");
}

TEST_F(PatchCommandTest, ErrorsAndUsage)
{
    dir.Write("patch/gump.txt", "00001 hilt.gump\n00002 nope.gump\n");
    // Run errors exit 1. Usage errors exit 2 and add a pointer to --help.
    const std::pair<std::string, Outcome> cases[] = {
        {"patch gump", {1, "", "tilewright-cli: Cannot open file ./encoded/nope.gump\n"
                               "tilewright-cli: Line 2 of ./patch/gump.txt: 00002 nope.gump\n"}},
        {"patch", {2, "", "tilewright-cli: patch: which kind: art, texture or gump\nTry 'tilewright-cli --help'.\n"}},
        {"patch tiles", {2, "", "tilewright-cli: patch: unknown kind 'tiles' (art, texture or gump)\nTry 'tilewright-cli --help'.\n"}},
        {"patch gump art", {2, "", "tilewright-cli: patch: one kind only, got 'art'\nTry 'tilewright-cli --help'.\n"}},
        {"--frob patch gump", {2, "", "tilewright-cli: unknown option '--frob'\nTry 'tilewright-cli --help'.\n"}},
        {"pach gump", {2, "", "tilewright-cli: unknown command 'pach'\nTry 'tilewright-cli --help'.\n"}},
    };
    for (const auto& [args, expected] : cases) {
        const Outcome outcome = RunCli(dir, args);
        EXPECT_EQ(outcome.exitCode, expected.exitCode) << args;
        EXPECT_EQ(outcome.out, expected.out) << args;
        EXPECT_EQ(outcome.err, expected.err) << args;
        // No failing case touches the earlier pair.
        EXPECT_EQ(dir.Read("newmulfiles/gumpart.mul"), "earlier data");
    }
}

TEST_F(PatchCommandTest, AMissingFolderIsNamedAfterTheMessage)
{
    dir.Write("patch/gump.txt", "00001 hilt.gump\n");
    fs::remove_all(dir.Path() / "encoded");
    const Outcome outcome = RunCli(dir, "patch gump");
    EXPECT_EQ(outcome.exitCode, 1);
    // When the missing file's folder is absent, a third line names the folder and the absolute
    // working folder.
    EXPECT_EQ(outcome.err, "tilewright-cli: Cannot open file ./encoded/hilt.gump\n"
                           "tilewright-cli: Line 1 of ./patch/gump.txt: 00001 hilt.gump\n"
                           "tilewright-cli: The folder ENCODED does not exist in "
                               + fs::absolute(dir.Path()).lexically_normal().string() + ".\n");
}

TEST_F(PatchCommandTest, FileSizeLimitIsUnableToWrite)
{
    // A 1 MiB data file copied whole into slot 0, with an empty list. The new gumpart.mul would be
    // 1 MiB, far over the limit.
    dir.Write("mulfiles/gumpart.mul", std::string(1u << 20, 'a'));
    auto source = FreeSlots(65536);
    source[0] = {0, 1 << 20, 0};
    dir.Write("mulfiles/gumpidx.mul", IndexBytes(source));
    dir.Write("patch/gump.txt", "");
    // Taken after setup, so the comparison below checks that the failing run left every file as it
    // was.
    const auto before = twtest::Snapshot(dir.Path());

    const Outcome outcome = RunCli(dir, "patch gump", "ulimit -f 100;"); // at most 100 blocks of 512 or 1024 bytes
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, "tilewright-cli: Unable to write to ./newmulfiles/gumpart.mul\n");
    EXPECT_EQ(twtest::Snapshot(dir.Path()), before);
}

TEST(PatchCommandHelp, ExplainsPatch)
{
    twtest::TempDir dir;
    // Help needs no working folder contents.
    const Outcome outcome = RunCli(dir, "--help");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_NE(outcome.out.find("patch art|texture|gump"), std::string::npos);
}

} // namespace
