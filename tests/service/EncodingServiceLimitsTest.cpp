// The encoding service under load and abuse: what an account may store, the
// limits on connections, sessions, failed log-ins and encodes, private files,
// the lines of its log, and the settings it refuses to start with.
#include "FtpTestServers.h"
#include "imaging/HandMadeBmp.h"
#include "support/Bitmaps.h"
#include "support/TempDir.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using twtest::FtpServerProcess;
using twtest::TempDir;

// A plain FTP control connection from a loopback address of its own
// (127.0.0.2 and so on), spoken line by line.
class Raw {
public:
    Raw(quint16 port, const char* from = "127.0.0.1")
    {
        control.bind(QHostAddress(QString::fromLatin1(from)), 0);
        control.connectToHost(QHostAddress::LocalHost, port);
        if (!control.waitForConnected(10000))
            throw std::runtime_error("cannot connect to the service");
        greeting = Reply();
    }

    // The final line of the next reply; "(closed)" when the service closed the
    // connection first.
    std::string Reply(int ms = 15000)
    {
        for (;;) {
            while (!control.canReadLine()) {
                if (control.state() != QAbstractSocket::ConnectedState || !control.waitForReadyRead(ms))
                    return control.canReadLine() ? Reply(ms) : "(closed)";
            }
            const QByteArray line = control.readLine().trimmed();
            if (line.size() == 3 || (line.size() > 3 && line[3] == ' '))
                return line.toStdString();
        }
    }
    std::string Send(const std::string& line)
    {
        control.write(QByteArray::fromStdString(line + "\r\n"));
        control.waitForBytesWritten(5000);
        return Reply();
    }
    std::string LogIn(const std::string& user, const std::string& password)
    {
        const std::string reply = Send("USER " + user);
        return reply.substr(0, 3) == "331" ? Send("PASS " + password) : reply;
    }

    // verb (STOR, APPE, STOU) over a passive data connection with bytes; the
    // final reply, or the refusal that came instead of the preliminary one.
    std::string Store(const std::string& command, const std::string& bytes)
    {
        const std::string pasv = Send("PASV");
        if (pasv.substr(0, 3) != "227")
            return pasv;
        const auto open = pasv.find('(');
        const QList<QByteArray> parts
            = QByteArray::fromStdString(pasv.substr(open + 1, pasv.find(')') - open - 1)).split(',');
        QTcpSocket data;
        data.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(parts[4].toUInt() * 256 + parts[5].toUInt()));
        if (!data.waitForConnected(5000))
            return "(no data connection)";
        const std::string first = Send(command);
        if (first[0] != '1')
            return first;
        for (std::size_t at = 0; at < bytes.size() && data.state() == QAbstractSocket::ConnectedState;) {
            const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1 << 20);
            data.write(bytes.data() + at, static_cast<qint64>(piece));
            at += piece;
            while (data.bytesToWrite() > 0 && data.state() == QAbstractSocket::ConnectedState)
                data.waitForBytesWritten(1000);
        }
        data.disconnectFromHost();
        return Reply();
    }

    QTcpSocket control;
    std::string greeting;
};

std::string Code(const std::string& reply)
{
    return reply.substr(0, 3);
}

mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::string Descriptor(std::size_t size)
{
    return "[Info]\r\nBMPSize=" + std::to_string(size) + "\r\nTransparentColor=0\r\nType=0\r\n";
}

