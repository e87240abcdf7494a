// put and undo of the real tilewright-cli binary: pictures with alpha, slots
// taken after the first, the list's other lines kept, failures that change
// nothing, the road of a PNG through put and export, and undo after patch and
// put, also killed by the kernel mid-run.
#include "codec/Codec.h"
#include "codec/FinishedFile.h"
#include "patcher/NewPair.h"
#include "patcher/PatchFixture.h"
#include "support/CliRunner.h"
#include "support/RawPng.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QThread>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tw::PictureKind;
using Outcome = twtest::CliRun;

// A picture of width x height from 0xAARRGGBB values (QRgb), as a drawing
// tool saves it.
QImage Drawn(int width, int height, const std::function<QRgb(int x, int y)>& pixel)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, pixel(x, y));
    return image;
}

class PutCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A client whose items x04000, x04002 and x04003 are used.
        const std::vector<std::uint32_t> colours(4, 0x336699);
        const auto item = tw::EncodePicture(PictureKind::Item, {2, 2, colours}, 0, "used");
        auto records = twtest::FreeSlots(65536);
        std::string data;
        for (int slot : {0x4000, 0x4002, 0x4003}) {
            records[slot] = {static_cast<std::int32_t>(data.size()), static_cast<std::int32_t>(item.blob.size()), 0};
            data.append(item.blob.begin(), item.blob.end());
        }
        dir.Write("mulfiles/artidx.mul", twtest::IndexBytes(records));
        dir.Write("mulfiles/art.mul", data);
        dir.Mkdir("newmulfiles");
    }

    Outcome Run(const std::string& args) { return twtest::RunCli(dir.Path(), twtest::Words(args)); }

    void Save(const std::string& path, const QImage& image, const char* format = "PNG")
    {
        fs::create_directories((dir.Path() / path).parent_path());
        ASSERT_TRUE(image.save(QString::fromStdString((dir.Path() / path).string()), format));
    }

    // A slot of newmulfiles exported and read back as 0xAARRGGBB.
    QImage Exported(const std::string& slot)
    {
        const Outcome run = Run("export art " + slot + " --from newmulfiles -o out.png");
        EXPECT_EQ(run.exit, 0) << run.err;
        return QImage(QString::fromStdString((dir.Path() / "out.png").string())).convertToFormat(QImage::Format_ARGB32);
    }

    std::map<std::string, std::string> State()
    {
        auto files = twtest::Snapshot(dir.Path() / "newmulfiles");
        files["list"] = fs::exists(dir.Path() / "patch/art.txt") ? dir.Read("patch/art.txt") : "<none>";
        return files;
    }

    twtest::TempDir dir;
};

// Alpha 0 and 127 are transparent, 128 and 255 stored with their colour; the
// pixels of alpha 1 to 254 are counted with the way they went, and
// --transparent is said to go unused.
TEST_F(PutCli, AlphaDecidesTransparencyOfAPng)
{
    const int alphas[] = {0, 127, 128, 255, 1, 254};
    Save("a.png", Drawn(6, 1, [&](int x, int) { return qRgba(0x10, 0x80, 0xF0, alphas[x]); }));
    const Outcome run = Run("put art x04001 a.png --transparent #1080F0");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "x04001 a.item\n");
    EXPECT_NE(run.err.find("put: a.png: 4 pixels partly transparent (alpha 1 to 254): 2 made transparent (alpha "
                           "below 128), 2 stored opaque\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("--transparent is not used for a.png"), std::string::npos) << run.err;

    const QImage image = Exported("x04001");
    const std::vector<int> expected = {0, 0, 255, 255, 0, 255};
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(qAlpha(image.pixel(x, 0)), expected[static_cast<std::size_t>(x)]) << "alpha " << alphas[x];
        if (expected[static_cast<std::size_t>(x)] != 0) {
            EXPECT_EQ(image.pixel(x, 0), qRgb(0x10, 0x84, 0xF7)); // cut to 5 bits
        }
    }
}

