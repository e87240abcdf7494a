// FTP over TLS against real servers started here: the stand-in service with a
// certificate made at test time (openssl), and a small misbehaving FTPS server
// for faults a real server does not produce.
#include "service/Session.h"
#include "service/TNMFTP.h"

#include "FtpTestServers.h"
#include "TestCertificates.h"
#include "common/Settings.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

#include <QDate>
#include <QProcess>
#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using twtest::FtpServerProcess;
using twtest::MessageOf;
using twtest::OtherCertificate;
using twtest::ServerCertificate;
using twtest::SourceDir;
using twtest::TempDir;
using twtest::MakeCertificate;
using twtest::CertificateFolder;
using twtest::Certificate;
using twtest::TlsArguments;

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The round a session makes: four uploads, a listing and four downloads.
void RoundTrip(tw::TNMFTP& ftp, const fs::path& local, const fs::path& home)
{
    QStringList listed;
    const auto listing = QObject::connect(&ftp, &tw::TNMFTP::OnListItem, [&](const QString& line) { listed << line; });
    std::vector<std::string> contents;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bmp";
        std::string bytes(static_cast<std::size_t>(1 + i * 300000), '\0');
        for (std::size_t b = 0; b < bytes.size(); ++b)
            bytes[b] = static_cast<char>((b * 7 + static_cast<std::size_t>(i)) % 251);
        std::ofstream(local / name, std::ios::binary) << bytes;
        ftp.Upload(local / name, name, QString::fromStdString(name));
        ASSERT_EQ(ReadAll(home / name), bytes) << name;
        contents.push_back(bytes);
    }
    ftp.Nlist();
    QObject::disconnect(listing);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"file0.bmp", "file1.bmp", "file2.bmp", "file3.bmp"}));
    fs::create_directories(local / "back");
    for (int i = 0; i < 4; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bmp";
        ftp.Download(QString::fromStdString(name), local / "back" / name, name);
        EXPECT_EQ(ReadAll(local / "back" / name), contents[static_cast<std::size_t>(i)]) << name;
    }
}

class TlsSession : public ::testing::TestWithParam<bool> {
protected:
    TlsSession()
    {
        ftp.Host = "127.0.0.1";
        ftp.UserID = "alice";
        ftp.Password = "secret";
        ftp.Passive = GetParam();
        ftp.TimeOut = 20;
    }

    TempDir serverRoot;
    TempDir local;
    tw::TNMFTP ftp;
};

// Each TLS setting against a server that requires TLS, one that offers it and
// one without: whether the session is encrypted, and the whole round of
// transfers either way. A plain session against a server that requires TLS
// is refused before the password is sent.
TEST_P(TlsSession, EveryModeAgainstServersWithAndWithoutTls)
{
    enum class Server { Required, Offered, Plain };
    struct Case {
        tw::TlsMode mode;
        Server server;
        bool encrypted;
    };
    const Case cases[] = {
        {tw::TlsMode::Auto, Server::Required, true}, {tw::TlsMode::Required, Server::Required, true},
        {tw::TlsMode::Auto, Server::Offered, true},  {tw::TlsMode::Off, Server::Offered, false},
        {tw::TlsMode::Auto, Server::Plain, false},   {tw::TlsMode::Off, Server::Plain, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode) * 10 + static_cast<int>(c.server));
        TempDir root;
        FtpServerProcess server(root.Path(), c.server == Server::Plain ? QStringList{"--user", "alice:secret", "--verbose"}
                                             : c.server == Server::Offered ? TlsArguments(ServerCertificate(), {"--tls", "offered"})
                                                                           : TlsArguments(ServerCertificate()));
        tw::TNMFTP session;
        session.Host = "127.0.0.1";
        session.Port = server.Port();
        session.UserID = "alice";
        session.Password = "secret";
        session.Passive = GetParam();
        session.TimeOut = 20;
        session.Tls = c.mode;
        session.TrustedCertificates = {ServerCertificate().sha256};
        session.Connect();
        ASSERT_TRUE(session.Connected());
        EXPECT_EQ(session.Encrypted(), c.encrypted);
        TempDir here;
        RoundTrip(session, here.Path(), root.Path() / "alice");
        const QStringList commands = server.Commands();
        if (c.mode == tw::TlsMode::Off) {
            // Not a word of TLS: the exchange of plain FTP.
            EXPECT_TRUE(server.Commands("AUTH").isEmpty());
            EXPECT_EQ(commands.mid(0, 2), (QStringList{"USER alice", "PASS ******"}));
        } else if (c.encrypted) {
            EXPECT_EQ(commands.mid(0, 5),
                      (QStringList{"AUTH TLS", "PBSZ 0", "PROT P", "USER alice", "PASS ******"}));
        }
    }

    TempDir root;
    FtpServerProcess server(root.Path(), TlsArguments(ServerCertificate()));
    tw::TNMFTP plain;
    plain.Host = "127.0.0.1";
    plain.Port = server.Port();
    plain.UserID = "alice";
    plain.Password = "secret";
    plain.Passive = GetParam();
    plain.Tls = tw::TlsMode::Off;
    EXPECT_EQ(MessageOf([&] { plain.Connect(); }), "530 Log in over TLS: send AUTH TLS first.");
    EXPECT_FALSE(plain.Connected());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !server.Commands("USER").isEmpty(); }, 5000));
    EXPECT_TRUE(server.Commands("PASS").isEmpty());
}

