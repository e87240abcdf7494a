#include "FtpControl.h"

#include "service/FtpWaiter.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>

#include <utility>

namespace tw {

namespace {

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

} // namespace

FtpControl::FtpControl(FtpWaiter& waiter) : m_waiter(waiter) {}

FtpControl::~FtpControl() { Close(); }

void FtpControl::Open(const QString& host, quint16 port)
{
    m_replies.Clear();
    m_certificateErrors.reset();
    m_socket = new QSslSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    // Replies are taken from the socket as they are used (ReadSocket).
    m_socket->setReadBufferSize(kFtpBufferedChunks * kFtpChunk);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_open = true;
        m_waiter.Wake();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        // Replies do not restart the clock: only the final one ends the wait.
        ReadSocket();
        m_waiter.Wake();
    });
    auto error = [this] {
        if (m_socket && OnSocketError)
            OnSocketError();
    };
    connect(m_socket, &QTcpSocket::errorOccurred, this, error);
    connect(m_socket, &QTcpSocket::disconnected, this, error);
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        // The socket pauses (PauseOnSslErrors) until Resume.
        m_certificateErrors = errors;
        m_waiter.Wake();
    });
    connect(m_socket, &QSslSocket::encrypted, this, [this] { m_waiter.Wake(); });
    m_waiter.StartClock();
    m_socket->connectToHost(host, port);
}

bool FtpControl::Close()
{
    if (!m_socket)
        return false;
    QSslSocket* socket = std::exchange(m_socket, nullptr);
    const bool wasOpen = std::exchange(m_open, false);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    return wasOpen;
}

// --- Commands and replies

void FtpControl::Send(const QByteArray& verb, const std::optional<QString>& argument)
{
    if (!IsOpen())
        throw Lost();
    QByteArray line = verb;
    if (argument) {
        CheckFileName(*argument);
        line += ' ' + argument->toUtf8();
    }
    line += "\r\n";
    // Whatever arrived unasked (a notice, the late reply of an abandoned
    // transfer) does not answer this command.
    m_replies.Clear();
    if (m_socket->bytesAvailable() > 0)
        m_socket->read(m_socket->bytesAvailable());
    m_socket->write(line);
    m_waiter.StartClock();
}

void FtpControl::ReadSocket()
{
    while (m_socket && m_socket->bytesAvailable() > 0 && m_replies.Held() < kLongestFtpLine) {
        m_replies.Append(m_socket->read(kFtpChunk));
        // The limit is for one reply: whole replies that came with it are cut
        // off already.
        if (m_replies.Pending() > kLongestFtpLine) {
            m_failure = "The server sent a reply that is too long";
            if (OnBroken)
                OnBroken();
            return;
        }
    }
}

std::optional<FtpReply> FtpControl::NextReply()
{
    std::optional<FtpReply> reply = m_replies.Next();
    ReadSocket();
    if (!reply)
        reply = m_replies.Next();
    return reply;
}

FtpReply FtpControl::ReadReply()
{
    std::optional<FtpReply> reply;
    m_waiter.Wait([&] {
        reply = NextReply();
        return reply.has_value();
    });
    return *reply;
}

FtpReply FtpControl::ReadFinalReply()
{
    for (;;) {
        FtpReply reply = ReadReply();
        if (reply.Kind() != 1)
            return reply;
    }
}

FtpReply FtpControl::Command(const QByteArray& verb, const std::optional<QString>& argument)
{
    Send(verb, argument);
    return ReadFinalReply();
}

void FtpControl::KeepClosingBytes()
{
    if (m_socket && m_socket->bytesAvailable() > 0)
        m_replies.Append(m_socket->readAll());
}

std::optional<FtpReply> FtpControl::TakeLastReply()
{
    std::optional<FtpReply> last;
    while (auto reply = m_replies.Next())
        last = reply;
    return last;
}

// --- TLS

void FtpControl::StartEncryption(const QString& host)
{
    // Whatever came in the clear with or after the 234 is no reply of the
    // encrypted session; a server may not slip replies in that way.
    m_replies.Clear();
    m_socket->readAll();
    m_socket->setSslConfiguration(TlsConfiguration());
    m_socket->setPeerVerifyName(host);
    m_socket->setPauseMode(QAbstractSocket::PauseOnSslErrors);
    m_waiter.StartClock();
    m_socket->startClientEncryption();
}

bool FtpControl::Encrypted() const { return m_socket && m_socket->isEncrypted(); }

void FtpControl::Resume(const QList<QSslError>& errors)
{
    m_socket->ignoreSslErrors(errors);
    m_waiter.StartClock();
    m_socket->resume();
}

} // namespace tw
