#pragma once

#include "common/Error.h"
#include "service/FtpAbandoned.h"
#include "service/FtpProtocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QEventLoop;
class QSslSocket;
class QTcpServer;

namespace tw {

// Whether a session is encrypted (explicit FTP over TLS, RFC 4217).
enum class TlsMode {
    Auto,     // TLS when the server offers it, plain otherwise
    Required, // TLS or no session: nothing of the account is sent without it
    Off,      // plain FTP; no AUTH is sent
};

// A server certificate that did not pass verification against the system's
// authorities and the host name, as shown to whoever decides to trust it.
struct CertificateCheck {
    QString host;
    quint16 port = 0;
    QByteArray sha256; // of the certificate's DER form, 32 bytes
    // Names and reasons come from the certificate: each is on one line with
    // control and bidirectional characters written out (ShownText).
    QString subject;
    QString issuer;
    QString validFrom; // ISO 8601, UTC
    QString validTo;
    QStringList reasons; // why verification failed, one line each
    // Set by whoever asks when another certificate was trusted for this host
    // and port before; trustedOn is the day it was trusted (YYYY-MM-DD),
    // empty when not known.
    bool changed = false;
    QString trustedOn;

    // "AB:CD:..." as users compare fingerprints.
    QString Fingerprint() const;
};

// The program's FTP client (RFC 959): one control connection to the encoding
// service. Every operation blocks its caller but runs a local event loop while
// it waits, so the window stays live and its handlers may run meanwhile.
// Operations throw tw::Error; a refused command gives the server's reply line.
class TNMFTP : public QObject {
    Q_OBJECT
public:
    explicit TNMFTP(QObject* parent = nullptr);
    // Drops the connection without QUIT and without OnDisconnect, and ends a
    // wait in progress (it throws FtpAbandoned without touching this object).
    ~TNMFTP() override;

    // Taken by the next Connect.
    QString Host;
    quint16 Port = 21;
    QString UserID;
    QString Password;
    // Passive mode (PASV) instead of PORT, taken by every transfer. The data
    // connection goes to the server's own address, whatever address its PASV
    // reply names (the reply gives the port).
    bool Passive = false;
    // Seconds within which a command's final reply must come, counted from the
    // command or from the last byte moved on its data connection; preliminary
    // (1xx) replies do not count. Past it the operation fails and the
    // connection is closed; 0 waits forever. A value past kMostTimeOut counts
    // as kMostTimeOut, one below 0 as 0.
    int TimeOut = 60;
    static constexpr int kMostTimeOut = 86400;
    // Taken by the next Connect. Off keeps the exchange of plain FTP unchanged.
    TlsMode Tls = TlsMode::Off;
    // Set when the host gave an encrypted session before or its certificate
    // is trusted, with Tls Required: a refused AUTH TLS then says that
    // someone may be intercepting the connection.
    bool TlsExpected = false;
    // Auto only: run once the server has refused AUTH TLS, before USER is
    // sent, so that the user hears that the session is not encrypted before
    // the account goes out. Empty: nothing is said.
    std::function<void()> BeforePlainLogIn;
    // SHA-256 digests of certificates accepted although verification fails.
    QList<QByteArray> TrustedCertificates;
    // Asked once when the server's certificate fails verification and is not
    // among TrustedCertificates; true trusts it for this session (it is then
    // added to TrustedCertificates). Empty: such a certificate is refused.
    std::function<bool(const CertificateCheck&)> AskTrust;

    // True while the control connection is open and encrypted.
    bool Encrypted() const;

    // True while the control connection is open.
    bool Connected() const;

    // Set when the server closed an open session on its own (an idle
    // time-out, a shut-down) while nothing was running: "The encoding service
    // ended the session", with its last reply when it sent one. Empty when
    // the session ended otherwise; cleared by Connect.
    const std::string& EndedByServer() const { return m_endedByServer; }

    // Nothing while connected or while a connection is being set up. Else
    // connects, reads the greeting, unless Tls is Off sends AUTH TLS and on 234
    // encrypts the connection and sends PBSZ 0 and PROT P (every data
    // connection is then encrypted too), sends USER, PASS on 331 and TYPE I, and
    // emits OnConnect before returning. A refused log-in closes the connection
    // (OnDisconnect) and throws the reply line; a host not found or a refused
    // connection throws and stays disconnected.
    void Connect();
    // NLST of the current remote folder; OnListItem once per line, before
    // returning. The window's queue runs between batches of lines, so a long
    // listing keeps it live. A listing of more than kMostListedNames names or
    // kMostListingBytes bytes ends in an error once the names within the bound
    // have been raised.
    void Nlist();
    static constexpr int kMostListedNames = 100000;
    static constexpr qint64 kMostListingBytes = 64 * 1024 * 1024;
    // RETR into localPath through a temporary file renamed when complete: a
    // failed download leaves no file and an existing one as it was. Complete
    // means that the data connection was opened and reached an orderly end
    // (the server's FIN in plain FTP, its TLS close over TLS; a reset or any
    // other socket error fails the download) and that the final reply is 2xx. shown is the path for messages ("Cannot create
    // file ...").
    void Download(const QString& remoteName, const std::filesystem::path& localPath, const std::string& shown);
    void Delete(const QString& remoteName);
    // STOR of localPath's bytes under remoteName; "Cannot open file <shown>"
    // when the local file cannot be read.
    void Upload(const std::filesystem::path& localPath, const std::string& shownPath, const QString& remoteName);

