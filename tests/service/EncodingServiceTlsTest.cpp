// The encoding service with a certificate, as a team runs it: TLS required,
// jobs over encrypted data connections through tilewright-cli, the replies
// that refuse plain log-ins and plain data, data connections that belong to
// their session, and a client no one here wrote (curl).
#include "FtpTestServers.h"
#include "TestCertificates.h"
#include "support/Bitmaps.h"
#include "support/CliRunner.h"
#include "support/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

namespace fs = std::filesystem;
using twtest::FtpServerProcess;
using twtest::ServerCertificate;
using twtest::TempDir;
using twtest::TlsArguments;

constexpr char kLogInNeedsTls[] = "530 Log in over TLS: send AUTH TLS first.";
constexpr char kDataNeedsProtP[] = "521 Data connections must be encrypted: send PROT P first.";
constexpr char kProtCRefused[] = "534 Data connections must be encrypted: PROT C is refused.";

std::string Pattern(std::size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) % 253);
    return bytes;
}

// TLS as the program speaks it: 1.2, with the session kept for resuming.
QSslConfiguration ClientTls()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    configuration.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    return configuration;
}

// An FTP session spoken line by line, for what a well-behaved client never
// sends: commands out of order, and data connections to another session's port.
class RawSession {
public:
    explicit RawSession(quint16 port)
    {
        control.connectToHost(QHostAddress::LocalHost, port);
        if (!control.waitForConnected(10000))
            throw std::runtime_error("cannot connect to the service");
        Reply();
    }

