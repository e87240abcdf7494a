#pragma once

#include "common/Error.h"
#include "service/FtpAbandoned.h"
#include "service/FtpControl.h"
#include "service/FtpDataConnection.h"
#include "service/FtpProtocol.h"
#include "service/FtpTrust.h"
#include "service/FtpWaiter.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tw {

// The program's FTP client (RFC 959): one control connection to the encoding
// service. Every operation blocks its caller but runs a local event loop while
// it waits, so the window stays live and its handlers may run meanwhile.
// Operations throw tw::Error; a refused command gives the server's reply line.
class TNMFTP : public QObject {
    Q_OBJECT
public:
    // clock: the time-out's clock; empty for the real one (TimerClock).
    explicit TNMFTP(QObject* parent = nullptr, std::unique_ptr<FtpClock> clock = nullptr);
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
    // The SHA-256 digest of the certificate the user trusted for Host and
    // Port, and the day (YYYY-MM-DD; empty when not known). Set, any other
    // certificate is a changed one, whoever signed it: asked about (AskTrust)
    // or refused unless it is among TrustedCertificates.
    QByteArray PinnedCertificate;
    QString PinnedOn;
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
    // failed download leaves no file and an existing one as it was; a
    // symbolic link at localPath is replaced by the file, never written
    // through. Complete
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
    // The same line as it came, before OnListItem decodes it as UTF-8: for
    // a caller that shows a name that is no UTF-8 by its bytes (\xHH).
    void OnListLine(const QByteArray& line);

private:
    class Operation;
    // Moves what the data connection has to give or can take right now;
    // finalReplyIn: the server has sent the transfer's final reply.
    using Pump = std::function<void(bool finalReplyIn)>;

    void RequireSession() const;

    // Sends the transfer command and runs it to the server's final reply;
    // pump moves bytes whenever the data connection has something to do, and
    // the transfer ends once dataDone() holds and the final reply is in. A 2xx
    // final reply without any data connection is an error naming what (the
    // file, or "the listing").
    void Transfer(const QByteArray& verb, const std::optional<QString>& argument, const Pump& pump,
                  const std::function<bool()>& dataDone, const std::string& what);
    // The data connection has ended and everything it brought has been read.
    bool DataEnded() const;
    [[noreturn]] void RefuseLogIn(const FtpReply& reply);
    // Turns the control connection into TLS after 234 to AUTH TLS and checks
    // the server's certificate; throws (the connection closed) when it fails.
    void StartTls();
    // A certificate that failed verification: goes on when it is trusted
    // before or AskTrust trusts it now; throws (the connection closed) else.
    void DecideTrust(const QList<QSslError>& errors);
    // After the handshake, whatever verification said: a weak key is refused,
    // and a certificate that is not the pinned one goes through DecideTrust.
    void CheckVerifiedCertificate();
    // Closes the control connection (and any data connection); emits
    // OnDisconnect when notify is set and the connection was open.
    void DropConnection(bool notify);
    void Wait(const std::function<bool()>& ready) { m_waiter.Wait(ready); }
    int TimeOutSeconds() const; // TimeOut within 0 to kMostTimeOut
    void Progressed();
    void OnControlError();

    FtpWaiter m_waiter;
    FtpControl m_control;
    FtpDataConnection m_data;
    bool m_busy = false;
    bool m_handshaking = false; // the control connection's TLS handshake is running
    std::string m_endedByServer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tw
