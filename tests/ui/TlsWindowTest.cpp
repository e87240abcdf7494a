// The window's session over TLS: the question about a certificate that fails
// verification (through the replaceable message-box function), what is kept
// of the answer, the lamp's tooltip and the notice of a plain session.
#include "ServiceWindowFixture.h"

#include "ui/MessageBox.h"

#include <QDate>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSslCertificate>

namespace tw {
namespace {

using twtest::ServiceWindow;

struct Certificate {
    std::filesystem::path cert;
    std::filesystem::path key;
    QByteArray sha256;
};

const Certificate& ServerCertificate()
{
    static twtest::TempDir folder;
    static const Certificate made = [] {
        Certificate c{folder.Path() / "cert.pem", folder.Path() / "key.pem", {}};
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                  "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                                  "-keyout", QString::fromStdString(c.key.string()), "-out",
                                  QString::fromStdString(c.cert.string())});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            throw std::runtime_error("openssl could not make a certificate");
        c.sha256 = QSslCertificate::fromPath(QString::fromStdString(c.cert.string())).value(0).digest(
            QCryptographicHash::Sha256);
        return c;
    }();
    return made;
}

QString LastStatusLine(const TForm1& window)
{
    return window.Memo1->toPlainText().split('\n').last();
}

TEST_F(ServiceWindow, UntrustedCertificateIsAskedOnceCancelledOrTrustedAndKept)
{
    StartService(true, {"--tls-cert", QString::fromStdString(ServerCertificate().cert.string()), "--tls-key",
                        QString::fromStdString(ServerCertificate().key.string())});
    int answer = 1; // Cancel
    const MessageBoxFunction previous = SetMessageBoxFunction([&](QWidget*, const MessageBoxContent& content) {
        boxes.push_back(content);
        if (content.answer && !content.buttons.isEmpty())
            *content.answer = answer;
    });
    struct Restore {
        MessageBoxFunction previous;
        ~Restore() { SetMessageBoxFunction(previous); }
    } restore{previous};
    const QString fingerprint = QString::fromLatin1(ServerCertificate().sha256.toHex(':').toUpper());

    ConnectAs("alice", "secret");
    EXPECT_FALSE(window->NMFTP1->Connected());
    ASSERT_EQ(boxes.size(), 2u); // the question, then the error
    EXPECT_EQ(boxes[0].buttons, (QStringList{"Trust this certificate", "Cancel"}));
    EXPECT_TRUE(boxes[0].text.contains(fingerprint)) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains("CN=localhost"));
    EXPECT_TRUE(boxes[1].text.contains("is not trusted")) << boxes[1].text.toStdString();
    EXPECT_TRUE(server->Commands("USER").isEmpty());
    EXPECT_EQ(dir.Read("tilewright.ini").find("TrustedCertificates"), std::string::npos);

    boxes.clear();
    answer = 0; // Trust this certificate
    ConnectAs("alice", "secret");
    EXPECT_TRUE(window->NMFTP1->Connected());
    EXPECT_TRUE(window->NMFTP1->Encrypted());
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(window->Shape2->toolTip().contains("is encrypted")) << window->Shape2->toolTip().toStdString();
    EXPECT_FALSE(window->Memo1->toPlainText().contains("not encrypted"));
    const std::string kept = "[TrustedCertificates]\n127.0.0.1:" + std::to_string(server->Port()) + "="
        + ServerCertificate().sha256.toHex().toStdString();
    EXPECT_NE(dir.Read("tilewright.ini").find(kept), std::string::npos) << dir.Read("tilewright.ini");

    // The next window on this folder trusts it without asking.
    boxes.clear();
    window = std::make_unique<TForm1>(dir.Path(), store);
    ConnectAs("alice", "secret");
    EXPECT_TRUE(window->NMFTP1->Encrypted());
    EXPECT_TRUE(boxes.empty());
}

