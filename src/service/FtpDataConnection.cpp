#include "FtpDataConnection.h"

#include "common/Error.h"
#include "service/FtpControl.h"
#include "service/FtpProtocol.h"
#include "service/FtpWaiter.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tw {

namespace {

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

} // namespace

FtpDataConnection::FtpDataConnection(FtpControl& control, FtpWaiter& waiter) : m_control(control), m_waiter(waiter) {}

FtpDataConnection::~FtpDataConnection() { Close(); }

void FtpDataConnection::UseTls(const QSslCertificate& serverCertificate)
{
    m_tls = true;
    m_serverCertificate = serverCertificate;
}

void FtpDataConnection::UsePlain()
{
    m_tls = false;
    m_serverCertificate = QSslCertificate();
}

void FtpDataConnection::Open(bool passive, bool receives)
{
    // A TLS data connection tells its orderly end by the TLS close; a plain
    // one that brings data needs its end watched (WatchEnd).
    m_watchEnd = !m_tls && receives;
    if (passive)
        ConnectPassive();
    else
        Listen();
}

void FtpDataConnection::Listen()
{
    const QSslSocket* control = m_control.Socket();
    const QHostAddress local = control->localAddress();
    m_listener = new DataListener(this);
    m_listener->setProxy(QNetworkProxy::NoProxy);
    m_listener->setMaxPendingConnections(4);
    if (!m_listener->listen(local, 0))
        throw Error("Cannot open a port for the data connection: " + Utf8Text(m_listener->errorString()));
    connect(m_listener, &QTcpServer::newConnection, this, [this] {
        while (m_listener && m_listener->hasPendingConnections()) {
            auto* socket = static_cast<QSslSocket*>(m_listener->nextPendingConnection());
            // Only the server may connect: anybody else who finds the port
            // is turned away, so no stranger's bytes end up in a file.
            const QSslSocket* server = m_control.Socket();
            if (m_socket || !server || !SameHost(socket->peerAddress(), server->peerAddress())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            Adopt(socket);
            Connected();
        }
        m_waiter.Wake();
    });
    const quint16 port = m_listener->serverPort();
    const FtpReply reply = IsIPv4(local) ? m_control.Command("PORT", QString::fromLatin1(PortArgument(local, port)))
                                         : m_control.Command("EPRT", QString::fromLatin1(EprtArgument(local, port)));
    if (reply.Kind() != 2)
        throw Error(ShownServerText(reply.text));
}

void FtpDataConnection::ConnectPassive()
{
    const QHostAddress server = m_control.Socket()->peerAddress();
    PassiveTarget target;
    if (IsIPv4(server)) {
        const FtpReply reply = m_control.Command("PASV");
        if (reply.Kind() != 2)
            throw Error(ShownServerText(reply.text));
        const auto parsed = ParsePasvReply(reply.text);
        if (!parsed)
            throw Error("Cannot read the data address in the reply " + ShownServerText(reply.text));
        // Only the port is taken: the address a reply names could send the
        // data connection (a listing to read, a file to upload) to any other
        // service the client can reach. The server is where the session is.
        target = PassiveTarget{server, parsed->port};
    } else {
        const FtpReply reply = m_control.Command("EPSV");
        if (reply.Kind() != 2)
            throw Error(ShownServerText(reply.text));
        const auto port = ParseEpsvReply(reply.text);
        if (!port)
            throw Error("Cannot read the data port in the reply " + ShownServerText(reply.text));
        target = PassiveTarget{server, *port};
    }
    auto* socket = new QSslSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    Adopt(socket);
    // The handshake starts as soon as the connection is open: some servers
    // take it up only after the transfer command (vsftpd), so the command is
    // not held back for it.
    connect(socket, &QTcpSocket::connected, this, [this] {
        Connected();
        m_waiter.Wake();
    });
    socket->connectToHost(target.address, target.port);
    m_waiter.Wait([this] { return m_failed || (m_socket && m_socket->state() == QAbstractSocket::ConnectedState); });
    if (m_failed)
        throw Error("Cannot open the data connection: " + Utf8Text(m_error));
}

void FtpDataConnection::Adopt(QSslSocket* socket)
{
    m_socket = socket;
    m_socket->setReadBufferSize(kFtpBufferedChunks * kFtpChunk);
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { Progressed(); });
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { Progressed(); });
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, [this] { Progressed(); });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { m_waiter.Wake(); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { OnError(); });
    connect(m_socket, &QSslSocket::encrypted, this, [this] { OnEncrypted(); });
}

