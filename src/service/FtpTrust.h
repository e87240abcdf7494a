#pragma once

#include "common/Error.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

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

// The decision on a certificate that the server at host and port showed and
// that failed verification (errors): it is accepted when its SHA-256 digest
// is among the fingerprints trusted before, or when whoever decides trusts it
// on the question Check() asks; otherwise the session ends with Refusal().
// The certificate the user trusted for a host and port (TNMFTP::PinnedCertificate).
struct PinnedCertificate {
    QByteArray sha256; // empty: none
    QString trustedOn; // YYYY-MM-DD, empty when not known
};

class FtpTrust {
public:
    // errors may be empty for a certificate that passed verification but is
    // not the pinned one.
    FtpTrust(const QString& host, quint16 port, const QSslCertificate& certificate, const QList<QSslError>& errors,
             PinnedCertificate pinned = {});

    // The certificate's SHA-256 digest; empty when the server showed none.
    const QByteArray& Digest() const { return m_digest; }
    // Whether the digest is among trusted. A server without a certificate
    // has none to trust.
    bool TrustedBefore(const QList<QByteArray>& trusted) const;
    // Whether there is a certificate to ask about.
    bool CanAsk() const { return !m_digest.isEmpty(); }
    // What whoever decides is shown; changed (with the day) when another
    // certificate is pinned for the host and port.
    CertificateCheck Check() const;
    // "The certificate of HOST port PORT is not trusted (SHA-256 fingerprint
    // ...): reasons"; for a changed one, that it changed and since when the
    // other was trusted.
    Error Refusal() const;
    // The refusal of a certificate whose key is too weak to trust whoever
    // trusts it (RSA or DSA below 2048 bits, EC below 256 bits), naming the
    // key; nothing for any other.
    std::optional<Error> WeakKeyRefusal() const;

private:
    QString m_host;
    quint16 m_port;
    QSslCertificate m_certificate;
    QList<QSslError> m_errors;
    QByteArray m_digest;
    PinnedCertificate m_pinned;
};

// The error when the server refused AUTH TLS (its reply shown as refused) and
// the session requires TLS: nothing of the account has been sent. expected:
// the host gave an encrypted session before or its certificate is trusted, so
// the refusal may come from somebody in between.
Error EncryptionRefused(const QString& host, quint16 port, const std::string& refused, bool expected);

} // namespace tw
