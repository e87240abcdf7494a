/*
 * Tests the image page's free helpers, each test on its own temporary folder with no shared state.
 * It covers listing the bitmaps in a picture folder, the resolution caption, picking a colour at a
 * picture point, and mapping a point in a stretched view back to picture pixels. It also covers
 * SaveListedBitmap, which writes only when exactly one listed file is selected and that file is
 * the one shown.
 */
#include "support/TempDir.h"

#include "common/Paths.h"
#include "imaging/ImageList.h"
#include "imaging/ImagePage.h"
#include "imaging/Picture.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using tw::Picture;
using tw::PixelFormat;
using twtest::TempDir;

// Orders names with tw::LessNoCase, ignoring case, so the comparison does not depend on the order
// in which the folder is read; "a.BMP" sorts before "C.Bmp".
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return tw::LessNoCase(a, b); });
    return names;
}

TEST(FindBitmaps, ListsBitmapsOfAnyCaseAndLeavesOutFoldersHiddenAndOtherFiles)
{
    TempDir dir;
    // Each name here should be left out: a hidden file, files with another or doubled extension,
    // and a file named only "bmp".
    for (const char* name : {"images/C.Bmp", "images/a.BMP", "images/b.bmp", "images/.hidden.bmp",
                             "images/notes.txt", "images/b.bmp.txt", "images/bmp"})
        dir.Write(name, "x");
    // A read-only bitmap is still listed, so listing needs no write access.
    const fs::path readOnly = dir.Write("images/r.bmp", "x");
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A folder whose name ends in .bmp must not be listed as a file.
    dir.Mkdir("images/folder.bmp");
#ifdef _WIN32
    // There a leading dot hides nothing; the attribute does.
    SetFileAttributesW((dir.Path() / "images/.hidden.bmp").c_str(), FILE_ATTRIBUTE_HIDDEN);
#endif

    EXPECT_EQ(Sorted(tw::FindBitmaps(dir.Path())), (std::vector<std::string>{"a.BMP", "b.bmp", "C.Bmp", "r.bmp"}));
}

TEST(FindBitmaps, MissingOrEmptyFolderGivesAnEmptyList)
{
    TempDir dir;
    // No picture folder at all gives an empty list, not an error.
    EXPECT_TRUE(tw::FindBitmaps(dir.Path()).empty());
    dir.Mkdir("IMAGES");
    EXPECT_TRUE(tw::FindBitmaps(dir.Path()).empty());
}

TEST(ImagePage, ResolutionCaption)
{
    // The caption is width then height, whatever the pixel format.
    EXPECT_EQ(tw::ResolutionCaption(Picture(44, 87, PixelFormat::Rgb24())), "Res : 44 x 87");
    EXPECT_EQ(tw::ResolutionCaption(Picture(1000, 7, PixelFormat::Indexed(1), {0, 0xFFFFFF})), "Res : 1000 x 7");
}

TEST(ImagePage, PickReadsTheUnscaledPixelAndNothingOutsideThePicture)
{
    Picture picture(100, 100, PixelFormat::Rgb24());
    picture.SetPixel(50, 20, tw::MakeColour(1, 2, 3));
    picture.SetPixel(99, 99, tw::kWhite);
    EXPECT_EQ(tw::PickColour(picture, 50, 20), tw::MakeColour(1, 2, 3));
    EXPECT_EQ(tw::PickColour(picture, 99, 99), tw::kWhite);
    // A new Rgb24 picture starts black, so an unset pixel picks as kBlack rather than nothing.
    EXPECT_EQ(tw::PickColour(picture, 0, 0), tw::kBlack);
    // A stretched view is 313 x 241: presses past the picture's own pixels.
    for (auto [x, y] : {std::pair{100, 0}, {0, 100}, {312, 240}, {-1, 5}, {5, -1}})
        EXPECT_EQ(tw::PickColour(picture, x, y), std::nullopt) << x << "," << y;
    // An empty picture has no pixels, so any point gives nullopt.
    EXPECT_EQ(tw::PickColour(Picture(), 0, 0), std::nullopt);
}

TEST(ImagePage, StretchedPointsMapThroughTheStretch)
{
    // A 10 x 5 picture drawn 4 x into 40 x 20: each pixel covers a 4 x 4 block.
    const struct {
        int x, y, pictureX, pictureY;
    } cases[] = {{0, 0, 0, 0}, {3, 3, 0, 0}, {4, 7, 1, 1}, {21, 10, 5, 2}, {39, 19, 9, 4},
                 {40, 20, 10, 5}, {-1, -3, -1, -1}};
    for (const auto& c : cases) {
        // Arguments are the view point, the view size and the picture size. For example, 21 * 10 /
        // 40 gives 5 and 10 * 5 / 20 gives 2. Points on or past the view's far edge map past the
        // picture, and negative points map to -1 instead of being pulled in to 0. In the shrunk
        // view below, 312 * 1000 / 313 is 996.8, which gives 996.
        const tw::PicturePoint at = tw::StretchedToPicture(c.x, c.y, 40, 20, 10, 5);
        EXPECT_EQ(at.x, c.pictureX) << c.x << "," << c.y;
        EXPECT_EQ(at.y, c.pictureY) << c.x << "," << c.y;
    }
    // Shrunk: a 1000-wide picture in a 313-wide view.
    EXPECT_EQ(tw::StretchedToPicture(312, 0, 313, 241, 1000, 1).x, 996);
}

TEST(ImagePage, SaveWritesOnlyThePictureOfTheOneSelectedItem)
{
    TempDir dir;
    const std::string old = "old bytes";
    dir.Write("IMAGES/a.bmp", old);
    dir.Write("IMAGES/b.bmp", old);
    Picture picture(4, 4, PixelFormat::Rgb24());
    const std::string oneImage = "Only if you select one Image you can save.";
    const std::string shownImage = "Only if you show the selected Image you can save.";

    struct Case {
        const char* why;
        Picture picture;
        std::string shownName;
        std::vector<std::string> selected;
        std::string line;
    };
    // Matching against the shown name is case-sensitive, and an empty picture counts as nothing
    // shown even when one file is selected.
    const Case refused[] = {
        {"nothing selected", picture, "b.bmp", {}, oneImage},
        {"two selected", picture, "b.bmp", {"a.bmp", "b.bmp"}, oneImage},
        {"shown picture from another file", picture, "b.bmp", {"a.bmp"}, shownImage},
        {"a name differing in case is another file", picture, "A.bmp", {"a.bmp"}, shownImage},
        {"no picture loaded", Picture(), "", {"a.bmp"}, shownImage},
    };
    // Each refusal returns the line to show and writes nothing; the reads below check both files
    // still hold the old bytes.
    for (const Case& c : refused)
        EXPECT_EQ(tw::SaveListedBitmap(c.picture, c.shownName, dir.Path(), c.selected), c.line) << c.why;
    EXPECT_EQ(dir.Read("IMAGES/a.bmp"), old);
    EXPECT_EQ(dir.Read("IMAGES/b.bmp"), old);

    // Success returns nullopt and writes exactly the picture's ToBmp bytes to the selected file
    // only.
    EXPECT_EQ(tw::SaveListedBitmap(picture, "b.bmp", dir.Path(), {"b.bmp"}), std::nullopt);
    EXPECT_EQ(dir.Read("IMAGES/b.bmp"), picture.ToBmp().toStdString());
    EXPECT_EQ(dir.Read("IMAGES/a.bmp"), old);
}

} // namespace
