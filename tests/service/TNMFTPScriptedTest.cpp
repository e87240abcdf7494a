// TNMFTP against a scripted server: replies and misbehaviour that a real
// server does not produce on demand (several lines, 1xx, silence, strangers on
// the data port, a closing window).
#include "service/TNMFTP.h"

#include "FtpTestServers.h"
#include "ManualClock.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using twtest::ManualClock;
using twtest::ScriptedFtpServer;
using twtest::MessageOf;
using twtest::TempDir;

class ScriptedSession : public ::testing::Test {
protected:
    ScriptedSession() { Open(nullptr); }

    // A new client for the server, its time-out on clock (empty: the real one).
    void Open(std::unique_ptr<tw::FtpClock> clock)
    {
        ftp = std::make_unique<tw::TNMFTP>(nullptr, std::move(clock));
        ftp->Host = "127.0.0.1";
        ftp->Port = server.Port();
        ftp->UserID = "alice";
        ftp->Password = "secret";
        ftp->TimeOut = 10;
        QObject::connect(ftp.get(), &tw::TNMFTP::OnConnect, [this] { ++connects; });
        QObject::connect(ftp.get(), &tw::TNMFTP::OnDisconnect, [this] { ++disconnects; });
    }

    // The client's time-out then moves only with the clock returned.
    ManualClock& UseManualClock()
    {
        auto clock = std::make_unique<ManualClock>();
        ManualClock& kept = *clock;
        Open(std::move(clock));
        return kept;
    }

    ScriptedFtpServer server;
    TempDir local;
    std::unique_ptr<tw::TNMFTP> ftp;
    int connects = 0;
    int disconnects = 0;
};