TEST_P(TlsSession, RequiredAgainstAPlainServerSendsNoAccount)
{
    FtpServerProcess server(serverRoot.Path(), {"--user", "alice:secret", "--verbose"});
    ftp.Port = server.Port();
    ftp.Tls = tw::TlsMode::Required;
    int disconnects = 0;
    QObject::connect(&ftp, &tw::TNMFTP::OnDisconnect, [&] { ++disconnects; });
    EXPECT_NE(MessageOf([&] { ftp.Connect(); }).find("does not offer an encrypted connection"), std::string::npos);
    EXPECT_FALSE(ftp.Connected());
    EXPECT_EQ(disconnects, 1);
    QTest::qWait(300);
    EXPECT_EQ(server.Commands(), QStringList{"AUTH TLS"});
}

// The question about a certificate that fails verification: asked once with
// what the user needs to decide; Cancel ends the session before the account
// is sent, trusting goes on; a certificate trusted before is not asked about.
TEST_P(TlsSession, UntrustedCertificateIsAskedAbout)
{
    FtpServerProcess server(serverRoot.Path(), TlsArguments(ServerCertificate()));
    ftp.Port = server.Port();
    ftp.Tls = tw::TlsMode::Auto;
    std::vector<tw::CertificateCheck> asked;
    bool answer = false;
    ftp.AskTrust = [&](const tw::CertificateCheck& check) {
        asked.push_back(check);
        return answer;
    };

    const std::string refused = MessageOf([&] { ftp.Connect(); });
    EXPECT_NE(refused.find("is not trusted"), std::string::npos) << refused;
    EXPECT_FALSE(ftp.Connected());
    ASSERT_EQ(asked.size(), 1u);
    const tw::CertificateCheck& check = asked[0];
    EXPECT_EQ(check.sha256, ServerCertificate().sha256);
    EXPECT_EQ(check.Fingerprint().size(), 95); // 32 pairs and 31 colons
    EXPECT_TRUE(check.subject.contains("localhost")) << check.subject.toStdString();
    EXPECT_TRUE(check.issuer.contains("Tilewright test server")) << check.issuer.toStdString();
    EXPECT_FALSE(check.validFrom.isEmpty());
    EXPECT_FALSE(check.validTo.isEmpty());
    EXPECT_FALSE(check.reasons.isEmpty());
    QTest::qWait(300);
    EXPECT_TRUE(server.Commands("USER").isEmpty());

    answer = true;
    ftp.Connect();
    EXPECT_TRUE(ftp.Connected());
    EXPECT_TRUE(ftp.Encrypted());
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(ftp.TrustedCertificates.contains(ServerCertificate().sha256));
    RoundTrip(ftp, local.Path(), serverRoot.Path() / "alice");
}

