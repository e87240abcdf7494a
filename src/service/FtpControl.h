#pragma once

#include "common/Error.h"
#include "service/FtpProtocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <utility>

class QSslSocket;

namespace tw {

class FtpWaiter;

inline constexpr const char* kNotConnected = "Not connected to the encoding service";

// The control connection of a session: its socket, the commands sent over it
// and the replies cut from what comes back (several lines, preliminary 1xx
// replies, at most kLongestFtpLine bytes each), and its TLS handshake. It
// waits through the waiter it is given and says why it went away (Failure);
// what the session makes of a lost connection is its owner's affair.
class FtpControl : public QObject {
public:
    explicit FtpControl(FtpWaiter& waiter);
    ~FtpControl() override;

    // Run when the socket reports an error or its end; Socket() is still set.
    std::function<void()> OnSocketError;
    // Run when a reply passes kLongestFtpLine (Failure() says so): the
    // connection is no FTP any more and is expected to be closed.
    std::function<void()> OnBroken;

    // Starts connecting to host and port (the clock runs from here); IsOpen
    // once connected. Replies and certificate errors of a last session go.
    void Open(const QString& host, quint16 port);
    // Drops the connection without a word to the server; true when it was
    // open. Replies that came before stay to be read.
    bool Close();
    QSslSocket* Socket() const { return m_socket; }
    bool IsOpen() const { return m_socket && m_open; }

    // Why the connection went away, when known.
    void Fail(std::string why) { m_failure = std::move(why); }
    void ForgetFailure() { m_failure.reset(); }
    // The error for a connection that is gone: its Failure, or "Not connected ...".
    Error Lost() const { return Error(m_failure.value_or(kNotConnected)); }

    // Sends "VERB argument" and starts the clock; throws Lost() when not
    // open and "Invalid file name ..." for an argument with CR, LF or NUL.
    // Replies that arrived unasked before it are dropped.
    void Send(const QByteArray& verb, const std::optional<QString>& argument = std::nullopt);
    // The next complete reply, if one has arrived; does not wait.
    std::optional<FtpReply> NextReply();
    FtpReply ReadReply();      // waits for the next reply, preliminary ones included
    FtpReply ReadFinalReply(); // skips 1xx replies
    // Send, then ReadFinalReply.
    FtpReply Command(const QByteArray& verb, const std::optional<QString>& argument = std::nullopt);

    // For a connection that is closing: keeps what the socket still holds
    // (a last "421 ..." may come with the end).
    void KeepClosingBytes();
    // The last complete reply held, the others dropped.
    std::optional<FtpReply> TakeLastReply();

    // After 234 to AUTH TLS: drops whatever came in the clear with or after
    // it and starts the handshake, verifying the server's certificate for
    // host. Certificate errors pause it (HasCertificateErrors) until Resume.
    void StartEncryption(const QString& host);
    bool Encrypted() const;
    bool HasCertificateErrors() const { return m_certificateErrors.has_value(); }
    std::optional<QList<QSslError>> TakeCertificateErrors() { return std::exchange(m_certificateErrors, std::nullopt); }
    // Goes on with the handshake, errors accepted.
    void Resume(const QList<QSslError>& errors);

private:
    // Moves bytes of the socket into m_replies while the replies waiting there
    // stay small; the rest waits in the socket.
    void ReadSocket();

    FtpWaiter& m_waiter;
    QSslSocket* m_socket = nullptr;
    bool m_open = false; // m_socket finished connecting
    FtpReplyReader m_replies;
    std::optional<QList<QSslError>> m_certificateErrors; // the handshake waits for a decision
    std::optional<std::string> m_failure;
};

} // namespace tw