TEST_F(ScriptedSession, RepliesOfSeveralLinesAndPreliminaryReplies)
{
    server.greeting = "220-Hello,\r\n220-this greeting has\r\n220 three lines.\r\n";
    server.On("USER", [&](const QByteArray&) { server.ReplyInPieces({"3", "31 Password ", "please.\r\n"}); });
    server.On("PASS", [&](const QByteArray&) {
        server.ReplyInPieces({"230-Welcome to the service.\r\n 230 inside the text\r\n", "230-More news.\r\n230 Done.\r\n"});
    });
    ftp->Connect();
    EXPECT_EQ(connects, 1);

    const struct {
        const char* name;
        QList<QByteArray> reply;
        std::string error; // empty: accepted
    } cases[] = {
        {"done.item", {"150 Working on it.\r\n", "250 Deleted.\r\n"}, ""},
        {"two.item", {"110 Restart marker.\r\n125 Still going.\r\n250 Deleted.\r\n"}, ""},
        {"gone.item", {"550 gone.item: No such file.\r\n"}, "550 gone.item: No such file."},
        {"busy.item", {"150 Trying.\r\n", "450 busy.item: in use.\r\n"}, "450 busy.item: in use."},
        // One message on one line, whatever the server puts in it: a reply
        // of several lines, and escape sequences, bells, bare CRs and bidi
        // overrides that would act on a terminal or turn the text around.
        {"long.item", {"550-Cannot delete long.item:\r\n", "550 it is being encoded.\r\n"},
         "550-Cannot delete long.item:\\n550 it is being encoded."},
        {"evil.item", {"550 \x1B[2J\x07gone\rtilewright-cli: fake \xE2\x80\xAEmeti.item\r\n"},
         "550 \\x1B[2J\\x07gone\\rtilewright-cli: fake \\u202Emeti.item"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.On("DELE", [&](const QByteArray&) { server.ReplyInPieces(c.reply); });
        if (c.error.empty())
            EXPECT_NO_THROW(ftp->Delete(c.name));
        else
            EXPECT_EQ(MessageOf([&] { ftp->Delete(c.name); }), c.error);
    }
    EXPECT_TRUE(ftp->Connected());
    EXPECT_EQ(disconnects, 0);
}

TEST_F(ScriptedSession, ThreeHundredRepliesEndTransfers)
{
    ftp->Connect();
    server.On("PORT", [&](const QByteArray&) { server.Reply("350 Strange.\r\n"); });
    EXPECT_EQ(MessageOf([&] { ftp->Nlist(); }), "350 Strange.");
    server.On("PORT", [&](const QByteArray&) { server.Reply("200 PORT ok.\r\n"); });
    server.On("RETR", [&](const QByteArray&) { server.Reply("350 Restarting.\r\n"); });
    EXPECT_EQ(MessageOf([&] { ftp->Download("a.item", local.Path() / "a.item", "./a.item"); }), "350 Restarting.");
    EXPECT_FALSE(fs::exists(local.Path() / "a.item"));
    EXPECT_TRUE(ftp->Connected());
}

TEST_F(ScriptedSession, NamesWithLineBreaksNeverReachTheServer)
{
    ftp->Connect();
    const qsizetype sent = server.received.size();
    const QString names[] = {"a.item\r\nDELE b.item", "a.item\nQUIT", QString("a.item") + QChar(u'\0') + "x"};
    for (const QString& name : names) {
        EXPECT_EQ(MessageOf([&] { ftp->Delete(name); }).rfind("Invalid file name a.item\\", 0), 0u);
        EXPECT_EQ(MessageOf([&] { ftp->Download(name, local.Path() / "x", "./x"); }).rfind("Invalid file name", 0), 0u);
        EXPECT_EQ(MessageOf([&] { ftp->Upload(local.Write("x.bmp", "BM"), "./x.bmp", name); }).rfind("Invalid file name", 0), 0u);
    }
    QTest::qWait(50);
    EXPECT_EQ(server.received.size(), sent);
    EXPECT_TRUE(ftp->Connected());
}

TEST_F(ScriptedSession, TimeOutEndsAWaitWithoutAnswer)
{
    ManualClock& clock = UseManualClock();
    ftp->TimeOut = 1;
    server.greeting.clear(); // accepts, then never says a word
    // A millisecond short of the second allowed is no time-out; the second is.
    bool fullSecond = false;
    server.onAccept = [&] {
        QTimer::singleShot(20, &server, [&] {
            clock.Advance(999ms);
            QTimer::singleShot(20, &server, [&] {
                fullSecond = true;
                clock.Advance(1ms);
            });
        });
    };
    EXPECT_EQ(MessageOf([&] { ftp->Connect(); }), "No answer from the server for 1 seconds");
    EXPECT_TRUE(fullSecond);
    EXPECT_FALSE(ftp->Connected());
    EXPECT_EQ(disconnects, 1); // the connection was open, waiting for the greeting

    server.greeting = "220 Awake now.\r\n";
    server.onAccept = {};
    ftp->Connect();
    EXPECT_EQ(connects, 1);
    local.Write("stall.item", "the earlier download");
    server.On("RETR", [&](const QByteArray&) {
        server.Reply("150 Sending.\r\n");
        server.SendData("the first bytes and then silence", {}, true);
        QTimer::singleShot(50, &server, [&] { clock.Advance(1s); });
    });
    EXPECT_EQ(MessageOf([&] { ftp->Download("stall.item", local.Path() / "stall.item", "./stall.item"); }),
              "No answer from the server for 1 seconds");
    EXPECT_FALSE(ftp->Connected());
    EXPECT_EQ(disconnects, 2);
    EXPECT_EQ(local.Read("stall.item"), "the earlier download");
    EXPECT_EQ(std::distance(fs::directory_iterator(local.Path()), fs::directory_iterator()), 1);
}

// A byte on the data connection starts the time allowed again: six bytes 0.8
// seconds apart are no silence of a second. Each byte goes once the client
// has taken the one before it (its clock started again); a client that never
// does is moved on all the same, and times out.
TEST_F(ScriptedSession, SlowButMovingTransferDoesNotTimeOut)
{
    ManualClock& clock = UseManualClock();
    ftp->TimeOut = 1;
    ftp->Connect();
    server.On("RETR", [&](const QByteArray&) {
        server.Reply("150 Sending slowly.\r\n");
        QTcpSocket* data = server.SendData("", {}, true);
        auto* drip = new QTimer(&server);
        auto left = std::make_shared<int>(6);
        auto startsAtByte = std::make_shared<int>(-1);
        auto idleTicks = std::make_shared<int>(0);
        QObject::connect(drip, &QTimer::timeout, &server, [&, data, drip, left, startsAtByte, idleTicks] {
            if (clock.Starts() == *startsAtByte && ++*idleTicks < 200)
                return;
            *idleTicks = 0;
            clock.Advance(800ms);
            if ((*left)-- > 0) {
                *startsAtByte = clock.Starts();
                data->write("x");
                return;
            }
            drip->stop();
            QObject::connect(data, &QTcpSocket::disconnected, &server, [&] { server.Reply("226 Done.\r\n"); });
            data->disconnectFromHost();
        });
        drip->start(10);
    });
    ftp->Download("slow.item", local.Path() / "slow.item", "./slow.item");
    EXPECT_EQ(local.Read("slow.item"), "xxxxxx");
}

TEST_F(ScriptedSession, DataConnectionFromAnotherAddressIsTurnedAway)
{
    QTcpSocket probe;
    if (!probe.bind(QHostAddress("127.0.0.2"), 0))
        GTEST_SKIP() << "127.0.0.2 is not available here";
    probe.close();

    ftp->Connect();
    bool intruderClosed = false;
    server.On("RETR", [&](const QByteArray&) {
        server.Reply("150 Sending.\r\n");
        QTcpSocket* intruder = server.SendData("EVIL", {}, true, QHostAddress("127.0.0.2"));
        QObject::connect(intruder, &QTcpSocket::disconnected, &server, [&] {
            intruderClosed = true;
            server.SendData("GOOD", [&] { server.Reply("226 Done.\r\n"); });
        });
    });
    ftp->Download("a.item", local.Path() / "a.item", "./a.item");
    EXPECT_TRUE(intruderClosed);
    EXPECT_EQ(local.Read("a.item"), "GOOD");
}

TEST_F(ScriptedSession, LostConnectionDuringDownloadLeavesNoFile)
{
    ftp->Connect();
    local.Write("lost.item", "as it was");
    server.On("RETR", [&](const QByteArray&) {
        server.Reply("150 Sending.\r\n");
        server.SendData("half a fi", [&] { server.CloseControl(); });
    });
    EXPECT_EQ(MessageOf([&] { ftp->Download("lost.item", local.Path() / "lost.item", "./lost.item"); }),
              "Connection closed by the server");
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(ftp->Connected());
    EXPECT_EQ(local.Read("lost.item"), "as it was");
    EXPECT_EQ(std::distance(fs::directory_iterator(local.Path()), fs::directory_iterator()), 1);
}

// A PASV reply may name any address; the data connection still goes to the
// server the session talks to, at the port the reply gives. A service that
// named another local service would otherwise have the client list that
// service's output and upload the user's file to it.
TEST_F(ScriptedSession, PassiveDataGoesToTheServerWhateverAddressTheReplyNames)
{
    QTcpServer decoy;
    if (!decoy.listen(QHostAddress("127.0.0.2"), 0))
        GTEST_SKIP() << "127.0.0.2 is not available here";
    int decoyConnections = 0;
    QObject::connect(&decoy, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = decoy.nextPendingConnection()) {
            ++decoyConnections;
            socket->write("decoy.item\r\n");
            socket->disconnectFromHost();
        }
    });
    // The real data port has the decoy's number, on 127.0.0.1.
    server.pasvAddress = QHostAddress("127.0.0.2");
    server.pasvPort = decoy.serverPort();
    server.On("NLST", [&](const QByteArray&) {
        server.Reply("150 Listing.\r\n");
        if (!server.SendData("a.item\r\n", [&] { server.Reply("226 Done.\r\n"); }))
            server.Reply("425 No data connection.\r\n");
    });
    QByteArray stored = "(nothing)";
    server.On("STOR", [&](const QByteArray&) {
        server.Reply("150 Go ahead.\r\n");
        server.ReceiveData([&](const QByteArray& bytes) {
            stored = bytes;
            server.Reply("226 Stored.\r\n");
        });
    });
    QStringList listed;
    QObject::connect(ftp.get(), &tw::TNMFTP::OnListItem, [&](const QString& line) { listed << line; });
    ftp->Passive = true;
    ftp->Connect();

    EXPECT_EQ(MessageOf([&] { ftp->Nlist(); }), "(no error)");
    EXPECT_EQ(listed, QStringList{"a.item"});
    EXPECT_EQ(MessageOf([&] { ftp->Upload(local.Write("a.bmp", "the user's picture"), "./a.bmp", "a.bmp"); }),
              "(no error)");
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored != "(nothing)"; }, 5000));
    EXPECT_EQ(stored, "the user's picture");
    EXPECT_EQ(decoyConnections, 0);
}