INSTANTIATE_TEST_SUITE_P(ActiveAndPassive, TlsSession, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// ConnectSession: the setting TLS, and the fingerprints kept in section
// TrustedCertificates; a different certificate for the same host and port
// is asked about again and then replaces the one kept.
TEST(TlsSettings, TrustIsKeptPerHostAndPortAndAChangedCertificateIsAskedAgain)
{
    TempDir serverRoot;
    TempDir work;
    FtpServerProcess server(serverRoot.Path(), TlsArguments(ServerCertificate()));
    const std::string key = "127.0.0.1:" + std::to_string(server.Port());
    auto writeSettings = [&](const std::string& tls, const std::string& trusted) {
        std::ofstream(work.Path() / "tilewright.ini")
            << "[Service]\r\nHost=127.0.0.1\r\nPort=" << server.Port() << "\r\nTLS=" << tls
            << "\r\nPassive=1\r\n" << trusted;
    };
    int asked = 0;
    bool answer = true;
    auto ask = [&](const tw::CertificateCheck&) {
        ++asked;
        return answer;
    };

    // Another certificate was trusted for this server before: asked again.
    writeSettings("auto", "[TrustedCertificates]\r\n" + key + "=" + OtherCertificate().sha256.toHex().toStdString()
                              + "\r\n");
    tw::TNMFTP ftp;
    tw::ConnectSession(tw::Settings::Read(work.Path()), tw::SettingsWriter(work.Path()), ftp, "alice", "secret", ask);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(ftp.Encrypted());
    const auto trusted = tw::Settings::Read(work.Path()).TrustedCertificateFor(key);
    ASSERT_TRUE(trusted);
    EXPECT_EQ(trusted->sha256, ServerCertificate().sha256.toHex().toStdString());
    EXPECT_EQ(trusted->date, QDate::currentDate().toString(Qt::ISODate).toStdString());
    const std::string kept = ReadAll(work.Path() / "tilewright.ini");
    EXPECT_NE(kept.find("TLS=auto"), std::string::npos) << kept; // section Service as it was

    // Kept: not asked again.
    tw::TNMFTP again;
    tw::ConnectSession(tw::Settings::Read(work.Path()), tw::SettingsWriter(work.Path()), again, "alice", "secret", ask);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(again.Encrypted());

    // No question at all (the command line): only what is kept or given counts.
    writeSettings("required", "");
    tw::TNMFTP unasked;
    EXPECT_NE(MessageOf([&] { tw::ConnectSession(tw::Settings::Read(work.Path()), tw::SettingsWriter(work.Path()), unasked, "alice", "secret"); }).find("is not trusted"),
              std::string::npos);
    tw::ConnectSession(tw::Settings::Read(work.Path()), tw::SettingsWriter(work.Path()), unasked, "alice", "secret", {}, {ServerCertificate().sha256});
    EXPECT_TRUE(unasked.Encrypted());
    EXPECT_TRUE(tw::PlainSessionNotice(unasked).isEmpty());

    writeSettings("sometimes", "");
    tw::TNMFTP bad;
    EXPECT_NE(MessageOf([&] { tw::ConnectSession(tw::Settings::Read(work.Path()), tw::SettingsWriter(work.Path()), bad, "alice", "secret"); }).find("setting TLS"),
              std::string::npos);
}

TEST(TlsSettings, AutoAgainstAPlainServerSaysSo)
{
    TempDir serverRoot;
    TempDir work;
    FtpServerProcess server(serverRoot.Path());
    std::ofstream(work.Path() / "tilewright.ini") << "[Service]\nHost=127.0.0.1\nPort=" << server.Port() << "\n";
    tw::TNMFTP ftp;
    tw::ConnectSession(tw::Settings::Read(work.Path()), tw::SettingsWriter(work.Path()), ftp, "alice", "secret");
    EXPECT_FALSE(ftp.Encrypted());
    EXPECT_EQ(tw::PlainSessionNotice(ftp), "The connection to 127.0.0.1 is not encrypted.");
}

TEST(TlsSettings, FingerprintsAsUsersWriteThem)
{
    const std::string hex(64, 'a');
    std::string colons;
    for (int i = 0; i < 32; ++i)
        colons += (i ? ":" : "") + std::string("AA");
    EXPECT_EQ(tw::NormalizeFingerprint(hex), hex);
    EXPECT_EQ(tw::NormalizeFingerprint(colons), hex);
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g'), ":" + hex,
                                   hex + ":", std::string("aa::") + std::string(62, 'a'), std::string()})
        EXPECT_FALSE(tw::NormalizeFingerprint(bad)) << bad;
}

