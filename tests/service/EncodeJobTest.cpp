#include "common/Error.h"
#include "common/Paths.h"
#include "common/JobDescriptor.h"
#include "service/EncodeJob.h"
#include "service/FinishedFiles.h"
#include "service/ListingFilterCases.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(JobDescriptor, NameReplacesTheLastExtension)
{
    EXPECT_EQ(DescriptorName("sword.bmp"), "sword.ini");
    EXPECT_EQ(DescriptorName("big.tree.BMP"), "big.tree.ini");
    EXPECT_EQ(DescriptorName("noext"), "noext.ini");
}

TEST(JobDescriptor, NewFileHoldsTheThreeKeysInOrder)
{
    twtest::TempDir dir;
    dir.Write("IMAGES/tree.BMP", std::string(5862, 'b'));
    EXPECT_EQ(WriteJobDescriptor(dir.Path(), "tree.BMP", kBlack, PictureKind::Gump), "tree.ini");
    EXPECT_EQ(dir.Read("IMAGES/tree.ini"), "[Info]\nBMPSize=5862\nTransparentColor=0\nType=3\n");

    WriteJobDescriptor(dir.Path(), "tree.BMP", MakeColour(255, 0, 255), PictureKind::Item);
    EXPECT_EQ(dir.Read("IMAGES/tree.ini"), "[Info]\nBMPSize=5862\nTransparentColor=16711935\nType=0\n");
    WriteJobDescriptor(dir.Path(), "tree.BMP", kWhite, PictureKind::Tile);
    EXPECT_EQ(dir.Read("IMAGES/tree.ini"), "[Info]\nBMPSize=5862\nTransparentColor=16777215\nType=1\n");
}

TEST(JobDescriptor, ExistingFileKeepsItsOtherKeysAndSections)
{
    twtest::TempDir dir;
    dir.Write("images/a.bmp", "1234");
    dir.Write("images/A.INI", "[Info]\r\nOwner=me\r\nType=2\r\n[Extra]\r\nNote=keep\r\n");
    WriteJobDescriptor(dir.Path(), "a.bmp", 7, PictureKind::Texture);
    EXPECT_EQ(dir.Read("images/A.INI"),
              "[Info]\r\nOwner=me\r\nType=2\r\nBMPSize=4\r\nTransparentColor=7\r\n[Extra]\r\nNote=keep\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "images" / "a.ini"));
}

TEST(JobDescriptor, MissingBitmapWritesNothing)
{
    twtest::TempDir dir;
    dir.Mkdir("images");
    try {
        WriteJobDescriptor(dir.Path(), "gone.bmp", 0, PictureKind::Item);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open file " + ShownPath(".\\images\\gone.bmp"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "images" / "gone.ini"));
}

#ifndef _WIN32
// The descriptor is replaced by the replace policy: a private one stays
// private, one reached by a link is written through it, a read-only one is
// refused with the descriptor's message.
TEST(JobDescriptor, KeepsItsModeFollowsLinksAndRefusesReadOnly)
{
    namespace fs = std::filesystem;
    twtest::TempDir dir;
    dir.Write("images/a.bmp", "1234");
    const fs::path kept = dir.Write("jobs/a.ini", "[Info]\n");
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("../jobs/a.ini", dir.Path() / "images/a.ini");
    WriteJobDescriptor(dir.Path(), "a.bmp", 1, PictureKind::Item);
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "images/a.ini"));
    EXPECT_EQ(dir.Read("jobs/a.ini"), "[Info]\nBMPSize=4\nTransparentColor=1\nType=0\n");
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    fs::permissions(kept, fs::perms::owner_read | fs::perms::group_read);
    try {
        WriteJobDescriptor(dir.Path(), "a.bmp", 2, PictureKind::Gump);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to ./images/a.ini");
    }
    EXPECT_EQ(dir.Read("jobs/a.ini"), "[Info]\nBMPSize=4\nTransparentColor=1\nType=0\n");
}
#endif