// A 16-bit RGB PNG whose transparency is a tRNS colour (as ImageMagick
// writes drawings with transparency): its channels go in scaled to 8 bits,
// the tRNS colour alone transparent, compared at all 16 bits.
TEST_F(PutCli, SixteenBitRgbWithTransparentColour)
{
    twtest::RawPng png;
    png.width = 4;
    png.height = 2;
    png.depth = 16;
    png.transparent = png_color_16{0, 0x4040, 0x4040, 0x4041, 0};
    png.samples = {0xFFFF, 0,      0,      0,      0xFFFF, 0,      0x1010, 0x8080, 0xF0F0, 0x4040, 0x4040, 0x4041,
                   0x4040, 0x4040, 0x4040, 0x4040, 0x4040, 0x4041, 0xFFFF, 0xFFFF, 0xFFFF, 0x0808, 0x0808, 0x0808};
    const std::vector<std::uint8_t> bytes = twtest::WritePng(png);
    dir.Write("drawn.png", std::string(bytes.begin(), bytes.end()));
    const Outcome run = Run("put art x04001 drawn.png");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("put: drawn.png: 0 pixels partly transparent"), std::string::npos) << run.err;

    // Each channel as the slot keeps it: cut to 5 bits, read back as 8.
    const QImage image = Exported("x04001");
    ASSERT_EQ(image.size(), QSize(4, 2));
    const QRgb expected[] = {qRgb(0xFF, 0, 0), qRgb(0, 0xFF, 0),    qRgb(0x10, 0x84, 0xF7), 0,
                             qRgb(0x42, 0x42, 0x42), 0, qRgb(0xFF, 0xFF, 0xFF), qRgb(0x08, 0x08, 0x08)};
    for (int i = 0; i < 8; ++i) {
        const QRgb pixel = image.pixel(i % 4, i / 4);
        EXPECT_EQ(expected[i] == 0 ? qAlpha(pixel) : pixel, expected[i]) << "pixel " << i;
    }
}

// encode reads the same formats: a GIF and a PNG with alpha, and a BMP as
// before, whose key colour still decides (its alpha plays no part).
TEST_F(PutCli, EncodeReadsEveryFormatAndKeepsTheBmpRule)
{
    const QImage picture = Drawn(3, 1, [](int x, int) { return x == 0 ? qRgba(255, 0, 255, 255) : qRgba(0, 255, 0, x == 1 ? 0 : 255); });
    Save("p.png", picture);
    ASSERT_EQ(std::system(("convert " + (dir.Path() / "p.png").string() + " " + (dir.Path() / "g.gif").string()).c_str()), 0)
        << "ImageMagick writes the GIF (Qt reads GIF but does not write it)";
    Save("b.bmp", picture.convertToFormat(QImage::Format_RGB32), "BMP");
    for (const char* name : {"p.png", "g.gif", "b.bmp"}) {
        const Outcome run = Run(std::string("encode --kind item --transparent #FF00FF ") + name);
        ASSERT_EQ(run.exit, 0) << name << run.err;
    }
    const auto alphaOf = [&](const std::string& file) {
        tw::DecodedPicture decoded;
        tw::DecodeFinishedFile(dir.Path() / "ENCODED" / file, file, PictureKind::Item, twtest::kDefaultKey, decoded);
        std::vector<std::uint32_t> alpha;
        for (std::uint32_t pixel : decoded.pixels)
            alpha.push_back(pixel >> 24);
        return alpha;
    };
    EXPECT_EQ(alphaOf("p.item"), (std::vector<std::uint32_t>{255, 0, 255}));
    EXPECT_EQ(alphaOf("g.item"), (std::vector<std::uint32_t>{255, 0, 255}));
    // The BMP's own pixel 1 is black there, not transparent; magenta is the key.
    EXPECT_EQ(alphaOf("b.item"), (std::vector<std::uint32_t>{0, 255, 255}));
}

// Three pictures onto x04000: the first replaces that slot's line, the next
// take the next slots free in mulfiles and not named in the list; the list's
// other lines and its CR LF endings stay.
TEST_F(PutCli, ThreePicturesTakeTheNextFreeSlots)
{
    for (const char* name : {"one.png", "two.png", "three.png"})
        Save(std::string("pics/") + name, Drawn(2, 2, [](int, int) { return qRgba(200, 10, 10, 255); }));
    Save("old.png", Drawn(1, 1, [](int, int) { return qRgba(5, 5, 5, 255); }));
    ASSERT_EQ(Run("encode --kind item old.png").exit, 0);
    dir.Write("patch/art.txt", "// mine\r\nx04000 old.item\r\nx04001 old.item\r\n16389 old.item");
    const Outcome run = Run("put art 16384 pics/one.png pics/two.png pics/three.png");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "x04000 one.item\nx04004 two.item\nx04006 three.item\n");
    EXPECT_EQ(dir.Read("patch/art.txt"), "// mine\r\nx04000 one.item\r\nx04001 old.item\r\n16389 old.item\r\n"
                                         "x04004 two.item\r\nx04006 three.item\r\n");
    for (const char* slot : {"x04000", "x04004", "x04006"})
        EXPECT_EQ(Exported(slot).pixel(0, 0), qRgb(206, 8, 8)) << slot;
    EXPECT_TRUE(fs::exists(dir.Path() / "ENCODED/three.item"));
}

