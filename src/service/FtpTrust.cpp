/*
 * Turns a server certificate and the errors its TLS verification reported into what the user is
 * shown and into the messages that refuse it. FtpTrust holds the host, port, certificate, errors,
 * the certificate's SHA-256 digest and the certificate pinned for that host and port. Check
 * gathers names, validity, fingerprint and reasons without repeats, and marks the certificate as
 * changed when a pinned digest differs; Refusal words that as an Error. TrustedBefore matches the
 * digest against digests trusted earlier, WeakKeyRefusal refuses small keys whatever the trust,
 * and EncryptionRefused words a server that would not encrypt.
 */
#include "FtpTrust.h"

#include "service/FtpProtocol.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSslKey>

namespace tw {

namespace {

QString NameOf(const QSslCertificate& certificate, bool issuer)
{
    QStringList parts;
    // Every value of every attribute becomes "attr=value", with control characters written out,
    // since all of it comes from the server's certificate.
    const auto attributes = issuer ? certificate.issuerInfoAttributes() : certificate.subjectInfoAttributes();
    for (const QByteArray& attribute : attributes) {
        const QStringList values = issuer ? certificate.issuerInfo(attribute) : certificate.subjectInfo(attribute);
        for (const QString& value : values)
            parts << ShowControlCharacters(QString::fromLatin1(attribute) + u'=' + value);
    }
    return parts.join(QStringLiteral(", "));
}

// "RSA, 1024 bits" for a key too weak to trust whatever the user says: RSA,
// DSA or DH below 2048 bits, EC below 256 bits. Empty for any other key.
QString WeakKeyOf(const QSslCertificate& certificate)
{
    const QSslKey key = certificate.publicKey();
    const int bits = key.length();
    const QSsl::KeyAlgorithm algorithm = key.algorithm();
    const bool finiteField = algorithm == QSsl::Rsa || algorithm == QSsl::Dsa || algorithm == QSsl::Dh;
    // A length of 0 or less is left out of the weak keys; RSA of 1024 bits gives "RSA, 1024 bits",
    // EC of 384 bits gives an empty string.
    if (!((finiteField && bits > 0 && bits < 2048) || (algorithm == QSsl::Ec && bits > 0 && bits < 256)))
        return {};
    // Only RSA, DSA, DH and EC get past the test above, so the last branch names EC.
    const char* name = algorithm == QSsl::Rsa ? "RSA" : algorithm == QSsl::Dsa ? "DSA" : algorithm == QSsl::Dh ? "DH" : "EC";
    return QStringLiteral("%1, %2 bits").arg(QLatin1String(name)).arg(bits);
}

// Why verification refused certificate, in words that name the problem.
// Qt names the common failures itself; what its TLS library refuses beyond
// those (a key or a signature digest below the library's security level)
// reaches it as "Unknown error", so the certificate is looked at here.
QString ReasonOf(const QSslError& error, const QSslCertificate& certificate)
{
    // Any error that Qt names keeps Qt's own wording; only the unspecified one is looked into
    // further.
    if (error.error() != QSslError::UnspecifiedError)
        return error.errorString();
    if (const QString weak = WeakKeyOf(certificate); !weak.isEmpty())
        return QStringLiteral("The certificate's key is too weak (%1)").arg(weak);
    static const QRegularExpression signature(QStringLiteral("Signature Algorithm: *(\\S+)"));
    // The digest is read from the first "Signature Algorithm:" field of the certificate's text
    // dump; names like "md5WithRSAEncryption", "sha1WithRSAEncryption" or "dsaWithSHA1" count as
    // weak.
    const QString digest = signature.match(certificate.toText()).captured(1);
    if (digest.startsWith(QLatin1String("md"), Qt::CaseInsensitive)
        || digest.startsWith(QLatin1String("sha1"), Qt::CaseInsensitive)
        || digest.contains(QLatin1String("WithSHA1"), Qt::CaseInsensitive))
        return QStringLiteral("The certificate is signed with a digest too weak (%1)").arg(ShowControlCharacters(digest));
    return QStringLiteral("The certificate was refused by the TLS library for a reason it does not name");
}

// "AB:CD:...", a certificate's SHA-256 digest as the user compares it.
QString FingerprintText(const QByteArray& sha256)
{
    // toHex(':') puts a colon between bytes: the bytes 0xab and 0xcd give "AB:CD".
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

} // namespace

QString CertificateCheck::Fingerprint() const
{
    return FingerprintText(sha256);
}

// A null certificate leaves m_digest empty, which keeps TrustedBefore from ever matching it.
FtpTrust::FtpTrust(const QString& host, quint16 port, const QSslCertificate& certificate,
                   const QList<QSslError>& errors, PinnedCertificate pinned)
    : m_host(host),
      m_port(port),
      m_certificate(certificate),
      m_errors(errors),
      m_digest(certificate.isNull() ? QByteArray() : certificate.digest(QCryptographicHash::Sha256)),
      m_pinned(std::move(pinned))
{
}

bool FtpTrust::TrustedBefore(const QList<QByteArray>& trusted) const
{
    // An empty digest never counts as trusted, even when the list holds an empty entry.
    return !m_digest.isEmpty() && trusted.contains(m_digest);
}

CertificateCheck FtpTrust::Check() const
{
    CertificateCheck check;
    check.host = m_host;
    check.port = m_port;
    check.sha256 = m_certificate.digest(QCryptographicHash::Sha256);
    check.subject = NameOf(m_certificate, false);
    check.issuer = NameOf(m_certificate, true);
    // Validity is shown in UTC in ISO 8601 form, whatever the local time zone.
    check.validFrom = m_certificate.effectiveDate().toUTC().toString(Qt::ISODate);
    check.validTo = m_certificate.expiryDate().toUTC().toString(Qt::ISODate);
    for (const QSslError& error : m_errors) {
        const QString reason = ShowControlCharacters(ReasonOf(error, m_certificate));
        // Errors that come out in the same words are listed once.
        if (!check.reasons.contains(reason))
            check.reasons << reason;
    }
    // A pinned digest that differs marks the certificate as changed even when verification passed;
    // then the extra reason says a trusted authority signed it.
    if (!m_pinned.sha256.isEmpty() && m_pinned.sha256 != check.sha256) {
        check.changed = true;
        check.trustedOn = m_pinned.trustedOn;
        if (m_errors.isEmpty())
            check.reasons << QStringLiteral("An authority this system trusts signed it, but it is not the"
                                            " certificate trusted for this host and port");
    }
    return check;
}

std::optional<Error> FtpTrust::WeakKeyRefusal() const
{
    // A null certificate yields no weak-key refusal.
    const QString weak = m_certificate.isNull() ? QString() : WeakKeyOf(m_certificate);
    if (weak.isEmpty())
        return std::nullopt;
    return Error("The certificate of " + Utf8Text(m_host) + " port " + std::to_string(m_port)
                 + " has a key too weak to trust (" + Utf8Text(weak)
                 + "): keys below 2048 bits (RSA, DSA) or 256 bits (EC) are refused whatever the trust");
}

Error FtpTrust::Refusal() const
{
    const CertificateCheck check = Check();
    // A changed certificate gets the stronger warning, naming when the old one was trusted if that
    // is known; any other gets the plain not-trusted message with its reasons.
    if (check.changed)
        return Error("The certificate of " + Utf8Text(m_host) + " port " + std::to_string(m_port)
                     + " has CHANGED: it is not the one trusted "
                     + (check.trustedOn.isEmpty() ? std::string("before") : "on " + Utf8Text(check.trustedOn))
                     + " (SHA-256 fingerprint " + Utf8Text(FingerprintText(m_digest))
                     + "): " + Utf8Text(check.reasons.join(QStringLiteral("; ")))
                     + ". Someone may be intercepting the connection; trust the new one only when your service's"
                       " administrator tells you that it changed");
    return Error("The certificate of " + Utf8Text(m_host) + " port " + std::to_string(m_port)
                 + " is not trusted (SHA-256 fingerprint " + Utf8Text(FingerprintText(m_digest))
                 + "): " + Utf8Text(Check().reasons.join(QStringLiteral("; "))));
}

Error EncryptionRefused(const QString& host, quint16 port, const std::string& refused, bool expected)
{
    // expected marks a server that encrypted before or whose certificate is trusted, so its
    // refusal is worded as possible interception; otherwise the message says the server offers no
    // encryption while the TLS setting asks for it.
    if (expected)
        return Error("The encoding service at " + Utf8Text(host) + " port " + std::to_string(port)
                     + " refused an encrypted connection (" + refused
                     + "), although it gave one before or its certificate is trusted: someone may be"
                       " intercepting the connection. Nothing of the account was sent");
    return Error("The encoding service at " + Utf8Text(host) + " does not offer an encrypted connection (" + refused
                 + "), and the setting TLS asks for one");
}

} // namespace tw
