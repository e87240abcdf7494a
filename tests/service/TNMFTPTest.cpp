// TNMFTP against the encoding service (a real pyftpdlib server on 127.0.0.1),
// every case in active and in passive mode.
#include "service/TNMFTP.h"

#include "FtpTestServers.h"
#include "ManualClock.h"
#include "support/BigFiles.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using twtest::FtpServerProcess;
using twtest::ManualClock;
using twtest::MessageOf;
using twtest::SameFiles;
using twtest::TempDir;
using twtest::WriteRandomFile;

std::vector<std::string> Entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FtpSession : public ::testing::TestWithParam<bool> {
protected:
    FtpSession()
    {
        LogInAsAlice(ftp);
        QObject::connect(&ftp, &tw::TNMFTP::OnConnect, [this] { ++connects; });
        QObject::connect(&ftp, &tw::TNMFTP::OnDisconnect, [this] { ++disconnects; });
        QObject::connect(&ftp, &tw::TNMFTP::OnListItem, [this](const QString& line) { listed.append(line); });
    }

    fs::path Home() const { return serverRoot.Path() / "alice"; }

    // Alice's account on the service, in the mode of the test.
    void LogInAsAlice(tw::TNMFTP& client) const
    {
        client.Host = "127.0.0.1";
        client.Port = server->Port();
        client.UserID = "alice";
        client.Password = "secret";
        client.Passive = GetParam();
        client.TimeOut = 20;
    }

    TempDir serverRoot;
    TempDir local;
    std::unique_ptr<FtpServerProcess> server = std::make_unique<FtpServerProcess>(serverRoot.Path());
    tw::TNMFTP ftp;
    int connects = 0;
    int disconnects = 0;
    QStringList listed;
};

TEST_P(FtpSession, LogInAcceptedAndConnectWhileConnectedKeepsIt)
{
    std::ofstream(Home() / "alices.item") << "x";
    // The handler may use the session at once, as a window refreshing its list would.
    const auto listing = QObject::connect(&ftp, &tw::TNMFTP::OnConnect, [this] { ftp.Nlist(); });
    ftp.Connect();
    QObject::disconnect(listing);
    EXPECT_TRUE(ftp.Connected());
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(listed, QStringList{"alices.item"});
    listed.clear();

    ftp.UserID = "bob";
    ftp.Password = "wrong";
    ftp.Connect();
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(disconnects, 0);
    ftp.Nlist(); // still alice's session
    EXPECT_EQ(listed, QStringList{"alices.item"});
}

TEST_P(FtpSession, RefusedLogInClosesWithTheServersReply)
{
    const struct {
        const char* user;
        const char* password;
        const char* reply;
    } cases[] = {
        {"alice", "wrong", "530 Authentication failed."},
        {"", "", "501 Syntax error: command needs an argument."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        disconnects = 0;
        ftp.UserID = c.user;
        ftp.Password = c.password;
        EXPECT_EQ(MessageOf([&] { ftp.Connect(); }), c.reply);
        EXPECT_FALSE(ftp.Connected());
        EXPECT_EQ(disconnects, 1);
        EXPECT_EQ(connects, 0);
    }
    // Another account logs in at once; alice from this address is held back a
    // while after her failure (EncodingServiceTest tests how long).
    ftp.UserID = "bob";
    ftp.Password = "hunter2";
    ftp.Connect();
    EXPECT_EQ(connects, 1);
}

TEST_P(FtpSession, HostNotFoundOrRefusedLeavesItDisconnected)
{
    const quint16 closedPort = twtest::ClosedLocalPort();
    const struct {
        const char* host;
        quint16 port;
        const char* message;
    } cases[] = {
        {"no-such-host.invalid", 21, "Host no-such-host.invalid not found"},
        {"127.0.0.1", closedPort, "Connection refused by 127.0.0.1 port "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        ftp.Host = c.host;
        ftp.Port = c.port;
        EXPECT_EQ(MessageOf([&] { ftp.Connect(); }).rfind(c.message, 0), 0u);
        EXPECT_FALSE(ftp.Connected());
        EXPECT_EQ(disconnects, 0);
    }
    ftp.Host = "127.0.0.1";
    ftp.Port = server->Port();
    ftp.Connect();
    EXPECT_TRUE(ftp.Connected());
    EXPECT_EQ(connects, 1);
}

TEST_P(FtpSession, ServerEndingTheSessionRaisesOnDisconnect)
{
    TempDir root;
    FtpServerProcess impatient(root.Path(), {"--user", "alice:secret", "--idle-timeout", "1"});
    ftp.Port = impatient.Port();
    ftp.Connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return disconnects == 1; }, 10000));
    EXPECT_FALSE(ftp.Connected());
    EXPECT_EQ(MessageOf([&] { ftp.Nlist(); }), "Not connected to the encoding service");

    ftp.Connect(); // a new session
    EXPECT_TRUE(ftp.Connected());
    EXPECT_EQ(connects, 2);
}

TEST_P(FtpSession, OperationsNeedASession)
{
    const std::function<void()> calls[] = {
        [&] { ftp.Nlist(); },
        [&] { ftp.Download("a.item", local.Path() / "a.item", "./a.item"); },
        [&] { ftp.Delete("a.item"); },
        [&] { ftp.Upload(local.Write("a.bmp", "BM"), "./a.bmp", "a.bmp"); },
    };
    for (const auto& call : calls)
        EXPECT_EQ(MessageOf(call), "Not connected to the encoding service");
    EXPECT_FALSE(fs::exists(local.Path() / "a.item"));
}

