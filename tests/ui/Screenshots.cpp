// Writes pictures of the two windows for the README: run it on a real display
// (xvfb-run works) with the folder to write into. The windows work in a
// temporary folder holding a small client and a patch list, so the Patch page
// shows a finished run.
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/ui/ui_screenshots docs/screenshots
#include "patcher/PatchFixture.h"
#include "shell/CredentialStore.h"
#include "ui/TForm1.h"
#include "ui/TForm5.h"

#include <QApplication>
#include <QPushButton>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <iostream>
#include <map>

namespace {

// Keeps the password in memory, so taking pictures touches no real store.
class MemoryStore final : public tw::CredentialStore {
public:
    Answer Read(const std::string& key, std::chrono::milliseconds) override
    {
        const auto it = m_values.find(key);
        return it == m_values.end() ? Answer{Status::missing, {}} : Answer{Status::found, it->second};
    }
    bool Write(const std::string& key, const std::string& value, std::chrono::milliseconds) override
    {
        m_values[key] = value;
        return true;
    }

private:
    std::map<std::string, std::string> m_values;
};

bool Save(QWidget* window, const QString& file)
{
    QTest::qWait(200);
    const bool saved = window->grab().save(file);
    std::cout << (saved ? "wrote " : "cannot write ") << file.toStdString() << '\n';
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: ui_screenshots OUTPUT_FOLDER\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const twtest::TempDir folder;
    const std::filesystem::path& root = folder.Path();
    std::vector<tw::IndexEntry> index = twtest::FreeSlots(65536);
    index[0] = {0, 4, 0};
    folder.Write("mulfiles/artidx.mul", twtest::IndexBytes(index));
    folder.Write("mulfiles/art.mul", "tile");
    folder.Mkdir("newmulfiles");
    folder.Write("patch/art.txt", "// swords and shields\r\nx04023 sword.item\r\nx04024 shield.item\r\n16421 axe.item\r\n");
    for (const char* name : {"sword.item", "shield.item", "axe.item"})
        folder.Write(std::filesystem::path("ENCODED") / name, twtest::Scramble(std::string(64, 'p')));

    tw::TForm5 about(root);
    tw::TForm1 main(root, std::make_shared<MemoryStore>());
    about.SetMainForm(&main);
    about.show();
    about.activateWindow();
    if (!QTest::qWaitForWindowActive(&about))
        std::cerr << "the About window did not become active\n";
    bool ok = Save(&about, out.filePath(QStringLiteral("about.png")));

    about.Button2Click();
    if (!QTest::qWaitForWindowExposed(&main))
        std::cerr << "the main window was not shown\n";
    ok = Save(&main, out.filePath(QStringLiteral("main.png"))) && ok;
    // Selecting the tab runs TabbedNotebook1Click, as a click on it does.
    main.TabbedNotebook1->setCurrentIndex(tw::TForm1::kPatchTab);
    main.Button26->click();
    main.Button8->click();
    ok = Save(&main, out.filePath(QStringLiteral("main-patch.png"))) && ok;
    return ok ? 0 : 1;
}