// Only bitmaps and descriptors, each within its size and the account's quota,
// finished files counted; no folders, no finished file's ending by any command;
// refused bytes are not kept, and what is kept is private.
TEST(EncodingServiceUploads, OnlyBitmapsAndDescriptorsWithinTheirSizesAndTheQuota)
{
    TempDir root;
    FtpServerProcess server(root.Path(), {"--user", "alice:secret", "--quota", "3"});
    Raw alice(server.Port());
    ASSERT_EQ(Code(alice.LogIn("alice", "secret")), "230");
    const fs::path home = root.Path() / "alice";
    const struct {
        std::string command;
        std::size_t size;
        std::string reply;
        const char* kept; // the file that must (not) be there afterwards
    } cases[] = {
        {"STOR SWORD.BMP", 100, "226", "SWORD.BMP"},
        // Taken, though no job: no bitmap came before it.
        {"STOR notes.ini", 64 << 10, "550 notes.ini: no bitmap notes.bmp arrived before it", "notes.ini"},
        {"STOR long.ini", (64 << 10) + 1, "552 long.ini may be at most 64 KiB.", nullptr},
        {"STOR sword.item", 3, "553 Only bitmaps (.bmp) and job descriptors (.ini) are taken, not sword.item.", nullptr},
        {"STOR a.TEX", 3, "553", nullptr},
        {"STOR a.gump", 3, "553", nullptr},
        {"STOR a.tile", 3, "553", nullptr},
        {"STOR noending", 3, "553", nullptr},
        {"APPE sword.item", 3, "553", nullptr},
        {"STOU", 3, "553 STOU is not taken: send bitmaps (.bmp) and job descriptors (.ini) by name.", nullptr},
        {"STOU sword", 3, "553", nullptr},
        // Past the quota of 3 MiB: the upload ends there and leaves nothing.
        {"STOR huge.bmp", 4 << 20, "552 The account's folder is full (quota 3 MiB): download or delete files first.",
         nullptr},
        {"APPE SWORD.BMP", 100, "226", "SWORD.BMP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string reply = alice.Store(c.command, std::string(c.size, 'x'));
        EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << reply;
        const std::string name = c.command.substr(std::min<std::size_t>(5, c.command.size()));
        if (c.kept) {
            EXPECT_TRUE(fs::exists(home / c.kept));
        } else if (!name.empty()) {
            EXPECT_FALSE(fs::exists(home / name));
        }
    }
    EXPECT_EQ(fs::file_size(home / "SWORD.BMP"), 200u);
    // Only the two uploads are there: STOU left no file of its own either.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home))
        ++files;
    EXPECT_EQ(files, 2u);

    EXPECT_EQ(alice.Send("RNFR SWORD.BMP"), "350 Ready for destination name.");
    EXPECT_EQ(Code(alice.Send("RNTO sword.ITEM")), "553");
    EXPECT_EQ(alice.Send("MKD pictures"), "550 Folders cannot be made here.");
    EXPECT_FALSE(fs::exists(home / "pictures"));
    // A NUL in a name is refused with a reply, not an exception in the log.
    EXPECT_EQ(alice.Send(std::string("DELE a\0b.bmp", 12)), "501 A command with a NUL character is refused.");
    EXPECT_EQ(Code(alice.Send("NOOP")), "200");

    // Everything the service writes is private to it: folders, uploads and
    // finished files.
    const std::string bitmap = twtest::Bmp24(2, 2, [](int, int) { return tw::ColourValue{0x123456}; });
    EXPECT_EQ(Code(alice.Store("STOR blade.bmp", bitmap)), "226");
    EXPECT_EQ(Code(alice.Store("STOR blade.ini", Descriptor(bitmap.size()))), "226");
    for (const char* name : {"blade.bmp", "blade.ini", "blade.item"})
        EXPECT_EQ(ModeOf(home / name), 0600u) << name;
    EXPECT_EQ(ModeOf(home), 0700u);
    EXPECT_EQ(ModeOf(root.Path() / ".jobs"), 0700u);

    // Finished files count against the quota: a large one leaves no room.
    root.Write("alice/old.gump", std::string(3 << 20, 'g'));
    EXPECT_EQ(Code(alice.Store("STOR more.bmp", "BM")), "552");
    EXPECT_FALSE(fs::exists(home / "more.bmp"));
    EXPECT_EQ(Code(alice.Store("STOR blade.ini", Descriptor(bitmap.size()))), "552");
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.Log().contains("alice: upload of more.bmp refused"); }, 5000))
        << server.Log().toStdString();
}

// The largest bitmap the encoder takes is the largest an account may store.
TEST(EncodingServiceUploads, ABitmapPastTheEncodersLargestIsCutOffAndRemoved)
{
    TempDir root;
    FtpServerProcess server(root.Path(), {"--user", "alice:secret"});
    Raw alice(server.Port());
    ASSERT_EQ(Code(alice.LogIn("alice", "secret")), "230");
    const std::size_t largest = 4 * std::size_t{16777216} + (1 << 20);
    EXPECT_EQ(alice.Store("STOR big.bmp", std::string(largest + 1, 'x')), "552 big.bmp may be at most 65 MiB.");
    EXPECT_FALSE(fs::exists(root.Path() / "alice" / "big.bmp"));
    EXPECT_EQ(Code(alice.Send("NOOP")), "200");
}