    // The final line of the next reply.
    std::string Reply()
    {
        for (;;) {
            while (!control.canReadLine())
                if (!control.waitForReadyRead(15000))
                    return "(no reply)";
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

    void Secure()
    {
        EXPECT_EQ(Send("AUTH TLS").substr(0, 3), "234");
        control.setSslConfiguration(ClientTls());
        control.startClientEncryption();
        if (!control.waitForEncrypted(15000))
            throw std::runtime_error("the control connection's handshake failed");
    }
    void LogIn(const std::string& user, const std::string& password)
    {
        Secure();
        EXPECT_EQ(Send("PBSZ 0").substr(0, 3), "200");
        EXPECT_EQ(Send("PROT P").substr(0, 3), "200");
        EXPECT_EQ(Send("USER " + user).substr(0, 3), "331");
        EXPECT_EQ(Send("PASS " + password).substr(0, 3), "230");
        EXPECT_EQ(Send("TYPE I").substr(0, 3), "200");
    }
    quint16 Pasv()
    {
        const std::string reply = Send("PASV");
        EXPECT_EQ(reply.substr(0, 3), "227") << reply;
        const auto open = reply.find('(');
        const QList<QByteArray> parts = QByteArray::fromStdString(reply.substr(open + 1, reply.find(')') - open - 1)).split(',');
        return parts.size() == 6 ? static_cast<quint16>(parts[4].toUInt() * 256 + parts[5].toUInt()) : 0;
    }

    // A data connection to port whose handshake offers the TLS session of owner's control connection.
    static std::unique_ptr<QSslSocket> Data(quint16 port, RawSession& owner)
    {
        auto socket = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = owner.control.sslConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(configuration);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        return socket;
    }

    QSslSocket control;
};

// Everything a data connection carries until the other side closes it.
QByteArray ReadToEnd(QTcpSocket& socket, int ms = 10000)
{
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < ms) {
        socket.waitForReadyRead(200);
        bytes += socket.readAll();
    }
    return bytes + socket.readAll();
}

// With a certificate the service requires TLS; RFC 4217's replies refuse a
// log-in before AUTH TLS, data connections before PROT P, and PROT C.
// "--tls offered" takes all of them.
TEST(TlsRequired, PlainLogInPlainDataAndProtCAreRefused)
{
    TempDir root;
    FtpServerProcess server(root.Path(), TlsArguments(ServerCertificate()));
    RawSession plain(server.Port());
    EXPECT_EQ(plain.Send("USER alice"), kLogInNeedsTls);
    EXPECT_EQ(plain.Send("PASS secret"), kLogInNeedsTls);

    RawSession session(server.Port());
    session.Secure();
    EXPECT_EQ(session.Send("PBSZ 0").substr(0, 3), "200");
    EXPECT_EQ(session.Send("USER alice").substr(0, 3), "331");
    EXPECT_EQ(session.Send("PASS secret").substr(0, 3), "230");
    for (const char* command : {"PASV", "EPSV", "PORT 127,0,0,1,200,1", "LIST", "RETR a.item", "STOR a.item"})
        EXPECT_EQ(session.Send(command), kDataNeedsProtP) << command;
    EXPECT_EQ(session.Send("PROT C"), kProtCRefused);
    EXPECT_EQ(session.Send("PROT P").substr(0, 3), "200");
    EXPECT_EQ(session.Send("PROT C"), kProtCRefused);
    EXPECT_EQ(session.Send("PASV").substr(0, 3), "227"); // still private
    EXPECT_FALSE(fs::exists(root.Path() / "alice" / "a.item"));

    TempDir offeredRoot;
    FtpServerProcess offered(offeredRoot.Path(), TlsArguments(ServerCertificate(), {"--tls", "offered"}));
    RawSession open(offered.Port());
    EXPECT_EQ(open.Send("USER alice").substr(0, 3), "331");
    EXPECT_EQ(open.Send("PASS secret").substr(0, 3), "230");
    EXPECT_EQ(open.Send("PASV").substr(0, 3), "227");
}

// Another account on the same address connects to a session's passive port
// before the session does: once without TLS, once with TLS that offers its
// own session. Neither gets a byte, both are logged, and the session's own
// transfer, download and upload, is whole.
TEST(TlsDataConnections, AStrangerOnAPassivePortGetsNothingAndTheTransferIsWhole)
{
    TempDir root;
    FtpServerProcess server(root.Path(), TlsArguments(ServerCertificate(), {"--user", "bob:hunter2"}));
    const std::string secret = Pattern(300000, 1);
    root.Write("alice/secret.item", secret);
    const std::string upload = Pattern(200000, 2);
    for (const std::string verb : {"RETR", "STOR"}) {
        SCOPED_TRACE(verb);
        RawSession victim(server.Port());
        victim.LogIn("alice", "secret");
        RawSession stranger(server.Port());
        stranger.LogIn("bob", "hunter2");
        const quint16 port = victim.Pasv();

        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(plain.waitForConnected(5000));
        plain.write("stranger's bytes\r\n");
        std::unique_ptr<QSslSocket> hijack = RawSession::Data(port, stranger);
        hijack->waitForEncrypted(5000); // the service may finish the handshake before it looks at the session
        hijack->write("stranger's bytes");
        QTest::qWait(300);

        const std::string name = verb == "RETR" ? "secret.item" : "upload.bmp";
        victim.control.write(QByteArray::fromStdString(verb + " " + name + "\r\n"));
        ASSERT_TRUE(victim.control.waitForBytesWritten(5000));
        std::unique_ptr<QSslSocket> data = RawSession::Data(port, victim);
        ASSERT_TRUE(data->waitForEncrypted(10000)) << data->errorString().toStdString();
        // Like the program, nothing is sent before the preliminary reply.
        EXPECT_EQ(victim.Reply()[0], '1');
        if (verb == "RETR") {
            EXPECT_TRUE(ReadToEnd(*data).toStdString() == secret) << "the download is not whole";
        } else {
            data->write(QByteArray::fromStdString(upload));
            while (data->encryptedBytesToWrite() > 0 || data->bytesToWrite() > 0)
                ASSERT_TRUE(data->waitForBytesWritten(10000));
            data->disconnectFromHost();
            if (data->state() != QAbstractSocket::UnconnectedState) {
                EXPECT_TRUE(data->waitForDisconnected(10000));
            }
        }
        EXPECT_EQ(victim.Reply().substr(0, 3), "226");
        if (verb == "STOR") {
            EXPECT_TRUE(TempDir::ReadFile(root.Path() / "alice" / "upload.bmp") == upload) << "the upload is not whole";
        }

        EXPECT_TRUE(ReadToEnd(*hijack, 5000).isEmpty());
        EXPECT_EQ(hijack->state(), QAbstractSocket::UnconnectedState);
        EXPECT_TRUE(ReadToEnd(plain, 5000).isEmpty());
        EXPECT_EQ(plain.state(), QAbstractSocket::UnconnectedState);
        // Both sessions go on.
        EXPECT_EQ(victim.Send("NOOP").substr(0, 3), "200");
        EXPECT_EQ(stranger.Send("NOOP").substr(0, 3), "200");
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return server.Log().count("did not resume the TLS session of the control connection") >= 2; }, 5000))
        << server.Log().toStdString();
}

// tilewright-cli against the service as a team runs it: TLS=required, the
// certificate trusted in the settings, every kind of job and a refused one,
// then finished and fetch --all, all over encrypted data connections.
class TlsJobs : public ::testing::TestWithParam<bool> {};

