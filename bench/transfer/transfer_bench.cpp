// An upload and a download of one large file through TNMFTP against the
// encoding service on 127.0.0.1, in active and in passive mode: time, and how
// much the peak memory of this process grew during each, against a copy of the
// same file on the local disk. The transfer streams in pieces, so the growth
// stays below 8 MiB whatever the file's size; the exit status is 1 if not.
// Usage: transfer_bench [MiB]   (50 by default)
#include "service/FtpTestServers.h"
#include "support/BigFiles.h"
#include "support/PeakMemory.h"

#include "service/TNMFTP.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using twtest::PeakMemoryKiB;
using twtest::ResetPeakMemory;

constexpr long kBoundKiB = 8 * 1024;

struct Figure {
    double seconds = 0;
    long growthKiB = 0;
};

// Runs step and measures it; the peak memory figure is reset first.
template <class Step>
Figure Measure(Step step)
{
    ResetPeakMemory();
    const long before = PeakMemoryKiB();
    QElapsedTimer timer;
    timer.start();
    step();
    return {timer.nsecsElapsed() / 1e9, PeakMemoryKiB() - before};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int mib = argc > 1 ? std::atoi(argv[1]) : 50;
    if (mib <= 0) {
        std::fprintf(stderr, "usage: transfer_bench [MiB]\n");
        return 2;
    }
    if (!ResetPeakMemory()) {
        std::fprintf(stderr, "transfer_bench: the peak memory figure cannot be reset here\n");
        return 1;
    }
    QTemporaryDir folder;
    const fs::path root = folder.path().toStdString();
    const fs::path original = root / "big.bmp";
    twtest::WriteRandomFile(original, static_cast<std::uint64_t>(mib) << 20);
    fs::create_directories(root / "service" / "alice");
    twtest::FtpServerProcess server(root / "service", {"--user", "alice:secret"});

    const Figure copy = Measure([&] { fs::copy_file(original, root / "copy.bmp"); });
    std::printf("%d MiB through TNMFTP, encoding service on 127.0.0.1\n", mib);
    std::printf("  local copy:        %.2f s\n", copy.seconds);
    bool withinBound = true;
    try {
        for (const bool passive : {false, true}) {
            tw::TNMFTP ftp;
            ftp.Host = "127.0.0.1";
            ftp.Port = server.Port();
            ftp.UserID = "alice";
            ftp.Password = "secret";
            ftp.Passive = passive;
            ftp.Connect();
            const fs::path uploaded = root / "service" / "alice" / "big.bmp";
            const fs::path downloaded = root / "big.item";
            fs::remove(uploaded);
            fs::remove(downloaded);
            const Figure up = Measure([&] { ftp.Upload(original, "./images/big.bmp", "big.bmp"); });
            const Figure down = Measure([&] { ftp.Download("big.bmp", downloaded, "./encoded/big.item"); });
            if (!twtest::SameFiles(original, uploaded) || !twtest::SameFiles(original, downloaded))
                throw std::runtime_error("a transfer is not the whole file");
            const char* mode = passive ? "passive" : "active";
            for (const auto& [what, figure] : {std::pair{"upload", up}, std::pair{"download", down}}) {
                std::printf("  %-8s %-8s %.2f s (%.1f x the copy), peak memory growth %ld KiB\n", mode, what,
                            figure.seconds, figure.seconds / copy.seconds, figure.growthKiB);
                withinBound = withinBound && figure.growthKiB < kBoundKiB;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "transfer_bench: %s\n", error.what());
        return 1;
    }
    if (!withinBound) {
        std::printf("  a transfer grew the peak memory by %ld KiB or more\n", kBoundKiB);
        return 1;
    }
    std::printf("  every transfer grew the peak memory by less than %ld KiB\n", kBoundKiB);
    return 0;
}
