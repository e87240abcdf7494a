#include "TNMFTP.h"

#include <QCryptographicHash>

#include <QSslSocket>
#include <QTimer>

#include "common/AtomicFile.h"

#include <algorithm>
#include <fstream>
#include <utility>
#include <vector>

namespace tw {

namespace {

// Listed names raised before the window's queue runs again.
constexpr int kListBatch = 500;

const char* const kBusy = "The connection to the encoding service is busy with another transfer";

} // namespace

// Marks the client busy for one operation and clears what the last one left;
// on the way out it closes the data connection. It touches nothing once the
// client has been destroyed during a wait.
class TNMFTP::Operation {
public:
    explicit Operation(TNMFTP& ftp) : m_ftp(ftp), m_alive(ftp.m_alive)
    {
        m_ftp.m_busy = true;
        m_ftp.m_waiter.Begin();
        m_ftp.m_control.ForgetFailure();
    }
    ~Operation()
    {
        if (!*m_alive)
            return;
        m_ftp.m_data.Close();
        m_ftp.m_waiter.End();
        m_ftp.m_busy = false;
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    TNMFTP& m_ftp;
    std::shared_ptr<bool> m_alive;
};

TNMFTP::TNMFTP(QObject* parent, std::unique_ptr<FtpClock> clock)
    : QObject(parent),
      m_waiter([this] { return TimeOutSeconds(); }, std::move(clock)),
      m_control(m_waiter),
      m_data(m_control, m_waiter)
{
    m_waiter.OnTimedOut = [this] { DropConnection(true); };
    m_waiter.CheckConnection = [this] {
        if (!m_control.Socket())
            throw m_control.Lost();
    };
    m_waiter.OnLeaving = [this] { Abandon(); };
    m_control.OnSocketError = [this] { OnControlError(); };
    m_control.OnBroken = [this] { DropConnection(true); };
}

TNMFTP::~TNMFTP()
{
    *m_alive = false;
    DropConnection(false);
}

bool TNMFTP::Connected() const { return m_control.IsOpen(); }

bool TNMFTP::Encrypted() const { return Connected() && m_control.Encrypted(); }

void TNMFTP::RequireSession() const
{
    if (!Connected())
        throw Error(kNotConnected);
    if (m_busy)
        throw Error(kBusy);
}

// --- Operations

void TNMFTP::Connect()
{
    if (m_control.Socket() || m_busy)
        return;
    if (!IsSafeArgument(UserID) || !IsSafeArgument(Password))
        throw Error("Invalid user ID or password: line breaks are not allowed");

    {
        Operation operation(*this);
        m_endedByServer.clear();
        m_handshaking = false;
        m_data.UsePlain();
        m_control.Open(Host, Port);
        Wait([this] { return m_control.IsOpen(); });

        const FtpReply greeting = m_control.ReadFinalReply();
        if (greeting.Kind() != 2)
            RefuseLogIn(greeting);
        if (Tls != TlsMode::Off) {
            const FtpReply auth = m_control.Command("AUTH", QStringLiteral("TLS"));
            if (auth.code == 234) {
                StartTls();
            } else if (Tls == TlsMode::Required) {
                // Nothing of the account has been sent yet, and nothing is.
                const std::string refused = ShownServerText(auth.text);
                DropConnection(true);
                throw EncryptionRefused(Host, Port, refused, TlsExpected);
            } else if (BeforePlainLogIn) {
                const auto alive = m_alive;
                BeforePlainLogIn();
                if (!*alive || m_waiter.Abandoned())
                    throw FtpAbandoned();
            }
        }
        FtpReply reply = m_control.Command("USER", UserID);
        if (reply.code == 331)
            reply = m_control.Command("PASS", Password);
        if (reply.Kind() != 2)
            RefuseLogIn(reply);
        // Image type: files travel byte for byte, whatever the server's default.
        reply = m_control.Command("TYPE", QStringLiteral("I"));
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
        emit OnListLine(line);
        if (!*alive || m_waiter.Abandoned())
            throw FtpAbandoned();
        emit OnListItem(QString::fromUtf8(line));
        if (!*alive || m_waiter.Abandoned())
            throw FtpAbandoned();
    };
    // Set while a batch waits for the window's queue; shared with the timer
    // that ends the pause, which may come after an error has ended Nlist.
    const auto yielding = std::make_shared<bool>(false);
    Transfer(
        "NLST", std::nullopt,
        [&](bool) {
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
                        m_waiter.Wake();
                    });
                    return;
                }
                if (lines.Unfinished() > kLongestFtpLine)
                    throw Error("The server sent a listing line that is too long");
                QSslSocket* data = m_data.Socket();
                if (!data || data->bytesAvailable() <= 0)
                    return;
                const QByteArray piece = data->read(kFtpChunk);
                received += piece.size();
                if (received > kMostListingBytes)
                    throw Error("The server sent a listing of more than "
                                + std::to_string(kMostListingBytes / (1024 * 1024)) + " MiB");
                lines.Append(piece);
                Progressed();
            }
        },
        [&] {
            return !*yielding && DataEnded() && !lines.HasLine();
        },
        "the listing");
    const QByteArray rest = lines.TakeRest();
    if (!rest.isEmpty())
        deliver(rest);
}

