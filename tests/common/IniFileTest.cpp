#include "common/Error.h"
#include "common/IniFile.h"
#include "support/TempDir.h"
#include "support/Native.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(IniFile, ReadsKeysWithoutRegardToCase)
{
    const IniFile ini("; note\r\n[access]\r\nuserid = bob \r\nPassword=\r\n[Other]\r\nUserID=eve\r\n");
    EXPECT_EQ(ini.Read("Access", "UserID"), "bob");
    EXPECT_EQ(ini.Read("ACCESS", "password"), "");
    EXPECT_EQ(ini.Read("Access", "Missing"), std::nullopt);
    EXPECT_EQ(ini.Read("Missing", "UserID"), std::nullopt);
    EXPECT_EQ(ini.ReadInteger("Other", "UserID", 5), 5);
}

TEST(IniFile, WritesInPlaceAndKeepsEveryOtherLine)
{
    const struct {
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    } cases[] = {
        // A new file's lines end as the platform's text files do.
        {"", "Access", "UserID", "a", twtest::NativeLines("[Access]\nUserID=a\n")},
        {"[Access]\nUserID=a\n", "Access", "UserID", "", "[Access]\nUserID=\n"},
        {"; keep\r\n[access]\r\nuserid=old\r\nX=1\r\n", "Access", "UserID", "new",
         "; keep\r\n[access]\r\nuserid=new\r\nX=1\r\n"},
        // A missing key goes at the end of its section, before blank lines and the next section.
        {"[Info]\nOwner=me\n\n[More]\nA=1", "Info", "Type", "3", "[Info]\nOwner=me\nType=3\n\n[More]\nA=1"},
        // A missing section goes at the end; a last line without its ending gets one.
        {"[More]\nA=1", "Info", "BMPSize", "5862", "[More]\nA=1\n[Info]\nBMPSize=5862\n"},
    };
    for (const auto& c : cases) {
        IniFile ini(c.before);
        ini.Write(c.section, c.key, c.value);
        EXPECT_EQ(ini.Text(), c.after) << c.before;
    }
}

// Notepad and other editors start a UTF-8 file with a byte-order mark: it is
// no part of the first section's name, and a rewrite keeps it.
TEST(IniFile, SkipsALeadingByteOrderMarkAndKeepsItWhenRewriting)
{
    IniFile ini("\xEF\xBB\xBF[Info]\r\nType=1\r\n");
    EXPECT_EQ(ini.Read("Info", "Type"), "1");
    ini.Write("Info", "BMPSize", "5862");
    EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[Info]\r\nType=1\r\nBMPSize=5862\r\n");
    // Only at the start: elsewhere the bytes are the line's own.
    const IniFile inner("[Info]\n\xEF\xBB\xBFType=1\n");
    EXPECT_EQ(inner.Read("Info", "Type"), std::nullopt);
    // A mark alone is an empty document that keeps it.
    IniFile bare("\xEF\xBB\xBF");
    EXPECT_TRUE(bare.Empty());
    bare.Write("Access", "UserID", "a");
    EXPECT_EQ(bare.Text().substr(0, 11), "\xEF\xBB\xBF[Access]");
}

TEST(IniFile, RemovesAKey)
{
    IniFile ini("[Access]\nUserID=a\nPassword=secret\n");
    EXPECT_TRUE(ini.Remove("access", "PASSWORD"));
    EXPECT_FALSE(ini.Remove("access", "PASSWORD"));
    EXPECT_EQ(ini.Text(), "[Access]\nUserID=a\n");
}

TEST(IniFile, SavesAndReportsAFailedWrite)
{
    twtest::TempDir dir;
    IniFile ini = IniFile::Load(dir.Path() / "tilewright.ini", "./tilewright.ini");
    EXPECT_TRUE(ini.Empty());
    ini.Write("Access", "UserID", "bob");
    ini.Save(dir.Path() / "tilewright.ini", "./tilewright.ini");
    EXPECT_EQ(dir.Read("tilewright.ini"), twtest::NativeLines("[Access]\nUserID=bob\n"));

    try {
        ini.Save(dir.Path() / "missing" / "tilewright.ini", "./tilewright.ini");
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Unable to write to ./tilewright.ini");
    }
}

TEST(IniFile, AnUnreadableFileIsNotLoadedForUpdate)
{
    twtest::TempDir dir;
    dir.Mkdir("tilewright.ini"); // exists, cannot be read as a file
    try {
        IniFile::LoadForUpdate(dir.Path() / "tilewright.ini", "./tilewright.ini");
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Unable to write to ./tilewright.ini");
    }
    EXPECT_TRUE(IniFile::LoadForUpdate(dir.Path() / "missing.ini", "./missing.ini").Empty());
}

} // namespace
} // namespace tw