TEST(JobDescriptor, ReadGivesWhatIsThereAndRefusesWhatNoJobCouldUse)
{
    twtest::TempDir dir;
    const auto read = [&](const std::string& text) {
        dir.Write("pics/a.ini", text);
        return ReadJobDescriptor(dir.Path(), "Pics/", "a.bmp");
    };
    const JobDescriptorValues none = ReadJobDescriptor(dir.Path(), "pics/", "a.bmp");
    EXPECT_FALSE(none.type);
    EXPECT_FALSE(none.transparent);

    const JobDescriptorValues both = read("[INFO]\ntype = 2\nTransparentColor=16777215\n");
    EXPECT_EQ(both.type, PictureKind::Texture);
    EXPECT_EQ(both.transparent, kWhite);
    const JobDescriptorValues typeOnly = read("[Info]\nType=3\n[Other]\nTransparentColor=5\n");
    EXPECT_EQ(typeOnly.type, PictureKind::Gump);
    EXPECT_FALSE(typeOnly.transparent);

    const std::string shown = ShownPath("Pics/a.ini");
    const std::pair<std::string, std::string> refused[] = {
        {"[Info]\nType=4\n", "Type 4 in " + shown + " is not 0 (item), 1 (land tile), 2 (texture) or 3 (gump)"},
        {"[Info]\nType=item\n", "Type item in " + shown + " is not 0 (item), 1 (land tile), 2 (texture) or 3 (gump)"},
        {"[Info]\nType=0\nTransparentColor=-1\n",
         "TransparentColor -1 in " + shown + " is not a colour value from 0 to 16777215"},
        {"[Info]\nTransparentColor=16777216\n",
         "TransparentColor 16777216 in " + shown + " is not a colour value from 0 to 16777215"},
        // A value's control characters are shown, never the end of the message.
        {std::string("[Info]\nType=1\0x\x1b\n", 17),
         "Type 1\\x00x\\x1b in " + shown + " is not 0 (item), 1 (land tile), 2 (texture) or 3 (gump)"},
        {std::string("[Info]\nBMPSize=5\nType=0\nTransparentColor=7\0\n", 44),
         "TransparentColor 7\\x00 in " + shown + " is not a colour value from 0 to 16777215"},
    };
    for (const auto& [text, message] : refused) {
        try {
            read(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), message) << text;
        }
    }
}

TEST(ListingFilter, AcceptsFinishedFilesOnly)
{
    for (const auto& c : twtest::kListingCases)
        EXPECT_EQ(IsFinishedFileListing(c.line), c.listed) << '"' << c.line << '"';
}

// fetch --all reports the finished files it leaves out, and only those.
TEST(ListingFilter, SaysWhyAFinishedFileIsLeftOut)
{
    const struct {
        std::string line;
        ListingKind kind;
        std::string why;
    } cases[] = {
        {"a.item", ListingKind::Finished, ""},
        {"a.bmp", ListingKind::Other, ""},
        {".hidden.item", ListingKind::Other, ""},
        {twtest::kTooLong, ListingKind::Unsafe, "its name is longer than 255 bytes"},
        {"esc\x1B.item", ListingKind::Unsafe, "its name holds control, bidirectional or invisible characters"},
        {"evil\xE2\x80\xAE.tile", ListingKind::Unsafe, "its name holds control, bidirectional or invisible characters"},
        {"zero\xE2\x80\x8Bwidth.item", ListingKind::Unsafe, "its name holds control, bidirectional or invisible characters"},
        {"sub/x.gump", ListingKind::Unsafe, "its name holds a folder separator"},
        {"bad \xFF.item", ListingKind::Unsafe, "its name is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        const ListingVerdict verdict = JudgeListing(c.line);
        EXPECT_EQ(verdict.kind, c.kind) << c.line;
        EXPECT_EQ(verdict.why, c.why) << c.line;
    }
}

} // namespace
} // namespace tw
