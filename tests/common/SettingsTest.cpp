/*
 * Tests Settings::Read and SettingsWriter against tilewright.ini in a scratch root. Reads find the
 * file and its names without regard to case, fill in defaults and never create the file. Writes
 * edit the one key in place and keep every other line, keep values on one line and refuse bad
 * service values with their own messages. Files that cannot be read or replaced stop both sides.
 * POSIX-only tests cover oversized files, pipes, links, modes and other users. Values are cut to
 * 2047 characters both when written and when read.
 */
#include "common/Settings.h"

#include "common/Error.h"
#include "common/Platform.h"
#include "support/AsOtherUser.h"
#include "support/MessageOf.h"
#include "support/Native.h"
#include "support/TempDir.h"

#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

namespace {

using tw::SettingsWriter;

// dir is declared before writer, so it is built first and writer gets a valid root.
class SettingsTest : public ::testing::Test {
protected:
    twtest::TempDir dir;
    SettingsWriter writer{dir.Path()};
    tw::Settings Read() const { return tw::Settings::Read(dir.Path()); }
};

TEST_F(SettingsTest, MissingFileReadsEmptyAndCreatesNothing)
{
    const tw::Settings read = Read();
    const tw::AccessSettings& access = read.access;
    EXPECT_EQ(access.userId, "");
    EXPECT_FALSE(access.password.has_value());
    // Reading a missing file gives empty values and leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "tilewright.ini"));
}

TEST_F(SettingsTest, ReadsAccessWithoutRegardToCaseOfNamesOrFile)
{
    // Both the file name and the section and key names are spelled differently from the writer's.
    dir.Write("TileWright.INI", "[access]\r\nuserid=alice\r\npassword=secret\r\n");
    const tw::Settings read = Read();
    const tw::AccessSettings& access = read.access;
    EXPECT_EQ(access.userId, "alice");
    EXPECT_EQ(access.password, "secret");
}

TEST_F(SettingsTest, WritingKeepsEveryOtherLineAndEmptiesWithoutRemoving)
{
    const std::string before = "; my notes\r\n[Service]\r\nHost=example.org\r\n\r\n[Access]\r\nUserID=old\r\n[Other]\r\nA=1";
    dir.Write("tilewright.ini", before);

    writer.WriteUserId("bob");
    EXPECT_EQ(dir.Read("tilewright.ini"),
              "; my notes\r\n[Service]\r\nHost=example.org\r\n\r\n[Access]\r\nUserID=bob\r\n[Other]\r\nA=1");

    // An empty value keeps the key with nothing after "=". Other lines, their CRLF endings and the
    // unterminated last line all stay as they were.
    writer.WriteUserId("");
    EXPECT_EQ(dir.Read("tilewright.ini"),
              "; my notes\r\n[Service]\r\nHost=example.org\r\n\r\n[Access]\r\nUserID=\r\n[Other]\r\nA=1");
}

TEST_F(SettingsTest, FirstWriteCreatesTheFile)
{
    writer.WriteUserId("carol");
    // A new file's lines end as the platform's text files do.
    const std::string nl(tw::platform::NewLine());
    EXPECT_EQ(dir.Read("tilewright.ini"), "[Access]" + nl + "UserID=carol" + nl);
}

TEST_F(SettingsTest, LineBreaksInAValueCannotAddLinesOfTheirOwn)
{
    writer.WriteUserId("eve\r\n[Service]\nHost=evil.example");
    // CR and LF each become a blank, so "\r\n" gives two blanks and the injected section stays
    // inside the value.
    EXPECT_EQ(Read().access.userId, "eve  [Service] Host=evil.example");
    EXPECT_EQ(dir.Read("tilewright.ini").find("\nHost="), std::string::npos);
}

TEST_F(SettingsTest, FailedWriteSaysUnableToWriteAndLeavesTheFile)
{
    // A folder where the file should be: it can be neither read nor replaced.
    dir.Mkdir("tilewright.ini");
    try {
        writer.WriteUserId("dave");
        FAIL() << "no error";
    } catch (const tw::Error& error) {
        // Native adapts the path separator in the expected message.
        EXPECT_EQ(std::string(error.what()), twtest::Native("Unable to write to ./tilewright.ini"));
    }
    // The failed write leaves the folder in place.
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "tilewright.ini"));
}