// A put replaces a finished file only where no other line of the list names
// it: else the picture takes a free name starting with its slot's five hex
// digits (which "By Hex Name" reads back as that slot), says so, and every
// other slot stays as it was; undo and a patch run then give back the state
// before.
TEST_F(PutCli, PutLeavesTheSlotsItDidNotName)
{
    Save("a/icon.png", Drawn(2, 2, [](int, int) { return qRgba(200, 10, 10, 255); }));
    Save("b/icon.png", Drawn(2, 2, [](int, int) { return qRgba(10, 10, 200, 255); }));
    const QRgb red = qRgb(206, 8, 8);
    const QRgb blue = qRgb(8, 8, 206);
    Outcome run = Run("put art x04001 a/icon.png");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "x04001 icon.item\n");
    const auto first = State();
    const std::string redFile = dir.Read("ENCODED/icon.item");

    run = Run("put art x04004 b/icon.png");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "x04004 04004-icon.item\n");
    EXPECT_NE(run.err.find("put: ./encoded/icon.item is kept for line 1 of ./patch/art.txt (x04001 icon.item); "
                           "b/icon.png goes into ./encoded/04004-icon.item\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(dir.Read("patch/art.txt"), "x04001 icon.item\nx04004 04004-icon.item\n");
    EXPECT_EQ(dir.Read("ENCODED/icon.item"), redFile);
    EXPECT_EQ(Exported("x04001").pixel(0, 0), red);
    EXPECT_EQ(Exported("x04004").pixel(0, 0), blue);
    run = Run("config hexname 04004-icon.item");
    EXPECT_EQ(run.out, "16388 04004-icon.item\n") << run.err;

    ASSERT_EQ(Run("undo").exit, 0);
    EXPECT_TRUE(State() == first);
    ASSERT_EQ(Run("patch art").exit, 0);
    EXPECT_TRUE(State() == first);
    EXPECT_EQ(Exported("x04001").pixel(0, 0), red);

    // The name taken is free: neither on disk nor in the list.
    dir.Write("ENCODED/04005-icon.item", "the user's own");
    run = Run("put art x04005 b/icon.png");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "x04005 04005-icon-2.item\n");
    EXPECT_EQ(dir.Read("ENCODED/04005-icon.item"), "the user's own");

    // A slot's own line is the one a put rewrites: its file is replaced.
    run = Run("put art x04001 b/icon.png");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "x04001 icon.item\n");
    EXPECT_EQ(run.err.find("is kept for"), std::string::npos) << run.err;
    EXPECT_EQ(Exported("x04001").pixel(0, 0), blue);
    const auto replaced = State();
    const std::string blueFile = dir.Read("ENCODED/icon.item");

    // The finished file it replaced is kept with the previous state: undo
    // puts it back, the file an earlier put made stays, and a second undo
    // (the redo) puts the new one back; after an undo the next patch run
    // gives the slot its picture again.
    run = Run("undo");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(dir.Read("ENCODED/icon.item"), redFile);
    EXPECT_TRUE(fs::exists(dir.Path() / "ENCODED/04005-icon-2.item"));
    const auto undone = State();
    run = Run("undo");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(dir.Read("ENCODED/icon.item"), blueFile);
    EXPECT_TRUE(State() == replaced);
    ASSERT_EQ(Run("undo").exit, 0);
    ASSERT_EQ(Run("patch art").exit, 0);
    EXPECT_TRUE(State() == undone);
    EXPECT_EQ(dir.Read("ENCODED/icon.item"), redFile);
    EXPECT_EQ(Exported("x04001").pixel(0, 0), red);
}

// Every refusal: a clear error, and nothing of the list, ENCODED or
// newmulfiles changed (nor anything staged left behind).
TEST_F(PutCli, FailuresChangeNothing)
{
    Save("ok.png", Drawn(2, 2, [](int, int) { return qRgba(1, 2, 3, 255); }));
    dir.Write("bad.png", "no picture at all");
    dir.Write("patch/art.txt", "x04001 ok.item\n");
    ASSERT_EQ(Run("put art x04001 ok.png").exit, 0);
    dir.Write("patch/gump.txt", "");
    const auto before = twtest::Snapshot(dir.Path());

    struct Case {
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {"put art x04005 bad.png", "tilewright-cli: bad.png: Bitmap image is not valid\n"},
        {"put art x00005 ok.png",
         "tilewright-cli: ok.png cannot be a land tile: it is 2 x 2 pixels, a land tile is 44 x 44\n"},
        {"put gump x10000 ok.png", "tilewright-cli: Slot id 65536 is outside 0 to 65535 for gump\n"},
        {"put art x0FFFF ok.png ok.png", "tilewright-cli: No free slot after x0FFFF up to x0FFFF for ok.png\n"},
        {"put art x04005 missing.png", "tilewright-cli: Cannot open file missing.png\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = Run(c.args);
        EXPECT_EQ(run.exit, 1) << c.args;
        EXPECT_EQ(run.err, c.error) << c.args;
        EXPECT_TRUE(twtest::Snapshot(dir.Path()) == before) << c.args;
    }

    // A list nobody may write.
    ::chmod((dir.Path() / "patch/art.txt").c_str(), 0444);
    Outcome run = Run("put art x04005 ok.png");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "tilewright-cli: Cannot create file ./patch/art.txt\n");
    EXPECT_TRUE(twtest::Snapshot(dir.Path()) == before);
    ::chmod((dir.Path() / "patch/art.txt").c_str(), 0644);

    // newmulfiles held by another run.
    {
        const tw::FolderLock held(dir.Path() / "newmulfiles", "newmulfiles", "lock");
        run = Run("put art x04005 ok.png");
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.err, "tilewright-cli: ./newmulfiles is in use by another patch run; try again when it has "
                           "finished\n");
    }
    EXPECT_TRUE(twtest::Snapshot(dir.Path()) == before);
}