void FtpDataConnection::Connected()
{
    WatchEnd();
    if (m_tls && m_socket) {
        // The control connection's configuration carries its TLS session,
        // which the data connection resumes. The certificate is not verified
        // again but must be the one the control connection showed (checked
        // at encrypted).
        QSslConfiguration configuration = m_control.Socket()->sslConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_socket->setSslConfiguration(configuration);
        m_socket->startClientEncryption();
    }
    m_waiter.StartClock();
}

// A data connection lives only within an operation, so whatever moves on it
// is progress of that operation.
void FtpDataConnection::Progressed()
{
    m_waiter.StartClock();
    m_waiter.Wake();
}

void FtpDataConnection::OnEncrypted()
{
    if (m_socket->peerCertificate() != m_serverCertificate) {
        m_failed = true;
        m_error = QStringLiteral("the server showed another certificate than on the control connection");
        m_socket->abort();
    } else {
        m_encrypted = true;
        m_waiter.StartClock();
    }
    m_waiter.Wake();
}

void FtpDataConnection::OnError()
{
    if (!m_socket)
        return;
    // The server closing the data connection is how a download ends. Over
    // TLS, Qt reports the server's close_notify as this error with its own
    // text, and a bare TCP close with the plain socket's text: only the
    // first is a complete transfer.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError && m_socket->isEncrypted()
        && m_socket->errorString() == QSslSocket::tr("The TLS/SSL connection has been closed")) {
        m_closedCleanly = true;
        // Qt leaves the connection open after the server's close_notify, and
        // some servers (vsftpd) wait for the client to close before closing
        // themselves. Not from inside the socket's own signal.
        QSslSocket* socket = m_socket;
        QTimer::singleShot(0, socket, [socket] { socket->disconnectFromHost(); });
    }
    if (m_socket->error() != QAbstractSocket::RemoteHostClosedError) {
        m_failed = true;
        m_error = m_socket->errorString();
    }
    m_waiter.Wake();
}

void FtpDataConnection::TakeWaiting()
{
    if (!m_socket && m_listener)
        m_listener->waitForNewConnection(0);
}

bool FtpDataConnection::Ready() const { return m_socket && (!m_tls || m_encrypted); }

void FtpDataConnection::CheckComplete(const std::string& what, bool receives) const
{
    if (m_failed)
        throw Error("The data connection failed: " + Utf8Text(m_error));
    if (WasReset())
        throw Error("The server reset the data connection for " + what + ": the transfer may be cut short");
    // In an encrypted session a data connection counts only when it was
    // encrypted and ended with the server's TLS close: a plain one, or one
    // cut off without it, may have lost the end of what it carried.
    if (m_tls && !m_encrypted)
        throw Error("The data connection for " + what + " was not encrypted");
    if (m_tls && receives && !m_closedCleanly)
        throw Error("The data connection for " + what + " ended without closing its encryption: it may be cut short");
}

// Qt reports a connection that the peer reset as the same orderly end that
// the peer's FIN gives (one error, one text), so a download cut off by a
// reset would look complete. A second descriptor keeps the socket after Qt
// has closed its own at the end: a socket that the peer reset has no peer
// any more, one that the peer closed in order still has one (it waits for
// our side to close, which happens when the descriptor goes in Close).
// Not for uploads: the descriptor would hold back the FIN that tells the
// server the file is complete. Where the system offers no such descriptor,
// the end is taken as Qt reports it.
void FtpDataConnection::WatchEnd()
{
#ifndef _WIN32
    if (!m_watchEnd || !m_socket || m_watch >= 0)
        return;
    const qintptr descriptor = m_socket->socketDescriptor();
    if (descriptor >= 0)
        m_watch = ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
#endif
}

bool FtpDataConnection::WasReset() const
{
#ifndef _WIN32
    if (m_watch < 0)
        return false;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return ::getpeername(static_cast<int>(m_watch), reinterpret_cast<sockaddr*>(&peer), &size) != 0
        && errno == ENOTCONN;
#else
    return false;
#endif
}

void FtpDataConnection::Close()
{
#ifndef _WIN32
    if (m_watch >= 0)
        ::close(static_cast<int>(std::exchange(m_watch, -1)));
#endif
    m_watchEnd = false;
    if (m_socket) {
        QSslSocket* socket = std::exchange(m_socket, nullptr);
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
    m_failed = false;
    m_encrypted = false;
    m_closedCleanly = false;
    m_error.clear();
}

} // namespace tw
