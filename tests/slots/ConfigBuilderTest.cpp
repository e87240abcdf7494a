#include "slots/ConfigBuilder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using Lines = std::vector<std::string>;

TEST(BuildConfigLines, IdFromTheName)
{
    struct Case {
        ConfigIdSource source;
        std::string name;
        std::string line;
    };
    const Case cases[] = {
        {ConfigIdSource::HexName, "04000.item", "16384 04000.item"},
        {ConfigIdSource::HexName, "000ff.gump", "00255 000ff.gump"},
        // "4000." : the dot weighs as a zero digit in the last place.
        {ConfigIdSource::HexName, "4000.item", "262144 4000.item"},
        {ConfigIdSource::HexName, "ab", "00171 ab"},
        {ConfigIdSource::DecName, "16384.item", "16384 16384.item"},
        {ConfigIdSource::DecName, "tree.item", "00000 tree.item"},
        {ConfigIdSource::DecName, "x4000.item", "16384 x4000.item"},
        {ConfigIdSource::DecName, "-0001.tex", "4294967295 -0001.tex"},
        {ConfigIdSource::DecName, "12", "00012 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigLines built = BuildConfigLines({c.name}, c.source, "abc");
        EXPECT_EQ(built.lines, Lines{c.line});
        EXPECT_EQ(built.counterText, "abc") << "the counter is not touched";
    }
}

TEST(BuildConfigLines, RunningCounterGoesOnFromBuildToBuild)
{
    const Lines names{"a.item", "b.item"};
    const ConfigLines first = BuildConfigLines(names, ConfigIdSource::HexId, "16384");
    EXPECT_EQ(first.lines, (Lines{"x04000 a.item", "x04001 b.item"}));
    EXPECT_EQ(first.counterText, "16386");

    const ConfigLines second = BuildConfigLines(names, ConfigIdSource::DecId, first.counterText);
    EXPECT_EQ(second.lines, (Lines{"16386 a.item", "16387 b.item"}));
    EXPECT_EQ(second.counterText, "16388");
}

TEST(BuildConfigLines, CounterTexts)
{
    struct Case {
        std::string start;
        ConfigIdSource source;
        Lines lines;
        std::string next;
    };
    const Case cases[] = {
        {"7", ConfigIdSource::DecId, {"00007 a.tex"}, "8"},
        {"$10", ConfigIdSource::DecId, {"00016 a.tex"}, "17"},
        {"0x10", ConfigIdSource::HexId, {"x00010 a.tex"}, "17"},
        {"X1f", ConfigIdSource::HexId, {"x0001F a.tex"}, "32"},
        {"  42", ConfigIdSource::DecId, {"00042 a.tex"}, "43"},
        // Not numbers: the id is 0.
        {"16384 ", ConfigIdSource::DecId, {"00000 a.tex"}, "1"},
        {"", ConfigIdSource::HexId, {"x00000 a.tex"}, "1"},
        {"sixteen", ConfigIdSource::DecId, {"00000 a.tex"}, "1"},
        // -1 is read as its unsigned 32-bit value and wraps to 0 for the next file.
        {"-1", ConfigIdSource::DecId, {"4294967295 a.tex", "00000 b.tex"}, "1"},
        {"-1", ConfigIdSource::HexId, {"xFFFFFFFF a.tex", "x00000 b.tex"}, "1"},
        {"2147483647", ConfigIdSource::DecId, {"2147483647 a.tex"}, "2147483648"},
        // The counter's own text past the signed range is no longer a number.
        {"2147483648", ConfigIdSource::DecId, {"00000 a.tex"}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("start '" + c.start + "'");
        Lines names{"a.tex", "b.tex"};
        names.resize(c.lines.size());
        const ConfigLines built = BuildConfigLines(names, c.source, c.start);
        EXPECT_EQ(built.lines, c.lines);
        EXPECT_EQ(built.counterText, c.next);
    }
}

TEST(BuildConfigLines, NoNamesNoLinesAndTheCounterStays)
{
    for (ConfigIdSource source : {ConfigIdSource::HexName, ConfigIdSource::DecName, ConfigIdSource::HexId,
                                  ConfigIdSource::DecId}) {
        const ConfigLines built = BuildConfigLines({}, source, "16384 ");
        EXPECT_TRUE(built.lines.empty());
        EXPECT_EQ(built.counterText, "16384 ");
    }
}

TEST(FindEncodedFiles, ListsEncodedFilesOnlySortedWithoutRegardToCase)
{
    twtest::TempDir dir;
    for (const char* name : {"b.item", "C.TEX", "A.Item", "d.Tile", "e.GUMP", "x.bmp", "y.texture", "z.items",
                             "tex", "item.txt", ".hidden.item"})
        dir.Write(std::string("Encoded/") + name, "data");
    dir.Mkdir("Encoded/x.item");
    dir.Write("elsewhere.item", "data");

    EXPECT_EQ(FindEncodedFiles(dir.Path()), (Lines{"A.Item", "b.item", "C.TEX", "d.Tile", "e.GUMP"}));
}

TEST(FindEncodedFiles, MissingFolderGivesNothing)
{
    twtest::TempDir dir;
    EXPECT_TRUE(FindEncodedFiles(dir.Path()).empty());
}

} // namespace
} // namespace tw