// A picture path is taken relative to the folder -C names; one that only the
// current folder has is named with the way paths are read and its full path.
TEST_F(PutCli, RelativePathWithAnotherFolderSaysHowPathsAreRead)
{
    Save("here/drawn/gem.png", Drawn(2, 2, [](int, int) { return qRgba(1, 2, 3, 255); }));
    const std::string here = (dir.Path() / "here").string();
    twtest::CliOptions options;
    options.inChild = [here] {
        if (::chdir(here.c_str()) != 0)
            ::_exit(99);
    };
    const Outcome run = twtest::RunCli(dir.Path(), {"put", "art", "x04001", "drawn/gem.png"}, options);
    EXPECT_EQ(run.exit, 1);
    const std::string work = dir.Path().string();
    EXPECT_EQ(run.err, "tilewright-cli: Cannot open file drawn/gem.png\ntilewright-cli: With -C " + work
                           + ", paths are taken relative to " + work + "; the drawn/gem.png of the current folder is "
                           + here + "/drawn/gem.png\n");
}

// The road: a PNG with a transparent background put into a slot exports with
// alpha 0 exactly where its alpha was below 128; undo gives back the previous
// newmulfiles byte for byte, and the list as it was.
TEST_F(PutCli, RoadOfAPngAndItsUndo)
{
    dir.Write("patch/art.txt", "");
    ASSERT_EQ(Run("patch art").exit, 0);
    const auto before = State();
    const QImage drawn = Drawn(16, 12, [](int x, int y) {
        const int distance = (x - 8) * (x - 8) + (y - 6) * (y - 6);
        return qRgba(180, 40, 40, distance < 16 ? 255 : distance < 30 ? 200 - distance * 3 : 0);
    });
    Save("IMAGES/round.png", drawn);
    const Outcome put = Run("put art x04010 IMAGES/round.png");
    ASSERT_EQ(put.exit, 0) << put.err;
    const QImage image = Exported("x04010");
    ASSERT_EQ(image.size(), drawn.size());
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            EXPECT_EQ(qAlpha(image.pixel(x, y)) == 0, qAlpha(drawn.pixel(x, y)) < 128) << x << "," << y;
    const auto after = State();

    // Each undo says on stdout what it did.
    const Outcome undo = Run("undo");
    ASSERT_EQ(undo.exit, 0) << undo.err;
    EXPECT_EQ(undo.out, "undo: the last patch run is undone; undo again redoes it\n");
    EXPECT_EQ(undo.err, "");
    EXPECT_TRUE(State() == before);
    EXPECT_TRUE(fs::exists(dir.Path() / "ENCODED/round.item")); // finished files stay
    const Outcome redo = Run("undo");
    ASSERT_EQ(redo.exit, 0) << redo.err;
    EXPECT_EQ(redo.out, "redo: the undone patch run is back; undo again undoes it\n");
    EXPECT_TRUE(State() == after);
    EXPECT_EQ(Run("undo").out, "undo: the last patch run is undone; undo again redoes it\n");
    EXPECT_TRUE(State() == before);
}

// Names a put refuses or shows with care: one the program keeps for its own
// staged files, one with a control character (written out, never echoed
// raw), and a backslash shown as typed.
TEST_F(PutCli, PictureNamesAreCheckedAndShownAsTyped)
{
    const struct {
        const char* picture;
        const char* err;
    } cases[] = {
        {"IMAGES/.tilewright-staged.scroll.png",
         "tilewright-cli: IMAGES/.tilewright-staged.scroll.png: a name starting with .tilewright-staged. is kept for "
         "the program's own files; rename the picture\n"},
        {"IMAGES/a\x1b[31m.png",
         "tilewright-cli: IMAGES/a\\x1B[31m.png: its name holds a control character, which a patch list cannot hold\n"},
        {"IMAGES/\\x.png", "tilewright-cli: Cannot open file IMAGES/\\x.png\n"},
    };
    dir.Mkdir("IMAGES");
    const auto before = State();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        const Outcome put = twtest::RunCli(dir.Path(), {"put", "art", "x04001", c.picture});
        EXPECT_EQ(put.exit, 1);
        EXPECT_EQ(put.err, c.err);
        EXPECT_TRUE(State() == before);
    }
}

