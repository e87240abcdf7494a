/*
 * Tests the path and name helpers against a scratch folder. ResolvePath maps a relative name,
 * written with either separator, onto the entries that exist, ignoring case and keeping the
 * spelling of parts that do not exist. Other tests cover ShownPath, the case-free comparisons,
 * ListPlainFiles and WorkingFolderOf. The last two tests show that an Error carries its path,
 * folder and line, from which AddMissingFolderLine can add a note about a missing working folder.
 */
#include "common/Paths.h"
#include "common/Error.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(ResolvePath, MatchesExistingNamesWithoutRegardToCase)
{
    twtest::TempDir dir;
    dir.Write("MulFiles/ARTIDX.MUL", "x");
    dir.Write("Patch/art.txt", "y");

    // A leading "." and backslashes are accepted. Each part takes the spelling found on disk.
    EXPECT_EQ(ResolvePath(dir.Path(), ".\\mulfiles\\artidx.mul"), dir.Path() / "MulFiles" / "ARTIDX.MUL");
    EXPECT_EQ(ResolvePath(dir.Path(), "PATCH/ART.TXT"), dir.Path() / "Patch" / "art.txt");
    // A name that does not exist yet keeps its spelling, under the folder that does.
    EXPECT_EQ(ResolvePath(dir.Path(), "mulfiles\\new.mul"), dir.Path() / "MulFiles" / "new.mul");
    // Parts match whole names only: newmulfiles is not taken for MulFiles.
    EXPECT_EQ(ResolvePath(dir.Path(), "newmulfiles/art.mul"), dir.Path() / "newmulfiles" / "art.mul");
#ifndef _WIN32
    // The exact name wins over another spelling of it (where the file system
    // holds both).
    dir.Write("patch/x.txt", "z");
    // On a case-sensitive file system both Patch and patch exist here, and the exact spelling is
    // chosen.
    EXPECT_EQ(ResolvePath(dir.Path(), "patch/x.txt"), dir.Path() / "patch" / "x.txt");
#endif
}

TEST(ShownPath, UsesTheNativeSeparator)
{
#ifdef _WIN32
    EXPECT_EQ(ShownPath(".\\encoded\\foo.item"), ".\\encoded\\foo.item");
#else
    // On POSIX each backslash becomes a slash. Blanks are kept.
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
    // The order folds case, a prefix sorts first, and two spellings of one name are neither less
    // than the other.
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
    // Backslashes are ordinary characters in a POSIX name, so this is one file inside Encoded. The
    // expected list below leaves it out.
    dir.Write("Encoded/..\\..\\up.item", ""); // one name on POSIX; as built it would leave the folder
#endif
    // The folder is found without regard to case. Only plain, non-hidden files come back, so the
    // subfolder x.item is left out. A missing folder gives an empty list.
    auto names = ListPlainFiles(dir.Path(), "ENCODED");
    EXPECT_EQ(names, std::vector<std::string>{"a.item"});
    EXPECT_TRUE(ListPlainFiles(dir.Path(), "missing").empty());
}

} // namespace
} // namespace tw

namespace tw {
namespace {

TEST(WorkingFolderOf, TheFirstNameOfARelativePath)
{
    struct Case {
        const char* path;
        std::optional<std::string> folder;
    };
    // The path must be relative and its first name must be a known working folder followed by
    // more. The folder comes back in its own spelling (ENCODED but mulfiles), whatever the path's
    // case.
    const Case cases[] = {
        {"./encoded/a.item", "ENCODED"},
        {"encoded/none.gump", "ENCODED"},
        {"././Images/a.bmp", "IMAGES"},
        {"./mulfiles/art.mul", "mulfiles"},
        {"./newmulfiles/art.mul", "newmulfiles"}, // not taken for mulfiles
        {"./PATCH/art.txt", "patch"},
        {"./newmulfiles", std::nullopt},          // the folder itself is in none
        {"./tilewright.ini", std::nullopt},
        {"/tmp/images/a.png", std::nullopt},      // outside the working folder
        {"pictures/encoded/a.item", std::nullopt},
        {"./encodedx/a.item", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorkingFolderOf(c.path), c.folder) << c.path;
}

// The line about a missing folder comes from what the error is about, not
// from its text: a message that merely mentions a folder's path gets none.
TEST(AddMissingFolderLine, FollowsTheErrorsPathOnce)
{
    twtest::TempDir dir;
    // The expected note names the root as an absolute, normalized path.
    const std::string where = std::filesystem::absolute(dir.Path()).lexically_normal().string();
    const std::string missing = "The folder ENCODED does not exist in " + where + ".";

    // The folder comes from the path given to At(), not from the message.
    Error error = Error(CannotOpenFile("./encoded/a.item"), "an earlier line").At("./encoded/a.item");
    EXPECT_EQ(error.Folder(), "ENCODED");
    AddMissingFolderLine(dir.Path(), error);
    // The second call adds nothing: the note appears once, after the existing detail and a
    // newline. what() is untouched.
    AddMissingFolderLine(dir.Path(), error);
    EXPECT_STREQ(error.what(), "Cannot open file ./encoded/a.item");
    EXPECT_EQ(error.Detail(), "an earlier line\n" + missing);

    // Without At() the error has no path, so the path in its message earns no note.
    Error told("Cannot open file ./encoded/a.item");
    AddMissingFolderLine(dir.Path(), told);
    EXPECT_EQ(told.Detail(), "");
    // An absolute path lies outside the working folder, so there is no note.
    Error elsewhere = Error(CannotOpenFile("/tmp/encoded/a.item")).At("/tmp/encoded/a.item");
    AddMissingFolderLine(dir.Path(), elsewhere);
    EXPECT_EQ(elsewhere.Detail(), "");

    // Once the folder exists, even as Encoded, no note is added.
    dir.Mkdir("Encoded");
    Error there = Error(CannotOpenFile("./encoded/a.item")).At("./encoded/a.item");
    AddMissingFolderLine(dir.Path(), there);
    EXPECT_EQ(there.Detail(), "");
}

TEST(Error, ToldAgainKeepsWhatItIsAboutAndItsDetail)
{
    Error cause = Error("./encoded/a.item is not a valid item picture", "why").At("./encoded/a.item");
    cause.OnLine({2, "./patch/art.txt", "x04000 a.item"});
    // Built from new text and a cause, the error keeps the cause's detail, path, folder and line,
    // so only the message changes.
    const Error again("Line 2 of ./patch/art.txt: x04000 a.item: " + std::string(cause.what()), cause);
    EXPECT_STREQ(again.what(), "Line 2 of ./patch/art.txt: x04000 a.item: ./encoded/a.item is not a valid item picture");
    EXPECT_EQ(again.Detail(), "why");
    EXPECT_EQ(again.Path(), "./encoded/a.item");
    EXPECT_EQ(again.Folder(), "ENCODED");
    ASSERT_TRUE(again.Line());
    EXPECT_EQ(again.Line()->number, 2u);
    EXPECT_EQ(again.Line()->text, "x04000 a.item");
}

} // namespace
} // namespace tw