// One address cannot fill the service: connections that have not logged in
// are limited per address and in total, sessions per account, and a
// connection that does not log in in time is closed whatever it sends.
TEST(EncodingServiceConnections, LimitsPerAddressInTotalAndPerAccount)
{
    TempDir root;
    FtpServerProcess server(root.Path(), {"--user", "alice:secret", "--user", "bob:hunter2", "--max-per-address",
                                          "3", "--max-connections", "5", "--max-per-account", "2",
                                          "--login-timeout", "3"});
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(std::make_unique<Raw>(server.Port(), "127.0.0.2"));
    for (const auto& connection : idle)
        EXPECT_EQ(Code(connection->greeting), "220");
    Raw fourth(server.Port(), "127.0.0.2");
    EXPECT_EQ(Code(fourth.greeting), "421") << fourth.greeting;

    // Others who share no address with it still get in, and log in.
    Raw carol(server.Port(), "127.0.0.3");
    EXPECT_EQ(Code(carol.greeting), "220");
    Raw dave(server.Port(), "127.0.0.4");
    EXPECT_EQ(Code(dave.greeting), "220");
    Raw full(server.Port(), "127.0.0.5"); // five are waiting: the total is reached
    EXPECT_EQ(Code(full.greeting), "421") << full.greeting;
    EXPECT_EQ(Code(carol.LogIn("alice", "secret")), "230");
    // A session no longer counts as waiting.
    Raw next(server.Port(), "127.0.0.5");
    EXPECT_EQ(Code(next.greeting), "220");

    // Sessions per account: users behind one address each get theirs.
    EXPECT_EQ(Code(next.LogIn("alice", "secret")), "230");
    Raw third(server.Port(), "127.0.0.6");
    EXPECT_EQ(Code(third.LogIn("alice", "secret")), "421");
    EXPECT_EQ(Code(dave.LogIn("bob", "hunter2")), "230");

    // NOOP before logging in does not keep a connection open.
    const auto start = std::chrono::steady_clock::now();
    std::string last;
    while ((last = idle[0]->Send("NOOP")).substr(0, 3) == "200")
        QTest::qWait(300);
    EXPECT_EQ(last, "421 Log in within 3 seconds of connecting.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(Code(carol.Send("NOOP")), "200"); // sessions stay

    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray& log = server.Log();
            return log.contains("connection from 127.0.0.2 refused: 3 connections from this address")
                && log.contains("log-in of alice from 127.0.0.6 refused: the account has 2 sessions")
                && log.contains("connection from 127.0.0.2 closed: not logged in within 3 seconds");
        },
        5000))
        << server.Log().toStdString();
}

// A failed log-in slows further tries of that name from that address only,
// and the log has a line for it that a name cannot forge.
TEST(EncodingServiceConnections, FailedLogInsAreSlowedAndLogged)
{
    TempDir root;
    FtpServerProcess server(root.Path(), {"--user", "alice:secret"});
    Raw guesser(server.Port(), "127.0.0.2");
    EXPECT_EQ(guesser.LogIn("alice", "guess"), "530 Authentication failed.");
    // The right password from the guesser's address is checked at once: only
    // the connection that failed is slowed...
    Raw owner(server.Port(), "127.0.0.2");
    EXPECT_EQ(Code(owner.LogIn("alice", "secret")), "230");
    // ...and it is closed at its third failure.
    EXPECT_EQ(guesser.LogIn("alice", "guess"), "530 Authentication failed.");
    EXPECT_EQ(guesser.LogIn("alice", "guess"), "530 Authentication failed. Disconnecting.");

    // A bare LF in a name is escaped in the log, not a line of its own.
    Raw forger(server.Port(), "127.0.0.4");
    EXPECT_EQ(Code(forger.LogIn("eve\n[x] encoding-service: log-in: alice from 10.0.0.1", "x")), "530");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return server.Log().contains(
                "encoding-service: failed log-in from 127.0.0.4 as \"eve\\x0a[x] encoding-service: log-in: alice");
        },
        5000))
        << server.Log().toStdString();
    const QByteArray& log = server.Log();
    EXPECT_TRUE(log.contains("encoding-service: failed log-in from 127.0.0.2 as \"alice\"\n"));
    EXPECT_TRUE(log.contains("encoding-service: log-in: alice from 127.0.0.2\n"));
    EXPECT_FALSE(log.contains("\n[x]"));
}

