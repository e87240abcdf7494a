// tilewright-cli patch, run as a user runs it.
#include "patcher/PatchFixture.h"
#include "support/CliRunner.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using twtest::FreeSlots;
using twtest::IndexBytes;

using twtest::CliRun;
using twtest::Words;

CliRun RunCli(const twtest::TempDir& dir, const std::string& words, const twtest::CliOptions& options = {})
{
    return twtest::RunCli(dir.Path(), Words(words), options);
}

class PatchCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto source = FreeSlots(65536);
        source[0] = {0, 3, 0};
        dir.Write("mulfiles/gumpidx.mul", IndexBytes(source));
        dir.Write("mulfiles/gumpart.mul", "abc");
        dir.Write("newmulfiles/gumpidx.mul", "earlier index");
        dir.Write("newmulfiles/gumpart.mul", "earlier data");
        dir.Write("encoded/hilt.gump", twtest::Scramble("HEADHILT"));
    }
    twtest::TempDir dir;
};

TEST_F(PatchCommandTest, PatchWritesTheNewPairSilently)
{
    dir.Write("patch/gump.txt", "00001 hilt.gump\n");
    const CliRun outcome = RunCli(dir, "patch gump");
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, ""); // no bar: stderr is not a terminal
    EXPECT_EQ(dir.Read("newmulfiles/gumpart.mul"), "abcHILT");
    EXPECT_EQ(dir.Read("newmulfiles/gumpidx.mul").size(), 786432u);
}

TEST_F(PatchCommandTest, MissingPatchListFailsAndTouchesNothing)
{
    const CliRun outcome = RunCli(dir, "patch gump");
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tilewright-cli: no patch list ./patch/gump.txt, nothing done\n");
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
    for (const auto& [args, expected] : cases) {
        const CliRun outcome = RunCli(dir, args);
        EXPECT_EQ(outcome.exit, expected.exit) << args;
        EXPECT_EQ(outcome.out, expected.out) << args;
        EXPECT_EQ(outcome.err, expected.err) << args;
        EXPECT_EQ(dir.Read("newmulfiles/gumpart.mul"), "earlier data");
    }
}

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
    dir.Write("mulfiles/gumpart.mul", std::string(1u << 20, 'a'));
    auto source = FreeSlots(65536);
    source[0] = {0, 1 << 20, 0};
    dir.Write("mulfiles/gumpidx.mul", IndexBytes(source));
    dir.Write("patch/gump.txt", "");
    const auto before = twtest::Snapshot(dir.Path());

    const CliRun outcome = RunCli(dir, "patch gump", {.inChild = [] {
        const rlimit limit{51200, 51200};
        setrlimit(RLIMIT_FSIZE, &limit);
    }});
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.err, "tilewright-cli: Unable to write to ./newmulfiles/gumpart.mul\n");
    EXPECT_EQ(twtest::Snapshot(dir.Path()), before);
}

TEST(PatchCommandHelp, ExplainsPatch)
{
    twtest::TempDir dir;
    const CliRun outcome = RunCli(dir, "--help");
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_NE(outcome.out.find("patch art|texture|gump"), std::string::npos);
}

} // namespace