// A certificate that an authority the system trusts has signed for the host
// name is taken without a question; the same certificate reached under a name
// it was not made for is asked about, and the reason says so.
TEST(TlsSettings, CertificateIsVerifiedAgainstTheAuthoritiesAndTheHostName)
{
    TempDir folder;
    const fs::path dir = folder.Path();
    auto run = [&](const QStringList& arguments) {
        QProcess openssl;
        openssl.start("openssl", arguments);
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            throw std::runtime_error("openssl failed: " + openssl.readAllStandardError().toStdString());
    };
    auto at = [&](const char* name) { return QString::fromStdString((dir / name).string()); };
    run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Tilewright test authority",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
         "-keyout", at("ca-key.pem"), "-out", at("ca.pem")});
    run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", at("key.pem"), "-out",
         at("leaf.csr")});
    std::ofstream(dir / "leaf.ext") << "subjectAltName=DNS:localhost\n";
    run({"x509", "-req", "-in", at("leaf.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca-key.pem"), "-CAcreateserial",
         "-days", "2", "-extfile", at("leaf.ext"), "-out", at("cert.pem")});

    // The test's authority joins the system's for this process only.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration withAuthority = saved;
    withAuthority.addCaCertificates(at("ca.pem"));
    QSslConfiguration::setDefaultConfiguration(withAuthority);
    struct Restore {
        QSslConfiguration saved;
        ~Restore() { QSslConfiguration::setDefaultConfiguration(saved); }
    } restore{saved};

    TempDir root;
    FtpServerProcess server(root.Path(), {"--user", "alice:secret", "--tls-cert", at("cert.pem"), "--tls-key",
                                          at("key.pem"), "--verbose"});
    std::vector<tw::CertificateCheck> asked;
    for (const char* host : {"localhost", "127.0.0.1"}) {
        tw::TNMFTP ftp;
        ftp.Host = host;
        ftp.Port = server.Port();
        ftp.UserID = "alice";
        ftp.Password = "secret";
        ftp.Passive = true;
        ftp.Tls = tw::TlsMode::Required;
        ftp.AskTrust = [&](const tw::CertificateCheck& check) {
            asked.push_back(check);
            return false;
        };
        const std::string error = MessageOf([&] { ftp.Connect(); });
        if (std::string(host) == "localhost") {
            EXPECT_EQ(error, "(no error)");
            EXPECT_TRUE(ftp.Encrypted());
            EXPECT_TRUE(asked.empty());
        } else {
            EXPECT_NE(error.find("is not trusted"), std::string::npos) << error;
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_TRUE(asked[0].reasons.join(" ").contains("host name", Qt::CaseInsensitive))
                << asked[0].reasons.join(" ").toStdString();
            EXPECT_TRUE(asked[0].issuer.contains("Tilewright test authority"));
        }
    }

    // Where the user pinned another certificate for the host and port, the
    // signed one is a changed certificate: asked about, refused without a
    // yes, and nothing of the account sent.
    const auto logIns = [&] {
        QTest::qWait(200); // the service's log catches up
        return server.Commands("USER").size();
    };
    const auto before = logIns();
    for (const bool ask : {true, false}) {
        SCOPED_TRACE(ask ? "asked" : "no one to ask");
        asked.clear();
        tw::TNMFTP ftp;
        ftp.Host = "localhost";
        ftp.Port = server.Port();
        ftp.UserID = "alice";
        ftp.Password = "secret";
        ftp.Tls = tw::TlsMode::Required;
        ftp.PinnedCertificate = QByteArray(32, '\x5A');
        ftp.PinnedOn = "2026-01-02";
        ftp.TrustedCertificates = {ftp.PinnedCertificate};
        if (ask)
            ftp.AskTrust = [&](const tw::CertificateCheck& check) {
                asked.push_back(check);
                return false;
            };
        const std::string error = MessageOf([&] { ftp.Connect(); });
        EXPECT_EQ(error.rfind("The certificate of localhost port " + std::to_string(server.Port())
                                  + " has CHANGED: it is not the one trusted on 2026-01-02 (SHA-256 fingerprint ",
                              0),
                  0u)
            << error;
        EXPECT_NE(error.find("An authority this system trusts signed it, but it is not the certificate trusted for"
                             " this host and port"),
                  std::string::npos)
            << error;
        EXPECT_FALSE(ftp.Connected());
        ASSERT_EQ(asked.size(), ask ? 1u : 0u);
        if (ask) {
            EXPECT_TRUE(asked[0].changed);
            EXPECT_EQ(asked[0].trustedOn, "2026-01-02");
        }
    }
    EXPECT_EQ(logIns(), before);
    // The certificate given for this run (--trust) goes through.
    tw::TNMFTP ftp;
    ftp.Host = "localhost";
    ftp.Port = server.Port();
    ftp.UserID = "alice";
    ftp.Password = "secret";
    ftp.Tls = tw::TlsMode::Required;
    ftp.PinnedCertificate = QByteArray(32, '\x5A');
    QFile pem(at("cert.pem"));
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    ftp.TrustedCertificates = {ftp.PinnedCertificate,
                               QSslCertificate(pem.readAll()).digest(QCryptographicHash::Sha256)};
    EXPECT_EQ(MessageOf([&] { ftp.Connect(); }), "(no error)");
    EXPECT_TRUE(ftp.Encrypted());
    EXPECT_EQ(logIns(), before + 1);
}

