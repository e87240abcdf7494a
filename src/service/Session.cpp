/*
 * Prepares a TNMFTP client from the Service settings and the trusted-certificate records, then
 * logs in. ConnectSession copies host, port, mode and time-out into the client and loads the
 * fingerprint pinned for that host and port. It raises TLS=auto to required for hosts that are
 * pinned or that encrypted before, and installs the callbacks that warn about a plain session or
 * ask about a certificate. Only then does it call Connect, and after an encrypted log-in it
 * records the host. CertificateQuestionText and PlainSessionNotice build the texts those callbacks
 * show.
 */
#include "Session.h"

#include "TNMFTP.h"
#include "FtpProtocol.h"

#include "common/Error.h"
#include "common/Paths.h"
#include "common/Settings.h"

#include <QDate>
#include <QString>

#include <algorithm>
#include <string_view>

namespace tw {

namespace {

// Case is ignored; any text that passes CheckTlsSetting and is neither auto nor required yields
// Off.
TlsMode ParseTlsMode(std::string_view text)
{
    CheckTlsSetting(text);
    if (EqualsNoCase(text, "auto"))
        return TlsMode::Auto;
    if (EqualsNoCase(text, "required"))
        return TlsMode::Required;
    return TlsMode::Off;
}

// The day as the settings file keeps it (YYYY-MM-DD), local time.
std::string Today() { return QDate::currentDate().toString(Qt::ISODate).toStdString(); }

} // namespace

QString PlainSessionNotice(const TNMFTP& ftp)
{
    // Required never reaches a plain log-in (Connect throws when AUTH is refused), and Off was
    // chosen by the user, so only Auto warrants the notice.
    if (!ftp.Connected() || ftp.Encrypted() || ftp.Tls != TlsMode::Auto)
        return {};
    return QStringLiteral("The connection to %1 is not encrypted.").arg(ftp.Host);
}

QString CertificateQuestionText(const CertificateCheck& check)
{
    QString changed;
    // The warning about a changed certificate goes before the usual question; without a known day
    // it says "before" instead of naming a date.
    if (check.changed)
        changed = (check.trustedOn.isEmpty()
                       ? QStringLiteral("The certificate of %1 port %2 has CHANGED: it is not the one you trusted before.")
                             .arg(check.host)
                             .arg(check.port)
                       : QStringLiteral("The certificate of %1 port %2 has CHANGED: it is not the one you trusted on %3.")
                             .arg(check.host)
                             .arg(check.port)
                             .arg(check.trustedOn))
            + QStringLiteral(" Someone may be intercepting the connection; trust the new one only when your"
                             " service's administrator tells you that it changed.\n\n");
    // The multi-argument arg fills %3 to %8 in order: the reasons joined by newlines, the
    // fingerprint, subject, issuer, and the validity bounds.
    return changed + QStringLiteral("The certificate of %1 port %2 could not be verified:\n%3\n\n"
                          "SHA-256 fingerprint: %4\nSubject: %5\nIssuer: %6\nValid from %7 to %8\n\n"
                          "Trust it only when this fingerprint is the one your service's administrator gave you.")
        .arg(check.host)
        .arg(check.port)
        .arg(check.reasons.join(QStringLiteral("\n")), check.Fingerprint(), check.subject, check.issuer,
             check.validFrom, check.validTo);
}

void ConnectSession(const Settings& settings, const SettingsWriter& keep, TNMFTP& ftp, const QString& userId,
                    const QString& password, CertificateQuestion ask, const QList<QByteArray>& trusted,
                    SessionNotice notice)
{
    // The account is stored before the early return, so a user who types new credentials while
    // connected has them used at the next Connect.
    ftp.UserID = userId;
    ftp.Password = password;
    // Mode and time-out belong to the open session; the next Connect reads them afresh.
    if (ftp.Connected())
        return;

    const ServiceSettings& service = settings.service;
    service.Check();
    const TlsMode tls = ParseTlsMode(service.tls);
    ftp.Host = QString::fromStdString(service.host);
    ftp.Port = static_cast<quint16>(service.port);
    ftp.Passive = service.passive;
    ftp.TimeOut = service.timeOutSeconds;
    const std::string key = TrustedCertificateKey(service.host, service.port);
    const std::optional<TrustedCertificate> stored = settings.TrustedCertificateFor(key);
    ftp.TrustedCertificates = trusted;
    // Cleared so that a pin loaded for an earlier host never applies to this one.
    ftp.PinnedCertificate.clear();
    ftp.PinnedOn.clear();
    if (stored) {
        ftp.PinnedCertificate = QByteArray::fromHex(QByteArray::fromStdString(stored->sha256));
        ftp.PinnedOn = QString::fromStdString(stored->date);
        // Adding the pin to the trusted list lets FtpTrust::TrustedBefore accept the pinned
        // certificate even when verification fails.
        ftp.TrustedCertificates.append(ftp.PinnedCertificate);
    }
    // A line kept for the host that does not read still says that the user
    // trusted a certificate there: the host is held to TLS all the same.
    const bool pinnedLine = settings.HasTrustedCertificateLine(key);
    if (pinnedLine && !stored && notice)
        notice(QStringLiteral("The value of %1 in section %2 of %3 is not a fingerprint (64 hex digits) with a date:"
                              " no certificate is trusted for it, and the host is held to an encrypted session")
                   .arg(ShowControlCharacters(QString::fromStdString(key)), QLatin1String(kTrustedCertificatesSection),
                        QString::fromStdString(ShownPath(kSettingsFile))));
    // Only Auto is raised: tls=auto with a pinned line gives Required, while tls=off stays Off
    // even for a pinned host.
    ftp.TlsExpected = tls == TlsMode::Auto && (pinnedLine || settings.IsEncryptedHost(key));
    ftp.Tls = ftp.TlsExpected ? TlsMode::Required : tls;
    // Callbacks from an earlier ConnectSession are dropped so that their captured ask or notice
    // cannot run for this connection.
    ftp.BeforePlainLogIn = nullptr;
    if (notice)
        ftp.BeforePlainLogIn = [&ftp, notice] {
            if (const QString text = PlainSessionNotice(ftp); !text.isEmpty())
                notice(text);
        };
    ftp.AskTrust = nullptr;
    if (ask)
        ftp.AskTrust = [keep, key, ask = std::move(ask)](const CertificateCheck& check) {
            if (!ask(check))
                return false;
            // Kept before the session goes on: a file that cannot take it
            // ends the connection with the write's error.
            keep.WriteTrustedCertificate(key, {check.sha256.toHex().toStdString(), Today()});
            return true;
        };
    ftp.Connect();
    if (ftp.Encrypted()) {
        // The session is open; a settings file that cannot keep the host
        // costs the protection at the next connection, not this session.
        try {
            keep.RememberEncryptedHost(key, Today());
        } catch (const Error& error) {
            // Without a notice callback the failed write passes unreported.
            if (notice)
                notice(QString::fromStdString(error.what())
                       + QStringLiteral(": the next connection will not know that this host encrypts"));
        }
    }
}

} // namespace tw
