#pragma once

// Certificates for the FTP over TLS tests: self-signed ones for localhost and
// 127.0.0.1, made once per test program with the openssl tool, and the
// encoding service's arguments that use them.

#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSslCertificate>
#include <QStringList>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace twtest {

inline QString SourceDir()
{
    QByteArray source = qgetenv("TILEWRIGHT_SOURCE_DIR");
    return QString::fromUtf8(source.isEmpty() ? QByteArray(TW_SOURCE_DIR) : source);
}

struct Certificate {
    std::filesystem::path cert;
    std::filesystem::path key;
    QByteArray sha256;
};

// key is openssl's -newkey (rsa:1024 makes a weak one); subject, when given,
// replaces the usual one (-utf8, so it may hold any character).
inline Certificate MakeCertificate(const std::filesystem::path& folder, const std::string& name,
                                   const QString& key = "rsa:2048", const QString& subject = {})
{
    Certificate made{folder / (name + "-cert.pem"), folder / (name + "-key.pem"), {}};
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", key, "-nodes", "-days", "2", "-utf8", "-subj",
                              subject.isEmpty() ? "/CN=localhost/O=Tilewright test " + QString::fromStdString(name)
                                                : subject,
                              "-addext",
                              "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                              QString::fromStdString(made.key.string()), "-out",
                              QString::fromStdString(made.cert.string())});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        throw std::runtime_error("openssl could not make a certificate: " + openssl.readAllStandardError().toStdString());
    const auto loaded = QSslCertificate::fromPath(QString::fromStdString(made.cert.string()));
    if (loaded.isEmpty())
        throw std::runtime_error("cannot read the certificate made");
    made.sha256 = loaded.first().digest(QCryptographicHash::Sha256);
    return made;
}

inline const TempDir& CertificateFolder()
{
    static TempDir folder;
    return folder;
}
inline const Certificate& ServerCertificate()
{
    static const Certificate certificate = MakeCertificate(CertificateFolder().Path(), "server");
    return certificate;
}
inline const Certificate& OtherCertificate()
{
    static const Certificate certificate = MakeCertificate(CertificateFolder().Path(), "other");
    return certificate;
}

// The service with alice's account and the server certificate; with no
// --tls among extra, TLS is required (the service's default with a certificate).
inline QStringList TlsArguments(const Certificate& certificate, const QStringList& extra = {})
{
    return QStringList{"--user", "alice:secret", "--verbose", "--tls-cert",
                       QString::fromStdString(certificate.cert.string()), "--tls-key",
                       QString::fromStdString(certificate.key.string())}
        + extra;
}

} // namespace twtest