// Another certificate than the one trusted before for this host and port:
// the question says so first, with the day the other was trusted (when the
// settings file knows it), and Enter cancels. Cancel keeps what was trusted;
// trusting the new one keeps it with today's date.
TEST_F(ServiceWindow, ChangedCertificateSaysSoFirstAndDefaultsToCancel)
{
    StartService(true, {"--tls-cert", QString::fromStdString(ServerCertificate().cert.string()), "--tls-key",
                        QString::fromStdString(ServerCertificate().key.string())});
    int answer = 1; // Cancel
    const MessageBoxFunction previous = SetMessageBoxFunction([&](QWidget*, const MessageBoxContent& content) {
        boxes.push_back(content);
        if (content.answer && !content.buttons.isEmpty())
            *content.answer = answer;
    });
    struct Restore {
        MessageBoxFunction previous;
        ~Restore() { SetMessageBoxFunction(previous); }
    } restore{previous};
    const std::string settings = dir.Read("tilewright.ini");
    const std::string key = "127.0.0.1:" + std::to_string(server->Port());
    const std::string before = std::string(64, 'a');
    const QString changed = "The certificate of 127.0.0.1 port " + QString::number(server->Port()) + " has CHANGED: ";

    for (const auto& [value, said] : {std::pair<std::string, QString>{before + " 2026-01-02", "it is not the one you trusted on 2026-01-02."},
                                      std::pair<std::string, QString>{before, "it is not the one you trusted before."}}) {
        SCOPED_TRACE(value);
        const std::string kept = settings + "[TrustedCertificates]\n" + key + "=" + value + "\n";
        dir.Write("tilewright.ini", kept);
        boxes.clear();
        ConnectAs("alice", "secret");
        EXPECT_FALSE(window->NMFTP1->Connected());
        ASSERT_EQ(boxes.size(), 2u); // the question, then the error
        EXPECT_EQ(boxes[0].caption, "Changed certificate");
        EXPECT_TRUE(boxes[0].text.startsWith(changed + said)) << boxes[0].text.toStdString();
        EXPECT_EQ(boxes[0].buttons, (QStringList{"Trust this certificate", "Cancel"}));
        EXPECT_EQ(boxes[0].defaultButton, 1);
        EXPECT_NE(dir.Read("tilewright.ini").find(key + "=" + value + "\n"), std::string::npos); // as it was
        EXPECT_TRUE(server->Commands("USER").isEmpty());
    }

    boxes.clear();
    answer = 0;
    ConnectAs("alice", "secret");
    EXPECT_TRUE(window->NMFTP1->Encrypted());
    EXPECT_NE(dir.Read("tilewright.ini").find(key + "=" + ServerCertificate().sha256.toHex().toStdString() + " "
                                              + QDate::currentDate().toString(Qt::ISODate).toStdString()),
              std::string::npos)
        << dir.Read("tilewright.ini");
}

TEST_F(ServiceWindow, ClosingTheWindowDuringTheQuestionEndsConnectQuietly)
{
    StartService(true, {"--tls-cert", QString::fromStdString(ServerCertificate().cert.string()), "--tls-key",
                        QString::fromStdString(ServerCertificate().key.string())});
    const MessageBoxFunction previous = SetMessageBoxFunction([&](QWidget*, const MessageBoxContent& content) {
        boxes.push_back(content);
        window->close();
        if (content.answer)
            *content.answer = 0; // trusted, but too late
    });
    struct Restore {
        MessageBoxFunction previous;
        ~Restore() { SetMessageBoxFunction(previous); }
    } restore{previous};

    ConnectAs("alice", "secret");
    EXPECT_EQ(boxes.size(), 1u); // the question only, no error after it
    EXPECT_FALSE(window->NMFTP1->Connected());
    EXPECT_TRUE(server->Commands("USER").isEmpty());
    ClearApplicationQuit();
}

TEST_F(ServiceWindow, PlainSessionIsNotedOnceAndShownOnTheLamp)
{
    StartService(false);
    EXPECT_EQ(window->Shape2->toolTip(), "Not connected");
    ConnectAs("alice", "secret");
    ASSERT_TRUE(window->NMFTP1->Connected());
    EXPECT_EQ(LastStatusLine(*window), "The connection to 127.0.0.1 is not encrypted.");
    EXPECT_TRUE(window->Shape2->toolTip().contains("not encrypted"));
    // Connect on an open session: no exchange and no second line.
    const int lines = window->Memo1->blockCount();
    ConnectAs("alice", "secret");
    EXPECT_EQ(window->Memo1->blockCount(), lines);
    EXPECT_TRUE(boxes.empty());
}

} // namespace
} // namespace tw