void TNMFTP::Download(const QString& remoteName, const std::filesystem::path& localPath, const std::string& shown)
{
    RequireSession();
    CheckFileName(remoteName);
    Operation operation(*this);
    // Created before RETR: when the folder is missing nothing is fetched, and
    // until Commit the bytes live in a temporary file that a failure removes.
    // A link in the file's place is replaced, never written through: the
    // server's bytes never reach a file outside the download's folder.
    AtomicFile file(localPath, shown, AtomicFile::Links::Replace);
    std::vector<char> buffer(kFtpChunk);
    Transfer(
        "RETR", remoteName,
        [&](bool) {
            QSslSocket* data = m_data.Socket();
            while (data && data->bytesAvailable() > 0) {
                const qint64 got = data->read(buffer.data(), kFtpChunk);
                if (got <= 0)
                    break;
                file.Write(buffer.data(), static_cast<std::size_t>(got));
            }
        },
        [&] { return DataEnded(); }, ShownServerText(remoteName));
    file.Commit();
}

void TNMFTP::Delete(const QString& remoteName)
{
    RequireSession();
    CheckFileName(remoteName);
    Operation operation(*this);
    const FtpReply reply = m_control.Command("DELE", remoteName);
    if (reply.Kind() != 2 && reply.Kind() != 3)
        throw Error(ShownServerText(reply.text));
}

void TNMFTP::Upload(const std::filesystem::path& localPath, const std::string& shownPath, const QString& remoteName)
{
    RequireSession();
    CheckFileName(remoteName);
    std::error_code ec;
    std::ifstream in;
    if (!std::filesystem::is_directory(localPath, ec))
        in.open(localPath, std::ios::binary);
    if (!in.is_open())
        throw Error(CannotOpenFile(shownPath));

    Operation operation(*this);
    std::vector<char> buffer(kFtpChunk);
    bool atEnd = false;
    bool closing = false;
    Transfer(
        "STOR", remoteName,
        [&](bool finalReplyIn) {
            QSslSocket* data = m_data.Socket();
            if (!data || data->state() != QAbstractSocket::ConnectedState)
                return;
            // A server that says it has the file before it can have seen its end.
            if (finalReplyIn && !closing)
                throw Error("The server ended the transfer before " + shownPath + " was sent");
            while (!atEnd && data->bytesToWrite() < kFtpBufferedChunks * kFtpChunk) {
                in.read(buffer.data(), kFtpChunk);
                const std::streamsize got = in.gcount();
                if (in.bad())
                    throw Error("Cannot read file " + shownPath);
                if (got > 0)
                    data->write(buffer.data(), got);
                atEnd = got < kFtpChunk;
            }
            if (atEnd && !closing) {
                closing = true;
                // Closing the data connection tells the server the file is complete;
                // the socket sends what it still holds first.
                data->disconnectFromHost();
            }
        },
        [&] { return m_data.Socket() && m_data.Socket()->state() == QAbstractSocket::UnconnectedState; },
        ShownServerText(remoteName));
    if (!atEnd)
        throw Error("The server closed the data connection before " + shownPath + " was sent");
}

void TNMFTP::Abandon()
{
    const bool running = m_busy;
    DropConnection(false);
    if (running)
        m_waiter.Abandon();
}

// --- Transfers

bool TNMFTP::DataEnded() const
{
    const QSslSocket* data = m_data.Socket();
    return data && data->state() == QAbstractSocket::UnconnectedState && data->bytesAvailable() == 0;
}

