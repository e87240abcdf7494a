// tilewright-cli holes and config, run as a user runs them.
#include "support/ClientIndex.h"
#include "support/CliRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using twtest::CliRun;

// Each test gets its own fresh m_work folder, and every command runs from it: the messages below
// name files as ./mulfiles/... and name this folder's absolute path.
class Cli : public ::testing::Test {
protected:
    // stdoutTo, if given, takes stdout in place of run.out (for instance /dev/full).
    CliRun Tilewright(std::initializer_list<std::string> args, const std::string& stdoutTo = {})
    {
        // Only stdoutFile is set here; left empty, it keeps the normal capture of stdout into
        // run.out.
        return twtest::RunCli(m_work.Path(), args, {.stdoutFile = stdoutTo});
    }

    // An art index of 32768 records; every third record from 16380 to 16390 is free.
    void WriteArtIndex()
    {
        // The folder is written as "MulFiles", yet the messages below name "mulfiles", so folder
        // names are matched without regard to case. Slots 16380 and 16383 lie below 16384 and
        // count as tiles; 16386 and 16389 lie at or above it and count as items.
        m_work.Write("MulFiles/ArtIdx.mul", twtest::IndexBytes(twtest::UsedSlots(32768, {16380, 16383, 16386, 16389})));
    }

    twtest::TempDir m_work;
};

TEST_F(Cli, HolesPrintsTheLinesAndEndsStderrWithTheStatus)
{
    WriteArtIndex(); // free: 16380 and 16383 (tile range), 16386 and 16389 (item range)
    CliRun run = Tilewright({"holes", "item"});
    EXPECT_EQ(run.exit, 0) << run.err;
    // The default style prints each free slot as x and five hex digits: 16386 is 0x4002, shown as
    // x04002.
    EXPECT_EQ(run.out, "x04002\nx04005\n");
    EXPECT_EQ(run.LastErrLine(), "Status : 2 free Slots");

    run = Tilewright({"holes", "--style", "sphere", "item"});
    EXPECT_EQ(run.exit, 0) << run.err;
    // The sphere style numbers items from the start of the item range: 16386 - 16384 = 2 gives
    // [ITEMDEF 00002]. Each entry is followed by a blank line, and the status line has no count.
    EXPECT_EQ(run.out, "[ITEMDEF 00002]\n\n[ITEMDEF 00005]\n\n");
    EXPECT_EQ(run.LastErrLine(), "Status :");

    run = Tilewright({"holes", "tile", "--style=wp"});
    EXPECT_EQ(run.exit, 0) << run.err;
    // The wp style prints the slot in decimal. The option is also accepted as --style=wp and after
    // the kind.
    EXPECT_EQ(run.out, "16380\n16383\n");
    EXPECT_EQ(run.LastErrLine(), "Status : 2 free Slots");
}

#ifndef _WIN32
TEST_F(Cli, OutputTheSystemDoesNotTakeIsAnError)
{
    WriteArtIndex();
    m_work.Write("encoded/a.item", "x");
    // Both commands have something to print: the art index gives holes two free items, and
    // encoded/a.item gives config a line.
    for (auto args : {std::initializer_list<std::string>{"holes", "item"}, {"config", "decid"}}) {
        // Writes to /dev/full fail, so the CLI must notice the failed write and exit 1 rather than
        // 0.
        const CliRun run = Tilewright(args, "/dev/full");
        EXPECT_EQ(run.exit, 1) << *args.begin();
        EXPECT_EQ(run.LastErrLine(), "tilewright-cli: Unable to write to standard output");
    }
}
#endif

TEST_F(Cli, HolesWithoutTheIndexPrintsNothingAndFails)
{
    WriteArtIndex();
    // The art index exists but the gump index does not, so this fails with exit 1 before any
    // stdout is written.
    const CliRun run = Tilewright({"holes", "gump", "--style", "dec"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tilewright-cli: holes: ./mulfiles/gumpidx.mul does not exist; nothing done\n");
}

TEST_F(Cli, MissingFoldersAreNamedOnStderr)
{
    // The messages name the folder by this absolute, normalised path.
    const std::string where = std::filesystem::absolute(m_work.Path()).lexically_normal().string();
    CliRun run = Tilewright({"holes", "item"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tilewright-cli: holes: ./mulfiles/artidx.mul does not exist; nothing done\n"
                       "tilewright-cli: The folder mulfiles does not exist in " + where + ".\n");

    run = Tilewright({"config", "hexname"});
    // A missing encoded folder is only a note: config still exits 0 and prints no lines.
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tilewright-cli: The folder ENCODED does not exist in " + where + ".\n");

    // A folder spelled "Encoded" satisfies the lookup that reported "ENCODED", and the note goes
    // away.
    m_work.Mkdir("Encoded");
    run = Tilewright({"config", "hexname"});
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.err, "");
}

TEST_F(Cli, HolesErrorsAndUsage)
{
    // A folder sits where the texture index should be. Opening it fails, and the second line gives
    // the cause.
    m_work.Mkdir("mulfiles/texidx.mul");
    CliRun run = Tilewright({"holes", "texture"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
#ifndef _WIN32
    EXPECT_EQ(run.err, "tilewright-cli: Cannot open file ./mulfiles/texidx.mul\n"
                       "tilewright-cli: ./mulfiles/texidx.mul is not a regular file\n");
#endif

    // Each of these is a usage error with exit 2: no kind, "art" (not a kind), --style with no
    // value, an unknown style, two kinds, and an unknown option.
    for (auto args : {std::initializer_list<std::string>{"holes"}, {"holes", "art"}, {"holes", "item", "--style"},
                      {"holes", "item", "--style", "hexa"}, {"holes", "item", "gump"}, {"holes", "item", "-v"}}) {
        run = Tilewright(args);
        EXPECT_EQ(run.exit, 2) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(Cli, ConfigBuildsLinesInListOrder)
{
    // notes.txt has no picture ending and gets no line. The other three are listed in the shown
    // order without regard to case.
    for (const char* name : {"b.item", "A.tex", "0000f.gump", "notes.txt"})
        m_work.Write(std::string("encoded/") + name, "x");

    CliRun run = Tilewright({"config", "hexname"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "00015 0000f.gump\n655584 A.tex\n720910 b.item\n");
    EXPECT_EQ(run.err, "");

    // NAMEs select entries; the lines still follow the list.
    run = Tilewright({"config", "hexid", "--start", "-1", "b.item", "a.TEX"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "xFFFFFFFF A.tex\nx00000 b.item\n");
    EXPECT_EQ(run.LastErrLine(), "next id: 1");

    // decid starts at 16384 unless --start is given; one entry leaves 16385 as the next id.
    run = Tilewright({"config", "decid", "b.item"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "16384 b.item\n");
    EXPECT_EQ(run.LastErrLine(), "next id: 16385");
}

TEST_F(Cli, ConfigErrorsAndUsage)
{
    m_work.Write("ENCODED/a.item", "x");
    // A named file that is not a picture entry fails the whole run with exit 1. Nothing reaches
    // stdout, and the message names the file.
    CliRun run = Tilewright({"config", "decid", "a.item", "notes.txt"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("notes.txt"), std::string::npos) << run.err;

    // Each of these is a usage error with exit 2: no mode, an unknown mode, --start with no value,
    // and an unknown option.
    for (auto args : {std::initializer_list<std::string>{"config"}, {"config", "byname"},
                      {"config", "hexid", "--start"}, {"config", "hexid", "--begin", "5"}}) {
        run = Tilewright(args);
        EXPECT_EQ(run.exit, 2) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