// A download is complete only when its data connection was opened, reached
// its end and the final reply says so. A 2xx reply without any data
// connection is no empty file: the local file stays as it was.
TEST_F(ScriptedSession, DownloadWithoutADataConnectionKeepsTheLocalFile)
{
    ftp->Connect();
    const struct {
        const char* name;
        QList<QByteArray> reply;
    } cases[] = {
        {"at once", {"226 Transfer complete.\r\n"}},
        {"after a preliminary reply", {"150 Sending.\r\n", "226 Transfer complete.\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        local.Write("a.item", "the earlier download");
        server.On("RETR", [&](const QByteArray&) { server.ReplyInPieces(c.reply); });
        EXPECT_EQ(MessageOf([&] { ftp->Download("a.item", local.Path() / "a.item", "./a.item"); }),
                  "The server ended the transfer of a.item without opening a data connection");
        EXPECT_EQ(local.Read("a.item"), "the earlier download");
        EXPECT_EQ(std::distance(fs::directory_iterator(local.Path()), fs::directory_iterator()), 1);
        EXPECT_TRUE(ftp->Connected());
    }
    // The session goes on: an empty file that did come over its connection is stored.
    server.On("RETR", [&](const QByteArray&) {
        server.Reply("150 Sending.\r\n");
        server.SendData("", [&] { server.Reply("226 Done.\r\n"); });
    });
    ftp->Download("a.item", local.Path() / "a.item", "./a.item");
    EXPECT_EQ(local.Read("a.item"), "");
}

// A data connection that the server resets is a failed transfer, whatever
// the final reply says: before any data, with the connection still queued
// behind a final reply that came at once, or after part of the file. The
// local file stays as it was and no temporary file is left.
class ScriptedResets : public ScriptedSession, public ::testing::WithParamInterface<bool> {};

TEST_P(ScriptedResets, ResetDataConnectionIsAFailedTransfer)
{
    ftp->Passive = GetParam();
    ftp->Connect();
    const struct {
        const char* name;
        std::function<void()> serve;
    } cases[] = {
        {"reset before the data",
         [&] {
             server.Reply("150 Sending.\r\n");
             server.SendDataThenReset("", [&] { server.Reply("226 Done.\r\n"); });
         }},
        {"final reply at once, then the reset",
         [&] {
             server.Reply("150 Sending.\r\n226 Done.\r\n");
             server.SendDataThenReset("");
         }},
        {"reset after part of the file",
         [&] {
             server.Reply("150 Sending.\r\n");
             server.SendDataThenReset(QByteArray(1000, 'x'), [&] { server.Reply("226 Done.\r\n"); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        local.Write("a.item", "the earlier download");
        server.On("RETR", [&](const QByteArray&) { c.serve(); });
        EXPECT_EQ(MessageOf([&] { ftp->Download("a.item", local.Path() / "a.item", "./a.item"); }),
                  "The server reset the data connection for a.item: the transfer may be cut short");
        EXPECT_EQ(local.Read("a.item"), "the earlier download");
        EXPECT_EQ(std::distance(fs::directory_iterator(local.Path()), fs::directory_iterator()), 1);
        EXPECT_TRUE(ftp->Connected());
    }
    // An orderly end after the same bytes is a complete file.
    server.On("RETR", [&](const QByteArray&) {
        server.Reply("150 Sending.\r\n");
        server.SendData(QByteArray(1000, 'x'), [&] { server.Reply("226 Done.\r\n"); });
    });
    ftp->Download("a.item", local.Path() / "a.item", "./a.item");
    EXPECT_EQ(local.Read("a.item"), std::string(1000, 'x'));
}

INSTANTIATE_TEST_SUITE_P(ActiveAndPassive, ScriptedResets, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// A listing past its size ends in an error after the names that came within
// it; the session goes on.
TEST_F(ScriptedSession, ListingPastItsSizeEndsAfterTheNamesWithinIt)
{
    ftp->Connect();
    const QByteArray line = QByteArray(999998, 'x') + "\r\n"; // a million bytes, 67 within 64 MiB
    server.On("NLST", [&](const QByteArray&) {
        server.Reply("150 Listing.\r\n");
        server.SendData(line.repeated(70), [&] { server.Reply("226 Done.\r\n"); });
    });
    int whole = 0;
    int other = 0;
    QObject::connect(ftp.get(), &tw::TNMFTP::OnListItem,
                     [&](const QString& listed) { ++(listed.size() == 999998 ? whole : other); });
    EXPECT_EQ(MessageOf([&] { ftp->Nlist(); }), "The server sent a listing of more than 64 MiB");
    EXPECT_EQ(whole, 67);
    EXPECT_EQ(other, 0);
    EXPECT_TRUE(ftp->Connected());
    server.On("DELE", [&](const QByteArray&) { server.Reply("250 Deleted.\r\n"); });
    EXPECT_EQ(MessageOf([&] { ftp->Delete("a.item"); }), "(no error)");
}

// Preliminary replies are no answer: the final reply must come within TimeOut
// of the command, or of the last byte of its transfer, however many arrive.
TEST_F(ScriptedSession, PreliminaryRepliesDoNotPutOffTheTimeOut)
{
    ManualClock& clock = UseManualClock();
    ftp->TimeOut = 2;
    // 60 preliminary replies 0.1 seconds apart, then the final one: 6 seconds
    // in all. sent counts the preliminary ones of the last stream.
    auto stopped = std::make_shared<bool>(false);
    int sent = 0;
    auto stream = [&](const QByteArray& last) {
        sent = 0;
        auto left = std::make_shared<int>(60);
        auto* tick = new QTimer(&server);
        QObject::connect(tick, &QTimer::timeout, &server, [&, tick, left, last, stopped = stopped] {
            if (*stopped) {
                tick->deleteLater();
            } else if ((*left)-- > 0) {
                server.Reply("120 Wait a little longer.\r\n");
                ++sent;
                clock.Advance(100ms);
            } else {
                tick->deleteLater();
                server.Reply(last);
            }
        });
        tick->start(5);
    };

    server.greeting = "120 Ready in a moment.\r\n";
    server.onAccept = [&] { stream("220 Ready at last.\r\n"); };
    EXPECT_EQ(MessageOf([&] { ftp->Connect(); }), "No answer from the server for 2 seconds");
    EXPECT_EQ(sent, 20); // two seconds from the connection
    EXPECT_FALSE(ftp->Connected());
    EXPECT_EQ(connects, 0);
    *stopped = true;

    stopped = std::make_shared<bool>(false);
    server.greeting = "220 Ready.\r\n";
    server.onAccept = {};
    ftp->Connect();
    server.On("RETR", [&](const QByteArray&) {
        server.Reply("150 Sending.\r\n");
        server.SendData("AAA", [&] { stream("226 Done.\r\n"); });
    });
    EXPECT_EQ(MessageOf([&] { ftp->Download("a.item", local.Path() / "a.item", "./a.item"); }),
              "No answer from the server for 2 seconds");
    // Two seconds from the last byte, which may reach the client a tick late.
    EXPECT_GE(sent, 20);
    EXPECT_LE(sent, 21);
    EXPECT_FALSE(fs::exists(local.Path() / "a.item"));
    *stopped = true;
}

// The size limit holds for one reply: a burst of many short ones that together
// pass it is no reply too long, even while a handler holds the wait up with a
// loop of its own (a message box) and nothing takes the replies.
TEST_F(ScriptedSession, BurstOfShortRepliesIsNoReplyTooLong)
{
    ftp->Connect();
    server.On("DELE", [&](const QByteArray&) {
        QByteArray burst;
        while (burst.size() < 3 * 1024 * 1024)
            burst += "120 Still deleting.\r\n";
        server.Reply(burst + "250 Deleted.\r\n");
    });
    QTimer::singleShot(0, [] {
        QEventLoop box;
        QTimer::singleShot(1000, &box, &QEventLoop::quit);
        box.exec();
    });
    EXPECT_EQ(MessageOf([&] { ftp->Delete("a.item"); }), "(no error)");
    EXPECT_TRUE(ftp->Connected());
    EXPECT_EQ(disconnects, 0);
}

// A window closing during a download: Abandon from a handler that runs inside
// the wait, or the component destroyed there.
TEST_F(ScriptedSession, ClosingDuringAWaitEndsItQuietly)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "abandoned");
        if (!ftp) {
            ftp = std::make_unique<tw::TNMFTP>();
            ftp->Host = "127.0.0.1";
            ftp->Port = server.Port();
            QObject::connect(ftp.get(), &tw::TNMFTP::OnDisconnect, [this] { ++disconnects; });
        }
        ftp->Connect();
        server.On("RETR", [&](const QByteArray&) {
            server.Reply("150 Sending.\r\n");
            server.SendData("part of a file", {}, true);
        });
        QTimer::singleShot(300, [&] {
            if (destroy)
                ftp.reset();
            else
                ftp->Abandon();
        });
        tw::TNMFTP* const raw = ftp.get();
        EXPECT_EQ(MessageOf([&] { raw->Download("big.item", local.Path() / "big.item", "./big.item"); }), "The transfer was abandoned");
        EXPECT_EQ(disconnects, 0);
        EXPECT_TRUE(fs::is_empty(local.Path()));
        if (!destroy) {
            EXPECT_FALSE(ftp->Connected());
            ftp->Connect(); // works again
            EXPECT_TRUE(ftp->Connected());
            ftp.reset();
        }
        EXPECT_EQ(disconnects, 0);
    }
}

// Closing the last window makes the application leave all its event loops,
// the wait's among them, without a word to the component.
TEST_F(ScriptedSession, ApplicationLeavingItsLoopsAbandonsTheWait)
{
    ftp->Connect();
    server.On("RETR", [&](const QByteArray&) {
        server.Reply("150 Sending.\r\n");
        server.SendData("part of a file", {}, true);
        QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
    });
    EXPECT_EQ(MessageOf([&] { ftp->Download("a.item", local.Path() / "a.item", "./a.item"); }), "The transfer was abandoned");
    EXPECT_EQ(disconnects, 0);
    EXPECT_FALSE(ftp->Connected());
    EXPECT_TRUE(fs::is_empty(local.Path()));
    // exec() clears the application's "leaving" mark for the tests after this one.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    ftp->Connect();
    EXPECT_TRUE(ftp->Connected());
}

TEST_F(ScriptedSession, OneOperationAtATime)
{
    ftp->Connect();
    std::string nested;
    server.On("RETR", [&](const QByteArray&) {
        server.Reply("150 Sending.\r\n");
        // A handler running during the wait tries the session again.
        QTimer::singleShot(50, [&] {
            ftp->Connect(); // nothing while connected
            nested = MessageOf([&] { ftp->Delete("other.item"); });
            server.SendData("data", [&] { server.Reply("226 Done.\r\n"); });
        });
    });
    ftp->Download("a.item", local.Path() / "a.item", "./a.item");
    EXPECT_EQ(nested, "The connection to the encoding service is busy with another transfer");
    EXPECT_EQ(local.Read("a.item"), "data");
    EXPECT_EQ(connects, 1);
}

} // namespace