TEST_P(TlsJobs, EveryKindAndARefusedOneThroughTheCommandLine)
{
    TempDir serviceRoot;
    FtpServerProcess server(serviceRoot.Path(), TlsArguments(ServerCertificate()));
    TempDir work;
    const std::string port = std::to_string(server.Port());
    work.Write("tilewright.ini", "[Access]\nUserID=alice\n[Service]\nHost=127.0.0.1\nPort=" + port
                                     + "\nTLS=required\nPassive=" + (GetParam() ? "1" : "0")
                                     + "\n[TrustedCertificates]\n127.0.0.1:" + port + "="
                                     + ServerCertificate().sha256.toHex().toStdString() + "\n");
    work.Mkdir("ENCODED");
    twtest::CliOptions options;
    options.environment.insert("TILEWRIGHT_PASSWORD", "secret");
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
        options.environment.remove(name);
    auto cli = [&](const std::vector<std::string>& args) { return twtest::RunCli(work.Path(), args, options); };
    auto blade = [](int width, int height) {
        return twtest::Bmp24(width, height, [](int x, int y) { return x == y ? tw::MakeColour(160, 160, 170) : 0xFF00FFu; });
    };

    const struct {
        const char* stem;
        int width, height, type;
        const char* finished;
    } jobs[] = {{"sword", 7, 5, 0, "sword.item"}, {"grass", 44, 44, 1, "grass.tile"},
                {"stone", 64, 64, 2, "stone.tex"}, {"tree", 30, 2, 3, "tree.gump"}};
    std::vector<std::string> args{"encode-job"};
    for (const auto& job : jobs) {
        work.Write(std::string("images/") + job.stem + ".bmp", blade(job.width, job.height));
        work.Write(std::string("images/") + job.stem + ".ini", "[Info]\nType=" + std::to_string(job.type) + "\n");
        args.push_back(std::string("images/") + job.stem + ".bmp");
    }
    twtest::CliRun run = cli(args);
    ASSERT_EQ(run.exit, 0) << run.err;
    std::vector<std::string> names;
    std::map<std::string, std::string> made;
    for (const auto& job : jobs) {
        ASSERT_TRUE(fs::exists(serviceRoot.Path() / "alice" / job.finished)) << job.finished;
        made[job.finished] = TempDir::ReadFile(serviceRoot.Path() / "alice" / job.finished);
        names.push_back(job.finished);
    }

    work.Write("images/bad.bmp", blade(40, 40));
    work.Write("images/bad.ini", "[Info]\nType=1\n");
    run = cli({"encode-job", "images/bad.bmp"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.LastErrLine(),
              "tilewright-cli: 550 bad.ini: bad.bmp cannot be a land tile: it is 40 x 40 pixels, a land tile is 44 x 44");
    EXPECT_FALSE(fs::exists(serviceRoot.Path() / "alice" / "bad.tile"));

    run = cli({"finished"});
    ASSERT_EQ(run.exit, 0) << run.err;
    std::vector<std::string> listed = twtest::Words(run.out);
    std::sort(listed.begin(), listed.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listed, names);
    run = cli({"fetch", "--all"});
    ASSERT_EQ(run.exit, 0) << run.err;
    for (const auto& [name, bytes] : made)
        EXPECT_TRUE(work.Read("ENCODED/" + name) == bytes) << name;

    // One a run: two encode-jobs, finished, fetch.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.Commands("PROT P").size() == 4; }, 5000)) << server.Log().toStdString();
    EXPECT_TRUE(server.Commands("PROT C").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(ActiveAndPassive, TlsJobs, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// curl, a client no one here wrote, with --ssl-reqd: uploads, lists and
// downloads against the service with TLS required.
class CurlOverTls : public ::testing::TestWithParam<bool> {};

TEST_P(CurlOverTls, UploadsListsAndDownloads)
{
    if (!fs::exists("/usr/bin/curl"))
        GTEST_SKIP() << "curl is not installed (scripts/test-deps.sh installs it)";
    TempDir root;
    TempDir local;
    FtpServerProcess server(root.Path(), TlsArguments(ServerCertificate()));
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(server.Port());
    const std::string bytes = Pattern(250000, 3);
    const fs::path file = local.Write("upload.bmp", bytes);
    auto curl = [&](QStringList args) {
        args = QStringList{"--ssl-reqd", "--cacert", QString::fromStdString(ServerCertificate().cert.string()), "-sS",
                           "--max-time", "40", "-u", "alice:secret"}
            + (GetParam() ? QStringList{} : QStringList{"--ftp-port", "127.0.0.1"}) + args;
        QProcess process;
        process.start("/usr/bin/curl", args);
        process.waitForFinished(60000);
        return std::make_pair(process.exitCode(), process.readAllStandardOutput() + process.readAllStandardError());
    };

    auto [exit, output] = curl({"-T", QString::fromStdString(file.string()), url + "upload.bmp"});
    const fs::path stored = root.Path() / "alice" / "upload.bmp";
    if (!GetParam() && exit != 0) {
        // Debian 12's curl (7.88.1) never starts TLS on the data connection it
        // accepts in active mode, against vsftpd as well: it sends the file in
        // the clear. The service takes none of it and says why.
        EXPECT_TRUE(!fs::exists(stored) || fs::file_size(stored) == 0) << "bytes sent in the clear were stored";
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.Log().contains("failed its TLS handshake"); }, 5000));
        GTEST_SKIP() << "this curl cannot do active mode over TLS: " << output.toStdString();
    }
    ASSERT_EQ(exit, 0) << output.toStdString();
    EXPECT_TRUE(TempDir::ReadFile(stored) == bytes);

    std::tie(exit, output) = curl({"--list-only", url});
    ASSERT_EQ(exit, 0) << output.toStdString();
    EXPECT_EQ(output.trimmed(), "upload.bmp");

    const fs::path back = local.Path() / "back.bmp";
    std::tie(exit, output) = curl({url + "upload.bmp", "-o", QString::fromStdString(back.string())});
    ASSERT_EQ(exit, 0) << output.toStdString();
    EXPECT_TRUE(TempDir::ReadFile(back) == bytes);
    EXPECT_TRUE(server.Commands("PROT C").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(ActiveAndPassive, CurlOverTls, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

} // namespace
