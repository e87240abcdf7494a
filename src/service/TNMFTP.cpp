#include "TNMFTP.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "common/AtomicFile.h"
#include "common/ShownText.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tw {

namespace {

// Bytes moved per read or write; the socket buffers are held to a few of these,
// so a transfer needs the same memory whatever the file's size.
constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kBufferedChunks = 4;
// A reply or listing line longer than this is no FTP any more.
constexpr qsizetype kLongestLine = 1024 * 1024;
// Listed names raised before the window's queue runs again.
constexpr int kListBatch = 500;

const char* const kNotConnected = "Not connected to the encoding service";
const char* const kBusy = "The connection to the encoding service is busy with another transfer";

bool SameHost(const QHostAddress& a, const QHostAddress& b)
{
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

bool IsIPv4(const QHostAddress& address)
{
    bool isV4 = false;
    address.toIPv4Address(&isV4);
    return isV4;
}

std::string Text(const QString& text) { return text.toUtf8().toStdString(); }
// Text from the server for a message: one line, nothing hidden.
std::string Shown(const QString& text) { return ShownText(Text(text)); }

// Hands out accepted connections as QSslSocket, so that an active-mode data
// connection can be encrypted like a passive one (the client is the TLS
// client either way).
class DataListener final : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

// TLS 1.2 only. Servers that insist that every data connection resumes the
// control connection's TLS session (vsftpd's require_ssl_reuse, on by
// default) need the session that the control handshake made. With TLS 1.3
// that session only exists once a ticket arrives after the handshake, each
// ticket serves once, and when it arrives is up to the server; with TLS 1.2
// the session is there when the handshake ends and resumes any number of
// times, so every data connection can reuse it.
QSslConfiguration TlsConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    configuration.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    return configuration;
}

QString NameOf(const QSslCertificate& certificate, bool issuer)
{
    QStringList parts;
    const auto attributes = issuer ? certificate.issuerInfoAttributes() : certificate.subjectInfoAttributes();
    for (const QByteArray& attribute : attributes) {
        const QStringList values = issuer ? certificate.issuerInfo(attribute) : certificate.subjectInfo(attribute);
        for (const QString& value : values)
            parts << ShowControlCharacters(QString::fromLatin1(attribute) + u'=' + value);
    }
    return parts.join(QStringLiteral(", "));
}

// Why verification refused certificate, in words that name the problem.
// Qt names the common failures itself; what its TLS library refuses beyond
// those (a key or a signature digest below the library's security level)
// reaches it as "Unknown error", so the certificate is looked at here.
QString ReasonOf(const QSslError& error, const QSslCertificate& certificate)
{
    if (error.error() != QSslError::UnspecifiedError)
        return error.errorString();
    const QSslKey key = certificate.publicKey();
    const int bits = key.length();
    const QSsl::KeyAlgorithm algorithm = key.algorithm();
    const bool finiteField = algorithm == QSsl::Rsa || algorithm == QSsl::Dsa || algorithm == QSsl::Dh;
    if ((finiteField && bits > 0 && bits < 2048) || (algorithm == QSsl::Ec && bits > 0 && bits < 224)) {
        const char* name = algorithm == QSsl::Rsa ? "RSA" : algorithm == QSsl::Dsa ? "DSA"
            : algorithm == QSsl::Dh                ? "DH"
                                                   : "EC";
        return QStringLiteral("The certificate's key is too weak (%1, %2 bits)").arg(QLatin1String(name)).arg(bits);
    }
    static const QRegularExpression signature(QStringLiteral("Signature Algorithm: *(\\S+)"));
    const QString digest = signature.match(certificate.toText()).captured(1);
    if (digest.startsWith(QLatin1String("md"), Qt::CaseInsensitive)
        || digest.startsWith(QLatin1String("sha1"), Qt::CaseInsensitive)
        || digest.contains(QLatin1String("WithSHA1"), Qt::CaseInsensitive))
        return QStringLiteral("The certificate is signed with a digest too weak (%1)").arg(ShowControlCharacters(digest));
    return QStringLiteral("The certificate was refused by the TLS library for a reason it does not name");
}

// "AB:CD:...", a certificate's SHA-256 digest as the user compares it.
QString FingerprintText(const QByteArray& sha256)
{
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

} // namespace

QString CertificateCheck::Fingerprint() const
{
    return FingerprintText(sha256);
}

// Marks the client busy for one operation and clears what the last one left;
// on the way out it closes the data connection. It touches nothing once the
// client has been destroyed during a wait.
class TNMFTP::Operation {
public:
    explicit Operation(TNMFTP& ftp) : m_ftp(ftp), m_alive(ftp.m_alive)
    {
        m_ftp.m_busy = true;
        m_ftp.m_abandoned = false;
        m_ftp.m_timedOut = false;
        m_ftp.m_failure.reset();
    }
    ~Operation()
    {
        if (!*m_alive)
            return;
        m_ftp.DropData();
        m_ftp.m_timer.stop();
        m_ftp.m_busy = false;
        m_ftp.m_abandoned = false;
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    TNMFTP& m_ftp;
    std::shared_ptr<bool> m_alive;
};

TNMFTP::TNMFTP(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TNMFTP::OnTimeOut);
}

TNMFTP::~TNMFTP()
{
    *m_alive = false;
    DropConnection(false);
    if (m_loop)
        m_loop->quit();
}

bool TNMFTP::Connected() const { return m_control && m_open; }

bool TNMFTP::Encrypted() const { return Connected() && m_control->isEncrypted(); }

void TNMFTP::RequireSession() const
{
    if (!Connected())
        throw Error(kNotConnected);
    if (m_busy)
        throw Error(kBusy);
}

void TNMFTP::CheckName(const QString& name) const
{
    if (!IsSafeArgument(name))
        throw Error("Invalid file name " + Shown(name));
}

// --- Operations

void TNMFTP::Connect()
{
    if (m_control || m_busy)
        return;
    if (!IsSafeArgument(UserID) || !IsSafeArgument(Password))
        throw Error("Invalid user ID or password: line breaks are not allowed");

    {
        Operation operation(*this);
        m_endedByServer.clear();
        m_replies.Clear();
        m_tlsSession = false;
        m_handshaking = false;
        m_certificateErrors.reset();
        m_serverCertificate = QSslCertificate();
        m_control = new QSslSocket(this);
        m_control->setProxy(QNetworkProxy::NoProxy);
        // Replies are taken from the socket as they are used (ReadControl).
        m_control->setReadBufferSize(kBufferedChunks * kChunk);
        connect(m_control, &QTcpSocket::connected, this, &TNMFTP::OnControlConnected);
        connect(m_control, &QTcpSocket::readyRead, this, &TNMFTP::OnControlReadyRead);
        connect(m_control, &QTcpSocket::errorOccurred, this, &TNMFTP::OnControlError);
        connect(m_control, &QTcpSocket::disconnected, this, &TNMFTP::OnControlError);
        connect(m_control, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            // The socket pauses (PauseOnSslErrors) until StartTls decides.
            m_certificateErrors = errors;
            Wake();
        });
        connect(m_control, &QSslSocket::encrypted, this, &TNMFTP::Wake);
        StartClock();
        m_control->connectToHost(Host, Port);
        Wait([this] { return m_open; });

        const FtpReply greeting = ReadFinalReply();
        if (greeting.Kind() != 2)
            RefuseLogIn(greeting);
        if (Tls != TlsMode::Off) {
            const FtpReply auth = Command("AUTH", QStringLiteral("TLS"));
            if (auth.code == 234) {
                StartTls();
            } else if (Tls == TlsMode::Required) {
                // Nothing of the account has been sent yet, and nothing is.
                const std::string refused = Shown(auth.text);
                DropConnection(true);
                if (TlsExpected)
                    throw Error("The encoding service at " + Text(Host) + " port " + std::to_string(Port)
                                + " refused an encrypted connection (" + refused
                                + "), although it gave one before or its certificate is trusted: someone may be"
                                  " intercepting the connection. Nothing of the account was sent");
                throw Error("The encoding service at " + Text(Host) + " does not offer an encrypted connection ("
                            + refused + "), and the setting TLS asks for one");
            } else if (BeforePlainLogIn) {
                const auto alive = m_alive;
                BeforePlainLogIn();
                if (!*alive || m_abandoned)
                    throw FtpAbandoned();
            }
        }
        FtpReply reply = Command("USER", UserID);
        if (reply.code == 331)
            reply = Command("PASS", Password);
        if (reply.Kind() != 2)
            RefuseLogIn(reply);
        // Image type: files travel byte for byte, whatever the server's default.
        reply = Command("TYPE", QStringLiteral("I"));
        if (reply.Kind() != 2)
            RefuseLogIn(reply);
    }
    // Once the operation is over, so that the handler may use the session.
    emit OnConnect();
}

