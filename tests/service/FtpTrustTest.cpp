// The decision on a certificate that failed verification, on its own.
#include "service/FtpTrust.h"

#include "TestCertificates.h"

#include <QSslCertificate>

#include <gtest/gtest.h>

namespace {

using twtest::OtherCertificate;
using twtest::ServerCertificate;

TEST(FtpTrust, OnlyItsOwnDigestTrustsACertificateAndTheRefusalNamesItsFingerprint)
{
    const QSslCertificate certificate =
        QSslCertificate::fromPath(QString::fromStdString(ServerCertificate().cert.string())).value(0);
    ASSERT_FALSE(certificate.isNull());
    const tw::FtpTrust trust("ftp.example", 990, certificate,
                             {QSslError(QSslError::SelfSignedCertificate, certificate),
                              QSslError(QSslError::HostNameMismatch, certificate),
                              QSslError(QSslError::SelfSignedCertificate, certificate)});
    EXPECT_EQ(trust.Digest(), ServerCertificate().sha256);
    EXPECT_TRUE(trust.CanAsk());
    EXPECT_TRUE(trust.TrustedBefore({OtherCertificate().sha256, ServerCertificate().sha256}));
    EXPECT_FALSE(trust.TrustedBefore({OtherCertificate().sha256}));

    const tw::CertificateCheck check = trust.Check();
    EXPECT_EQ(check.host, "ftp.example");
    EXPECT_EQ(check.port, 990);
    EXPECT_EQ(check.sha256, ServerCertificate().sha256);
    // Each reason once, in the order found.
    const QStringList reasons{QSslError(QSslError::SelfSignedCertificate).errorString(),
                              QSslError(QSslError::HostNameMismatch).errorString()};
    EXPECT_EQ(check.reasons, reasons);
    EXPECT_FALSE(check.changed);
    EXPECT_EQ(std::string(trust.Refusal().what()),
              "The certificate of ftp.example port 990 is not trusted (SHA-256 fingerprint "
                  + check.Fingerprint().toStdString() + "): " + reasons.join("; ").toStdString());

    // A server that showed no certificate has none to trust or ask about,
    // whatever the list holds.
    const tw::FtpTrust none("ftp.example", 990, QSslCertificate(), {QSslError(QSslError::NoPeerCertificate)});
    EXPECT_TRUE(none.Digest().isEmpty());
    EXPECT_FALSE(none.CanAsk());
    EXPECT_FALSE(none.TrustedBefore({QByteArray(), ServerCertificate().sha256}));
}

} // namespace
