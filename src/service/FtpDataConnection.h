#pragma once

#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <string>

class QSslSocket;
class QTcpServer;

namespace tw {

class FtpControl;
class FtpWaiter;

// The data connection of one transfer: PORT or PASV (EPRT or EPSV over IPv6)
// on the control connection, the connection that the server makes or that is
// made to it, its TLS in an encrypted session, and whether it ended in a way
// that makes the transfer complete. Bytes moved restart the waiter's clock.
//
// In active mode the connection is taken only from the control connection's
// peer address; in passive mode it goes to that address whatever address the
// PASV reply names (the port as given).
class FtpDataConnection : public QObject {
public:
    FtpDataConnection(FtpControl& control, FtpWaiter& waiter);
    ~FtpDataConnection() override;

    // Data connections of the session are encrypted (PROT P): each resumes
    // the control connection's TLS session and must show serverCertificate.
    void UseTls(const QSslCertificate& serverCertificate);
    // Plain data connections, for a new session.
    void UsePlain();

    // PORT or PASV: the connection is ready to be accepted or is open when
    // this returns; throws the server's refusal or why it cannot be opened.
    // receives: the transfer brings data (a download, a listing), whose
    // plain connection has its end watched (WasReset).
    void Open(bool passive, bool receives);
    // After the server's 2xx final reply in active mode: takes a connection
    // made before that reply that still waits in the listener's queue.
    void TakeWaiting();
    // The connection once there; nullptr before.
    QSslSocket* Socket() const { return m_socket; }
    // Open and, in an encrypted session, its handshake done.
    bool Ready() const;
    // Throws when the transfer of what is not whole: the connection failed,
    // the server reset it, it was not encrypted in an encrypted session, or
    // (receives) it ended without the server's TLS close.
    void CheckComplete(const std::string& what, bool receives) const;
    // Closes the connection and any listener; the next Open starts afresh.
    void Close();

private:
    void Listen();
    void ConnectPassive();
    // Takes socket as the transfer's connection.
    void Adopt(QSslSocket* socket);
    // The connection is open: its end watched, its handshake started.
    void Connected();
    void Progressed();
    void OnError();
    void OnEncrypted();
    // Keeps a second descriptor of a plain data connection that a transfer
    // reads, so that its end can be told apart (WasReset).
    void WatchEnd();
    bool WasReset() const;

    FtpControl& m_control;
    FtpWaiter& m_waiter;
    bool m_tls = false; // the session encrypts its data connections
    QSslCertificate m_serverCertificate; // of the control connection
    QTcpServer* m_listener = nullptr;
    QSslSocket* m_socket = nullptr;
    bool m_failed = false;
    QString m_error;
    bool m_encrypted = false;     // the connection finished its TLS handshake
    bool m_closedCleanly = false; // ... and ended with the server's close_notify
    bool m_watchEnd = false;      // the running transfer receives over a plain connection
    qintptr m_watch = -1;         // a second descriptor of that connection (WatchEnd)
};

} // namespace tw