void TNMFTP::Nlist()
{
    RequireSession();
    Operation operation(*this);
    const auto alive = m_alive;
    FtpLineReader lines;
    qint64 received = 0;
    int names = 0;
    auto deliver = [&](const QByteArray& line) {
        if (++names > kMostListedNames)
            throw Error("The server sent a listing of more than " + std::to_string(kMostListedNames) + " names");
        emit OnListItem(QString::fromUtf8(line));
        if (!*alive || m_abandoned)
            throw FtpAbandoned();
    };
    // Set while a batch waits for the window's queue; shared with the timer
    // that ends the pause, which may come after an error has ended Nlist.
    const auto yielding = std::make_shared<bool>(false);
    Transfer(
        "NLST", std::nullopt,
        [&] {
            if (*yielding)
                return;
            // Whole lines first, a batch at a time, and more bytes only when
            // none is left: the names within a bound are raised before the
            // error that the bound gives.
            for (int batch = 0;;) {
                if (auto line = lines.Next()) {
                    deliver(*line);
                    if (++batch < kListBatch)
                        continue;
                    // Let the window's queue run (input, painting) before the next batch.
                    *yielding = true;
                    QTimer::singleShot(0, this, [this, yielding] {
                        *yielding = false;
                        Wake();
                    });
                    return;
                }
                if (lines.Unfinished() > kLongestLine)
                    throw Error("The server sent a listing line that is too long");
                if (!m_data || m_data->bytesAvailable() <= 0)
                    return;
                const QByteArray piece = m_data->read(kChunk);
                received += piece.size();
                if (received > kMostListingBytes)
                    throw Error("The server sent a listing of more than "
                                + std::to_string(kMostListingBytes / (1024 * 1024)) + " MiB");
                lines.Append(piece);
                Progressed();
            }
        },
        [&] {
            return !*yielding && m_data && m_data->state() == QAbstractSocket::UnconnectedState
                && m_data->bytesAvailable() == 0 && !lines.HasLine();
        },
        "the listing");
    const QByteArray rest = lines.TakeRest();
    if (!rest.isEmpty())
        deliver(rest);
}