    // For a window that closes: drops the connection without QUIT and without
    // OnDisconnect, and makes a wait in progress throw FtpAbandoned. Connect
    // works again afterwards.
    void Abandon();

signals:
    void OnConnect();
    // Once per closing of an open control connection: a refused log-in, a
    // failure, the server ending the session. Never from Abandon or the destructor.
    void OnDisconnect();
    void OnListItem(const QString& Listing);

private:
    class Operation;
    // Moves what the data connection has to give or can take right now.
    using Pump = std::function<void()>;

    void RequireSession() const;
    void CheckName(const QString& name) const;

    void SendCommand(const QByteArray& verb, const std::optional<QString>& argument = std::nullopt);
    // Moves bytes of the control connection into m_replies while the replies
    // waiting there stay small; the rest waits in the socket.
    void ReadControl();
    std::optional<FtpReply> NextReply();
    FtpReply ReadReply();      // the next reply, preliminary ones included
    FtpReply ReadFinalReply(); // skips 1xx replies
    FtpReply Command(const QByteArray& verb, const std::optional<QString>& argument = std::nullopt);
    [[noreturn]] void RefuseLogIn(const FtpReply& reply);

    // PORT or PASV (EPRT or EPSV over IPv6): the data connection is ready to
    // be accepted or is open when this returns.
    void PrepareDataConnection();
    // Sends the transfer command and runs it to the server's final reply;
    // pump moves bytes whenever the data connection has something to do, and
    // the transfer ends once dataDone() holds and the final reply is in. A 2xx
    // final reply without any data connection is an error naming what (the
    // file, or "the listing").
    void Transfer(const QByteArray& verb, const std::optional<QString>& argument, const Pump& pump,
                  const std::function<bool()>& dataDone, const std::string& what);
    void DropData();
    // Keeps a second descriptor of a plain data connection that a transfer
    // reads, so that its end can be told apart (DataConnectionWasReset).
    void WatchDataEnd();
    bool DataConnectionWasReset() const;
    // Turns the control connection into TLS after 234 to AUTH TLS and checks
    // the server's certificate; throws (the connection closed) when it fails.
    void StartTls();
    // The data connection is open and, in an encrypted session, its TLS handshake done.
    bool DataReady() const;
    void StartDataTls();
    // The question of AskTrust for what the control connection holds.
    CertificateCheck CheckOf(const QList<QSslError>& errors) const;
    // Closes the control connection (and any data connection); emits
    // OnDisconnect when notify is set and the connection was open.
    void DropConnection(bool notify);

    // Runs a local event loop until ready() holds. Throws when the connection
    // is lost, on time-out and when abandoned.
    void Wait(const std::function<bool()>& ready);
    void Wake();
    // Starts the time allowed for a final reply: at a command and at every byte moved.
    void StartClock();
    int TimeOutSeconds() const; // TimeOut within 0 to kMostTimeOut
    void Progressed();

    void OnControlConnected();
    void OnControlReadyRead();
    void OnControlError();
    void OnDataReadyRead();
    void OnDataError();
    void OnNewDataConnection();
    void OnTimeOut();

    QSslSocket* m_control = nullptr;
    bool m_open = false; // m_control finished connecting
    FtpReplyReader m_replies;
    QTcpServer* m_listener = nullptr;
    QSslSocket* m_data = nullptr;
    bool m_dataFailed = false;
    bool m_dataEncrypted = false;  // the data connection finished its TLS handshake
    bool m_dataClosedCleanly = false; // ... and ended with the server's close_notify
    bool m_watchDataEnd = false;   // the running transfer receives over a plain data connection
    qintptr m_dataWatch = -1;      // a second descriptor of that connection (WatchDataEnd)
    bool m_tlsSession = false;     // data connections are encrypted
    bool m_handshaking = false;    // the control connection's TLS handshake is running
    std::optional<QList<QSslError>> m_certificateErrors; // the handshake waits for a decision
    QSslCertificate m_serverCertificate; // of the control connection
    QString m_dataError;

    QTimer m_timer;
    QEventLoop* m_loop = nullptr;
    quint64 m_wakes = 0;
    quint64 m_wakesSeen = 0; // m_wakes when the running wait last looked
    bool m_busy = false;
    bool m_abandoned = false;
    bool m_timedOut = false;
    int m_waitLevel = 0;          // the thread's loop level inside the running wait's loop, 0 outside
    bool m_finalReplyIn = false;  // the running transfer has its final reply
    std::optional<std::string> m_failure; // why the control connection went away
    std::string m_endedByServer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tw
