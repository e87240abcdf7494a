#include "shell/SettingsFile.h"

#include "common/Error.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using tw::SettingsFile;

class SettingsFileTest : public ::testing::Test {
protected:
    twtest::TempDir dir;
    SettingsFile settings{dir.Path()};
};

TEST_F(SettingsFileTest, MissingFileReadsEmptyAndCreatesNothing)
{
    const SettingsFile::Access access = settings.ReadAccess();
    EXPECT_EQ(access.userId, "");
    EXPECT_FALSE(access.password.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "tilewright.ini"));
}

TEST_F(SettingsFileTest, ReadsAccessWithoutRegardToCaseOfNamesOrFile)
{
    dir.Write("TileWright.INI", "[access]\r\nuserid=alice\r\npassword=secret\r\n");
    const SettingsFile::Access access = settings.ReadAccess();
    EXPECT_EQ(access.userId, "alice");
    EXPECT_EQ(access.password, "secret");
}

TEST_F(SettingsFileTest, WritingKeepsEveryOtherLineAndEmptiesWithoutRemoving)
{
    const std::string before = "; my notes\r\n[Service]\r\nHost=example.org\r\n\r\n[Access]\r\nUserID=old\r\n[Other]\r\nA=1";
    dir.Write("tilewright.ini", before);

    settings.WriteUserId("bob");
    EXPECT_EQ(dir.Read("tilewright.ini"),
              "; my notes\r\n[Service]\r\nHost=example.org\r\n\r\n[Access]\r\nUserID=bob\r\n[Other]\r\nA=1");

    settings.WriteUserId("");
    EXPECT_EQ(dir.Read("tilewright.ini"),
              "; my notes\r\n[Service]\r\nHost=example.org\r\n\r\n[Access]\r\nUserID=\r\n[Other]\r\nA=1");
}

TEST_F(SettingsFileTest, FirstWriteCreatesTheFile)
{
    settings.WriteUserId("carol");
    EXPECT_EQ(dir.Read("tilewright.ini"), "[Access]\nUserID=carol\n");
}

TEST_F(SettingsFileTest, LineBreaksInAValueCannotAddLinesOfTheirOwn)
{
    settings.WriteUserId("eve\r\n[Service]\nHost=evil.example");
    EXPECT_EQ(settings.ReadAccess().userId, "eve  [Service] Host=evil.example");
    EXPECT_EQ(dir.Read("tilewright.ini").find("\nHost="), std::string::npos);
}

TEST_F(SettingsFileTest, FailedWriteSaysUnableToWriteAndLeavesTheFile)
{
    // A folder where the file should be: it can be neither read nor replaced.
    dir.Mkdir("tilewright.ini");
    try {
        settings.WriteUserId("dave");
        FAIL() << "no error";
    } catch (const tw::Error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to ./tilewright.ini");
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "tilewright.ini"));
}

TEST_F(SettingsFileTest, RemovePasswordTakesOutEveryPasswordLineOnly)
{
    dir.Write("tilewright.ini", "[Access]\nUserID=a\nPassword=x\nPassword=y\n[Other]\nPassword=keep\n");
    settings.RemovePassword();
    EXPECT_EQ(dir.Read("tilewright.ini"), "[Access]\nUserID=a\n[Other]\nPassword=keep\n");
}

TEST(CutSettingValue, KeepsAtMost2047Characters)
{
    const std::string euro = "\xE2\x82\xAC"; // one character, three bytes
    struct Case {
        std::string value;
        std::string expected;
    } cases[] = {
        {"", ""},
        {std::string(2047, 'a'), std::string(2047, 'a')},
        {std::string(2048, 'a'), std::string(2047, 'a')},
        {std::string(5000, 'b'), std::string(2047, 'b')},
        {std::string(2046, 'a') + euro + "z", std::string(2046, 'a') + euro},
        {std::string(2047, 'a') + euro, std::string(2047, 'a')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tw::CutSettingValue(c.value), c.expected) << c.value.size() << " bytes";
}

TEST_F(SettingsFileTest, LongStoredValueIsCut)
{
    dir.Write("tilewright.ini", "[Access]\nUserID=" + std::string(3000, 'u') + "\n");
    EXPECT_EQ(settings.ReadAccess().userId, std::string(2047, 'u'));
}

} // namespace