void TNMFTP::Download(const QString& remoteName, const std::filesystem::path& localPath, const std::string& shown)
{
    RequireSession();
    CheckName(remoteName);
    Operation operation(*this);
    // Created before RETR: when the folder is missing nothing is fetched, and
    // until Commit the bytes live in a temporary file that a failure removes.
    AtomicFile file(localPath, shown);
    std::vector<char> buffer(kChunk);
    Transfer(
        "RETR", remoteName,
        [&] {
            while (m_data && m_data->bytesAvailable() > 0) {
                const qint64 got = m_data->read(buffer.data(), kChunk);
                if (got <= 0)
                    break;
                file.Write(buffer.data(), static_cast<std::size_t>(got));
            }
        },
        [&] { return m_data && m_data->state() == QAbstractSocket::UnconnectedState && m_data->bytesAvailable() == 0; },
        Shown(remoteName));
    file.Commit();
}

void TNMFTP::Delete(const QString& remoteName)
{
    RequireSession();
    CheckName(remoteName);
    Operation operation(*this);
    const FtpReply reply = Command("DELE", remoteName);
    if (reply.Kind() != 2 && reply.Kind() != 3)
        throw Error(Shown(reply.text));
}

void TNMFTP::Upload(const std::filesystem::path& localPath, const std::string& shownPath, const QString& remoteName)
{
    RequireSession();
    CheckName(remoteName);
    std::error_code ec;
    std::ifstream in;
    if (!std::filesystem::is_directory(localPath, ec))
        in.open(localPath, std::ios::binary);
    if (!in.is_open())
        throw Error(CannotOpenFile(shownPath));

    Operation operation(*this);
    std::vector<char> buffer(kChunk);
    bool atEnd = false;
    bool closing = false;
    Transfer(
        "STOR", remoteName,
        [&] {
            if (!m_data || m_data->state() != QAbstractSocket::ConnectedState)
                return;
            // A server that says it has the file before it can have seen its end.
            if (m_finalReplyIn && !closing)
                throw Error("The server ended the transfer before " + shownPath + " was sent");
            while (!atEnd && m_data->bytesToWrite() < kBufferedChunks * kChunk) {
                in.read(buffer.data(), kChunk);
                const std::streamsize got = in.gcount();
                if (in.bad())
                    throw Error("Cannot read file " + shownPath);
                if (got > 0)
                    m_data->write(buffer.data(), got);
                atEnd = got < kChunk;
            }
            if (atEnd && !closing) {
                closing = true;
                // Closing the data connection tells the server the file is complete;
                // the socket sends what it still holds first.
                m_data->disconnectFromHost();
            }
        },
        [&] { return m_data && m_data->state() == QAbstractSocket::UnconnectedState; }, Shown(remoteName));
    if (!atEnd)
        throw Error("The server closed the data connection before " + shownPath + " was sent");
}