// The kept state is taken only as a run kept it: a manifest that is a named
// pipe or leads to a device, a kept file that is a link, a kept list that
// leads to another file, a kept file whose bytes changed are each refused by
// name, at once, with nothing changed and the kept state left as it is.
TEST_F(PutCli, TheKeptStateIsTakenOnlyAsKept)
{
    Save("a.png", Drawn(2, 2, [](int, int) { return qRgba(9, 9, 9, 255); }));
    dir.Write("patch/art.txt", "// mine\n");
    dir.Write("secret.txt", "not the program's");
    dir.Write("ENCODED/a.item", "a finished file the put replaces");
    ASSERT_EQ(Run("patch art").exit, 0);
    ASSERT_EQ(Run("put art x04001 a.png").exit, 0);
    const auto put = State();
    const fs::path state = dir.Path() / ".newmulfiles.previous";
    const fs::path saved = dir.Path() / "saved";
    fs::copy(state, saved, fs::copy_options::recursive);
    const struct {
        const char* what;
        std::function<void()> tamper;
        std::string named; // what the message names
        std::string why;
    } cases[] = {
        {"a named pipe for the manifest",
         [&] {
             fs::remove(state / ".tilewright-state");
             ASSERT_EQ(mkfifo((state / ".tilewright-state").c_str(), 0600), 0);
         },
         ".tilewright-state", "is not the manifest a patch run writes"},
        {"a manifest leading to a device",
         [&] {
             fs::remove(state / ".tilewright-state");
             fs::create_symlink("/dev/zero", state / ".tilewright-state");
         },
         ".tilewright-state", "is not the manifest a patch run writes"},
        {"a kept data file that is a link",
         [&] {
             fs::remove(state / "art.mul");
             fs::create_symlink(dir.Path() / "secret.txt", state / "art.mul");
         },
         "art.mul", "is a link"},
        {"a kept list that is a link",
         [&] {
             fs::remove(state / "patch-list");
             fs::create_symlink(dir.Path() / "secret.txt", state / "patch-list");
         },
         "patch-list", "is a link"},
        {"a kept index whose bytes changed",
         [&] {
             std::string bytes = twtest::TempDir::ReadFile(state / "artidx.mul");
             bytes[0] = static_cast<char>(bytes[0] ^ 1);
             fs::remove(state / "artidx.mul");
             dir.Write(".newmulfiles.previous/artidx.mul", bytes);
         },
         "artidx.mul", "is not the file that was kept (its size or hash differs)"},
        {"a kept finished file that is a link",
         [&] {
             fs::remove(state / "encoded/a.item");
             fs::create_symlink(dir.Path() / "secret.txt", state / "encoded/a.item");
         },
         "encoded/a.item", "is a link"},
        {"a kept finished file whose bytes changed",
         [&] { dir.Write(".newmulfiles.previous/encoded/a.item", "a finished file the put replaced"); },
         "encoded/a.item", "is not the file that was kept (its size or hash differs)"},
    };
    // The kept state's entries, a named pipe never opened.
    const auto kept = [&] {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(state)) {
            if (entry.is_directory() && !entry.is_symlink())
                continue;
            entries[entry.path().lexically_relative(state).string()] = entry.is_symlink()
                ? "-> " + fs::read_symlink(entry.path()).string()
                : entry.is_fifo() ? "<pipe>"
                                  : twtest::TempDir::ReadFile(entry.path());
        }
        return entries;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.tamper();
        const auto tampered = kept();
        const Outcome undo = Run("undo");
        EXPECT_EQ(undo.exit, 1);
        EXPECT_NE(undo.err.find((state / c.named).string() + " " + c.why), std::string::npos) << undo.err;
        EXPECT_TRUE(State() == put);
        EXPECT_EQ(kept(), tampered);
        fs::remove_all(state);
        fs::copy(saved, state, fs::copy_options::recursive);
    }
    ASSERT_EQ(Run("undo").exit, 0);
    EXPECT_EQ(dir.Read("patch/art.txt"), "// mine\n");
    EXPECT_EQ(dir.Read("ENCODED/a.item"), "a finished file the put replaces");
}

