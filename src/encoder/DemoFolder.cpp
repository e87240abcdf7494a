// The demo working folder of scripts/run.sh and tilewright-cli demo.
#include "DemoFolder.h"

#include "common/Settings.h"

#include "LocalEncode.h"

#include "codec/PatchCheck.h"
#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/Progress.h"
#include "common/ServiceSettings.h"
#include "common/Settings.h"
#include "imaging/Bmp.h"
#include "patcher/DataKind.h"

#include <QImage>

#include <cmath>
#include <fstream>
#include <random>
#include <system_error>

namespace tw {

namespace {

namespace fs = std::filesystem;

constexpr QRgb kMagenta = qRgb(255, 0, 255);
constexpr const char* kFolders[] = {"IMAGES", "ENCODED", "mulfiles", "newmulfiles", "patch"};

QImage Canvas(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

void Rect(QImage& image, int x0, int y0, int x1, int y1, QRgb colour)
{
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x)
            image.setPixel(x, y, colour);
    }
}

// An item on magenta: a sword, point up.
QImage Sword()
{
    QImage sword = Canvas(24, 48, kMagenta);
    for (int y = 2; y < 34; ++y) {
        const int half = y < 6 ? 1 : 2;
        Rect(sword, 12 - half, y, 12 + half, y + 1, qRgb(200, 204, 212));
        sword.setPixel(12 - half, y, qRgb(120, 124, 136));
    }
    Rect(sword, 4, 34, 20, 37, qRgb(150, 110, 40)); // cross-guard
    Rect(sword, 10, 37, 14, 45, qRgb(96, 60, 30));  // grip
    Rect(sword, 9, 45, 15, 47, qRgb(210, 170, 60)); // pommel
    return sword;
}

// An item for the client itself: a round shield.
QImage Shield()
{
    QImage shield = Canvas(30, 30, kMagenta);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            const double d = (x - 14.5) * (x - 14.5) + (y - 14.5) * (y - 14.5);
            if (d <= 14.5 * 14.5) {
                shield.setPixel(x, y, d > 11 * 11 ? qRgb(140, 40, 30)
                                      : d < 3 * 3 ? qRgb(200, 170, 60)
                                                  : qRgb(60, 70, 150));
            }
        }
    }
    return shield;
}

// A 44 x 44 land tile: a grass diamond (what lies outside it is not stored).
QImage Grass()
{
    QImage grass = Canvas(44, 44, qRgb(0, 0, 0));
    for (int y = 0; y < 44; ++y) {
        const int start = y < 22 ? 21 - y : y - 22;
        const int width = y < 22 ? 2 * (y + 1) : 2 * (44 - y);
        for (int x = start; x < start + width; ++x) {
            const int shade = ((x * 7 + y * 13) % 5) * 12;
            grass.setPixel(x, y, qRgb(40 + shade, 130 + shade, 40));
        }
    }
    return grass;
}

// A 64 x 64 texture: bricks.
QImage Brick()
{
    QImage brick = Canvas(64, 64, qRgb(180, 170, 160));
    for (int y = 0; y < 64; ++y) {
        const int row = y / 8;
        for (int x = 0; x < 64; ++x) {
            if (y % 8 != 7 && (x + (row % 2 ? 8 : 0)) % 16 != 15)
                brick.setPixel(x, y, qRgb(150 + (row * 9) % 30, 60 + (x / 16) * 6, 45));
        }
    }
    return brick;
}

// A small gump on magenta: a parchment note with a red seal.
QImage Scroll()
{
    QImage scroll = Canvas(60, 40, kMagenta);
    Rect(scroll, 4, 4, 56, 36, qRgb(230, 210, 160));
    Rect(scroll, 0, 2, 60, 6, qRgb(170, 130, 80));
    Rect(scroll, 0, 34, 60, 38, qRgb(170, 130, 80));
    for (int y = 12; y < 30; y += 5)
        Rect(scroll, 10, y, 40, y + 1, qRgb(90, 70, 50));
    Rect(scroll, 44, 22, 52, 30, qRgb(180, 20, 20));
    return scroll;
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    WriteFileAtomically(path, path.string(), bytes);
}

void WriteBitmap(const fs::path& path, const QImage& image)
{
    const QByteArray bytes = EncodeBmp(image, PixelFormat::Rgb24());
    WriteBytes(path, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// A client whose every slot is free ({-1, -1, -1}) and whose data files are
// empty, in folder.
void WriteEmptyClient(const fs::path& folder)
{
    for (const DataKind kind : {DataKind::Art, DataKind::Texture, DataKind::Gump}) {
        const DataKindInfo& info = InfoOf(kind);
        WriteBytes(folder / info.indexFile, std::string(static_cast<std::size_t>(info.records) * 12, '\xff'));
        WriteBytes(folder / info.dataFile, std::string());
    }
}

bool IsEmptyFolder(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec)))
        return true;
    return fs::is_directory(fs::symlink_status(folder, ec)) && fs::is_empty(folder, ec) && !ec;
}