void TNMFTP::Abandon()
{
    const bool running = m_busy;
    DropConnection(false);
    if (running) {
        m_abandoned = true;
        Wake();
    }
}

// --- Commands and replies

void TNMFTP::SendCommand(const QByteArray& verb, const std::optional<QString>& argument)
{
    if (!Connected())
        throw Error(m_failure.value_or(kNotConnected));
    QByteArray line = verb;
    if (argument) {
        CheckName(*argument);
        line += ' ' + argument->toUtf8();
    }
    line += "\r\n";
    // Whatever arrived unasked (a notice, the late reply of an abandoned
    // transfer) does not answer this command.
    m_replies.Clear();
    if (m_control->bytesAvailable() > 0)
        m_control->read(m_control->bytesAvailable());
    m_control->write(line);
    StartClock();
}

void TNMFTP::ReadControl()
{
    while (m_control && m_control->bytesAvailable() > 0 && m_replies.Held() < kLongestLine) {
        m_replies.Append(m_control->read(kChunk));
        // The limit is for one reply: whole replies that came with it are cut
        // off already.
        if (m_replies.Pending() > kLongestLine) {
            m_failure = "The server sent a reply that is too long";
            DropConnection(true);
        }
    }
}

std::optional<FtpReply> TNMFTP::NextReply()
{
    std::optional<FtpReply> reply = m_replies.Next();
    ReadControl();
    if (!reply)
        reply = m_replies.Next();
    return reply;
}

FtpReply TNMFTP::ReadReply()
{
    std::optional<FtpReply> reply;
    Wait([&] {
        reply = NextReply();
        return reply.has_value();
    });
    return *reply;
}

FtpReply TNMFTP::ReadFinalReply()
{
    for (;;) {
        FtpReply reply = ReadReply();
        if (reply.Kind() != 1)
            return reply;
    }
}

FtpReply TNMFTP::Command(const QByteArray& verb, const std::optional<QString>& argument)
{
    SendCommand(verb, argument);
    return ReadFinalReply();
}

void TNMFTP::RefuseLogIn(const FtpReply& reply)
{
    const std::string message = Shown(reply.text);
    DropConnection(true);
    throw Error(message);
}

// --- TLS