// A commit record and a kept state as earlier versions of the program wrote
// them (no undo line, no sizes or hashes) still complete and undo.
TEST_F(PutCli, EarlierRecordsAndKeptStatesStillWork)
{
    dir.Write("patch/art.txt", "");
    ASSERT_EQ(Run("patch art").exit, 0);
    const auto patched = State();
    // A put killed after its commit point, as such a version left it: the new
    // index in a temporary file, the list staged, the state it replaced staged.
    const std::string index = dir.Read("newmulfiles/artidx.mul");
    std::string newIndex = index;
    newIndex[0x4001 * 12] = 0; // slot x04001 at offset 0, length 0: free no more
    dir.Write("newmulfiles/.artidx.mul.0123456789ab.tmp", newIndex);
    dir.Write("patch/.tilewright-staged.art.txt", "// edited\n");
    dir.Write(".newmulfiles.previous.new/.tilewright-state", "list\tart.txt\n");
    dir.Write(".newmulfiles.previous.new/artidx.mul", index);
    dir.Write(".newmulfiles.previous.new/art.mul", dir.Read("newmulfiles/art.mul"));
    dir.Write(".newmulfiles.previous.new/patch-list", "");
    dir.Write("newmulfiles/.tilewright-commit",
              ".artidx.mul.0123456789ab.tmp\tartidx.mul\nmove\tlist\tart.txt\npromote\n");

    const Outcome verify = Run("verify art --from newmulfiles");
    EXPECT_EQ(verify.exit, 0) << verify.err;
    EXPECT_NE(verify.err.find("A patch run that was interrupted is finished in ./newmulfiles"), std::string::npos)
        << verify.err;
    EXPECT_EQ(dir.Read("newmulfiles/artidx.mul"), newIndex);
    EXPECT_EQ(dir.Read("patch/art.txt"), "// edited\n");
    EXPECT_FALSE(fs::exists(dir.Path() / "newmulfiles/.tilewright-commit"));

    // Its kept state, without sizes or hashes, undoes.
    const Outcome undo = Run("undo");
    ASSERT_EQ(undo.exit, 0) << undo.err;
    EXPECT_TRUE(State() == patched);

    // A record with a line no version wrote is refused by name; nothing goes.
    dir.Write("newmulfiles/.tilewright-commit", "move\tpair\t../mulfiles/art.mul\n");
    const auto before = twtest::Snapshot(dir.Path());
    const Outcome refused = Run("undo");
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.err.find("./newmulfiles/.tilewright-commit is not a commit record this program wrote"),
              std::string::npos) << refused.err;
    EXPECT_EQ(twtest::Snapshot(dir.Path()), before);
}

// A run killed just after its folder exchange leaves the old folder beside
// newmulfiles; a file the user saved into newmulfiles meanwhile lies there.
// The next run (a reader here) finishes the run and moves that file across.
TEST_F(PutCli, AFileSavedDuringAKilledRunIsKept)
{
    dir.Write("patch/art.txt", "");
    ASSERT_EQ(Run("patch art").exit, 0);
    dir.Write(".newmulfiles.new/artidx.mul", "the old index");
    dir.Write(".newmulfiles.new/notes.txt", "saved while the run worked");
    dir.Write("newmulfiles/.tilewright-commit", "promote\n");
    const Outcome verify = Run("verify art --from newmulfiles");
    EXPECT_EQ(verify.exit, 0) << verify.err;
    EXPECT_EQ(dir.Read("newmulfiles/notes.txt"), "saved while the run worked");
    EXPECT_NE(dir.Read("newmulfiles/artidx.mul"), "the old index");
    EXPECT_FALSE(fs::exists(dir.Path() / ".newmulfiles.new"));
}

// A reader who may not write newmulfiles (an ordinary user; the tests run as
// root) finds a pending commit: it says a run was interrupted and how to
// finish it, reads nothing, and the one who may write finishes it.
TEST_F(PutCli, AReaderWhoCannotFinishAPendingCommitSaysHow)
{
    if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "setpriv cannot run a command as another user here";
    dir.Write("patch/art.txt", "");
    ASSERT_EQ(Run("patch art").exit, 0);
    const std::string index = dir.Read("newmulfiles/artidx.mul");
    dir.Write("newmulfiles/.artidx.mul.0123456789ab.tmp", index + "more");
    dir.Write("newmulfiles/.tilewright-commit", ".artidx.mul.0123456789ab.tmp\tartidx.mul\n");
    fs::permissions(dir.Path(), fs::perms(0755));
    twtest::CliOptions nobody;
    nobody.under = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const Outcome reader = twtest::RunCli(dir.Path(), twtest::Words("verify art --from newmulfiles"), nobody);
    EXPECT_EQ(reader.exit, 1);
    EXPECT_EQ(reader.err, "tilewright-cli: A patch run was interrupted in ./newmulfiles: its new files are not all in place\n"
                          "tilewright-cli: Finish it as a user who may write ./newmulfiles and the folder it lies in: "
                          "tilewright-cli verify art --from newmulfiles finishes it first\n");
    EXPECT_EQ(dir.Read("newmulfiles/artidx.mul"), index);
    const Outcome writer = Run("verify art --from newmulfiles");
    EXPECT_EQ(writer.exit, 0) << writer.err;
    EXPECT_EQ(dir.Read("newmulfiles/artidx.mul"), index + "more");
}

