// The session, Encode and Download commands without a window, against the
// encoding service: what they read when, and how Connect takes its settings.
#include "service/DownloadCommand.h"
#include "service/EncodeCommand.h"
#include "service/Session.h"
#include "service/TNMFTP.h"

#include "FtpTestServers.h"
#include "support/Bitmaps.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

#include "common/Error.h"
#include "common/Settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;
using twtest::FtpServerProcess;
using twtest::TempDir;

class CountingProgress final : public Progress {
public:
    void Start(int steps) override { started.push_back(steps); }
    void Step() override { ++steps; }
    std::vector<int> started;
    int steps = 0;
};

class ServiceCommands : public ::testing::Test {
protected:
    void Settings(const std::string& service)
    {
        dir.Write("tilewright.ini", "[Service]\nHost=127.0.0.1\n" + service);
    }
    std::string PortLine() const { return "Port=" + std::to_string(server.Port()) + "\n"; }

    TempDir home;
    FtpServerProcess server{home.Path()};
    TempDir dir;
    TNMFTP ftp;
};

// The list as a user might change it while uploads wait: the kind and the
// colour change after the first item, and the list loses its last item while
// the second is on its way.
class ChangingSource final : public EncodeSource {
public:
    int ItemCount() const override { return textsRead >= 2 ? 2 : 3; }
    bool Selected(int) const override { return true; }
    std::string ItemText(int index) const override
    {
        ++textsRead;
        return std::string(1, static_cast<char>('a' + index)) + ".bmp";
    }
    ColourValue TransparentColour() const override { return textsRead == 1 ? 1 : 2; }
    PictureKind Kind() const override { return textsRead == 1 ? PictureKind::Item : PictureKind::Gump; }
    mutable int textsRead = 0;
};

TEST_F(ServiceCommands, EncodeReadsTheListColourAndKindWhenItUsesThem)
{
    Settings(PortLine());
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        dir.Write(std::string("images/") + name, twtest::Bmp24(1, 1, kWhite)); // 58 bytes
    ConnectSession(tw::Settings::Read(dir.Path()), tw::SettingsWriter(dir.Path()), ftp, "alice", "secret");
    ChangingSource source;
    CountingProgress progress;
    RunEncode(dir.Path(), ftp, source, progress);

    EXPECT_EQ(dir.Read("images/a.ini"), "[Info]\nBMPSize=58\nTransparentColor=1\nType=0\n");
    EXPECT_EQ(dir.Read("images/b.ini"), "[Info]\nBMPSize=58\nTransparentColor=2\nType=3\n");
    EXPECT_FALSE(fs::exists(dir.Path() / "images" / "c.ini"));
    EXPECT_EQ(home.Read("alice/b.ini"), dir.Read("images/b.ini"));
    EXPECT_FALSE(fs::exists(home.Path() / "alice" / "c.bmp"));
    EXPECT_EQ(progress.started, std::vector<int>{3}); // counted once, at the start
    EXPECT_EQ(progress.steps, 2);
}

class ListOf final : public FinishedFileList {
public:
    int ItemCount() const override { return static_cast<int>(entries.size()); }
    bool Selected(int index) const override
    {
        if (onSelected)
            onSelected(index);
        return selected.at(static_cast<std::size_t>(index));
    }
    std::string ItemText(int index) const override { return entries.at(static_cast<std::size_t>(index)); }
    void Clear() override
    {
        entries.clear();
        selected.clear();
    }
    std::vector<std::string> entries;
    std::vector<bool> selected;
    std::function<void(int)> onSelected;
};

TEST_F(ServiceCommands, DownloadTakesEachSelectionWhenTheWalkReachesIt)
{
    Settings(PortLine());
    home.Write("alice/a.item", "A");
    home.Write("alice/b.item", "B");
    home.Write("alice/c.item", "C");
    dir.Mkdir("ENCODED");
    ConnectSession(tw::Settings::Read(dir.Path()), tw::SettingsWriter(dir.Path()), ftp, "alice", "secret");
    ListOf list;
    list.entries = {"a.item", "b.item", "c.item"};
    list.selected = {true, false, false};
    // Once a.item is done (the walk reads entry 1 for the second time, the
    // count having read it first), the user picks c.item as well.
    int reads = 0;
    list.onSelected = [&](int index) {
        if (index == 1 && ++reads == 2)
            list.selected[2] = true;
    };
    QObject::connect(&ftp, &TNMFTP::OnListItem, [&](const QString& line) {
        list.entries.push_back(line.toStdString());
        list.selected.push_back(false);
    });
    CountingProgress progress;
    RunDownload(dir.Path(), ftp, list, progress);

    EXPECT_EQ(dir.Read("ENCODED/a.item"), "A");
    EXPECT_EQ(dir.Read("ENCODED/c.item"), "C");
    EXPECT_FALSE(fs::exists(dir.Path() / "ENCODED" / "b.item"));
    EXPECT_EQ(list.entries, std::vector<std::string>{"b.item"});
    EXPECT_EQ(progress.started, std::vector<int>{1});
    EXPECT_EQ(progress.steps, 2);
}

