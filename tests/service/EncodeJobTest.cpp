#include "common/Error.h"
#include "common/Paths.h"
#include "service/EncodeJob.h"
#include "service/FinishedFiles.h"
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
    EXPECT_EQ(WriteJobDescriptor(dir.Path(), "tree.BMP", kBlack, JobType::Gump), "tree.ini");
    EXPECT_EQ(dir.Read("IMAGES/tree.ini"), "[Info]\nBMPSize=5862\nTransparentColor=0\nType=3\n");

    WriteJobDescriptor(dir.Path(), "tree.BMP", MakeColour(255, 0, 255), JobType::Item);
    EXPECT_EQ(dir.Read("IMAGES/tree.ini"), "[Info]\nBMPSize=5862\nTransparentColor=16711935\nType=0\n");
    WriteJobDescriptor(dir.Path(), "tree.BMP", kWhite, JobType::Tiles);
    EXPECT_EQ(dir.Read("IMAGES/tree.ini"), "[Info]\nBMPSize=5862\nTransparentColor=16777215\nType=1\n");
}

TEST(JobDescriptor, ExistingFileKeepsItsOtherKeysAndSections)
{
    twtest::TempDir dir;
    dir.Write("images/a.bmp", "1234");
    dir.Write("images/A.INI", "[Info]\r\nOwner=me\r\nType=2\r\n[Extra]\r\nNote=keep\r\n");
    WriteJobDescriptor(dir.Path(), "a.bmp", 7, JobType::Texture);
    EXPECT_EQ(dir.Read("images/A.INI"),
              "[Info]\r\nOwner=me\r\nType=2\r\nBMPSize=4\r\nTransparentColor=7\r\n[Extra]\r\nNote=keep\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "images" / "a.ini"));
}

TEST(JobDescriptor, MissingBitmapWritesNothing)
{
    twtest::TempDir dir;
    dir.Mkdir("images");
    try {
        WriteJobDescriptor(dir.Path(), "gone.bmp", 0, JobType::Item);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open file " + ShownPath(".\\images\\gone.bmp"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "images" / "gone.ini"));
}

TEST(ListingFilter, AcceptsFinishedFilesOnly)
{
    const struct {
        const char* line;
        bool listed;
    } cases[] = {
        {"a.tex", true},     {"tile", false},     {"abcd", false},     {"X.GUMP", true},
        {"vortex", true},    {"myitem", true},    {"a.tile", true},    {"b.item", true},
        {"tiles", false},    {"a.bmp", false},    {"a.item ", false},  {"sword.bmp", false},
        {"sword.ini", false}, {"../x.gump", false}, {"sub/x.gump", false}, {"..\\x.item", false},
        // Characters, not bytes: "ätex" is four characters in five bytes of UTF-8.
        {"\xC3\xA4tex", false}, {"\xC3\xA4.tex", true},
        // Names Download could not ask for as listed, and hidden ones.
        {"a\rb.item", false}, {"a\nb.item", false}, {".hidden.item", false}, {"a.b.item", true},
        {"bad \xFF.item", false}, {"cut \xC3.item", false}, {"overlong \xC0\xAE.item", false},
        {"surrogate \xED\xA0\x80.item", false}, {"replaced \xEF\xBF\xBD.item", false},
        {"\xF0\x9F\x97\xA1 sword.item", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFinishedFileListing(c.line), c.listed) << '"' << c.line << '"';
    EXPECT_FALSE(IsFinishedFileListing(std::string("a\0b.item", 8)));
}

} // namespace
} // namespace tw