// A put whose list would pass the bound a patch run holds to is refused
// before anything changes: the list, ENCODED and newmulfiles stay.
TEST_F(PutCli, AListOverTheBoundIsRefusedFirst)
{
    Save("a.png", Drawn(2, 2, [](int, int) { return qRgba(9, 9, 9, 255); }));
    for (const int lines : {262144, 300000}) {
        SCOPED_TRACE(lines);
        std::string list;
        for (int i = 0; i < lines; ++i)
            list += "//\n";
        dir.Write("patch/art.txt", list);
        const Outcome put = Run("put art x04001 a.png");
        EXPECT_EQ(put.exit, 1);
        EXPECT_EQ(put.err, "tilewright-cli: ./patch/art.txt holds more than 262144 lines\n");
        EXPECT_TRUE(dir.Read("patch/art.txt") == list);
        EXPECT_FALSE(fs::exists(dir.Path() / "ENCODED/a.item"));
        EXPECT_TRUE(twtest::Snapshot(dir.Path() / "newmulfiles").empty());
    }
}

// A patch holds the lock from before it reads its list: an undo while it
// reads is told the folder is in use, and the patch then commits the list
// it read, with the state it replaced kept.
TEST_F(PutCli, PatchLocksBeforeItReadsItsList)
{
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing or may not trace here";
    Save("a.png", Drawn(2, 2, [](int, int) { return qRgba(9, 9, 9, 255); }));
    ASSERT_EQ(Run("encode --kind item a.png").exit, 0);
    dir.Write("patch/art.txt", "x04001 a.item\n");
    ASSERT_EQ(Run("patch art").exit, 0);
    const auto first = twtest::Snapshot(dir.Path() / "newmulfiles");
    dir.Write("patch/art.txt", "x04001 a.item\nx04005 a.item\n");

    // The patch's open of its list waits a second and a half.
    twtest::CliOptions slow;
    slow.under = {"strace", "-f", "-o", "/dev/null", "-P", (dir.Path() / "patch/art.txt").string(),
                  "-e", "trace=openat", "-e", "inject=openat:delay_enter=1500000"};
    QProcess patch;
    twtest::StartCli(patch, dir.Path(), {"patch", "art"}, slow);
    QThread::msleep(700);
    const Outcome undo = Run("undo");
    const Outcome patched = twtest::FinishCli(patch);
    EXPECT_EQ(undo.exit, 1);
    EXPECT_EQ(undo.err, "tilewright-cli: ./newmulfiles is in use by another patch run; try again when it has finished\n");
    ASSERT_EQ(patched.exit, 0) << patched.err;
    const auto second = twtest::Snapshot(dir.Path() / "newmulfiles");
    ASSERT_NE(second, first);
    ASSERT_EQ(Run("undo").exit, 0);
    EXPECT_TRUE(twtest::Snapshot(dir.Path() / "newmulfiles") == first);
}

// A pair file that is a link to a file outside newmulfiles changes with the
// rest of the unit: put and undo give the old pair or the new one, whole, and
// the link stays a link.
TEST_F(PutCli, ALinkedDataFileChangesWithItsIndex)
{
    Save("a.png", Drawn(2, 2, [](int, int) { return qRgba(9, 9, 9, 255); }));
    dir.Write("patch/art.txt", "");
    ASSERT_EQ(Run("patch art").exit, 0);
    dir.Mkdir("outside");
    fs::rename(dir.Path() / "newmulfiles/art.mul", dir.Path() / "outside/art.mul");
    fs::create_symlink("../outside/art.mul", dir.Path() / "newmulfiles/art.mul");
    const auto before = State();
    ASSERT_EQ(Run("put art x04001 a.png").exit, 0);
    const auto after = State();
    ASSERT_EQ(Run("verify art --from newmulfiles").exit, 0);
    for (const auto& expected : {before, after}) {
        const Outcome undo = Run("undo");
        ASSERT_EQ(undo.exit, 0) << undo.err;
        EXPECT_TRUE(State() == expected);
        EXPECT_TRUE(fs::is_symlink(dir.Path() / "newmulfiles/art.mul"));
        const Outcome verify = Run("verify art --from newmulfiles");
        EXPECT_EQ(verify.exit, 0) << verify.err;
    }
}