TEST_P(FtpSession, FilesTravelByteForByte)
{
    std::string bytes = std::string("CR\rLF\nCRLF\r\nEOF\x1A zero", 22) + std::string(3, '\0') + "LF CR\n\r";
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);

    ftp.Connect();
    ftp.Upload(local.Write("images/up.bmp", bytes), "./images/up.bmp", "up.bmp");
    EXPECT_EQ(TempDir::ReadFile(Home() / "up.bmp"), bytes);

    std::string reversed(bytes.rbegin(), bytes.rend());
    std::ofstream(Home() / "down.item", std::ios::binary) << reversed;
    local.Write("encoded/down.item", "an older file of the same name");
    ftp.Download("down.item", local.Path() / "encoded/down.item", "./encoded/down.item");
    EXPECT_EQ(local.Read("encoded/down.item"), reversed);
    EXPECT_EQ(Entries(local.Path() / "encoded"), std::vector<std::string>{"down.item"}); // no temporary left

    ftp.Delete("down.item");
    EXPECT_FALSE(fs::exists(Home() / "down.item"));

    ftp.Upload(local.Write("images/empty.bmp", ""), "./images/empty.bmp", "empty.bmp");
    ASSERT_TRUE(fs::exists(Home() / "empty.bmp"));
    EXPECT_EQ(fs::file_size(Home() / "empty.bmp"), 0u);
    ftp.Download("empty.bmp", local.Path() / "encoded/empty.item", "./encoded/empty.item");
    EXPECT_EQ(local.Read("encoded/empty.item"), "");
    EXPECT_TRUE(fs::exists(local.Path() / "encoded/empty.item"));
}

TEST_P(FtpSession, NlistRaisesOneItemPerLine)
{
    ftp.Connect();
    ftp.Nlist();
    EXPECT_TRUE(listed.isEmpty());

    for (const char* name : {"a.tex", "X.GUMP", "with blank.item", "tree.bmp"})
        std::ofstream(Home() / name) << "x";
    ftp.Nlist();
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"X.GUMP", "a.tex", "tree.bmp", "with blank.item"}));
}

TEST_P(FtpSession, RefusalsAndLocalFailuresKeepTheSession)
{
    std::ofstream(Home() / "stays.item") << "keep me";
    ftp.Connect();
    EXPECT_EQ(MessageOf([&] { ftp.Download("missing.item", local.Path() / "missing.item", "./missing.item"); }),
              "550 No such file or directory.");
    EXPECT_FALSE(fs::exists(local.Path() / "missing.item"));
    EXPECT_EQ(MessageOf([&] { ftp.Delete("missing.item"); }), "550 No such file or directory.");
    EXPECT_EQ(MessageOf([&] { ftp.Download("stays.item", local.Path() / "encoded/stays.item", "./encoded/stays.item"); }),
              "Cannot create file ./encoded/stays.item");
    EXPECT_TRUE(fs::exists(Home() / "stays.item"));
    EXPECT_EQ(MessageOf([&] { ftp.Upload(local.Path() / "images/none.bmp", "./images/none.bmp", "none.bmp"); }),
              "Cannot open file ./images/none.bmp");
    EXPECT_EQ(MessageOf([&] { ftp.Download("stays.item\r\nDELE stays.item", local.Path() / "x", "./x"); }),
              "Invalid file name stays.item\\r\\nDELE stays.item");

    EXPECT_TRUE(ftp.Connected());
    EXPECT_EQ(disconnects, 0);
    ftp.Nlist();
    EXPECT_EQ(listed, QStringList{"stays.item"});
}

// A handler that shows a message box during a transfer runs a loop of its own,
// and the transfer waits until the box is closed. That is no silence of the
// server: the transfer goes on afterwards, however long the box stayed open.
TEST_P(FtpSession, AMessageBoxOpenDuringATransferIsNoTimeOut)
{
    const fs::path original = local.Mkdir("images") / "big.bmp";
    WriteRandomFile(original, 16ull * 1024 * 1024);
    local.Mkdir("encoded");
    auto owned = std::make_unique<ManualClock>();
    ManualClock& clock = *owned;
    tw::TNMFTP session(nullptr, std::move(owned));
    LogInAsAlice(session);
    session.TimeOut = 1;
    session.Connect();

    // Once started() holds, a box stays open while the clock moves on 2.5
    // seconds, once the transfer has had time to fill what buffers it has.
    std::function<bool()> started;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started || !started())
            return;
        poll.stop();
        QEventLoop box;
        QTimer::singleShot(200, &box, [&] {
            clock.Advance(2500ms);
            box.quit();
        });
        box.exec();
    });
    const auto moreThanAMegabyte = [](const fs::path& folder) {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && entry.file_size() > 1024 * 1024)
                return true;
        return false;
    };

    started = [&] { return moreThanAMegabyte(Home()); };
    poll.start(2);
    session.Upload(original, "./images/big.bmp", "big.bmp");
    EXPECT_FALSE(poll.isActive()); // the box was open during the upload
    ASSERT_TRUE(SameFiles(original, Home() / "big.bmp"));

    started = [&] { return moreThanAMegabyte(local.Path() / "encoded"); };
    poll.start(2);
    session.Download("big.bmp", local.Path() / "encoded/big.bmp", "./encoded/big.bmp");
    EXPECT_FALSE(poll.isActive());
    EXPECT_TRUE(SameFiles(original, local.Path() / "encoded/big.bmp"));
    EXPECT_TRUE(session.Connected());
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpSession, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

} // namespace
