#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <filesystem>
#include <functional>

namespace tw {

class TNMFTP;
struct CertificateCheck;

// Asked when the server's certificate fails verification and is not trusted
// yet: true trusts it (ConnectSession then keeps its fingerprint in section
// TrustedCertificates of the settings file).
using CertificateQuestion = std::function<bool(const CertificateCheck&)>;

// Connect: takes the account the user typed and, unless a session is open,
// the host, port, mode, time-out and TLS from section Service of the settings
// file under root and the fingerprint trusted for that host and port, then
// logs in (OnConnect before it returns). ask may trust a certificate that
// fails verification (empty: none is); trusted are SHA-256 digests trusted
// for this connection besides. An open session is
// left alone: no exchange, its mode and time-out as they were; the account
// serves at the next connection. Throws what TNMFTP::Connect throws, and an
// error naming the setting when Port is not 1 to 65535.
void ConnectSession(const std::filesystem::path& root, TNMFTP& ftp, const QString& userId, const QString& password,
                    CertificateQuestion ask = {}, const QList<QByteArray>& trusted = {});

// "The connection to HOST is not encrypted." when the session ftp has open
// is plain although TLS=auto asked for encryption where offered; empty else.
QString PlainSessionNotice(const TNMFTP& ftp);

// What the user is shown when asked whether to trust check's certificate:
// why it failed, its SHA-256 fingerprint, subject, issuer and validity.
QString CertificateQuestionText(const CertificateCheck& check);

} // namespace tw