TEST_F(SettingsTest, RemovePasswordTakesOutEveryPasswordLineOnly)
{
    // Every Password key in Access goes, including the duplicate. The one in Other stays.
    dir.Write("tilewright.ini", "[Access]\nUserID=a\nPassword=x\nPassword=y\n[Other]\nPassword=keep\n");
    writer.RemovePassword();
    EXPECT_EQ(dir.Read("tilewright.ini"), "[Access]\nUserID=a\n[Other]\nPassword=keep\n");
}

// The cut counts characters, not bytes, and never splits one. 2046 a's plus the euro sign make
// 2047 characters, so the euro is kept and the z dropped. After 2047 a's the euro would be the
// 2048th character, so it is dropped whole.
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

TEST_F(SettingsTest, LongStoredValueIsCut)
{
    // Reading cuts a long stored value too.
    dir.Write("tilewright.ini", "[Access]\nUserID=" + std::string(3000, 'u') + "\n");
    EXPECT_EQ(Read().access.userId, std::string(2047, 'u'));
}

} // namespace

#ifndef _WIN32
namespace {

namespace fs = std::filesystem;

// Runs one write and returns the message of the error it throws.
std::string WriteMessage(const SettingsWriter& writer, const std::string& value)
{
    return twtest::MessageOf([&] { writer.WriteUserId(value); }, "written");
}

std::string ReadMessage(const fs::path& root)
{
    return twtest::MessageOf([&] { tw::Settings::Read(root); }, "read");
}

// A file that is there but gives no text stops the reader with the file and
// the reason, and is never rewritten; a pipe is never opened (it would block).
TEST_F(SettingsTest, AFileThatIsThereButCannotBeReadStopsTheReaderAndTheWriter)
{
    const fs::path file = dir.Path() / "tilewright.ini";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string reason;
    };
    // Each case puts a different kind of entry at the file's path.
    const Case cases[] = {
        {"over 1 MiB",
         [&] { dir.Write("tilewright.ini", "[Access]\nUserID=big\n[Service]\nHost=x\n;" + std::string(1u << 20, 'p')); },
         "it is larger than 1 MiB"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "it is a named pipe"},
        {"a folder", [&] { dir.Mkdir("tilewright.ini"); }, "it is a folder"},
        {"a link to nothing", [&] { fs::create_symlink("nowhere/gone.ini", file); },
         "it is a symbolic link to nowhere/gone.ini, which does not exist"},
        {"a loop of links",
         [&] {
             fs::create_symlink("b.ini", file);
             fs::create_symlink("tilewright.ini", dir.Path() / "b.ini");
         },
         "its symbolic links go round in a loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all is needed because an earlier case may have left a folder. b.ini is left by
        // the loop case.
        fs::remove_all(file);
        fs::remove(dir.Path() / "b.ini");
        c.make();
        // symlink_status does not follow links, so the check after the write sees the link itself.
        const auto before = fs::symlink_status(file).type();
        EXPECT_EQ(ReadMessage(dir.Path()), "The settings file ./tilewright.ini cannot be read: " + c.reason);
        EXPECT_EQ(tw::SettingsFile::Load(dir.Path()).problem,
                  "The settings file ./tilewright.ini cannot be read: " + c.reason);
        EXPECT_EQ(WriteMessage(writer, "bob"), "Unable to write to ./tilewright.ini");
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        // The writer does not create the missing folder that the dangling link points into.
        EXPECT_FALSE(fs::exists(dir.Path() / "nowhere"));
    }
    fs::remove_all(file);
    fs::remove(dir.Path() / "b.ini");
    // A 21-byte header plus (2^20 - 40) filler bytes makes 1048557 bytes, just under 1 MiB.
    dir.Write("tilewright.ini", "[Access]\nUserID=big\n;" + std::string((1u << 20) - 40, 'p'));
    EXPECT_EQ(Read().access.userId, "big"); // just under the bound is read
}

TEST_F(SettingsTest, WritesKeepThePrivateModeAndGoThroughALink)
{
    // The write goes through the link into its target: the link stays a link and mode 0600 is
    // kept.
    const fs::path real = dir.Write("config/real.ini", "[Access]\nUserID=a\n");
    ::chmod(real.c_str(), 0600);
    fs::create_symlink("config/real.ini", dir.Path() / "tilewright.ini");
    writer.WriteUserId("b");
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "tilewright.ini"));
    EXPECT_EQ(dir.Read("config/real.ini"), "[Access]\nUserID=b\n");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    ::chmod(real.c_str(), 0444);
    // A read-only target makes the write fail and leaves the content as it was.
    EXPECT_EQ(WriteMessage(writer, "c"), "Unable to write to ./tilewright.ini");
    EXPECT_EQ(dir.Read("config/real.ini"), "[Access]\nUserID=b\n");
}