#ifndef _WIN32
// A download replaces a link in ENCODED with the fetched file and leaves what
// the link led to as it was; a read-only file is not overwritten, and so the
// file on the service is not deleted.
TEST_F(ServiceCommands, DownloadKeepsWhatTheUserSetAndSparesReadOnlyFiles)
{
    Settings(PortLine());
    home.Write("alice/a.item", "new A");
    home.Write("alice/b.item", "new B");
    const fs::path privateFile = dir.Write("kept/a.item", "old A");
    fs::permissions(privateFile, fs::perms::owner_read | fs::perms::owner_write);
    dir.Mkdir("ENCODED");
    fs::create_symlink("../kept/a.item", dir.Path() / "ENCODED/a.item");
    const fs::path readOnly = dir.Write("ENCODED/b.item", "old B");
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ConnectSession(tw::Settings::Read(dir.Path()), tw::SettingsWriter(dir.Path()), ftp, "alice", "secret");
    ListOf list;
    list.entries = {"a.item", "b.item"};
    list.selected = {true, true};
    CountingProgress progress;
    try {
        RunDownload(dir.Path(), ftp, list, progress);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot create file ./ENCODED/b.item");
    }
    EXPECT_FALSE(fs::is_symlink(dir.Path() / "ENCODED/a.item"));
    EXPECT_EQ(dir.Read("ENCODED/a.item"), "new A");
    EXPECT_EQ(dir.Read("kept/a.item"), "old A");
    EXPECT_EQ(fs::status(privateFile).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(home.Path() / "alice/a.item")); // fetched, then deleted
    EXPECT_EQ(dir.Read("ENCODED/b.item"), "old B");
    EXPECT_EQ(home.Read("alice/b.item"), "new B"); // still on the service
    EXPECT_EQ(progress.steps, 1);
}
#endif

TEST_F(ServiceCommands, ConnectTakesTheSettingsOnlyForANewSession)
{
    Settings("Port=70000\n");
    try {
        ConnectSession(tw::Settings::Read(dir.Path()), tw::SettingsWriter(dir.Path()), ftp, "alice", "secret");
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The setting Port in section Service of ./tilewright.ini must be a number from 1 to 65535");
    }
    EXPECT_FALSE(ftp.Connected());

    Settings(PortLine() + "Passive=1\nTimeOut=7\n");
    ConnectSession(tw::Settings::Read(dir.Path()), tw::SettingsWriter(dir.Path()), ftp, "alice", "secret");
    ASSERT_TRUE(ftp.Connected());
    EXPECT_TRUE(ftp.Passive);
    EXPECT_EQ(ftp.TimeOut, 7);

    // While connected: nothing read, nothing sent; the account waits for the next log-in.
    Settings("Port=1\nPassive=0\n");
    ConnectSession(tw::Settings::Read(dir.Path()), tw::SettingsWriter(dir.Path()), ftp, "bob", "hunter2");
    EXPECT_TRUE(ftp.Connected());
    EXPECT_TRUE(ftp.Passive);
    EXPECT_EQ(ftp.Port, server.Port());
    EXPECT_EQ(ftp.UserID, "bob");
    EXPECT_EQ(ftp.Password, "hunter2");
}

// A line of section TrustedCertificates that does not read is named in a
// warning, and its host is held to TLS as a line that reads would hold it: a
// server refusing AUTH TLS hears nothing of the account.
TEST_F(ServiceCommands, AMalformedTrustLineIsNamedAndStillHoldsTheHostToTls)
{
    twtest::ScriptedFtpServer scripted;
    const std::string key = "127.0.0.1:" + std::to_string(scripted.Port());
    for (const std::string& value : {std::string(64, 'a') + "\t2026-01-02", std::string(63, 'a'), std::string("yes")}) {
        SCOPED_TRACE(value);
        dir.Write("tilewright.ini", "[Service]\nHost=127.0.0.1\nPort=" + std::to_string(scripted.Port())
                                        + "\n[TrustedCertificates]\n" + key + "=" + value + "\n");
        QStringList notices;
        TNMFTP session;
        const std::string error = twtest::MessageOf([&] {
            ConnectSession(tw::Settings::Read(dir.Path()), tw::SettingsWriter(dir.Path()), session, "alice", "secret",
                           {}, {}, [&](const QString& notice) { notices << notice; });
        });
        EXPECT_EQ(notices, QStringList{QString::fromStdString(
                               "The value of " + key + " in section TrustedCertificates of ./tilewright.ini is not a"
                               " fingerprint (64 hex digits) with a date: no certificate is trusted for it, and the"
                               " host is held to an encrypted session")});
        EXPECT_NE(error.find("Nothing of the account was sent"), std::string::npos) << error;
        EXPECT_FALSE(session.Connected());
        for (const QByteArray& line : scripted.received)
            EXPECT_FALSE(line.startsWith("USER") || line.startsWith("PASS")) << line.toStdString();
    }
}

// TimeOut is 0 (no time-out) or 1 to 86,400 seconds; anything else is an
// error before any connection, not a wait that overflows its clock.
TEST_F(ServiceCommands, TimeOutOutsideItsRangeIsASettingsError)
{
    for (const char* value : {"86401", "-1", "4294968", "3000000", "99999999999", "abc", ""}) {
        SCOPED_TRACE(value);
        Settings(PortLine() + "TimeOut=" + value + "\n");
        try {
            ConnectSession(tw::Settings::Read(dir.Path()), tw::SettingsWriter(dir.Path()), ftp, "alice", "secret");
            FAIL() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), "The setting TimeOut in section Service of ./tilewright.ini must be 0"
                                                 " (no time-out) or a number of seconds from 1 to 86400");
        }
        EXPECT_FALSE(ftp.Connected());
    }
    for (const int seconds : {0, 1, 86400}) {
        Settings(PortLine() + "TimeOut=" + std::to_string(seconds) + "\n");
        tw::TNMFTP session;
        ConnectSession(tw::Settings::Read(dir.Path()), tw::SettingsWriter(dir.Path()), session, "alice", "secret");
        EXPECT_TRUE(session.Connected());
        EXPECT_EQ(session.TimeOut, seconds);
    }
}

} // namespace
} // namespace tw