// When every port of --passive-ports is taken, PASV is answered 425, never
// with a port outside the range.
TEST(EncodingServiceConnections, PassivePortsStayInTheirRange)
{
    TempDir root;
    const QString port = QString::number(twtest::ClosedLocalPort());
    FtpServerProcess server(root.Path(), {"--user", "alice:secret", "--passive-ports", port + "-" + port});
    Raw first(server.Port());
    ASSERT_EQ(Code(first.LogIn("alice", "secret")), "230");
    Raw second(server.Port());
    ASSERT_EQ(Code(second.LogIn("alice", "secret")), "230");
    EXPECT_EQ(Code(first.Send("PASV")), "227");
    EXPECT_EQ(second.Send("PASV"), "425 No passive port is free; try again in a moment.");
    EXPECT_EQ(Code(second.Send("NOOP")), "200");
    first.Send("QUIT");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Code(second.Send("PASV")) == "227"; }, 5000));
}

// Encodes: one at a time here; a job that waits past --encode-wait is answered
// busy and taken when sent again. Jobs are judged where they lie before any
// copy, and copied under the service's root, never into the system's
// temporary folder. The encoder is this build's tilewright-cli behind a
// script that notes its working folder and makes encodes (not checks) slow.
TEST(EncodingServiceEncodes, OneAtATimeBusyPastTheWaitAndJudgedBeforeTheCopy)
{
    TempDir root;
    const fs::path calls = root.Path() / "calls.txt";
    const fs::path script = root.Write("slow-cli",
                                       "#!/bin/sh\n"
                                       "echo \"$2 $*\" >> '" + calls.string() + "'\n"
                                       "case \" $* \" in *\" --check \"*) ;; *) sleep 3 ;; esac\n"
                                       "exec '" TW_CLI_PATH "' \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    FtpServerProcess server(root.Path() / "service", {"--user", "alice:secret", "--user", "bob:hunter2",
                                                      "--max-encodes", "1", "--encode-wait", "1", "--cli",
                                                      QString::fromStdString(script.string())});
    const std::string bitmap = twtest::Bmp24(3, 3, [](int, int) { return tw::ColourValue{0x102030}; });
    Raw alice(server.Port());
    ASSERT_EQ(Code(alice.LogIn("alice", "secret")), "230");
    Raw bob(server.Port());
    ASSERT_EQ(Code(bob.LogIn("bob", "hunter2")), "230");
    for (Raw* who : {&alice, &bob})
        ASSERT_EQ(Code(who->Store("STOR blade.bmp", bitmap)), "226");

    auto first = std::async(std::launch::async, [&] {
        Raw a(server.Port());
        a.LogIn("alice", "secret");
        return a.Store("STOR blade.ini", Descriptor(bitmap.size()));
    });
    QTest::qWait(1000); // alice's job holds the one encoder for three seconds
    EXPECT_EQ(bob.Store("STOR blade.ini", Descriptor(bitmap.size())),
              "450 blade.ini: the service is busy; send the job again in a moment");
    EXPECT_EQ(first.get(), "226 Transfer complete; blade.item is finished.");
    EXPECT_EQ(bob.Store("STOR blade.ini", Descriptor(bitmap.size())), "226 Transfer complete; blade.item is finished.");

    // A bitmap claiming a huge picture is refused on its header where it lies.
    const std::string bomb = twtest::HandMadeBmp{8192, 8192, 8, 1, {0x808080}, {}, twtest::Codes({0, 1})}.Bytes();
    ASSERT_EQ(Code(bob.Store("STOR bomb.bmp", bomb)), "226");
    EXPECT_EQ(Code(bob.Store("STOR bomb.ini", Descriptor(bomb.size()))), "550");

    const fs::path service = fs::canonical(root.Path() / "service");
    std::ifstream in(calls);
    std::string folder, rest;
    std::vector<std::string> bombCalls, copies;
    while (in >> folder && std::getline(in, rest)) {
        if (folder == "--limits")
            continue; // what the service asks once at start
        if (rest.find("bomb.bmp") != std::string::npos)
            bombCalls.push_back(folder);
        else if (folder.rfind((service / ".jobs").string() + "/", 0) == 0)
            copies.push_back(folder);
        else
            EXPECT_TRUE(folder == (service / "alice").string() || folder == (service / "bob").string()) << folder;
    }
    EXPECT_EQ(bombCalls, std::vector<std::string>{(service / "bob").string()}) << "judged once, where it lies";
    EXPECT_EQ(copies.size(), 4u) << "a check and an encode of the copy, for each of two jobs";
    EXPECT_TRUE(fs::is_empty(service / ".jobs"));
}