// As an ordinary user, a settings file the user may not read stops the
// reader with the system's reason; a write to it fails with its message.
TEST_F(SettingsTest, UnreadableFileStopsTheReaderAndWritesFail)
{
    ::chmod(dir.Path().c_str(), 0777);
    const fs::path file = dir.Write("tilewright.ini", "[Access]\nUserID=root\n[Service]\nHost=elsewhere\n");
    ::chmod(file.c_str(), 0600); // root's own
    std::string why;
    const auto result = twtest::AsOtherUser(
        [&] { return "read=" + ReadMessage(dir.Path()) + " write=" + WriteMessage(writer, "x"); }, why);
    // AsOtherUser gives no result and a reason when it cannot switch users, and then the test is
    // skipped.
    if (!result)
        GTEST_SKIP() << why;
    EXPECT_EQ(*result, "read=The settings file ./tilewright.ini cannot be read: Permission denied"
                       " write=Unable to write to ./tilewright.ini");
    EXPECT_EQ(dir.Read("tilewright.ini"), "[Access]\nUserID=root\n[Service]\nHost=elsewhere\n");
}

} // namespace
#endif

namespace {

// The Service dialog's values: written into section Service with every other
// line kept, read back as written; bad values refused with the setting's own
// message and nothing written.
TEST_F(SettingsTest, ServiceConnectionRoundTripsWithTheOtherLinesKept)
{
    // The section is spelled "service" here and is matched anyway. The missing keys read back as
    // their defaults below.
    dir.Write("tilewright.ini", "; notes\r\n[Access]\r\nUserID=alice\r\n[service]\r\nhost=old.example\r\n"
                                "WebSite=https://w.example\r\n\r\n[TrustedCertificates]\r\na:21=ff\r\n");
    tw::ServiceConnection stored = tw::Settings::Read(dir.Path()).connection;
    EXPECT_EQ(stored.host, "old.example");
    EXPECT_EQ(stored.port, "21");
    EXPECT_FALSE(stored.passive);
    EXPECT_EQ(stored.tls, "auto");
    EXPECT_EQ(stored.timeOut, "60");

    // The blanks around the host are trimmed before writing.
    writer.WriteServiceConnection({" 127.0.0.1 ", "2121", true, "required", "0"});
    EXPECT_EQ(dir.Read("tilewright.ini"),
              "; notes\r\n[Access]\r\nUserID=alice\r\n[service]\r\nhost=127.0.0.1\r\n"
              "WebSite=https://w.example\r\nPort=2121\r\nPassive=1\r\nTLS=required\r\nTimeOut=0\r\n"
              "\r\n[TrustedCertificates]\r\na:21=ff\r\n");
    stored = tw::Settings::Read(dir.Path()).connection;
    EXPECT_EQ(stored.host, "127.0.0.1");
    EXPECT_EQ(stored.port, "2121");
    EXPECT_TRUE(stored.passive);
    EXPECT_EQ(stored.tls, "required");
    EXPECT_EQ(stored.timeOut, "0");
    // The parsed view turns the strings into numbers and keeps WebSite as stored.
    const tw::ServiceSettings service = tw::Settings::Read(dir.Path()).service;
    EXPECT_EQ(service.port, 2121);
    EXPECT_EQ(service.timeOutSeconds, 0);
    EXPECT_EQ(service.webSite, "https://w.example");

    // Numbers are written as the file reads them; what did not change is not written.
    writer.WriteServiceConnection({"127.0.0.1", "x50", false, "required", "86400"});
    EXPECT_EQ(tw::Settings::Read(dir.Path()).service.port, 0x50);
    EXPECT_NE(dir.Read("tilewright.ini").find("Port=80\r\nPassive=0\r\nTLS=required\r\nTimeOut=86400\r\n"),
              std::string::npos);
}

TEST_F(SettingsTest, ServiceConnectionUnchangedWritesNothing)
{
    // Writing back the defaults read from a missing file creates no file.
    writer.WriteServiceConnection(tw::Settings::Read(dir.Path()).connection);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "tilewright.ini"));
}

