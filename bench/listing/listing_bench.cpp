// The Download tab's Search over a long listing from a scripted server, in the
// real main window: peak memory, time, and the longest pause of the event loop
// (how long the window would not answer input). Usage: listing_bench [names]
#include "service/FtpTestServers.h"
#include "support/PeakMemory.h"

#include "shell/CredentialStore.h"
#include "ui/MessageBox.h"
#include "ui/TForm1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using twtest::PeakMemoryKiB;
using twtest::ResetPeakMemory;


class NoStore final : public tw::CredentialStore {
public:
    Answer Read(const std::string&, std::chrono::milliseconds) override { return {Status::Missing, {}}; }
    bool Write(const std::string&, const std::string&, std::chrono::milliseconds) override { return true; }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;

    char pattern[] = "/tmp/listing-bench-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    twtest::ScriptedFtpServer server;
    QByteArray names;
    for (int i = 0; i < count; ++i)
        names += "finished-file-" + QByteArray::number(i).rightJustified(7, '0') + ".item\r\n";
    server.On("NLST", [&](const QByteArray&) {
        server.Reply("150 Listing.\r\n");
        server.SendData(names, [&] { server.Reply("226 Done.\r\n"); });
    });
    std::ofstream(root / "tilewright.ini") << "[Service]\nHost=127.0.0.1\nPort=" << server.Port() << "\nTimeOut=60\n";

    QStringList messages;
    tw::SetMessageBoxFunction([&](QWidget*, const tw::MessageBoxContent& content) { messages << content.text; });
    {
        tw::TForm1 window(root, std::make_shared<NoStore>());
        window.show();
        window.Edit1->setText("alice");
        window.Edit2->setText("secret");
        window.Button5->click();

        QElapsedTimer sincePass;
        qint64 longestPause = 0;
        int pauseAt = 0; // names listed when it ended
        QTimer pass;
        QObject::connect(&pass, &QTimer::timeout, [&] {
            const qint64 pause = sincePass.restart();
            if (pause > longestPause) {
                longestPause = pause;
                pauseAt = window.ListBox2->count();
            }
        });
        ResetPeakMemory();
        const long before = PeakMemoryKiB();
        QElapsedTimer took;
        took.start();
        sincePass.start();
        pass.start(0);
        window.Button7->click();
        pass.stop();
        const qint64 ms = took.elapsed();
        const long after = PeakMemoryKiB();

        std::printf("listing of %d names, %lld bytes\n", count, static_cast<long long>(names.size()));
        std::printf("listed %d names in %lld ms; longest pause of the event loop %lld ms (at %d names)\n",
                    window.ListBox2->count(), static_cast<long long>(ms), static_cast<long long>(longestPause), pauseAt);
        std::printf("peak memory growth %ld KiB (the listing itself, held by the server here, is %lld KiB)\n",
                    after - before, static_cast<long long>(names.size() / 1024));
        for (const QString& message : messages)
            std::printf("message: %s\n", message.toUtf8().constData());
    }
    std::filesystem::remove_all(root);
    return 0;
}