// A scratch folder beside folder, removed when it goes out of scope.
class Scratch {
public:
    explicit Scratch(const fs::path& near)
    {
        std::random_device random;
        const fs::path parent = fs::absolute(near).parent_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = parent / (".tilewright-demo." + std::to_string(random()) + ".tmp");
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) {
                m_path = candidate;
                return;
            }
        }
        throw Error("Unable to write to " + parent.string());
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

void MakeFolders(const fs::path& root)
{
    for (const char* name : kFolders) {
        std::error_code ec;
        fs::create_directories(root / name, ec);
        if (ec)
            throw Error("Unable to write to " + (root / name).string());
    }
}

// The client of the demo: the empty one with four pictures patched in by the
// program's own encoder and patch run, in scratch/newmulfiles.
void BuildClient(const fs::path& scratch)
{
    MakeFolders(scratch);
    WriteEmptyClient(scratch / "mulfiles");
    const std::string key = ServiceSettings().descrambleKey;
    const struct {
        const char* name;
        QImage picture;
        PictureKind kind;
        ColourValue transparent;
    } pictures[] = {
        {"shield.bmp", Shield(), PictureKind::Item, 0xFF00FF},
        {"grass.bmp", Grass(), PictureKind::Tile, 0},
        {"brick.bmp", Brick(), PictureKind::Texture, 0},
        {"scroll.bmp", Scroll(), PictureKind::Gump, 0xFF00FF},
    };
    for (const auto& picture : pictures) {
        const fs::path bitmap = scratch / "IMAGES" / picture.name;
        WriteBitmap(bitmap, picture.picture);
        EncodeBitmapFile(scratch, bitmap, bitmap.string(), picture.name, picture.kind, picture.transparent, key);
    }
    WriteBytes(scratch / "patch" / "art.txt", "x00003 grass.tile\r\nx04000 shield.item\r\n");
    WriteBytes(scratch / "patch" / "texture.txt", "00002 brick.tex\r\n");
    WriteBytes(scratch / "patch" / "gump.txt", "x0000A scroll.gump\r\n");
    NullProgress quiet;
    for (const DataKind kind : {DataKind::Art, DataKind::Texture, DataKind::Gump}) {
        if (!RunCheckedPatch(scratch, kind, key, quiet, [](const std::vector<std::string>&) {}))
            throw Error("The demo client's patch list for " + std::string(InfoOf(kind).name) + " is missing");
    }
}

void Fill(const fs::path& folder, const fs::path& scratch, int port)
{
    MakeFolders(folder);
    WriteBitmap(folder / "IMAGES" / "sword.bmp", Sword());
    WriteBitmap(folder / "IMAGES" / "grass.bmp", Grass());
    WriteBitmap(folder / "IMAGES" / "brick.bmp", Brick());
    WriteBitmap(folder / "IMAGES" / "scroll.bmp", Scroll());
    for (const DataKind kind : {DataKind::Art, DataKind::Texture, DataKind::Gump}) {
        const DataKindInfo& info = InfoOf(kind);
        for (const std::string_view name : {info.indexFile, info.dataFile}) {
            std::error_code ec;
            fs::copy_file(scratch / "newmulfiles" / name, folder / "mulfiles" / name, ec);
            if (ec)
                throw Error("Unable to write to " + (folder / "mulfiles" / name).string());
        }
    }
    // The line the walk-through adds: the sword into the first free item
    // slot. Its finished file is there from the start, made by this program's
    // encoder, so the list is whole and patches as it is; the service's
    // encoding of the same bitmap, downloaded, replaces it.
    WriteBytes(folder / "patch" / "art.txt", "x04001 sword.item\r\n");
    const fs::path sword = folder / "IMAGES" / "sword.bmp";
    EncodeBitmapFile(folder, sword, sword.string(), "sword.bmp", PictureKind::Item, 0xFF00FF,
                     ServiceSettings().descrambleKey);
    // The settings through the program's one writer, with the Service
    // dialog's checks.
    const SettingsWriter settings(folder);
    settings.WriteUserId(kDemoUser);
    ServiceConnection service = Settings::Read(folder).connection;
    service.host = "127.0.0.1";
    service.port = std::to_string(port);
    settings.WriteServiceConnection(service);
}

} // namespace

void MakeDemoFolder(const fs::path& folder, int port)
{
    if (!IsEmptyFolder(folder))
        throw Error(folder.string() + " is not empty; nothing done");
    std::error_code ec;
    const bool existed = fs::exists(folder, ec);
    Scratch scratch(folder);
    try {
        BuildClient(scratch.Path());
        Fill(folder, scratch.Path(), port);
    } catch (...) {
        // What this run made goes; a folder that was there stays, empty.
        for (const char* name : kFolders)
            fs::remove_all(folder / name, ec);
        fs::remove(folder / "tilewright.ini", ec);
        if (!existed)
            fs::remove(folder, ec);
        throw;
    }
}

} // namespace tw
