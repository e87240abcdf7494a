// tilewright: the desktop program. The About window comes first and is shown;
// the main window is created hidden and takes over when the About window's OK
// is pressed. Closing the main window ends the process.
#include "patcher/NewPair.h"
#include "shell/Startup.h"
#include "ui/MessageBox.h"
#include "ui/TForm1.h"
#include "ui/TForm5.h"

#include <QApplication>

#include <csignal>
#include <exception>

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // A file-size limit should make a write fail with "Unable to write to ...",
    // not kill the process and leave temporary files behind.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(tw::kApplicationTitle));
    try {
        const std::filesystem::path root = tw::WorkingFolder();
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
        // Start-up's own catch: the error is shown and the process ends.
        tw::ShowErrorBox(error.what());
        return 0;
    }
}
