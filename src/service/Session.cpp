#include "Session.h"

#include "TNMFTP.h"

#include "common/Error.h"
#include "common/Paths.h"
#include "common/ServiceSettings.h"

#include <QString>

#include <algorithm>
#include <string_view>

namespace tw {

namespace {

TlsMode ParseTlsMode(std::string_view text)
{
    if (EqualsNoCase(text, "auto"))
        return TlsMode::Auto;
    if (EqualsNoCase(text, "required"))
        return TlsMode::Required;
    if (EqualsNoCase(text, "off"))
        return TlsMode::Off;
    throw Error("The setting TLS in section Service of " + ShownPath(kSettingsFile)
                + " must be auto, required or off");
}

} // namespace

QString PlainSessionNotice(const TNMFTP& ftp)
{
    if (!ftp.Connected() || ftp.Encrypted() || ftp.Tls != TlsMode::Auto)
        return {};
    return QStringLiteral("The connection to %1 is not encrypted.").arg(ftp.Host);
}

QString CertificateQuestionText(const CertificateCheck& check)
{
    return QStringLiteral("The certificate of %1 port %2 could not be verified:\n%3\n\n"
                          "SHA-256 fingerprint: %4\nSubject: %5\nIssuer: %6\nValid from %7 to %8\n\n"
                          "Trust it only when this fingerprint is the one your service's administrator gave you.")
        .arg(check.host)
        .arg(check.port)
        .arg(check.reasons.join(QStringLiteral("\n")), check.Fingerprint(), check.subject, check.issuer,
             check.validFrom, check.validTo);
}

void ConnectSession(const std::filesystem::path& root, TNMFTP& ftp, const QString& userId, const QString& password,
                    CertificateQuestion ask, const QList<QByteArray>& trusted)
{
    ftp.UserID = userId;
    ftp.Password = password;
    // Mode and time-out belong to the open session; the next Connect reads them afresh.
    if (ftp.Connected())
        return;

    const ServiceSettings settings = ServiceSettings::Load(root);
    if (settings.port < 1 || settings.port > 65535)
        throw Error("The setting Port in section Service of " + ShownPath(kSettingsFile)
                    + " must be a number from 1 to 65535");
    ftp.Host = QString::fromStdString(settings.host);
    ftp.Port = static_cast<quint16>(settings.port);
    ftp.Passive = settings.passive;
    ftp.TimeOut = std::max(0, settings.timeOutSeconds);
    ftp.Tls = ParseTlsMode(settings.tls);
    const std::string key = TrustedCertificateKey(settings.host, settings.port);
    ftp.TrustedCertificates = trusted;
    if (const auto stored = ReadTrustedCertificate(root, key))
        ftp.TrustedCertificates.append(QByteArray::fromHex(QByteArray::fromStdString(*stored)));
    ftp.AskTrust = nullptr;
    if (ask)
        ftp.AskTrust = [root, key, ask = std::move(ask)](const CertificateCheck& check) {
            if (!ask(check))
                return false;
            // Kept before the session goes on: a file that cannot take it
            // ends the connection with the write's error.
            WriteTrustedCertificate(root, key, check.sha256.toHex().toStdString());
            return true;
        };
    ftp.Connect();
}

} // namespace tw
