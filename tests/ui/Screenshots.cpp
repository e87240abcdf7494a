// Writes pictures of the two windows for the README: run it on a real display
// (xvfb-run works) with the folder to write into. The windows work in a
// temporary folder holding a bitmap, a small client and a patch list, so the
// Image page shows a picture and the Patch page a finished run.
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/ui/ui_screenshots docs/screenshots
// Given a demo working folder as well (tilewright-cli demo) whose settings
// point at a running encoding service with the account demo:demo, it walks the
// README's road through it and takes a picture at each stop (demo-*.png).
#include "browser/ClientPair.h"
#include "codec/Codec.h"
#include "codec/PatchCheck.h"
#include "patcher/PatchFixture.h"
#include "shell/CredentialStore.h"
#include "ui/TForm1.h"
#include "ui/TForm5.h"
#include "ui/TServiceDialog.h"
#include "ui/TSlotBrowser.h"

#include "ui/MessageBox.h"
#include "ui/TImage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPen>
#include <QTimer>
#include <QLineEdit>
#include <QDir>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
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
        return it == m_values.end() ? Answer{Status::Missing, {}} : Answer{Status::Found, it->second};
    }
    bool Write(const std::string& key, const std::string& value, std::chrono::milliseconds) override
    {
        m_values[key] = value;
        return true;
    }

private:
    std::map<std::string, std::string> m_values;
};

// A sword on a magenta background, the way modders leave the transparent part.
QImage Sword()
{
    QImage picture(44, 87, QImage::Format_RGB888);
    picture.fill(QColor(255, 0, 255));
    QPainter painter(&picture);
    painter.fillRect(20, 4, 5, 58, QColor(196, 204, 212));  // blade
    painter.fillRect(22, 4, 1, 58, QColor(240, 244, 248));  // its edge
    painter.fillRect(8, 60, 29, 5, QColor(150, 110, 40));   // guard
    painter.fillRect(19, 65, 7, 16, QColor(100, 60, 30));   // grip
    painter.fillRect(17, 80, 11, 5, QColor(150, 110, 40));  // pommel
    return picture;
}

// A picture as the encoder takes it: colour values 0x00BBGGRR.
std::string Encoded(tw::PictureKind kind, const QImage& picture)
{
    std::vector<std::uint32_t> colours;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            colours.push_back(tw::ColourOf(picture.pixel(x, y)));
    const tw::EncodedPicture encoded
        = tw::EncodePicture(kind, {picture.width(), picture.height(), colours}, 0xFF00FF, "screenshot");
    return std::string(encoded.blob.begin(), encoded.blob.end());
}

// Land tiles: diamonds of grass, sand and water with a little texture.
QImage Tile(int n)
{
    const QColor bases[] = {QColor(70, 120, 50), QColor(200, 180, 120), QColor(50, 90, 160), QColor(120, 110, 100)};
    const QColor base = bases[n % 4];
    QImage picture(44, 44, QImage::Format_RGB888);
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 44; ++x) {
            const int grain = ((x * 7 + y * 13 + n * 5) % 9) * 3;
            picture.setPixelColor(x, y, base.lighter(90 + grain));
        }
    return picture;
}

// Items on a magenta background: swords, shields and bottles in a few colours.
QImage Item(int n)
{
    const QColor tints[] = {QColor(196, 204, 212), QColor(200, 160, 60), QColor(150, 60, 60), QColor(60, 130, 90)};
    const QColor tint = tints[(n / 3) % 4];
    QImage picture(40, 60, QImage::Format_RGB888);
    picture.fill(QColor(255, 0, 255));
    QPainter painter(&picture);
    switch (n % 3) {
    case 0: // sword
        painter.fillRect(18, 2, 5, 40, tint);
        painter.fillRect(8, 41, 25, 4, QColor(150, 110, 40));
        painter.fillRect(18, 45, 5, 12, QColor(100, 60, 30));
        break;
    case 1: // shield
        painter.setBrush(tint);
        painter.setPen(QPen(QColor(90, 70, 40), 3));
        painter.drawEllipse(4, 10, 32, 40);
        painter.fillRect(18, 16, 4, 28, QColor(90, 70, 40));
        break;
    default: // bottle
        painter.setBrush(tint.darker(120));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(8, 24, 24, 32);
        painter.fillRect(16, 10, 8, 16, tint.darker(120));
        painter.fillRect(15, 6, 10, 5, QColor(120, 80, 40));
        break;
    }
    return picture;
}

bool Save(QWidget* window, const QString& file)
{
    QTest::qWait(200);
    const bool saved = window->grab().save(file);
    std::cout << (saved ? "wrote " : "cannot write ") << file.toStdString() << '\n';
    return saved;
}