// --- Faults

class FaultServer {
public:
    explicit FaultServer(const QString& fault, const Certificate& certificate = ServerCertificate())
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start("/usr/bin/python3",
                        {SourceDir() + "/tests/service/tls/ftps-fault-server.py", "--fault", fault, "--cert",
                         QString::fromStdString(certificate.cert.string()), "--key",
                         QString::fromStdString(certificate.key.string()), "--other-cert",
                         QString::fromStdString(OtherCertificate().cert.string()), "--other-key",
                         QString::fromStdString(OtherCertificate().key.string())});
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("cannot start /usr/bin/python3");
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(15000))
                throw std::runtime_error("the fault server did not start");
        const QByteArray line = m_process.readLine().trimmed();
        m_port = static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).toUInt());
    }
    ~FaultServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    quint16 Port() const { return m_port; }
    QByteArray Log()
    {
        QTest::qWait(300);
        return m_process.readAllStandardError();
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

TEST(TlsFaults, BrokenHandshakesEndTheSessionBeforeTheAccountIsSent)
{
    struct Case {
        const char* fault;
        const char* error;
    };
    for (const Case c : {Case{"plain-after-auth", "Cannot set up the encrypted connection to 127.0.0.1"},
                         Case{"drop-handshake", "Cannot set up the encrypted connection to 127.0.0.1"},
                         Case{"refuse-prot", "refused to encrypt the data connections (534 Not today.)"}}) {
        SCOPED_TRACE(c.fault);
        FaultServer server(c.fault);
        tw::TNMFTP ftp;
        ftp.Host = "127.0.0.1";
        ftp.Port = server.Port();
        ftp.UserID = "alice";
        ftp.Password = "secret";
        ftp.TimeOut = 10;
        ftp.Tls = tw::TlsMode::Auto;
        ftp.TrustedCertificates = {ServerCertificate().sha256};
        const std::string error = MessageOf([&] { ftp.Connect(); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_FALSE(ftp.Connected());
        const QByteArray log = server.Log();
        EXPECT_FALSE(log.contains("secret")) << log.toStdString();
        EXPECT_FALSE(log.contains("USER")) << log.toStdString();
    }
}

TEST(TlsFaults, BadDataConnectionsAreErrorsAndLeaveNoFile)
{
    struct Case {
        const char* fault;
        const char* error;
    };
    for (const Case c : {Case{"plain-data", "The data connection"},
                         Case{"truncated", "ended without closing its encryption"},
                         Case{"reset", "may be cut short"},
                         Case{"other-cert", "another certificate"}}) {
        SCOPED_TRACE(c.fault);
        FaultServer server(c.fault);
        TempDir local;
        tw::TNMFTP ftp;
        ftp.Host = "127.0.0.1";
        ftp.Port = server.Port();
        ftp.UserID = "alice";
        ftp.Password = "secret";
        ftp.Passive = true;
        ftp.TimeOut = 10;
        ftp.Tls = tw::TlsMode::Required;
        ftp.TrustedCertificates = {ServerCertificate().sha256};
        ftp.Connect();
        ASSERT_TRUE(ftp.Encrypted());
        const std::string error =
            MessageOf([&] { ftp.Download("finished.item", local.Path() / "finished.item", "finished.item"); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(fs::is_empty(local.Path()));
    }
}

// The question and the refusal say what is wrong with a certificate, and
// show what the certificate says on one line each: a subject with line
// breaks cannot add a fingerprint or a word from "your administrator" of its own.
TEST(TlsFaults, CertificateTextsAreOneLineEachAndReasonsNameTheProblem)
{
    static const Certificate forged = MakeCertificate(
        CertificateFolder().Path(), "forged", "rsa:2048",
        "/CN=localhost\nSHA-256 fingerprint: 00:11:22/O=Tilewright\n(verified by your administrator)");
    struct Case {
        const Certificate* certificate;
        const char* reason; // among the reasons, in the question and the error
    };
    for (const Case& c : {Case{&forged, "The certificate is self-signed, and untrusted"}}) {
        SCOPED_TRACE(c.reason);
        FaultServer server("none", *c.certificate);
        tw::TNMFTP ftp;
        ftp.Host = "127.0.0.1";
        ftp.Port = server.Port();
        ftp.TimeOut = 10;
        ftp.Tls = tw::TlsMode::Required;
        std::vector<tw::CertificateCheck> asked;
        ftp.AskTrust = [&](const tw::CertificateCheck& check) {
            asked.push_back(check);
            return false;
        };
        const std::string error = MessageOf([&] { ftp.Connect(); });
        ASSERT_EQ(asked.size(), 1u) << error;
        EXPECT_TRUE(asked[0].reasons.contains(c.reason)) << asked[0].reasons.join(" | ").toStdString();
        EXPECT_FALSE(asked[0].reasons.contains("Unknown error")) << asked[0].reasons.join(" | ").toStdString();
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find("Unknown error"), std::string::npos) << error;

        const QStringList lines = tw::CertificateQuestionText(asked[0]).split('\n');
        EXPECT_EQ(lines.filter(QRegularExpression("^SHA-256 fingerprint:")),
                  QStringList{"SHA-256 fingerprint: " + QString::fromLatin1(c.certificate->sha256.toHex(':').toUpper())});
        EXPECT_TRUE(lines.filter(QRegularExpression("^\\(verified")).isEmpty());
        if (c.certificate == &forged) {
            EXPECT_TRUE(lines.contains("Subject: CN=localhost\\nSHA-256 fingerprint: 00:11:22, "
                                       "O=Tilewright\\n(verified by your administrator)"))
                << lines.join("\n").toStdString();
        }
    }
}

// A weak key is refused whatever the trust: kept before, given for the run,
// or a yes to the question, which is never asked; the error names the key.
TEST(TlsFaults, AWeakKeyIsRefusedWhateverTheTrust)
{
    static const Certificate weak = MakeCertificate(CertificateFolder().Path(), "weak", "rsa:1024");
    FaultServer server("none", weak);
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "asked");
        tw::TNMFTP ftp;
        ftp.Host = "127.0.0.1";
        ftp.Port = server.Port();
        ftp.TimeOut = 10;
        ftp.Tls = tw::TlsMode::Required;
        if (trusted)
            ftp.TrustedCertificates = {weak.sha256};
        int asked = 0;
        ftp.AskTrust = [&](const tw::CertificateCheck&) {
            ++asked;
            return true;
        };
        const std::string error = MessageOf([&] { ftp.Connect(); });
        EXPECT_EQ(error, "The certificate of 127.0.0.1 port " + std::to_string(server.Port())
                             + " has a key too weak to trust (RSA, 1024 bits): keys below 2048 bits (RSA, DSA) or"
                               " 256 bits (EC) are refused whatever the trust");
        EXPECT_EQ(asked, 0);
        EXPECT_FALSE(ftp.Connected());
    }
}

// A man in the middle that answers AUTH TLS with a refusal, so that the client
// goes on in the clear; it passes everything else to the service, and after an
// AUTH TLS it lets pass, the encrypted bytes untouched. Keeps the lines the
// client sent in the clear.
class StrippingProxy : public QObject {
public:
    explicit StrippingProxy(quint16 upstream) : m_upstream(upstream)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { Accept(); });
    }
    quint16 Port() const { return m_server.serverPort(); }
    bool Saw(const QByteArray& verb) const
    {
        return std::any_of(received.begin(), received.end(), [&](const QByteArray& line) { return line.startsWith(verb); });
    }

    bool strip = true;
    QList<QByteArray> received;

private:
    void Accept()
    {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            auto* up = new QTcpSocket(client);
            up->connectToHost(QHostAddress::LocalHost, m_upstream);
            auto relayed = std::make_shared<bool>(false);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(up, &QTcpSocket::readyRead, client, [client, up] { client->write(up->readAll()); });
            QObject::connect(client, &QTcpSocket::readyRead, up, [this, client, up, relayed, buffer] {
                *buffer += client->readAll();
                while (!*relayed) {
                    const qsizetype end = buffer->indexOf("\r\n");
                    if (end < 0)
                        return;
                    const QByteArray line = buffer->left(end);
                    buffer->remove(0, end + 2);
                    received << line;
                    if (line.startsWith("AUTH") && strip) {
                        client->write("500 AUTH not understood.\r\n");
                        continue;
                    }
                    up->write(line + "\r\n");
                    *relayed = line.startsWith("AUTH");
                }
                up->write(*buffer);
                buffer->clear();
            });
            QObject::connect(client, &QTcpSocket::disconnected, up, [up] { up->disconnectFromHost(); });
            QObject::connect(up, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        }
    }

    QTcpServer m_server;
    quint16 m_upstream;
};