// A working folder the user may write but not list (an ordinary user; the
// tests run as root): put and undo cannot find ENCODED without regard to
// case, and say so with exit 1; nothing is staged, nothing changes.
TEST_F(PutCli, AFolderThatCannotBeListedIsAnError)
{
    if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "setpriv cannot run a command as another user here";
    Save("a.png", Drawn(2, 2, [](int, int) { return qRgba(9, 9, 9, 255); }));
    dir.Write("patch/art.txt", "");
    ASSERT_EQ(Run("patch art").exit, 0);
    dir.Mkdir("ENCODED");
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + dir.Path().string() + "'").c_str()), 0);
    const auto before = twtest::Snapshot(dir.Path());
    fs::permissions(dir.Path(), fs::perms(0300));
    twtest::CliOptions nobody;
    nobody.under = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const char* args : {"put art x04001 a.png", "undo"}) {
        const Outcome run = twtest::RunCli(dir.Path(), twtest::Words(args), nobody);
        EXPECT_EQ(run.exit, 1) << args << ": " << run.err;
        EXPECT_NE(run.err.find("cannot be listed"), std::string::npos) << args << ": " << run.err;
    }
    fs::permissions(dir.Path(), fs::perms(0700));
    EXPECT_TRUE(twtest::Snapshot(dir.Path()) == before);
}

// undo after patch: the pair files of every kind come back, the list is not
// the run's to change; with nothing kept, undo says so.
TEST_F(PutCli, UndoAfterPatch)
{
    const Outcome none = Run("undo");
    EXPECT_EQ(none.exit, 1);
    EXPECT_EQ(none.err, std::string("tilewright-cli: ") + tw::kNothingToUndo + "\n");

    Save("a.png", Drawn(2, 2, [](int, int) { return qRgba(9, 9, 9, 255); }));
    ASSERT_EQ(Run("encode --kind item a.png").exit, 0);
    dir.Write("newmulfiles/gumpidx.mul", "the user's gump index");
    dir.Write("patch/art.txt", "x04001 a.item\n");
    ASSERT_EQ(Run("patch art").exit, 0);
    const auto first = twtest::Snapshot(dir.Path() / "newmulfiles");
    dir.Write("patch/art.txt", "x04001 a.item\nx04005 a.item\n");
    ASSERT_EQ(Run("patch art").exit, 0);
    const auto second = twtest::Snapshot(dir.Path() / "newmulfiles");
    ASSERT_NE(first, second);

    ASSERT_EQ(Run("undo").exit, 0);
    EXPECT_TRUE(twtest::Snapshot(dir.Path() / "newmulfiles") == first);
    EXPECT_EQ(dir.Read("patch/art.txt"), "x04001 a.item\nx04005 a.item\n");
    ASSERT_EQ(Run("undo").exit, 0);
    EXPECT_TRUE(twtest::Snapshot(dir.Path() / "newmulfiles") == second);
}

// undo killed by the kernel at each call that changes the file system: once
// the killed run's record is settled (as the next run or start does), the
// folder and the list are the state before or the state after, whole.
TEST_F(PutCli, UndoKilledAtEveryStep)
{
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing or may not trace here";
    Save("a.png", Drawn(2, 2, [](int, int) { return qRgba(9, 9, 9, 255); }));
    dir.Write("newmulfiles/gumpidx.mul", "other index");
    dir.Write("patch/art.txt", "// mine\n");
    ASSERT_EQ(Run("patch art").exit, 0);
    ASSERT_EQ(Run("put art x04001 a.png").exit, 0);
    const auto put = State();
    ASSERT_EQ(Run("undo").exit, 0);
    const auto undone = State();
    ASSERT_EQ(Run("undo").exit, 0);
    ASSERT_TRUE(State() == put);

    int kills = 0;
    for (const char* call : {"mkdir", "link", "linkat", "rename", "renameat2", "unlink", "unlinkat", "rmdir"}) {
        for (int when = 1; when <= 40; ++when) {
            twtest::CliOptions options;
            options.under = {"strace", "-f", "-o", "/dev/null", "-e", std::string("trace=") + call,
                             "-e", std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(when)};
            const int exit = twtest::RunCli(dir.Path(), {"undo"}, options).exit;
            if (exit == 0) {
                ASSERT_TRUE(State() == undone);
                ASSERT_EQ(Run("undo").exit, 0);
                break; // the run makes fewer such calls
            }
            ASSERT_EQ(exit, -1) << call << " " << when;
            ++kills;
            tw::CompleteInterruptedPatchRuns(dir.Path());
            const auto now = State();
            ASSERT_TRUE(now == put || now == undone) << "killed at " << call << " " << when;
            if (now == undone) {
                ASSERT_EQ(Run("undo").exit, 0);
            }
            ASSERT_TRUE(State() == put);
        }
    }
    EXPECT_GT(kills, 5);
    RecordProperty("kills", kills);
}

} // namespace