// The About window shown and active, as the program starts.
void ShowAbout(tw::TForm5& about)
{
    about.show();
    about.activateWindow();
    if (!QTest::qWaitForWindowActive(&about))
        std::cerr << "the About window did not become active\n";
}

// The README's walk-through on a demo folder, against its running service.
int DemoRoad(const QDir& out, const std::filesystem::path& root)
{
    tw::SetMessageBoxFunction([](QWidget*, const tw::MessageBoxContent& box) {
        std::cerr << "box: " << box.text.toStdString() << '\n';
    });
    tw::TForm5 about(root);
    tw::TForm1 main(root, std::make_shared<MemoryStore>());
    about.SetMainForm(&main);
    ShowAbout(about);
    about.Button2Click();
    if (!QTest::qWaitForWindowExposed(&main))
        std::cerr << "the main window was not shown\n";

    // Upload: Search, the sword shown, its magenta background picked, log-in, Encode.
    main.Button2->click();
    const auto items = main.ListBox1->findItems(QStringLiteral("sword.bmp"), Qt::MatchExactly);
    if (items.isEmpty())
        return 1;
    items[0]->setSelected(true);
    QTest::mouseClick(main.Image1, Qt::LeftButton, {}, QPoint(1, 1));
    main.Edit2->setText(QStringLiteral("demo"));
    main.Button5->click();
    main.Button1->click();
    bool ok = Save(&main, out.filePath(QStringLiteral("demo-1-upload.png")));

    // Download: Search until the service has finished the job, then Download.
    main.TabbedNotebook1->setCurrentIndex(tw::TForm1::kDownloadTab);
    const bool finished = QTest::qWaitFor([&] {
        main.Button7->click();
        return main.ListBox2->count() > 0;
    }, 10000);
    if (!finished)
        std::cerr << "the service finished no file\n";
    main.Button10->click();
    ok = Save(&main, out.filePath(QStringLiteral("demo-2-download.png"))) && ok;
    main.Button6->click();

    // Patch: the free item slots, then Patch Art along the example line.
    main.TabbedNotebook1->setCurrentIndex(tw::TForm1::kPatchTab);
    main.Button26->click();
    main.Button8->click();
    ok = Save(&main, out.filePath(QStringLiteral("demo-3-patch.png"))) && ok;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: ui_screenshots OUTPUT_FOLDER [DEMO_FOLDER]\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (argc == 3)
        return DemoRoad(out, std::filesystem::path(argv[2]));
    const twtest::TempDir folder;
    const std::filesystem::path& root = folder.Path();
    std::vector<tw::IndexEntry> index = twtest::FreeSlots(65536);
    index[0] = {0, 4, 0};
    folder.Write("mulfiles/artidx.mul", twtest::IndexBytes(index));
    folder.Write("mulfiles/art.mul", "tile");
    folder.Mkdir("newmulfiles");
    folder.Write("patch/art.txt", "// swords and shields\r\nx04023 sword.item\r\nx04024 shield.item\r\n16421 axe.item\r\n");
    for (const char* name : {"sword.item", "shield.item", "axe.item"})
        folder.Write(std::filesystem::path("ENCODED") / name, twtest::Scramble(Encoded(tw::PictureKind::Item, Sword())));
    folder.Mkdir("IMAGES");
    Sword().save(QString::fromStdString((root / "IMAGES" / "sword.bmp").string()), "BMP");

    tw::TForm5 about(root);
    tw::TForm1 main(root, std::make_shared<MemoryStore>());
    about.SetMainForm(&main);
    ShowAbout(about);
    bool ok = Save(&about, out.filePath(QStringLiteral("about.png")));

    about.Button2Click();
    if (!QTest::qWaitForWindowExposed(&main))
        std::cerr << "the main window was not shown\n";
    ok = Save(&main, out.filePath(QStringLiteral("main.png"))) && ok;
    // The Service dialog over the Config tab, a window of its own: taken from the screen.
    main.ServiceButton->click();
    if (auto* service = main.findChild<tw::TServiceDialog*>(QStringLiteral("ServiceDialog"))) {
        if (!QTest::qWaitForWindowExposed(service))
            std::cerr << "the Service dialog was not shown\n";
        QTest::qWait(300);
        const QRect area = main.frameGeometry().united(service->frameGeometry());
        const QPixmap dialogShot
            = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        const QString dialogFile = out.filePath(QStringLiteral("main-service.png"));
        const bool dialogSaved = dialogShot.save(dialogFile);
        std::cout << (dialogSaved ? "wrote " : "cannot write ") << dialogFile.toStdString() << '\n';
        ok = dialogSaved && ok;
        service->reject();
    }
    // The Upload tab: Search, the bitmap shown, its background picked.
    main.TabbedNotebook1->setCurrentIndex(tw::TForm1::kUploadTab);
    main.Button2->click();
    main.ListBox1->item(0)->setSelected(true);
    QTest::mouseClick(main.Image1, Qt::LeftButton, {}, QPoint(2, 2));
    ok = Save(&main, out.filePath(QStringLiteral("main-image.png"))) && ok;
    // The image list's context menu, a window of its own: taken from the screen.
    const QRect row = main.ListBox1->visualItemRect(main.ListBox1->item(0));
    emit main.ListBox1->customContextMenuRequested(row.center());
    QTest::qWait(300);
    const QRect shown = main.frameGeometry().united(main.PopupMenu1->geometry());
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height());
    const QString menuFile = out.filePath(QStringLiteral("main-context-menu.png"));
    const bool menuSaved = screen.save(menuFile);
    std::cout << (menuSaved ? "wrote " : "cannot write ") << menuFile.toStdString() << '\n';
    ok = menuSaved && ok;
    main.PopupMenu1->hide();
    // The sword as the client will show it.
    main.ShowAsTheClientWill1->trigger();
    ok = Save(&main, out.filePath(QStringLiteral("main-client-view.png"))) && ok;
    // Selecting the tab runs TabbedNotebook1Click, as a click on it does.
    main.TabbedNotebook1->setCurrentIndex(tw::TForm1::kPatchTab);
    main.Button26->click();
    main.Button8->click();
    ok = Save(&main, out.filePath(QStringLiteral("main-patch.png"))) && ok;

    // The slot browser on a client of its own: land tiles, items with free
    // slots between them, a broken blob, and x04023 patched with a sword.
    const twtest::TempDir client;
    std::map<int, std::string> blobs;
    for (int slot = 0; slot < 0x4000; ++slot)
        blobs[slot] = Encoded(tw::PictureKind::Tile, Tile(slot));
    for (int slot = 0x4000; slot < 0x4200; ++slot)
        if (slot % 7 != 3 && slot != 0x4023)
            blobs[slot] = Encoded(tw::PictureKind::Item, Item(slot - 0x4000));
    blobs[0x4031] = blobs[0x4032].substr(0, 40);
    twtest::WritePair(client, "mulfiles", tw::DataKind::Art, blobs);
    client.Write("ENCODED/sword.item", twtest::Scramble(Encoded(tw::PictureKind::Item, Sword())));
    client.Write("patch/art.txt", "x04023 sword.item\r\n");
    client.Mkdir("newmulfiles");
    tw::NullProgress progress;
    tw::RunCheckedPatch(client.Path(), tw::DataKind::Art, std::string(twtest::kDefaultKey), progress, [](const std::vector<std::string>&) {});
    tw::TSlotBrowser browser(client.Path());
    browser.resize(1060, 760);
    browser.show();
    if (!QTest::qWaitForWindowExposed(&browser))
        std::cerr << "the slot browser was not shown\n";
    browser.ShowPatchLine(tw::DataKind::Art, 0x4023, "sword.item");
    const auto drawn = [&] { return QTest::qWaitFor([&] { return browser.PaintedThumbnails() > 40; }, 5000); };
    if (!drawn())
        std::cerr << "no thumbnails were drawn\n";
    ok = Save(&browser, out.filePath(QStringLiteral("browser.png"))) && ok;
    browser.ShowSlot(tw::DataKind::Art, 0x4031);
    ok = Save(&browser, out.filePath(QStringLiteral("browser-broken.png"))) && ok;

    // A shield drawn with a transparent background put on the used x04000:
    // the question with both pictures, then the slot before and after.
    QImage shield(24, 28, QImage::Format_ARGB32);
    shield.fill(qRgba(0, 0, 0, 0));
    {
        QPainter painter(&shield);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(40, 90, 200));
        painter.setPen(QPen(QColor(230, 200, 60), 2));
        painter.drawEllipse(QRect(2, 2, 20, 24));
    }
    const QString shieldFile = QString::fromStdString((client.Path() / "shield.png").string());
    shield.save(shieldFile);
    browser.ShowSlot(tw::DataKind::Art, 0x4000);
    QTimer::singleShot(500, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            std::cerr << "no question before the put\n";
            ok = false;
            return;
        }
        ok = Save(box, out.filePath(QStringLiteral("browser-put-question.png"))) && ok;
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("Put"))
                button->click();
    });
    browser.PutFiles(0x4000, {shieldFile});
    if (!QTest::qWaitFor([&] { return !browser.Putting(); }, 20000))
        std::cerr << "the put did not end\n";
    ok = Save(&browser, out.filePath(QStringLiteral("browser-put.png"))) && ok;
    return ok ? 0 : 1;
}