TEST(TlsSettings, StrippedEncryptionSendsNoAccountToAHostKnownToEncrypt)
{
    TempDir serverRoot;
    TempDir work;
    FtpServerProcess server(serverRoot.Path(), TlsArguments(ServerCertificate()));
    StrippingProxy proxy(server.Port());
    const std::string key = "127.0.0.1:" + std::to_string(proxy.Port());
    const std::string service = "[Service]\nHost=127.0.0.1\nPort=" + std::to_string(proxy.Port()) + "\nPassive=1\n";
    std::ofstream(work.Path() / "tilewright.ini") << service;
    QStringList notices;

    // Never seen encrypted: the user hears that the session is plain before
    // the account goes out (the service itself then refuses a plain log-in).
    bool userBeforeNotice = true;
    {
        tw::TNMFTP ftp;
        MessageOf([&] {
            tw::ConnectSession(tw::Settings::Read(work.Path()), tw::SettingsWriter(work.Path()), ftp, "alice", "secret", {}, {}, [&](const QString& line) {
                QTest::qWait(300); // time for a USER already sent to arrive
                userBeforeNotice = proxy.Saw("USER");
                notices << line;
            });
        });
    }
    EXPECT_EQ(notices, QStringList{"The connection to 127.0.0.1 is not encrypted."});
    EXPECT_FALSE(userBeforeNotice);
    EXPECT_TRUE(QTest::qWaitFor([&] { return proxy.Saw("USER"); }, 5000));
    EXPECT_FALSE(tw::Settings::Read(work.Path()).IsEncryptedHost(key));

    // An encrypted session through the same host and port is remembered.
    proxy.strip = false;
    notices.clear();
    {
        tw::TNMFTP ftp;
        tw::ConnectSession(tw::Settings::Read(work.Path()), tw::SettingsWriter(work.Path()), ftp, "alice", "secret", {}, {ServerCertificate().sha256},
                           [&](const QString& line) { notices << line; });
        EXPECT_TRUE(ftp.Encrypted());
    }
    EXPECT_TRUE(tw::Settings::Read(work.Path()).IsEncryptedHost(key));
    const std::string remembered = ReadAll(work.Path() / "tilewright.ini");

    // Stripped now: remembered as encrypting, or with a trusted certificate,
    // the host gets no account and the error says why.
    proxy.strip = true;
    for (const std::string& settings :
         {remembered, service + "[TrustedCertificates]\n" + key + "=" + ServerCertificate().sha256.toHex().toStdString()
                          + " 2026-01-02\n"}) {
        std::ofstream(work.Path() / "tilewright.ini") << settings;
        proxy.received.clear();
        tw::TNMFTP ftp;
        const std::string error = MessageOf([&] {
            tw::ConnectSession(tw::Settings::Read(work.Path()), tw::SettingsWriter(work.Path()), ftp, "alice", "secret", {}, {},
                               [&](const QString& line) { notices << line; });
        });
        EXPECT_NE(error.find("refused an encrypted connection (500 AUTH not understood.)"), std::string::npos) << error;
        EXPECT_NE(error.find("someone may be intercepting the connection"), std::string::npos) << error;
        EXPECT_FALSE(ftp.Connected());
        QTest::qWait(300);
        EXPECT_EQ(proxy.received, QList<QByteArray>{"AUTH TLS"});
    }
    EXPECT_TRUE(notices.isEmpty());
}

