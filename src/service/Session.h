#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <filesystem>
#include <functional>

namespace tw {

class Settings;
class SettingsWriter;
class TNMFTP;
struct CertificateCheck;

// Asked when the server's certificate fails verification and is not trusted
// yet: true trusts it (ConnectSession then keeps its fingerprint in section
// TrustedCertificates of the settings file, through its SettingsWriter).
using CertificateQuestion = std::function<bool(const CertificateCheck&)>;

// A line for the user (the window's status memo, the command line's stderr).
using SessionNotice = std::function<void(const QString&)>;

// Connect: takes the account the user typed and, unless a session is open,
// the host, port, mode, time-out and TLS of settings (section Service, as the
// caller read it) and the fingerprint trusted there for that host and port, then
// logs in (OnConnect before it returns). ask may trust a certificate that
// fails verification (empty: none is); it is told when another certificate
// was trusted for the host and port before (CertificateCheck::changed).
// trusted are SHA-256 digests trusted for this connection besides. An open
// session is left alone: no exchange, its mode and time-out as they were; the
// account serves at the next connection.
//
// A host and port that gave an encrypted session before (section
// EncryptedHosts, kept through keep after each encrypted log-in) or has a certificate
// in section TrustedCertificates is held to TLS=required when TLS is auto: a
// server there that refuses to encrypt may be somebody in between, and the
// account is not sent. With auto and any other server that refuses, notice
// says that the session is not encrypted before the account is sent.
//
// Throws what TNMFTP::Connect throws, and an error naming the setting when
// Port is not 1 to 65535 or TimeOut not 0 to 86400.
void ConnectSession(const Settings& settings, const SettingsWriter& keep, TNMFTP& ftp, const QString& userId,
                    const QString& password, CertificateQuestion ask = {}, const QList<QByteArray>& trusted = {},
                    SessionNotice notice = {});

// "The connection to HOST is not encrypted." when the session ftp has open
// is plain although TLS=auto asked for encryption where offered; empty else.
QString PlainSessionNotice(const TNMFTP& ftp);

// What the user is shown when asked whether to trust check's certificate:
// first, when it is not the one trusted before, that it changed and since
// when the other was trusted; why it failed, its SHA-256 fingerprint,
// subject, issuer and validity, each on its own line.
QString CertificateQuestionText(const CertificateCheck& check);

} // namespace tw