void TNMFTP::Transfer(const QByteArray& verb, const std::optional<QString>& argument, const Pump& pump,
                      const std::function<bool()>& dataDone, const std::string& what)
{
    const bool receives = verb != "STOR";
    m_data.Open(Passive, receives);
    m_control.Send(verb, argument);

    std::optional<FtpReply> final;
    bool answered = false;
    bool noData = false;
    try {
        Wait([&] {
            while (!final) {
                auto reply = m_control.NextReply();
                if (!reply)
                    break;
                answered = true;
                if (reply->Kind() != 1)
                    final = reply;
            }
            if (final) {
                if (final->Kind() != 2)
                    return true;
                // Done, says the server. In active mode its data connection,
                // made before that reply, may still wait in the listener's queue.
                m_data.TakeWaiting();
                if (!m_data.Socket()) {
                    noData = true;
                    return true;
                }
            }
            // Nothing moves before the server has answered the command: an
            // upload that ended at once would close the data connection
            // before the server knew what it was for.
            if (m_data.Ready() && answered)
                pump(final.has_value());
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
            m_data.Close();
            try {
                m_control.ReadFinalReply();
            } catch (const FtpAbandoned&) {
                throw;
            } catch (const Error&) {
            }
        }
        throw;
    }
    if (final->Kind() != 2)
        throw Error(ShownServerText(final->text));
    if (noData)
        throw Error("The server ended the transfer of " + what + " without opening a data connection");
    m_data.CheckComplete(what, receives);
}

void TNMFTP::RefuseLogIn(const FtpReply& reply)
{
    const std::string message = ShownServerText(reply.text);
    DropConnection(true);
    throw Error(message);
}

void TNMFTP::DropConnection(bool notify)
{
    m_data.Close();
    if (m_control.Close() && notify)
        emit OnDisconnect();
}

// --- TLS

void TNMFTP::StartTls()
{
    m_handshaking = true;
    m_control.StartEncryption(Host);
    Wait([this] { return m_control.Socket() && (m_control.Encrypted() || m_control.HasCertificateErrors()); });
    if (auto errors = m_control.TakeCertificateErrors()) {
        DecideTrust(*errors);
        m_control.Resume(*errors);
        Wait([this] { return m_control.Encrypted(); });
    }
    m_handshaking = false;
    CheckVerifiedCertificate();
    const QSslCertificate certificate = m_control.Socket()->peerCertificate();

    // From here on the session is encrypted or over: a refusal ends it rather
    // than letting the account or the pictures go in the clear.
    auto require = [this](const QByteArray& verb, const QString& argument) {
        const FtpReply reply = m_control.Command(verb, argument);
        if (reply.Kind() != 2) {
            const std::string refused = ShownServerText(reply.text);
            DropConnection(true);
            throw Error("The encoding service at " + Utf8Text(Host)
                        + " refused to encrypt the data connections (" + refused + ")");
        }
    };
    require("PBSZ", QStringLiteral("0"));
    require("PROT", QStringLiteral("P"));
    m_data.UseTls(certificate);
}

void TNMFTP::CheckVerifiedCertificate()
{
    // A key too weak is refused even where the library took it.
    if (const auto weak = FtpTrust(Host, Port, m_control.Socket()->peerCertificate(), {}).WeakKeyRefusal()) {
        DropConnection(true);
        throw *weak;
    }
    if (PinnedCertificate.isEmpty())
        return;
    const QByteArray digest = m_control.Socket()->peerCertificate().digest(QCryptographicHash::Sha256);
    if (digest != PinnedCertificate && !TrustedCertificates.contains(digest))
        DecideTrust({});
}

void TNMFTP::DecideTrust(const QList<QSslError>& errors)
{
    const FtpTrust trust(Host, Port, m_control.Socket()->peerCertificate(), errors, {PinnedCertificate, PinnedOn});
    // Neither a fingerprint kept before nor a yes makes a weak key safe.
    if (auto weak = trust.WeakKeyRefusal()) {
        m_handshaking = false;
        DropConnection(true);
        throw *weak;
    }
    bool trusted = trust.TrustedBefore(TrustedCertificates);
    if (!trusted && trust.CanAsk() && AskTrust) {
        const CertificateCheck check = trust.Check();
        // The question may keep the window's loop running for long; the
        // server's patience is its own affair, and a closed connection
        // shows up in the wait after it.
        m_waiter.StopClock();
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
        if (!*alive || m_waiter.Abandoned())
            throw FtpAbandoned();
        if (!m_control.Socket())
            throw m_control.Lost();
        if (trusted)
            TrustedCertificates.append(trust.Digest());
    }
    if (!trusted) {
        const Error refusal = trust.Refusal();
        m_handshaking = false;
        DropConnection(true);
        throw refusal;
    }
}

// --- Waiting

int TNMFTP::TimeOutSeconds() const { return std::clamp(TimeOut, 0, kMostTimeOut); }

void TNMFTP::Progressed()
{
    if (m_busy)
        m_waiter.StartClock();
}

// --- Socket events: they only note what happened; the waiting operation acts on it.

void TNMFTP::OnControlError()
{
    QSslSocket* socket = m_control.Socket();
    // A last reply may have come with the closing ("421 ..."); keep it.
    m_control.KeepClosingBytes();
    const auto error = socket->error();
    if (!m_control.IsOpen()) {
        const std::string where = Utf8Text(Host) + " port " + std::to_string(Port);
        if (error == QAbstractSocket::HostNotFoundError)
            m_control.Fail("Host " + Utf8Text(Host) + " not found");
        else if (error == QAbstractSocket::ConnectionRefusedError)
            m_control.Fail("Connection refused by " + where);
        else
            m_control.Fail("Cannot connect to " + where + ": " + Utf8Text(socket->errorString()));
        DropConnection(false);
    } else {
        if (m_handshaking) {
            m_control.Fail("Cannot set up the encrypted connection to " + Utf8Text(Host) + ": "
                           + Utf8Text(socket->errorString()));
        } else if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::UnknownSocketError) {
            m_control.Fail("Connection closed by the server");
            // Idle, nobody reads the replies: the last one tells why (a
            // running operation reads them itself and reports the failure).
            if (!m_busy) {
                const std::optional<FtpReply> last = m_control.TakeLastReply();
                m_endedByServer = "The encoding service ended the session";
                if (last)
                    m_endedByServer += ": " + ShownServerText(last->text);
            }
        } else {
            m_control.Fail("Connection to the server lost: " + Utf8Text(socket->errorString()));
        }
        DropConnection(true);
    }
    m_waiter.Wake();
}

} // namespace tw