// --- vsftpd

// Debian's vsftpd on a free port of 127.0.0.1 with its own configuration and a
// throwaway system account (removed again), TLS with the certificate made
// here and vsftpd's default require_ssl_reuse=YES. Skips where it cannot run.
class Vsftpd {
public:
    Vsftpd(const fs::path& folder, std::string& skip) : m_folder(folder)
    {
        if (!fs::exists("/usr/sbin/vsftpd")) {
            skip = "vsftpd is not installed (scripts/test-deps.sh installs it)";
            return;
        }
        if (geteuid() != 0) {
            skip = "vsftpd's tests make a throwaway system account and need root";
            return;
        }
        user = "twftp" + std::to_string(getpid());
        password = "pw" + std::to_string(getpid()) + "x";
        home = folder / "home";
        fs::create_directories(home);
        if (!Run("useradd", {"-M", "-d", QString::fromStdString(home.string()), "-s", "/bin/sh",
                             QString::fromStdString(user)})) {
            skip = "cannot make a throwaway account for vsftpd";
            user.clear();
            return;
        }
        QProcess chpasswd;
        chpasswd.start("chpasswd");
        chpasswd.waitForStarted();
        chpasswd.write(QByteArray::fromStdString(user + ":" + password + "\n"));
        chpasswd.closeWriteChannel();
        chpasswd.waitForFinished();
        Run("chown", {QString::fromStdString(user), QString::fromStdString(home.string())});

        port = twtest::ClosedLocalPort();
        const fs::path config = folder / "vsftpd.conf";
        std::ofstream(config) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
                              << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
                                 "local_umask=022\nchroot_local_user=NO\nuserlist_enable=NO\nseccomp_sandbox=NO\n"
                                 "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=0\npasv_max_port=0\n"
                                 "secure_chroot_dir=/var/run/vsftpd/empty\npam_service_name=vsftpd\n"
                                 "ssl_enable=YES\nforce_local_logins_ssl=NO\nforce_local_data_ssl=NO\n"
                                 "rsa_cert_file="
                              << ServerCertificate().cert.string()
                              << "\nrsa_private_key_file=" << ServerCertificate().key.string()
                              << "\nlog_ftp_protocol=YES\nvsftpd_log_file=" << (folder / "vsftpd.log").string()
                              << "\nxferlog_enable=YES\ndual_log_enable=YES\nsyslog_enable=NO\n";
        fs::create_directories("/var/run/vsftpd/empty");
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("/usr/sbin/vsftpd", {QString::fromStdString(config.string())});
        for (int i = 0; i < 50; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                return;
            if (m_process.state() == QProcess::NotRunning)
                break;
            QTest::qWait(100);
        }
        skip = "vsftpd did not start: " + m_process.readAll().toStdString();
    }
    ~Vsftpd()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
        if (!user.empty())
            Run("userdel", {QString::fromStdString(user)});
    }

    std::string Log() const { return ReadAll(m_folder / "vsftpd.log"); }

    // The commands vsftpd logged ("USER name", "AUTH TLS"), in order.
    QStringList Commands() const
    {
        QTest::qWait(200);
        QStringList commands;
        std::ifstream log(m_folder / "vsftpd.log");
        for (std::string line; std::getline(log, line);) {
            const std::string marker = "FTP command: Client \"127.0.0.1\", \"";
            const auto at = line.find(marker);
            if (at != std::string::npos && line.back() == '"')
                commands << QString::fromStdString(line.substr(at + marker.size(), line.size() - at - marker.size() - 1));
        }
        return commands;
    }

    std::string user;
    std::string password;
    fs::path home;
    quint16 port = 0;