TEST_F(SettingsTest, ServiceConnectionRefusesBadValuesWithTheSettingsOwnMessages)
{
    const std::string before = "[Service]\nHost=h.example\nPort=2121\n";
    dir.Write("tilewright.ini", before);
    const std::string where = twtest::Native(" in section Service of ./tilewright.ini must be ");
    const std::string port = "The setting Port" + where + "a number from 1 to 65535";
    const std::string timeOut = "The setting TimeOut" + where + "0 (no time-out) or a number of seconds from 1 to 86400";
    const std::string host = "The setting Host" + where + "a host name or address, without blanks";
    const struct {
        tw::ServiceConnection values;
        std::string message;
    } cases[] = {
        {{"h", "0", false, "auto", "60"}, port},
        {{"h", "65536", false, "auto", "60"}, port},
        {{"h", "", false, "auto", "60"}, port},
        {{"h", "21a", false, "auto", "60"}, port},
        {{"h", "21", false, "auto", "-1"}, timeOut},
        {{"h", "21", false, "auto", "86401"}, timeOut},
        {{"h", "21", false, "auto", "sixty"}, timeOut},
        {{"", "21", false, "auto", "60"}, host},
        {{"a host", "21", false, "auto", "60"}, host},
        {{"h\n[Access]", "21", false, "auto", "60"}, host},
        {{"h", "21", false, "sometimes", "60"}, "The setting TLS" + where + "auto, required or off"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(twtest::MessageOf([&] { writer.WriteServiceConnection(c.values); }), c.message)
            << c.values.host << " " << c.values.port << " " << c.values.timeOut << " " << c.values.tls;
        // After each refusal the file is unchanged.
        EXPECT_EQ(dir.Read("tilewright.ini"), before);
    }
    // A session refuses the same values in the file with the same messages.
    dir.Write("tilewright.ini", "[Service]\nTimeOut=90000\n");
    // Check() applies the same bounds to stored values: 90000 exceeds 86400 and gets the same
    // message.
    EXPECT_EQ(twtest::MessageOf([&] { tw::Settings::Read(dir.Path()).service.Check(); }), timeOut);
}

TEST(ServiceSettings, ReadsTheServiceSectionWithDefaults)
{
    twtest::TempDir dir;
    // With no file: port 21, active mode, a 60-second time-out, and a descramble key that passes
    // CheckDescrambleKey.
    tw::ServiceSettings defaults = tw::Settings::Read(dir.Path()).service;
    EXPECT_EQ(defaults.port, 21);
    EXPECT_FALSE(defaults.passive);
    EXPECT_EQ(defaults.timeOutSeconds, 60);
    EXPECT_NO_THROW(tw::CheckDescrambleKey(defaults.descrambleKey));
    EXPECT_EQ(defaults.WebSiteHost(), "www.tilewright.org");
    EXPECT_EQ(defaults.LibraryPage(), "https://www.tilewright.org/_image_library/index.html");

    dir.Write("TILEWRIGHT.INI", "[service]\nHost=127.0.0.1\nPort=2121\nPassive=1\nTimeOut=0\n"
                                "WebSite=http://example.org:8080/\nDescrambleKey=short\n");
    tw::ServiceSettings read = tw::Settings::Read(dir.Path()).service;
    EXPECT_EQ(read.host, "127.0.0.1");
    EXPECT_EQ(read.port, 2121);
    EXPECT_TRUE(read.passive);
    EXPECT_EQ(read.timeOutSeconds, 0);
    // WebSiteHost drops the scheme, port and path. LibraryPage keeps the scheme and port 8080 and
    // puts the library path under the site.
    EXPECT_EQ(read.WebSiteHost(), "example.org");
    EXPECT_EQ(read.LibraryPage(), "http://example.org:8080/_image_library/index.html");
    EXPECT_THROW(tw::CheckDescrambleKey(read.descrambleKey), tw::Error);
    EXPECT_THROW(tw::CheckDescrambleKey("Tilewright keeps faith"), tw::Error);
}

} // namespace
