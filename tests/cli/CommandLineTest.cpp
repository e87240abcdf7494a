// The one option grammar of tilewright-cli, run as a user runs it: "--",
// "--opt=value", per-command help, unknown options and the exit codes of
// every command.
#include "support/Bitmaps.h"
#include "support/CliRunner.h"
#include "support/TempDir.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using twtest::CliRun;

// Every command of the program.
const char* const kCommands[] = {"patch", "holes", "config", "encode", "export",
                                 "encode-job", "finished", "fetch", "service", "help"};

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
        {{"export", "-o=out.png", "--", "art", "2"}, 1, "tilewright-cli: Slot x00002 of ./mulfiles/art.mul is free"},
        {{"put", "art", "x04001", ""}, 2, "tilewright-cli: put: an empty PICTURE names no file"},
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
        {{"--version", "extra"}, 2, "tilewright-cli: '--version' takes no words, got 'extra'"},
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

#ifdef __linux__
// The commands that need no Qt start without it: the program that runs them
// loads none of Qt's libraries (the loader lists what it would load).
TEST_F(CommandLine, TheProgramLoadsNoQtLibrary)
{
    twtest::CliOptions options;
    options.environment.insert("LD_TRACE_LOADED_OBJECTS", "1");
    const CliRun run = twtest::RunCli(work.Path(), {"holes", "tile"}, options);
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("libc.so"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("libQt"), std::string::npos) << run.out;
}

// tilewright-cli alone, without the program of the commands that need Qt:
// the others run, and those say what is missing instead of failing silently.
TEST_F(CommandLine, WithoutItsQtProgramTheQtCommandsSaySo)
{
    const std::filesystem::path alone = work.Path() / "alone" / "tilewright-cli";
    std::filesystem::create_directories(alone.parent_path());
    std::filesystem::copy_file(TW_CLI_PATH, alone);
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err;
    };
    const Case cases[] = {
        {{"holes", "tile"}, 0, ""},
        {{"encode", "--kind", "item", "images/-dash.bmp"}, 1, "Cannot run tilewright-cli-qt"},
        {{"fetch", "x.item"}, 1, "Cannot run tilewright-cli-qt"},
        {{"fetch", "--bogus"}, 2, "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        QStringList arguments{"-C", QString::fromStdString(work.Path().string())};
        for (const std::string& arg : c.args)
            arguments << QString::fromStdString(arg);
        QProcess process;
        process.start(QString::fromStdString(alone.string()), arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), c.exit);
        const std::string err = process.readAllStandardError().toStdString();
        if (c.err.empty())
            EXPECT_EQ(err.find("Cannot run"), std::string::npos) << err;
        else
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
}
#endif

// service shows section Service's connection settings, or writes those
// given with the Service dialog's checks, every other line kept.
TEST_F(CommandLine, ServiceShowsAndWritesTheConnectionSettings)
{
    CliRun run = Run({"service"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "Host=ftp.tilewright.org\nPort=21\nPassive=0\nTLS=auto\nTimeOut=60\n");
    EXPECT_FALSE(std::filesystem::exists(work.Path() / "tilewright.ini"));

    const std::string kept = "; mine\r\n[Access]\r\nUserID=ann\r\n[Service]\r\nWebSite=https://w.example\r\n";
    work.Write("tilewright.ini", kept);
    run = Run({"service", "--host", "encoder.example.org", "--port=2121", "--tls", "required"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(work.Read("tilewright.ini"),
              "; mine\r\n[Access]\r\nUserID=ann\r\n[Service]\r\nWebSite=https://w.example\r\nHost=encoder.example.org\r\n"
              "Port=2121\r\nTLS=required\r\n");
    run = Run({"service", "--passive", "1", "--timeout", "0"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Run({"service"}).out, "Host=encoder.example.org\nPort=2121\nPassive=1\nTLS=required\nTimeOut=0\n");

    // Refused values write nothing.
    const std::string before = work.Read("tilewright.ini");
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string error;
    } cases[] = {
        {{"service", "--port", "70000"}, 1,
         "tilewright-cli: The setting Port in section Service of ./tilewright.ini must be a number from 1 to 65535\n"},
        {{"service", "--host", "two words", "--port", "1"}, 1,
         "tilewright-cli: The setting Host in section Service of ./tilewright.ini must be a host name or address,"
         " without blanks\n"},
        {{"service", "--tls", "maybe"}, 1, ""},
        {{"service", "--timeout", "100000"}, 1,
         "tilewright-cli: The setting TimeOut in section Service of ./tilewright.ini must be 0 (no time-out) or a "
         "number of seconds from 1 to 86400\n"},
        {{"service", "--passive", "yes"}, 2, ""},
        {{"service", "extra"}, 2, ""},
    };
    for (const auto& c : cases) {
        run = Run(c.args);
        EXPECT_EQ(run.exit, c.exit) << c.args.back() << run.err;
        if (!c.error.empty()) {
            EXPECT_EQ(run.err, c.error);
        }
        EXPECT_EQ(work.Read("tilewright.ini"), before);
    }

    // A settings file that cannot be read is neither shown nor written.
    std::filesystem::remove(work.Path() / "tilewright.ini");
    std::filesystem::create_symlink("gone.ini", work.Path() / "tilewright.ini");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"service"},
                                                 std::vector<std::string>{"service", "--port", "2121"}}) {
        run = Run(args);
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.err, "tilewright-cli: The settings file ./tilewright.ini cannot be read: it is a symbolic link"
                           " to gone.ini, which does not exist\n");
        EXPECT_FALSE(std::filesystem::exists(work.Path() / "gone.ini"));
    }
}

} // namespace