void TNMFTP::StartTls()
{
    // Whatever came in the clear with or after the 234 is no reply of the
    // encrypted session; a server may not slip replies in that way.
    m_replies.Clear();
    m_control->readAll();
    m_control->setSslConfiguration(TlsConfiguration());
    m_control->setPeerVerifyName(Host);
    m_control->setPauseMode(QAbstractSocket::PauseOnSslErrors);
    m_handshaking = true;
    StartClock();
    m_control->startClientEncryption();
    Wait([this] { return m_control && (m_control->isEncrypted() || m_certificateErrors.has_value()); });
    if (m_certificateErrors) {
        const QList<QSslError> errors = *std::exchange(m_certificateErrors, std::nullopt);
        const QSslCertificate certificate = m_control->peerCertificate();
        const QByteArray digest = certificate.isNull() ? QByteArray() : certificate.digest(QCryptographicHash::Sha256);
        bool trusted = !digest.isEmpty() && TrustedCertificates.contains(digest);
        if (!trusted && !digest.isEmpty() && AskTrust) {
            const CertificateCheck check = CheckOf(errors);
            // The question may keep the window's loop running for long; the
            // server's patience is its own affair, and a closed connection
            // shows up in the wait below.
            m_timer.stop();
            // The question runs the window's loop: the window may close (Abandon,
            // or this object destroyed) or the server go away meanwhile.
            const auto alive = m_alive;
            try {
                trusted = AskTrust(check);
            } catch (...) {
                if (*alive) {
                    m_handshaking = false;
                    DropConnection(true);
                }
                throw;
            }
            if (!*alive || m_abandoned)
                throw FtpAbandoned();
            if (!m_control)
                throw Error(m_failure.value_or(kNotConnected));
            if (trusted)
                TrustedCertificates.append(digest);
        }
        if (!trusted) {
            const QStringList reasons = CheckOf(errors).reasons;
            m_handshaking = false;
            DropConnection(true);
            throw Error("The certificate of " + Text(Host) + " port " + std::to_string(Port)
                        + " is not trusted (SHA-256 fingerprint " + Text(FingerprintText(digest))
                        + "): " + Text(reasons.join(QStringLiteral("; "))));
        }
        m_control->ignoreSslErrors(errors);
        StartClock();
        m_control->resume();
        Wait([this] { return m_control && m_control->isEncrypted(); });
    }
    m_handshaking = false;
    m_serverCertificate = m_control->peerCertificate();

    // From here on the session is encrypted or over: a refusal ends it rather
    // than letting the account or the pictures go in the clear.
    auto require = [this](const QByteArray& verb, const QString& argument) {
        const FtpReply reply = Command(verb, argument);
        if (reply.Kind() != 2) {
            const std::string refused = Shown(reply.text);
            DropConnection(true);
            throw Error("The encoding service at " + Text(Host)
                        + " refused to encrypt the data connections (" + refused + ")");
        }
    };
    require("PBSZ", QStringLiteral("0"));
    require("PROT", QStringLiteral("P"));
    m_tlsSession = true;
}

CertificateCheck TNMFTP::CheckOf(const QList<QSslError>& errors) const
{
    const QSslCertificate certificate = m_control->peerCertificate();
    CertificateCheck check;
    check.host = Host;
    check.port = Port;
    check.sha256 = certificate.digest(QCryptographicHash::Sha256);
    check.subject = NameOf(certificate, false);
    check.issuer = NameOf(certificate, true);
    check.validFrom = certificate.effectiveDate().toUTC().toString(Qt::ISODate);
    check.validTo = certificate.expiryDate().toUTC().toString(Qt::ISODate);
    for (const QSslError& error : errors) {
        const QString reason = ShowControlCharacters(ReasonOf(error, certificate));
        if (!check.reasons.contains(reason))
            check.reasons << reason;
    }
    return check;
}

bool TNMFTP::DataReady() const { return m_data && (!m_tlsSession || m_dataEncrypted); }

void TNMFTP::StartDataTls()
{
    if (!m_tlsSession || !m_data)
        return;
    // The control connection's configuration carries its TLS session, which
    // the data connection resumes. The certificate is not verified again but
    // must be the one the control connection showed (checked at encrypted).
    QSslConfiguration configuration = m_control->sslConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_data->setSslConfiguration(configuration);
    m_data->startClientEncryption();
}

// --- Data connection