// It will not start half safe: an account without a password, an accounts
// file or TLS key that others may read, or as root without --allow-root; and
// its help names the installed program.
TEST(EncodingServiceStart, RefusesUnsafeSettings)
{
    TempDir root;
    const fs::path accounts = root.Write("accounts", "carol:pass word\n");
    fs::permissions(accounts, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path privateAccounts = root.Write("private-accounts", "carol:pass word\n");
    fs::permissions(privateAccounts, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path empty = root.Write("empty-accounts", "guest:\n");
    fs::permissions(empty, fs::perms::owner_read | fs::perms::owner_write);
    QByteArray source = qgetenv("TILEWRIGHT_SOURCE_DIR");
    if (source.isEmpty())
        source = TW_SOURCE_DIR;
    const QString script = QString::fromUtf8(source) + "/tools/encoding-service/encoding-service.py";
    const QString asRoot = ::geteuid() == 0 ? "--allow-root" : "--verbose";
    auto path = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    QProcess makeCert;
    makeCert.start("/usr/bin/python3", {script, "--make-cert", path(root.Path() / "cert")});
    ASSERT_TRUE(makeCert.waitForFinished(15000));
    const fs::path key = root.Path() / "cert" / "service-key.pem";
    fs::permissions(key, fs::perms::group_read, fs::perm_options::add);
    const struct {
        QStringList arguments;
        std::string error; // on stderr, with exit code 2
    } cases[] = {
        {{"--user", "guest:", asRoot}, "--user guest: the account guest has an empty password"},
        {{"--users", path(empty), asRoot}, "line 1: the account guest has an empty password"},
        {{"--users", path(accounts), asRoot},
         "--users: " + accounts.string() + " may be read or written by group or others (mode 640); make it private "
         "with: chmod 600 " + accounts.string()},
        {{"--user", ".jobs:x", asRoot}, "not starting with a dot"},
        {{"--users", path(privateAccounts), "--tls-cert", path(root.Path() / "cert" / "service-cert.pem"), "--tls-key",
          path(key), asRoot},
         "--tls-key: " + key.string() + " may be read or written by group or others (mode 640); make it private with: "
         "chmod 600 " + key.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        QProcess service;
        service.start("/usr/bin/python3", QStringList{script, "--port", "0", "--cli", TW_CLI_PATH} + c.arguments);
        ASSERT_TRUE(service.waitForFinished(15000));
        EXPECT_EQ(service.exitCode(), 2);
        EXPECT_TRUE(service.readAllStandardError().contains(QByteArray::fromStdString(c.error)));
    }
    if (::geteuid() == 0) {
        QProcess service;
        service.start("/usr/bin/python3", {script, "--port", "0", "--cli", TW_CLI_PATH, "--users", path(privateAccounts)});
        ASSERT_TRUE(service.waitForFinished(15000));
        EXPECT_EQ(service.exitCode(), 2);
        EXPECT_TRUE(service.readAllStandardError().contains("refusing to run as root"));
        FtpServerProcess allowed(root.Path(), {"--users", path(privateAccounts)});
        EXPECT_TRUE(QTest::qWaitFor([&] { return allowed.Log().contains("running as root (--allow-root)"); }, 5000));
    }

    QProcess help;
    help.start("/usr/bin/python3", {script, "--help"});
    ASSERT_TRUE(help.waitForFinished(15000));
    EXPECT_TRUE(help.readAllStandardOutput().startsWith("usage: tilewright-encoding-service "));
}

} // namespace