private:
    static bool Run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    fs::path m_folder;
    QProcess m_process;
};

class VsftpdSession : public ::testing::TestWithParam<bool> {};

TEST_P(VsftpdSession, EveryModeWithSessionReuse)
{
    TempDir folder;
    std::string skip;
    Vsftpd server(folder.Path(), skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const tw::TlsMode mode : {tw::TlsMode::Auto, tw::TlsMode::Required, tw::TlsMode::Off}) {
        SCOPED_TRACE(static_cast<int>(mode));
        for (const auto& entry : fs::directory_iterator(server.home))
            fs::remove_all(entry.path());
        tw::TNMFTP ftp;
        ftp.Host = "127.0.0.1";
        ftp.Port = server.port;
        ftp.UserID = QString::fromStdString(server.user);
        ftp.Password = QString::fromStdString(server.password);
        ftp.Passive = GetParam();
        ftp.TimeOut = 20;
        ftp.Tls = mode;
        ftp.TrustedCertificates = {ServerCertificate().sha256};
        try {
            ftp.Connect();
            ASSERT_TRUE(ftp.Connected());
            EXPECT_EQ(ftp.Encrypted(), mode != tw::TlsMode::Off);
            TempDir local;
            RoundTrip(ftp, local.Path(), server.home);
        } catch (const tw::Error& error) {
            FAIL() << error.what() << "\nvsftpd's log:\n" << server.Log();
        }
    }
    const QStringList commands = server.Commands();
    EXPECT_EQ(commands.count("AUTH TLS"), 2) << commands.join(" | ").toStdString();
    EXPECT_EQ(commands.count("PROT P"), 2);
}

INSTANTIATE_TEST_SUITE_P(ActiveAndPassive, VsftpdSession, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

} // namespace
