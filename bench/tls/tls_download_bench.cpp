// A download of one large file from the encoding service, plain and over TLS
// (the same server, passive mode): time, throughput, the ratio of the two and
// the peak memory of this process during each. Usage: tls_download_bench [MiB]
#include "service/FtpTestServers.h"
#include "support/BigFiles.h"
#include "support/PeakMemory.h"

#include "service/TNMFTP.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using twtest::PeakMemoryKiB;
using twtest::ResetPeakMemory;

struct Result {
    double seconds = 0;
    long peakKiB = 0;
};

Result Download(quint16 port, tw::TlsMode mode, const QByteArray& trusted, const std::filesystem::path& target)
{
    tw::TNMFTP ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = port;
    ftp.UserID = "alice";
    ftp.Password = "secret";
    ftp.Passive = true;
    ftp.Tls = mode;
    ftp.TrustedCertificates = {trusted};
    ftp.Connect();
    std::filesystem::remove(target);
    ResetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    ftp.Download("big.item", target, target.string());
    const Result result{timer.nsecsElapsed() / 1e9, PeakMemoryKiB()};
    if (std::filesystem::file_size(target) != std::filesystem::file_size(target.parent_path() / "service" / "alice" / "big.item"))
        throw std::runtime_error("the download is not the whole file");
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int mib = argc > 1 ? std::atoi(argv[1]) : 200;
    QTemporaryDir folder;
    const std::filesystem::path root = folder.path().toStdString();
    const std::filesystem::path cert = root / "cert.pem";
    const std::filesystem::path key = root / "key.pem";
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                              "-keyout", QString::fromStdString(key.string()), "-out",
                              QString::fromStdString(cert.string())});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        std::fprintf(stderr, "openssl could not make a certificate\n");
        return 1;
    }
    const QByteArray digest =
        QSslCertificate::fromPath(QString::fromStdString(cert.string())).value(0).digest(QCryptographicHash::Sha256);

    std::filesystem::create_directories(root / "service" / "alice");
    twtest::WriteRandomFile(root / "service" / "alice" / "big.item", static_cast<std::uint64_t>(mib) << 20, 7);
    twtest::FtpServerProcess server(root / "service",
                                    {"--user", "alice:secret", "--tls-cert", QString::fromStdString(cert.string()),
                                     "--tls-key", QString::fromStdString(key.string()), "--tls", "offered"});
    const long before = PeakMemoryKiB();
    try {
        const Result plain = Download(server.Port(), tw::TlsMode::Off, digest, root / "plain.item");
        const Result tls = Download(server.Port(), tw::TlsMode::Required, digest, root / "tls.item");
        std::printf("download of %d MiB, passive mode, stand-in service on 127.0.0.1\n", mib);
        std::printf("  plain: %.2f s (%.1f MiB/s), peak memory %ld KiB\n", plain.seconds, mib / plain.seconds,
                    plain.peakKiB);
        std::printf("  TLS:   %.2f s (%.1f MiB/s), peak memory %ld KiB\n", tls.seconds, mib / tls.seconds,
                    tls.peakKiB);
        std::printf("  TLS / plain time: %.2f; peak memory before the downloads: %ld KiB\n",
                    tls.seconds / plain.seconds, before);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tls_download_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
