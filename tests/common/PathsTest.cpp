#include "common/Paths.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(ResolvePath, MatchesExistingNamesWithoutRegardToCase)
{
    twtest::TempDir dir;
    dir.Write("MulFiles/ARTIDX.MUL", "x");
    dir.Write("Patch/art.txt", "y");

    EXPECT_EQ(ResolvePath(dir.Path(), ".\\mulfiles\\artidx.mul"), dir.Path() / "MulFiles" / "ARTIDX.MUL");
    EXPECT_EQ(ResolvePath(dir.Path(), "PATCH/ART.TXT"), dir.Path() / "Patch" / "art.txt");
    // A name that does not exist yet keeps its spelling, under the folder that does.
    EXPECT_EQ(ResolvePath(dir.Path(), "mulfiles\\new.mul"), dir.Path() / "MulFiles" / "new.mul");
    EXPECT_EQ(ResolvePath(dir.Path(), "newmulfiles/art.mul"), dir.Path() / "newmulfiles" / "art.mul");
#ifndef _WIN32
    // The exact name wins over another spelling of it (where the file system
    // holds both).
    dir.Write("patch/x.txt", "z");
    EXPECT_EQ(ResolvePath(dir.Path(), "patch/x.txt"), dir.Path() / "patch" / "x.txt");
#endif
}

TEST(ShownPath, UsesTheNativeSeparator)
{
#ifdef _WIN32
    EXPECT_EQ(ShownPath(".\\encoded\\foo.item"), ".\\encoded\\foo.item");
#else
    EXPECT_EQ(ShownPath(".\\encoded\\foo.item"), "./encoded/foo.item");
    EXPECT_EQ(ShownPath("IMAGES\\a b.bmp"), "IMAGES/a b.bmp");
#endif
}

TEST(Names, CompareWithoutRegardToCase)
{
    EXPECT_TRUE(EqualsNoCase("Art.TXT", "art.txt"));
    EXPECT_FALSE(EqualsNoCase("art.txt", "art.tx"));
    EXPECT_TRUE(EndsWithNoCase("X.GUMP", ".gump"));
    EXPECT_FALSE(EndsWithNoCase("mp", ".gump"));
    EXPECT_TRUE(LessNoCase("a.BMP", "b.bmp"));
    EXPECT_TRUE(LessNoCase("b.bmp", "C.Bmp"));
    EXPECT_TRUE(LessNoCase("ab", "ABC"));
    EXPECT_FALSE(LessNoCase("b", "B") && LessNoCase("B", "b"));
}

TEST(ListPlainFiles, LeavesOutFoldersAndHiddenFiles)
{
    twtest::TempDir dir;
    dir.Write("Encoded/a.item", "");
    dir.Write("Encoded/.hidden.item", "");
    dir.Mkdir("Encoded/x.item");
#ifndef _WIN32
    dir.Write("Encoded/..\\..\\up.item", ""); // one name on POSIX; as built it would leave the folder
#endif
    auto names = ListPlainFiles(dir.Path(), "ENCODED");
    EXPECT_EQ(names, std::vector<std::string>{"a.item"});
    EXPECT_TRUE(ListPlainFiles(dir.Path(), "missing").empty());
}

} // namespace
} // namespace tw
