// The one option grammar of tilewright-cli, run as a user runs it: "--",
// "--opt=value", per-command help, unknown options and the exit codes of
// every command.
#include "support/Bitmaps.h"
#include "support/CliRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using twtest::CliRun;

// Every command of the program.
const char* const kCommands[] = {"patch", "holes", "config", "encode", "export",
                                 "encode-job", "finished", "fetch", "help"};

class CommandLine : public ::testing::Test {
protected:
    CommandLine()
    {
        // An art index of 32768 free records and an empty data file, an
        // encoded file whose name starts with a dash, and a bitmap too.
        std::string index;
        for (int r = 0; r < 32768; ++r)
            index += std::string(8, '\xFF') + std::string(4, '\0');
        work.Write("mulfiles/artidx.mul", index);
        work.Write("mulfiles/art.mul", "");
        work.Write("ENCODED/-odd.item", "x");
        work.Write("images/-dash.bmp", twtest::Bmp24(3, 2, [](int, int) { return 0x336699u; }));
    }

    CliRun Run(const std::vector<std::string>& args) { return twtest::RunCli(work.Path(), args); }

    twtest::TempDir work;
};

TEST_F(CommandLine, EveryCommandTakesTheOneGrammarAndItsExitCodes)
{
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string text; // a whole line of the output; for a usage error, the first on stderr
    } cases[] = {
        // "--" ends the options of every command; "=" and a next word both give a value.
        {{"holes", "--", "item"}, 0, "x04000"},
        {{"holes", "--style=dec", "item"}, 0, "16384"},
        {{"holes", "item", "--style", "dec", "--"}, 0, "16384"},
        {{"holes", "item", "--", "--style"}, 2, "tilewright-cli: holes: one kind only, got '--style'"},
        {{"config", "--", "hexname"}, 0, "03536 -odd.item"},
        {{"config", "decid", "--start=-5", "--", "-odd.item"}, 0, "4294967291 -odd.item"},
        {{"config", "hexname", "-odd.item"}, 2, "tilewright-cli: config: unknown option '-odd.item'"},
        {{"export", "--output=out.png", "--", "art", "2"}, 1, "tilewright-cli: Slot x00002 of ./mulfiles/art.mul is free"},
        {{"export", "art", "2", "-o"}, 2, "tilewright-cli: export: '-o' needs a file ending in .png or .bmp"},
        {{"export", "art", "2", "--from"}, 2, "tilewright-cli: export: '--from' needs mulfiles or newmulfiles"},
        {{"encode", "--kind=item", "--", "images/-dash.bmp"}, 0,
         "tilewright-cli: encode: ./ENCODED/-dash.item: 0 pixels of colour 0 stored as 0,0,8 (the client's true black)"},
        {{"encode", "--check=yes", "images/-dash.bmp"}, 2, "tilewright-cli: encode: '--check' takes no value"},
        {{"encode", "--job", "--kind", "item", "images/-dash.bmp"}, 2,
         "tilewright-cli: encode: '--kind' does not go with '--job', which takes the descriptor's values"},
        {{"patch", "art", "--frob"}, 2, "tilewright-cli: patch: unknown option '--frob'"},
        {{"patch", "--frob=1", "art"}, 2, "tilewright-cli: patch: unknown option '--frob'"},
        {{"fetch", "--all=yes"}, 2, "tilewright-cli: fetch: '--all' takes no value"},
        {{"finished", "--trust"}, 2, "tilewright-cli: finished: '--trust' needs the SHA-256 fingerprint of a certificate"},
        {{"help", "pach"}, 2, "tilewright-cli: help: unknown command 'pach'"},
        {{"help", "patch", "holes"}, 2, "tilewright-cli: help: one command at a time, got 'holes'"},
        // A missing input is a failure to a script, though the window stays silent.
        {{"patch", "art"}, 1, "tilewright-cli: no patch list ./patch/art.txt, nothing done"},
        {{"holes", "gump"}, 1, "tilewright-cli: holes: ./mulfiles/gumpidx.mul does not exist; nothing done"},
        // The program's own words.
        {{}, 2, "tilewright-cli: no command given"},
        {{"-C"}, 2, "tilewright-cli: '-C' needs a folder"},
        {{"--frob", "patch"}, 2, "tilewright-cli: unknown option '--frob'"},
        {{"pach", "art"}, 2, "tilewright-cli: unknown command 'pach'"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& word : c.args)
            line += word + " ";
        SCOPED_TRACE(line);
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.exit, c.exit) << run.err;
        if (c.exit == 2)
            EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.text);
        else
            EXPECT_NE((run.out + run.err).find(c.text + "\n"), std::string::npos) << run.out << run.err;
        if (c.exit == 2) {
            // Each usage error points to the usage of the command it names.
            const std::string command = c.args.empty() || c.args[0].starts_with("-") || c.args[0] == "pach"
                ? std::string()
                : c.args[0] + " ";
            EXPECT_EQ(run.LastErrLine(), "Try 'tilewright-cli " + command + "--help'.");
            EXPECT_EQ(run.out, "");
        }
    }
}

TEST_F(CommandLine, EachCommandsHelpIsItsUsageAndExitsZero)
{
    const CliRun all = Run({"--help"});
    ASSERT_EQ(all.exit, 0);
    for (const std::string name : kCommands) {
        SCOPED_TRACE(name);
        const CliRun help = Run({name, "--help"});
        EXPECT_EQ(help.exit, 0) << help.err;
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind("Usage: tilewright-cli ", 0), 0u) << help.out;
        const std::string synopsis = help.out.substr(0, help.out.find('\n'));
        EXPECT_NE(synopsis.find(" " + name), std::string::npos) << synopsis;
        // The same text by every way of asking, also past a word the command
        // cannot take; the program's help lists the command's synopsis.
        for (const std::vector<std::string>& ask : {std::vector<std::string>{"help", name},
                                                    std::vector<std::string>{name, "-h"},
                                                    std::vector<std::string>{name, "--no-such", "--help"}}) {
            const CliRun again = Run(ask);
            EXPECT_EQ(again.exit, 0);
            EXPECT_EQ(again.out, help.out);
        }
        const std::string form = synopsis.substr(synopsis.find(name + (name == "help" ? " [" : "")));
        EXPECT_NE(all.out.find("  " + form + "\n"), std::string::npos) << form;
    }
    // After "--" a "--help" is a word like any other.
    const CliRun operand = Run({"holes", "--", "--help"});
    EXPECT_EQ(operand.exit, 2);
    EXPECT_EQ(operand.out, "");
}

TEST_F(CommandLine, VersionIsTheProjectsVersion)
{
    const CliRun run = Run({"--version"});
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.out, std::string("tilewright-cli ") + TW_VERSION + "\n");
    EXPECT_EQ(run.err, "");
}

} // namespace