void TNMFTP::PrepareDataConnection()
{
    auto adopt = [this](QSslSocket* socket) {
        m_data = socket;
        m_data->setReadBufferSize(kBufferedChunks * kChunk);
        connect(m_data, &QTcpSocket::readyRead, this, [this] { Progressed(); Wake(); });
        connect(m_data, &QTcpSocket::bytesWritten, this, [this] { Progressed(); Wake(); });
        connect(m_data, &QSslSocket::encryptedBytesWritten, this, [this] { Progressed(); Wake(); });
        connect(m_data, &QTcpSocket::disconnected, this, &TNMFTP::Wake);
        connect(m_data, &QTcpSocket::errorOccurred, this, &TNMFTP::OnDataError);
        connect(m_data, &QSslSocket::encrypted, this, [this] {
            if (m_data->peerCertificate() != m_serverCertificate) {
                m_dataFailed = true;
                m_dataError = QStringLiteral("the server showed another certificate than on the control connection");
                m_data->abort();
            } else {
                m_dataEncrypted = true;
                Progressed();
            }
            Wake();
        });
    };

    if (!Passive) {
        const QHostAddress local = m_control->localAddress();
        m_listener = new DataListener(this);
        m_listener->setProxy(QNetworkProxy::NoProxy);
        m_listener->setMaxPendingConnections(4);
        if (!m_listener->listen(local, 0))
            throw Error("Cannot open a port for the data connection: " + Text(m_listener->errorString()));
        connect(m_listener, &QTcpServer::newConnection, this, [this, adopt] {
            while (m_listener && m_listener->hasPendingConnections()) {
                auto* socket = static_cast<QSslSocket*>(m_listener->nextPendingConnection());
                // Only the server may connect: anybody else who finds the port
                // is turned away, so no stranger's bytes end up in a file.
                if (m_data || !m_control || !SameHost(socket->peerAddress(), m_control->peerAddress())) {
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                adopt(socket);
                WatchDataEnd();
                StartDataTls();
                Progressed();
            }
            Wake();
        });
        const quint16 port = m_listener->serverPort();
        const FtpReply reply = IsIPv4(local) ? Command("PORT", QString::fromLatin1(PortArgument(local, port)))
                                             : Command("EPRT", QString::fromLatin1(EprtArgument(local, port)));
        if (reply.Kind() != 2)
            throw Error(Shown(reply.text));
        return;
    }

    PassiveTarget target;
    if (IsIPv4(m_control->peerAddress())) {
        const FtpReply reply = Command("PASV");
        if (reply.Kind() != 2)
            throw Error(Shown(reply.text));
        const auto parsed = ParsePasvReply(reply.text);
        if (!parsed)
            throw Error("Cannot read the data address in the reply " + Shown(reply.text));
        // Only the port is taken: the address a reply names could send the
        // data connection (a listing to read, a file to upload) to any other
        // service the client can reach. The server is where the session is.
        target = PassiveTarget{m_control->peerAddress(), parsed->port};
    } else {
        const FtpReply reply = Command("EPSV");
        if (reply.Kind() != 2)
            throw Error(Shown(reply.text));
        const auto port = ParseEpsvReply(reply.text);
        if (!port)
            throw Error("Cannot read the data port in the reply " + Shown(reply.text));
        target = PassiveTarget{m_control->peerAddress(), *port};
    }
    auto* socket = new QSslSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    adopt(socket);
    // The handshake starts as soon as the connection is open: some servers
    // take it up only after the transfer command (vsftpd), so the command is
    // not held back for it.
    connect(socket, &QTcpSocket::connected, this, [this] {
        WatchDataEnd();
        StartDataTls();
        Progressed();
        Wake();
    });
    socket->connectToHost(target.address, target.port);
    Wait([this] { return m_dataFailed || (m_data && m_data->state() == QAbstractSocket::ConnectedState); });
    if (m_dataFailed)
        throw Error("Cannot open the data connection: " + Text(m_dataError));
}

void TNMFTP::Transfer(const QByteArray& verb, const std::optional<QString>& argument, const Pump& pump,
                      const std::function<bool()>& dataDone, const std::string& what)
{
    // A TLS data connection tells its orderly end by the TLS close; a plain
    // one that brings data needs its end watched (WatchDataEnd).
    m_watchDataEnd = !m_tlsSession && verb != "STOR";
    PrepareDataConnection();
    m_finalReplyIn = false;
    SendCommand(verb, argument);

    std::optional<FtpReply> final;
    bool answered = false;
    bool noData = false;
    try {
        Wait([&] {
            while (!final) {
                auto reply = NextReply();
                if (!reply)
                    break;
                answered = true;
                if (reply->Kind() != 1)
                    final = reply;
            }
            if (final) {
                m_finalReplyIn = true;
                if (final->Kind() != 2)
                    return true;
                // Done, says the server. In active mode its data connection,
                // made before that reply, may still wait in the listener's queue.
                if (!m_data && m_listener)
                    m_listener->waitForNewConnection(0);
                if (!m_data) {
                    noData = true;
                    return true;
                }
            }
            // Nothing moves before the server has answered the command: an
            // upload that ended at once would close the data connection
            // before the server knew what it was for.
            if (DataReady() && answered)
                pump();
            // Whatever the final reply says, the transfer is over only at the
            // data connection's end, which may come after the reply.
            return final && dataDone();
        });
    } catch (const FtpAbandoned&) {
        throw;
    } catch (...) {
        // A local failure (disk full, a handler's error) ends the transfer
        // early: read the server's closing reply so that it does not answer
        // the next command.
        if (!final && Connected()) {
            DropData();
            try {
                ReadFinalReply();
            } catch (const FtpAbandoned&) {
                throw;
            } catch (const Error&) {
            }
        }
        throw;
    }
    if (final->Kind() != 2)
        throw Error(Shown(final->text));
    if (noData)
        throw Error("The server ended the transfer of " + what + " without opening a data connection");
    if (m_dataFailed)
        throw Error("The data connection failed: " + Text(m_dataError));
    if (DataConnectionWasReset())
        throw Error("The server reset the data connection for " + what + ": the transfer may be cut short");
    // In an encrypted session a data connection counts only when it was
    // encrypted and ended with the server's TLS close: a plain one, or one
    // cut off without it, may have lost the end of what it carried.
    if (m_tlsSession && !m_dataEncrypted)
        throw Error("The data connection for " + what + " was not encrypted");
    if (m_tlsSession && verb != "STOR" && !m_dataClosedCleanly)
        throw Error("The data connection for " + what + " ended without closing its encryption: it may be cut short");
}

// Qt reports a connection that the peer reset as the same orderly end that
// the peer's FIN gives (one error, one text), so a download cut off by a
// reset would look complete. A second descriptor keeps the socket after Qt
// has closed its own at the end: a socket that the peer reset has no peer
// any more, one that the peer closed in order still has one (it waits for
// our side to close, which happens when the descriptor goes in DropData).
// Not for uploads: the descriptor would hold back the FIN that tells the
// server the file is complete. Where the system offers no such descriptor,
// the end is taken as Qt reports it.
void TNMFTP::WatchDataEnd()
{
#ifndef _WIN32
    if (!m_watchDataEnd || !m_data || m_dataWatch >= 0)
        return;
    const qintptr descriptor = m_data->socketDescriptor();
    if (descriptor >= 0)
        m_dataWatch = ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
#endif
}

bool TNMFTP::DataConnectionWasReset() const
{
#ifndef _WIN32
    if (m_dataWatch < 0)
        return false;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return ::getpeername(static_cast<int>(m_dataWatch), reinterpret_cast<sockaddr*>(&peer), &size) != 0
        && errno == ENOTCONN;
#else
    return false;
#endif
}

void TNMFTP::DropData()
{
#ifndef _WIN32
    if (m_dataWatch >= 0)
        ::close(static_cast<int>(std::exchange(m_dataWatch, -1)));
#endif
    m_watchDataEnd = false;
    if (m_data) {
        QSslSocket* socket = std::exchange(m_data, nullptr);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (m_listener) {
        QTcpServer* listener = std::exchange(m_listener, nullptr);
        listener->disconnect(this);
        listener->close();
        listener->deleteLater();
    }
    m_dataFailed = false;
    m_dataEncrypted = false;
    m_dataClosedCleanly = false;
    m_dataError.clear();
}

void TNMFTP::DropConnection(bool notify)
{
    DropData();
    if (!m_control)
        return;
    QSslSocket* socket = std::exchange(m_control, nullptr);
    const bool wasOpen = std::exchange(m_open, false);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (notify && wasOpen)
        emit OnDisconnect();
}

// --- Waiting

void TNMFTP::Wait(const std::function<bool()>& ready)
{
    const auto alive = m_alive;
    QEventLoop loop;
    QEventLoop* const outer = std::exchange(m_loop, &loop);
    const int outerLevel = m_waitLevel;
    struct Restore {
        TNMFTP* ftp;
        QEventLoop* outer;
        int outerLevel;
        std::shared_ptr<bool> alive;
        ~Restore()
        {
            if (*alive) {
                ftp->m_loop = outer;
                ftp->m_waitLevel = outerLevel;
            }
        }
    } restore{this, outer, outerLevel, alive};

    // The clock runs from the command (StartClock), not from this wait: a
    // wait for the reply after a preliminary one has no time of its own.
    const int seconds = TimeOutSeconds();
    for (;;) {
        const quint64 seen = m_wakes;
        m_wakesSeen = seen;
        if (m_abandoned)
            throw FtpAbandoned();
        if (ready())
            return;
        if (m_abandoned)
            throw FtpAbandoned();
        if (m_timedOut) {
            m_timedOut = false;
            DropConnection(true);
            if (!*alive)
                throw FtpAbandoned();
            throw Error("No answer from the server for " + std::to_string(seconds) + " seconds");
        }
        if (!m_control)
            throw Error(m_failure.value_or(kNotConnected));
        if (m_wakes != seen)
            continue; // something happened while ready() ran
        m_waitLevel = QThread::currentThread()->loopLevel() + 1;
        loop.exec();
        if (!*alive)
            throw FtpAbandoned(); // destroyed meanwhile: touch nothing
        m_waitLevel = outerLevel;
        if (m_wakes == seen)
            Abandon(); // not ended by us: the application is leaving its event loops
    }
}

void TNMFTP::Wake()
{
    ++m_wakes;
    if (m_loop)
        m_loop->quit();
}

int TNMFTP::TimeOutSeconds() const { return std::clamp(TimeOut, 0, kMostTimeOut); }

void TNMFTP::StartClock()
{
    m_timedOut = false;
    // In milliseconds a day still fits the timer's int.
    if (const int seconds = TimeOutSeconds(); seconds > 0)
        m_timer.start(seconds * 1000);
    else
        m_timer.stop();
}

void TNMFTP::Progressed()
{
    if (m_busy)
        StartClock();
}

// --- Socket events: they only note what happened; the waiting operation acts on it.

void TNMFTP::OnControlConnected()
{
    m_open = true;
    Wake();
}

void TNMFTP::OnControlReadyRead()
{
    // Replies do not restart the clock: only the final one ends the wait.
    ReadControl();
    Wake();
}

void TNMFTP::OnControlError()
{
    if (!m_control)
        return;
    // A last reply may have come with the closing ("421 ..."); keep it.
    if (m_control->bytesAvailable() > 0)
        m_replies.Append(m_control->readAll());
    const auto error = m_control->error();
    if (!m_open) {
        const std::string where = Text(Host) + " port " + std::to_string(Port);
        if (error == QAbstractSocket::HostNotFoundError)
            m_failure = "Host " + Text(Host) + " not found";
        else if (error == QAbstractSocket::ConnectionRefusedError)
            m_failure = "Connection refused by " + where;
        else
            m_failure = "Cannot connect to " + where + ": " + Text(m_control->errorString());
        DropConnection(false);
    } else {
        if (m_handshaking) {
            m_failure = "Cannot set up the encrypted connection to " + Text(Host) + ": "
                + Text(m_control->errorString());
        } else if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::UnknownSocketError) {
            m_failure = "Connection closed by the server";
            // Idle, nobody reads the replies: the last one tells why (a
            // running operation reads them itself and reports the failure).
            if (!m_busy) {
                std::optional<FtpReply> last;
                while (auto reply = m_replies.Next())
                    last = reply;
                m_endedByServer = "The encoding service ended the session";
                if (last)
                    m_endedByServer += ": " + Shown(last->text);
            }
        } else {
            m_failure = "Connection to the server lost: " + Text(m_control->errorString());
        }
        DropConnection(true);
    }
    Wake();
}

void TNMFTP::OnDataError()
{
    if (!m_data)
        return;
    // The server closing the data connection is how a download ends. Over
    // TLS, Qt reports the server's close_notify as this error with its own
    // text, and a bare TCP close with the plain socket's text: only the
    // first is a complete transfer.
    if (m_data->error() == QAbstractSocket::RemoteHostClosedError && m_data->isEncrypted()
        && m_data->errorString() == QSslSocket::tr("The TLS/SSL connection has been closed")) {
        m_dataClosedCleanly = true;
        // Qt leaves the connection open after the server's close_notify, and
        // some servers (vsftpd) wait for the client to close before closing
        // themselves. Not from inside the socket's own signal.
        QSslSocket* socket = m_data;
        QTimer::singleShot(0, socket, [socket] { socket->disconnectFromHost(); });
    }
    if (m_data->error() != QAbstractSocket::RemoteHostClosedError) {
        m_dataFailed = true;
        m_dataError = m_data->errorString();
    }
    Wake();
}

void TNMFTP::OnTimeOut()
{
    // Something arrived that the wait has not looked at yet, and a handler is
    // holding the wait up with a loop of its own (a message box left open):
    // the transfer goes on once that returns. The server is not silent. In
    // the wait's own loop, what arrived is looked at right after this, and
    // preliminary replies do not put the time-out off.
    const bool heldUp = m_waitLevel == 0 || QThread::currentThread()->loopLevel() != m_waitLevel;
    if (heldUp && m_wakes != m_wakesSeen) {
        m_timer.start();
        return;
    }
    m_timedOut = true;
    Wake();
}

} // namespace tw
