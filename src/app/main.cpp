// tilewright [FOLDER]: the desktop program, working in FOLDER or, without one,
// in the current folder. An option it does not know is a usage error (exit
// 2); a folder it cannot open is an error box, then exit 1. The About window comes first and is shown; the main
// window is created hidden and takes over when the About window's OK is
// pressed. Closing the main window ends the process.
#include "patcher/NewPair.h"
#include "shell/SessionBus.h"
#include "shell/Startup.h"
#include "ui/MessageBox.h"
#include "ui/TForm1.h"
#include "ui/TForm5.h"

#include <QApplication>
#include <QIcon>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // A file-size limit should make a write fail with "Unable to write to ...",
    // not kill the process and leave temporary files behind.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // --help and --version answer on stdout before a display is opened.
    if (const auto answer = tw::StartupAnswer(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc))) {
        std::cout << *answer << std::flush;
        return 0;
    }
    // Qt's own D-Bus clients (accessibility, platform theme) would otherwise
    // start a session bus where none runs.
    tw::KeepDBusFromStartingABus();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(tw::kApplicationTitle));
    // The installed desktop entry and icon; without them installed, the
    // windows simply have no icon of their own.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tilewright.Tilewright"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.tilewright.Tilewright")));
    // QApplication has taken its own options out of argv; the rest are ours,
    // as the bytes the user gave.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const auto problem = tw::StartupUsageError(arguments)) {
        std::cerr << "tilewright: " << *problem << "\nTry 'tilewright --help'.\n";
        return 2;
    }
    try {
        const std::filesystem::path root = tw::WorkingFolder(tw::FolderWords(arguments));
        // A patch run killed after its commit record was written is completed
        // now, before the user looks at newmulfiles.
        tw::CompleteInterruptedPatchRuns(root);
        tw::TForm5 form5(root);
        tw::TForm1 form1(root);
        form5.SetMainForm(&form1);
        form5.show();
        // Its buttons wait for its activation; a desktop that does not
        // activate new windows by itself would leave them disabled.
        form5.activateWindow();
        return application.exec();
    } catch (const std::exception& error) {
        // Start-up's own catch: the error is shown and the process ends as
        // having failed.
        tw::ShowErrorBox(error.what());
        return 1;
    }
}
