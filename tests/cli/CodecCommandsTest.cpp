// encode and export of the real tilewright-cli binary, and the road of a
// bitmap through encode, patch and export.
#include "codec/Codec.h"
#include "codec/FinishedFile.h"
#include "imaging/HandMadeBmp.h"
#include "imaging/Picture.h"
#include "patcher/PatchFixture.h"
#include "support/CliRunner.h"

#include <gtest/gtest.h>

#include <QImage>

#include <set>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
using tw::PictureKind;

using Outcome = twtest::CliRun;

// Appended to every encode usage error (exit 2). Its leading newline ends the error line before
// the hint, so each expected message in the cases below is the error text plus this constant.
constexpr const char* kTryEncode = "\nTry 'tilewright-cli encode --help'.\n";
constexpr const char* kTryExport = "\nTry 'tilewright-cli export --help'.\n";
// The transparent colour of the sword's descriptors; its decimal form, 16711935, is what
// TransparentColor holds in the .ini files below.
constexpr std::uint32_t kMagenta = 0xFF00FF;

// A picture of 6 x 4 with transparent edges, black, near-black and a colour
// that cuts to the transparent colour's word.
std::vector<std::uint32_t> SwordColours()
{
    // A one-letter name so the table keeps six columns per row. The second row is all transparent,
    // and the others mix black, near-black, blue, 0xF800F8, green and greys.
    const std::uint32_t M = kMagenta;
    return {
        M, 0x000000, 0x070707, 0x0000FF, 0xF800F8, M,
        M, M,        M,        M,        M,        M,
        M, 0x336699, 0x336699, 0x336699, 0x00FF00, M,
        M, 0x123456, 0x00FF00, 0x00FF00, 0xFFFFFF, M,
    };
}

// What a decoder gives for colour: cut to 5 bits, transparent colour with
// alpha 0, items' and gumps' black as 0,0,8.
std::uint32_t Decoded(std::uint32_t colour, std::uint32_t transparent)
{
    // The test is on the full 24-bit value, not on the cut word. So 0xF800F8, which the file's
    // comment says cuts to magenta's word, is still expected opaque when magenta is transparent.
    if (colour == transparent)
        return 0;
    // Both 0x000000 and 0x070707 cut to word 0, since each channel is below 8. So both are
    // expected as word 1, the 0,0,8 black, which is why encode reports two such pixels for the
    // sword.
    const std::uint16_t word = tw::ColourWord(colour);
    return tw::kOpaque | tw::ColourOfWord(word == 0 ? 1 : word);
}

// Each test gets a fresh TempDir, and every command runs the real binary against dir.Path(), so
// the messages name files relative to it as "./...".
class CodecCli : public ::testing::Test {
protected:
    // args split at blanks: no argument here holds one.
    Outcome Run(const std::string& args) { return twtest::RunCli(dir.Path(), twtest::Words(args)); }

    // Colours are read row by row at index y * width + x, so the vector holds width * height
    // entries. The picture is saved as a BMP through Picture::ToBmp and written at path inside
    // dir.
    void Bitmap(const std::string& path, int width, int height, const std::vector<std::uint32_t>& colours)
    {
        // The bitmap has no alpha channel, so the only transparency the CLI can find is through
        // the transparent colour from the descriptor or --transparent.
        tw::Picture picture(width, height, tw::PixelFormat::Rgb24());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.SetPixel(x, y, colours[static_cast<std::size_t>(y * width + x)]);
        const QByteArray bytes = picture.ToBmp();
        dir.Write(path, bytes.toStdString());
    }

    // The section header [Info] is where the CLI looks for Type, TransparentColor and BMPSize, as
    // the error messages below show. The callers pass their lines with CRLF ends to match.
    void Descriptor(const std::string& path, const std::string& lines) { dir.Write(path, "[Info]\r\n" + lines); }

    // Decodes a finished file with twtest::kDefaultKey, the key the binary must use when no
    // tilewright.ini sets one, for these comparisons to hold.
    tw::DecodedPicture Finished(const std::string& path, PictureKind kind)
    {
        tw::DecodedPicture picture;
        // The result of the decode is not checked here. A file that fails to decode shows up in
        // the caller's assertions on width and pixels instead.
        tw::DecodeFinishedFile(dir.Path() / path, path, kind, twtest::kDefaultKey, picture);
        return picture;
    }

    // The pixels of a PNG or BMP export as 0xAABBGGRR.
    std::vector<std::uint32_t> Exported(const std::string& path)
    {
        QImage image;
        // BMP exports go through the project's own DecodeBmp rather than QImage. A decode failure
        // returns an empty vector, which then fails the caller's comparison with the expected
        // pixels.
        if (path.ends_with(".bmp")) {
            const std::string bytes = dir.Read(path);
            const auto decoded = tw::DecodeBmp(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
            if (!decoded)
                return {};
            image = decoded->image;
        } else {
            image = QImage(QString::fromStdString((dir.Path() / path).string()));
        }
        // Converting to ARGB32 gives pixel() the same layout whichever file format was read.
        image = image.convertToFormat(QImage::Format_ARGB32);
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                // Any pixel with alpha 0 becomes plain 0, whatever its colour bits, matching
                // Decoded's 0 for the transparent colour. Other pixels keep their alpha in the top
                // byte.
                pixels.push_back(qAlpha(p) == 0 ? 0u : (static_cast<std::uint32_t>(qAlpha(p)) << 24) | tw::ColourOf(p));
            }
        return pixels;
    }

    twtest::TempDir dir;
};

// The descriptor supplies the kind and colour, and command-line options override either one.
TEST_F(CodecCli, EncodeTakesTheDescriptorAndTheOptionsWin)
{
    Bitmap("IMAGES/Sword.bmp", 6, 4, SwordColours());
    // The descriptor has a different case from the bitmap (SWORD.INI beside Sword.bmp) and is
    // still found. Type=3 is gump, per the Type error message below. BMPSize=1 is wrong yet
    // harmless, since only --job checks it.
    Descriptor("IMAGES/SWORD.INI", "BMPSize=1\r\nTransparentColor=16711935\r\nType=3\r\n");

    // Typed in another case, the finished file is named after the bitmap on disk.
    Outcome run = Run("encode images/SWORD.BMP");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The 2 pixels are 0x000000 and 0x070707, both cut to word 0.
    EXPECT_EQ(run.err, "tilewright-cli: encode: ./ENCODED/Sword.gump: 2 pixels of colour 0 stored as 0,0,8 (the client's true black)\n");
    tw::DecodedPicture gump = Finished("ENCODED/Sword.gump", PictureKind::Gump);
    ASSERT_EQ(gump.width, 6);
    // Every pixel is checked against Decoded with magenta transparent, including 0xF800F8, which
    // is expected opaque.
    for (std::size_t i = 0; i < gump.pixels.size(); ++i)
        EXPECT_EQ(gump.pixels[i], Decoded(SwordColours()[i], kMagenta)) << i;

    // --kind and --transparent win over the descriptor: green is transparent now.
    run = Run("encode --kind item --transparent #00FF00 images/sword.bmp");
    EXPECT_EQ(run.exit, 0) << run.err;
    // The bitmap on disk is Sword.bmp, so the item is named Sword.item even though the command
    // typed sword.bmp.
    tw::DecodedPicture item = Finished("ENCODED/Sword.item", PictureKind::Item);
    // With green transparent, the magenta border is now expected opaque and the two 0x00FF00
    // pixels are expected as 0.
    for (std::size_t i = 0; i < item.pixels.size(); ++i)
        EXPECT_EQ(item.pixels[i], Decoded(SwordColours()[i], 0x00FF00)) << i;

    // The colour as a descriptor stores it; the kind from the descriptor.
    run = Run("encode --transparent=65280 images/sword.bmp");
    // 65280 is 0x00FF00 in the decimal form a descriptor uses. With no --kind, the kind comes from
    // the descriptor (gump), which writes Sword.gump again.
    EXPECT_EQ(run.exit, 0) << run.err;
    // Same bitmap and same transparent colour, so the gump's pixels must equal the item's from the
    // run before.
    EXPECT_EQ(Finished("ENCODED/Sword.gump", PictureKind::Gump).pixels, item.pixels);

    // With --kind and no colour from either, the colour is 0: black is transparent.
    Bitmap("IMAGES/plain.bmp", 6, 4, SwordColours());
    run = Run("encode --kind gump images/plain.bmp");
    EXPECT_EQ(run.exit, 0) << run.err;
    // With transparent 0, the black pixel at index 1 becomes transparent. That leaves only
    // 0x070707 to be stored as 0,0,8, hence "1 pixel".
    EXPECT_EQ(run.err, "tilewright-cli: encode: ./ENCODED/plain.gump: 1 pixel of colour 0 stored as 0,0,8 (the client's true black)\n");
    EXPECT_EQ(Finished("ENCODED/plain.gump", PictureKind::Gump).pixels[1], 0u);
}

TEST_F(CodecCli, EncodeErrorsAndUsage)
{
    Bitmap("images/plain.bmp", 6, 4, SwordColours());
    // Each of these 1 x 1 bitmaps has a descriptor that is wrong in exactly one way. 16777216 is
    // one past the largest 24-bit colour.
    Bitmap("images/badtype.bmp", 1, 1, {0});
    Descriptor("images/badtype.ini", "Type=7\r\n");
    Bitmap("images/badcolour.bmp", 1, 1, {0});
    Descriptor("images/badcolour.ini", "Type=0\r\nTransparentColor=16777216\r\n");
    Bitmap("images/notype.bmp", 1, 1, {0});
    Descriptor("images/notype.ini", "TransparentColor=0\r\n");
    dir.Write("images/text.bmp", "not a bitmap");
    struct Case {
        std::string args;
        Outcome expected;
    };
    // Errors found while reading files or descriptors exit 1 with no hint. Errors in the arguments
    // exit 2 and end with kTryEncode.
    const Case cases[] = {
        {"encode images/plain.bmp",
         {1, "", "tilewright-cli: The job descriptor images/plain.ini of images/plain.bmp does not exist; give the kind with --kind\n"}},
        {"encode images/badtype.bmp", {1, "", "tilewright-cli: Type 7 in images/badtype.ini is not 0 (item), 1 (land tile), 2 (texture) or 3 (gump)\n"}},
        {"encode images/badcolour.bmp",
         {1, "", "tilewright-cli: TransparentColor 16777216 in images/badcolour.ini is not a colour value from 0 to 16777215\n"}},
        {"encode images/notype.bmp", {1, "", "tilewright-cli: images/notype.ini has no Type in section Info; give the kind with --kind\n"}},
        {"encode --kind item images/none.bmp", {1, "", "tilewright-cli: Cannot open file images/none.bmp\n"}},
        {"encode --kind item images/text.bmp", {1, "", "tilewright-cli: images/text.bmp: Bitmap image is not valid\n"}},
        {"encode --kind tile images/plain.bmp",
         {1, "", "tilewright-cli: images/plain.bmp cannot be a land tile: it is 6 x 4 pixels, a land tile is 44 x 44\n"}},
        {"encode --kind texture images/plain.bmp",
         {1, "", "tilewright-cli: images/plain.bmp cannot be a texture: it is 6 x 4 pixels, a texture is 64 x 64 or 128 x 128\n"}},
        {"encode", {2, "", std::string("tilewright-cli: encode: no BITMAP given") + kTryEncode}},
        {"encode --kind sprite images/plain.bmp",
         {2, "", std::string("tilewright-cli: encode: unknown kind 'sprite' (item, tile, texture or gump)") + kTryEncode}},
        {"encode --transparent #12345 images/plain.bmp",
         {2, "", std::string("tilewright-cli: encode: '#12345' is not a colour (#RRGGBB, or a colour value from 0 to 16777215)") + kTryEncode}},
        {"encode --transparent 16777216 images/plain.bmp",
         {2, "", std::string("tilewright-cli: encode: '16777216' is not a colour (#RRGGBB, or a colour value from 0 to 16777215)") + kTryEncode}},
        {"encode --kind", {2, "", std::string("tilewright-cli: encode: '--kind' needs item, tile, texture or gump") + kTryEncode}},
        {"encode --fast images/plain.bmp", {2, "", std::string("tilewright-cli: encode: unknown option '--fast'") + kTryEncode}},
    };
    for (const Case& c : cases) {
        const Outcome run = Run(c.args);
        EXPECT_EQ(run.exit, c.expected.exit) << c.args;
        EXPECT_EQ(run.out, c.expected.out) << c.args;
        EXPECT_EQ(run.err, c.expected.err) << c.args;
        // After every case ENCODED must be empty. Even an encode that fails late may not leave a
        // finished or temporary file there.
        EXPECT_TRUE(twtest::Snapshot(dir.Path() / "ENCODED").empty()) << c.args << ": a file was written";
    }

    // A bad key stops the command before any bitmap.
    dir.Write("tilewright.ini", "[Service]\nDescrambleKey=short\n");
    // The bitmap is valid and --kind is given, so only the short DescrambleKey in the settings
    // file can make this fail.
    const Outcome badKey = Run("encode --kind item images/plain.bmp");
    EXPECT_EQ(badKey.exit, 1);
    EXPECT_NE(badKey.err.find("DescrambleKey"), std::string::npos) << badKey.err;
    EXPECT_TRUE(twtest::Snapshot(dir.Path() / "ENCODED").empty());
}

TEST_F(CodecCli, EncodeStopsAtTheFirstFailureAndKeepsWhatWasWritten)
{
    Bitmap("images/a.bmp", 2, 2, {1, 2, 3, 4});
    Bitmap("images/c.bmp", 2, 2, {1, 2, 3, 4});
    dir.Write("ENCODED/b.item", "earlier");
    // The bitmaps are processed in the order given: a.bmp is written, b.bmp is missing and stops
    // the run, and c.bmp is never reached.
    const Outcome run = Run("encode --kind item images/a.bmp images/b.bmp images/c.bmp");
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("tilewright-cli: Cannot open file images/b.bmp\n"), std::string::npos) << run.err;
    const auto files = twtest::Snapshot(dir.Path() / "ENCODED");
    EXPECT_EQ(files.size(), 2u); // a.item and the earlier b.item; no c.item, no temporary file
    EXPECT_TRUE(files.count("a.item"));
    // The older b.item is neither removed nor overwritten by the failed encode.
    EXPECT_EQ(files.at("b.item"), "earlier");
}

TEST_F(CodecCli, EncodeRefusesToWriteOverItsBitmap)
{
    // The bitmap sits in the very path encode would write to. The folder is spelled Encoded on
    // disk, and the message calls it ./ENCODED.
    Bitmap("Encoded/x.item", 2, 2, {1, 2, 3, 4});
    const std::string before = dir.Read("Encoded/x.item");
    // Typed as encoded/X.ITEM, the command still resolves to the same file, so names are matched
    // regardless of case.
    const Outcome run = Run("encode --kind item encoded/X.ITEM");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "tilewright-cli: ./ENCODED/x.item is the bitmap encoded/X.ITEM itself; it is not written over\n");
    // The bitmap's bytes are unchanged after the refusal.
    EXPECT_EQ(dir.Read("Encoded/x.item"), before);
}

TEST_F(CodecCli, CheckGivesEncodesVerdictWithoutWriting)
{
    Bitmap("images/plain.bmp", 6, 4, SwordColours());
    // sent.bmp is made from the same size and colours, so its file has this same byte count, which
    // its BMPSize records. stale.bmp claims 99 instead.
    const std::string size = std::to_string(dir.Read("images/plain.bmp").size());
    Descriptor("images/plain.ini", "Type=3\r\nTransparentColor=16711935\r\n");
    Bitmap("images/sent.bmp", 6, 4, SwordColours());
    Descriptor("images/sent.ini", "BMPSize=" + size + "\r\nType=0\r\n");
    Bitmap("images/stale.bmp", 6, 4, SwordColours());
    Descriptor("images/stale.ini", "BMPSize=99\r\nType=0\r\n");
    dir.Write("images/text.bmp", "not a bitmap");
    const struct {
        std::string args;
        Outcome expected;
    } cases[] = {
        {"encode --check images/plain.bmp", {0, "images/plain.bmp: gump, 6 x 4 pixels, transparent 16711935\n", ""}},
        {"encode --check --kind item --transparent #00FF00 images/plain.bmp images/sent.bmp",
         {0, "images/plain.bmp: item, 6 x 4 pixels, transparent 65280\nimages/sent.bmp: item, 6 x 4 pixels, transparent 65280\n", ""}},
        {"encode --check --kind tile images/plain.bmp",
         {1, "", "tilewright-cli: images/plain.bmp cannot be a land tile: it is 6 x 4 pixels, a land tile is 44 x 44\n"}},
        {"encode --check --kind item images/text.bmp", {1, "", "tilewright-cli: images/text.bmp: Bitmap image is not valid\n"}},
        // A job as the encoding service takes it: BMPSize there, and the bitmap's size.
        {"encode --job --check images/sent.bmp", {0, "images/sent.bmp: item, 6 x 4 pixels, transparent 0\n", ""}},
        {"encode --job --check images/plain.bmp", {1, "", "tilewright-cli: images/plain.ini has no BMPSize in section Info\n"}},
        {"encode --job --check images/stale.bmp",
         {1, "", "tilewright-cli: BMPSize 99 is not the size of images/stale.bmp, " + size + " bytes\n"}},
        {"encode --job images/stale.bmp",
         {1, "", "tilewright-cli: BMPSize 99 is not the size of images/stale.bmp, " + size + " bytes\n"}},
    };
    for (const auto& c : cases) {
        const Outcome run = Run(c.args);
        EXPECT_EQ(run.exit, c.expected.exit) << c.args;
        EXPECT_EQ(run.out, c.expected.out) << c.args;
        EXPECT_EQ(run.err, c.expected.err) << c.args;
        // Neither --check nor a refused --job may even create the ENCODED folder.
        EXPECT_FALSE(fs::exists(dir.Path() / "ENCODED")) << c.args << ": something was written";
    }
}

#ifdef __linux__
// A run-length bitmap of a few bytes that claims 8192 x 8192 pixels is more
// than an item may hold: refused from its header, before the picture takes
// memory, in a process that could not hold the picture at all.
TEST_F(CodecCli, AHugePictureIsRefusedFromItsHeaderAlone)
{
    // 8192 x 8192 is 67,108,864 pixels, four times the 16,777,216 limit in the expected message.
    const twtest::HandMadeBmp huge{8192, 8192, 8, 1, {0x808080}, {}, twtest::Codes({0, 1})};
    dir.Write("images/huge.bmp", huge.Bytes());
    for (const std::string args : {"encode --kind item images/huge.bmp", "encode --check --kind item images/huge.bmp"}) {
        const Outcome run = twtest::RunCli(dir.Path(), twtest::Words(args), {.inChild = [] {
            // 48u << 20 caps the child's data segment at 48 MiB. A picture of 67,108,864 pixels
            // cannot fit in that at even one byte each, so the refusal has to come from the header
            // alone.
            const rlimit limit{48u << 20, 48u << 20};
            setrlimit(RLIMIT_DATA, &limit);
        }});
        EXPECT_EQ(run.exit, 1) << args;
        EXPECT_EQ(run.err, "tilewright-cli: images/huge.bmp cannot be an item: it is 8192 x 8192 pixels, more than the "
                           "16,777,216 pixels a picture may have\n")
            << args;
    }
    // Neither run wrote anything, and the check run would not write in any case.
    EXPECT_FALSE(fs::exists(dir.Path() / "ENCODED"));
}
#endif

// A client art pair: x04023 a good item, x04025 a broken one, x04024 free;
// x00002 a land tile.
class CodecCliClient : public CodecCli {
protected:
    // The shared art.mul holds the item blob at offset 0, then a 2048-byte tile blob, then the 8
    // bytes "broken!!". The index points slots x04023, 2 and x04025 at these three pieces.
    void SetUp() override
    {
        const auto item = tw::EncodePicture(PictureKind::Item, {6, 4, SwordColours()}, kMagenta, "sword");
        const std::vector<std::uint32_t> tileColours(44 * 44, 0x00FF00);
        const auto tile = tw::EncodePicture(PictureKind::Tile, {44, 44, tileColours}, 0, "tile");
        std::string data(item.blob.begin(), item.blob.end());
        data.append(tile.blob.begin(), tile.blob.end());
        data += "broken!!";
        // Every one of the 65536 records starts free, so x04024 and every other slot not set below
        // stay free.
        auto records = twtest::FreeSlots(65536);
        const auto itemSize = static_cast<std::int32_t>(item.blob.size());
        records[0x4023] = {0, itemSize, 0};
        records[2] = {itemSize, 2048, 0};
        // 8 bytes are far too few for an item's header, which gives the "holds 8 bytes" error in
        // the later tests.
        records[0x4025] = {itemSize + 2048, 8, 0};
        dir.Write("mulfiles/artidx.mul", twtest::IndexBytes(records));
        dir.Write("mulfiles/art.mul", data);
    }
};

TEST_F(CodecCliClient, ExportWritesPngAndBmpWithAlpha)
{
    std::vector<std::uint32_t> expected;
    for (std::uint32_t colour : SwordColours())
        expected.push_back(Decoded(colour, kMagenta));
    // The ending chooses the format regardless of case, so Sword.BMP is written as a BMP. Both
    // files must decode to the same pixels.
    for (const std::string out : {"sword.png", "Sword.BMP"}) {
        const Outcome run = Run("export art x04023 -o " + out);
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(Exported(out), expected) << out;
    }
    // 16419 is x04023 in decimal, and the PNG written must be byte for byte the same as the first.
    EXPECT_EQ(Run("export art 16419 -o again.png").exit, 0);
    EXPECT_EQ(dir.Read("again.png"), dir.Read("sword.png"));
    // A land tile: the diamond's corners are transparent.
    EXPECT_EQ(Run("export art 2 -o tile.png").exit, 0);
    const auto tile = Exported("tile.png");
    ASSERT_EQ(tile.size(), 44u * 44u);
    EXPECT_EQ(tile[0], 0u);
    // Index 21 is in row 0, next to the centre of the 44-pixel top row. That is the diamond's tip,
    // so it is opaque green, while index 0 is the transparent corner.
    EXPECT_EQ(tile[21], 0xFF00FF00u);
}

TEST_F(CodecCliClient, ExportErrorsWriteNothing)
{
    // same.png is a second name of art.mul, so writing the PNG would overwrite the client's data.
    fs::create_hard_link(dir.Path() / "mulfiles/art.mul", dir.Path() / "same.png");
    // The file exists, so its case fails on its kind, not on a missing file.
    dir.Write("images/sword.bmp", "BM");
    // A failure on a path in a missing folder of the working folder names it.
    const auto missing = [&](const char* folder) {
        // The message names the folder in the working folder's absolute, normalised path.
        return std::string("tilewright-cli: The folder ") + folder + " does not exist in "
            + fs::absolute(dir.Path()).lexically_normal().string() + ".\n";
    };
    struct Case {
        std::string args;
        Outcome expected;
    };
    // Texture ids stop at 4095, so x01000 (4096) is out of range. newmulfiles does not exist in
    // this fixture, so that case adds the missing-folder line. encoded/none.gump reports the
    // folder as ENCODED.
    const Case cases[] = {
        {"export art x04024 -o out.png", {1, "", "tilewright-cli: Slot x04024 of ./mulfiles/art.mul is free\n"}},
        {"export art x04025 -o out.png",
         {1, "", "tilewright-cli: Slot x04025 of ./mulfiles/art.mul is not a valid item picture: it holds 8 bytes, fewer than the 16970 "
                 "of its header and row offsets\n"}},
        {"export art 70000 -o out.png", {1, "", "tilewright-cli: Slot id 70000 is outside 0 to 65535 for art\n"}},
        {"export texture x01000 -o out.png", {1, "", "tilewright-cli: Slot id 4096 is outside 0 to 4095 for texture\n"}},
        {"export gump 1 -o out.png", {1, "", "tilewright-cli: Cannot open file ./mulfiles/gumpidx.mul\n"}},
        {"export art 1 --from newmulfiles -o out.png", {1, "", "tilewright-cli: Cannot open file ./newmulfiles/artidx.mul\n" + missing("newmulfiles")}},
        {"export art x04023 -o same.png", {1, "", "tilewright-cli: same.png is the client file ./mulfiles/art.mul; it is not written over\n"}},
        {"export encoded/none.gump -o out.png", {1, "", "tilewright-cli: Cannot open file encoded/none.gump\n" + missing("ENCODED")}},
        {"export art xZZ -o out.png", {2, "", std::string("tilewright-cli: export: 'xZZ' is not a slot id (x04023 or 16419)") + kTryExport}},
        {"export art x04023 -o out.jpg", {2, "", std::string("tilewright-cli: export: 'out.jpg' does not end in .png or .bmp") + kTryExport}},
        {"export art x04023", {2, "", std::string("tilewright-cli: export: '-o OUT' is missing") + kTryExport}},
        {"export art x04023 --from old -o a.png",
         {2, "", std::string("tilewright-cli: export: unknown folder 'old' (mulfiles or newmulfiles)") + kTryExport}},
        {"export images/sword.bmp -o a.png",
         {2, "", std::string("tilewright-cli: export: 'images/sword.bmp' is neither art, texture, gump nor a finished file (.item, .tile, .tex, .gump)") + kTryExport}},
        {"export art --all out x04023", {2, "", std::string("tilewright-cli: export: '--all' takes no slot id, got 'x04023'") + kTryExport}},
        {"export art x04023 -o a.png --format bmp",
         {2, "", std::string("tilewright-cli: export: '--format' is for '--all'; with '-o' the ending of OUT chooses") + kTryExport}},
        {"export art --all out --format jpg", {2, "", std::string("tilewright-cli: export: unknown format 'jpg' (png or bmp)") + kTryExport}},
        {"export", {2, "", std::string("tilewright-cli: export: what to export: art, texture, gump or a finished file") + kTryExport}},
    };
    // One snapshot serves all the cases. Each failing export must leave the whole working folder,
    // out.png included, exactly as it was.
    const auto before = twtest::Snapshot(dir.Path());
    for (const Case& c : cases) {
        const Outcome run = Run(c.args);
        EXPECT_EQ(run.exit, c.expected.exit) << c.args;
        EXPECT_EQ(run.out, c.expected.out) << c.args;
        EXPECT_EQ(run.err, c.expected.err) << c.args;
        EXPECT_EQ(twtest::Snapshot(dir.Path()), before) << c.args << ": a file changed";
    }
}

TEST_F(CodecCliClient, ExportAllGoesOnPastABrokenSlot)
{
    // Three slots are used and one is broken. The export goes on past x04025, writes the other two
    // and exits 1 with a count.
    const Outcome run = Run("export art --all Pictures");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tilewright-cli: Slot x04025 of ./mulfiles/art.mul is not a valid item picture: it holds 8 bytes, fewer than "
                       "the 16970 of its header and row offsets\n"
                       "tilewright-cli: export: 1 of 3 pictures could not be exported\n");
    const auto files = twtest::Snapshot(dir.Path() / "Pictures");
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.count("art-x00002.png"));
    EXPECT_TRUE(files.count("art-x04023.png"));
    // Bytes 1 to 3 of a PNG file's signature spell "PNG".
    EXPECT_EQ(files.at("art-x04023.png").substr(1, 3), "PNG");
}

// verify lists each broken slot on stdout and goes on; a sound pair passes.
TEST_F(CodecCliClient, VerifyListsBrokenSlotsAndCountsThem)
{
    // The same broken-slot text the export prints after its "tilewright-cli: " prefix; verify
    // prints it bare on stdout.
    const std::string broken = "Slot x04025 of ./mulfiles/art.mul is not a valid item picture: it holds 8 bytes, "
                               "fewer than the 16970 of its header and row offsets\n";
    // A hostile record beside it: a blob that reaches past the data file.
    auto records = twtest::FreeSlots(65536);
    // 16 zero bytes make an item header that claims 0 x 0 pixels.
    records[0x4023] = {0, 16, 0};
    // The record starts at offset 8 and claims 1 << 20 = 1048576 bytes, but the data file has only
    // 32.
    records[0x4030] = {8, 1 << 20, 0};
    dir.Write("newmulfiles/artidx.mul", twtest::IndexBytes(records));
    dir.Write("newmulfiles/art.mul", std::string(32, '\0'));
    const auto before = twtest::Snapshot(dir.Path());
    struct Case {
        std::string args;
        Outcome expected;
    };
    // Broken slots go to stdout one per line, and the count goes to stderr. Usage errors exit 2
    // with the verify hint.
    const Case cases[] = {
        {"verify art", {1, broken, "tilewright-cli: verify: 1 of 3 pictures broken\n"}},
        {"verify art --from newmulfiles",
         {1,
          "Slot x04023 of ./newmulfiles/art.mul is not a valid item picture: it claims a picture of 0 x 0 pixels\n"
          "Slot x04030 of ./newmulfiles/art.mul reaches past the end of the file: offset 8, length 1048576, file "
          "size 32\n",
          "tilewright-cli: verify: 2 of 2 pictures broken\n"}},
        {"verify gump", {1, "", "tilewright-cli: Cannot open file ./mulfiles/gumpidx.mul\n"}},
        {"verify", {2, "", std::string("tilewright-cli: verify: which kind: art, texture or gump\n"
                                       "Try 'tilewright-cli verify --help'.\n")}},
        {"verify item", {2, "", std::string("tilewright-cli: verify: unknown kind 'item' (art, texture or gump)\n"
                                            "Try 'tilewright-cli verify --help'.\n")}},
        {"verify art --from old", {2, "", std::string("tilewright-cli: verify: unknown folder 'old' (mulfiles or newmulfiles)\n"
                                                      "Try 'tilewright-cli verify --help'.\n")}},
    };
    for (const Case& c : cases) {
        const Outcome run = Run(c.args);
        EXPECT_EQ(run.exit, c.expected.exit) << c.args;
        EXPECT_EQ(run.out, c.expected.out) << c.args;
        EXPECT_EQ(run.err, c.expected.err) << c.args;
    }
    // Checked once after all cases: no verify run may write a file.
    EXPECT_EQ(twtest::Snapshot(dir.Path()), before) << "verify wrote a file";

    // The broken slot mended: the pair passes, and says how much it checked.
    records = twtest::FreeSlots(65536);
    const std::string data = dir.Read("mulfiles/art.mul");
    // The item's length is the data file's size minus the 8 broken bytes and the 2048 of the tile.
    // Slot x04025 is now left free.
    records[0x4023] = {0, static_cast<std::int32_t>(data.size() - 8 - 2048), 0};
    records[2] = {static_cast<std::int32_t>(data.size() - 8 - 2048), 2048, 0};
    dir.Write("mulfiles/artidx.mul", twtest::IndexBytes(records));
    const Outcome sound = Run("verify art");
    EXPECT_EQ(sound.exit, 0) << sound.err;
    EXPECT_EQ(sound.out, "");
    // Even a passing verify reports its count on stderr, and stdout stays empty.
    EXPECT_EQ(sound.err, "verify: 2 pictures, none broken\n");
}

// --format bmp writes the same pictures as BMP files; a file that cannot be
// written ends the run with its message, whichever writer met it.
TEST_F(CodecCliClient, ExportAllAsBmpAndAWriteThatFails)
{
    // Exit 1 comes from the broken x04025. The other two pictures are still written.
    const Outcome run = Run("export art --all Pictures --format bmp");
    EXPECT_EQ(run.exit, 1);
    const auto files = twtest::Snapshot(dir.Path() / "Pictures");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at("art-x04023.bmp").substr(0, 2), "BM");
    EXPECT_EQ(Run("export art x04023 -o one.png").exit, 0);
    // The BMP export and a PNG export of the same slot must decode to the same pixels.
    EXPECT_EQ(Exported("Pictures/art-x04023.bmp"), Exported("one.png"));

    // A folder where a picture goes: that write fails, and the run with it.
    dir.Mkdir("Blocked/art-x04023.png");
    const Outcome blocked = Run("export art --all Blocked");
    EXPECT_EQ(blocked.exit, 1);
    EXPECT_EQ(blocked.out, "");
    EXPECT_NE(blocked.err.find("Blocked/art-x04023.png"), std::string::npos) << blocked.err;
    // No summary count is printed. The failed write ends the run instead of being counted as a
    // picture that could not be exported.
    EXPECT_EQ(blocked.err.find("pictures could not be exported"), std::string::npos) << blocked.err;
}

#ifndef _WIN32
// Past a file-size limit (ulimit -f) a write fails and says so, and the
// temporary file it wrote into is gone.
TEST_F(CodecCliClient, FileSizeLimitIsUnableToWriteAndLeavesNothing)
{
    // 128 x 128 is a valid texture size, and its finished file is far larger than the 1024-byte
    // limit set below.
    Bitmap("images/wall.bmp", 128, 128, std::vector<std::uint32_t>(128 * 128, 0x336699));
    // The folders are made before the snapshot, so only a file left by a write can make the
    // snapshots differ.
    dir.Mkdir("ENCODED");
    dir.Mkdir("out");
    const auto before = twtest::Snapshot(dir.Path());
    const struct {
        std::string args;
        std::string err;
    } cases[] = {
        {"export art 2 -o out/t.bmp", "tilewright-cli: Unable to write to out/t.bmp\n"},
        {"encode --kind texture images/wall.bmp", "tilewright-cli: Unable to write to ./ENCODED/wall.tex\n"},
    };
    for (const auto& c : cases) {
        const Outcome run = twtest::RunCli(dir.Path(), twtest::Words(c.args), {.inChild = [] {
            // RLIMIT_FSIZE of 1024 bytes applies only in the child that runs the binary. The 44 x
            // 44 tile's BMP and the texture both pass it.
            const rlimit limit{1024, 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
        }});
        EXPECT_EQ(run.exit, 1) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
        // The snapshot is unchanged, so the temporary file each write used is removed after the
        // failure.
        EXPECT_EQ(twtest::Snapshot(dir.Path()), before) << c.args;
    }
}
#endif

// An export never writes over a client file of either folder, of any kind:
// not through a link, a link to a file yet to be made, a second name or a
// folder that is a link.
TEST_F(CodecCliClient, ExportRefusesEveryClientFile)
{
    dir.Write("newmulfiles/art.mul", "the patched pair");
    dir.Mkdir("IMAGES");
    // A link to an existing client file of newmulfiles.
    fs::create_symlink("../newmulfiles/art.mul", dir.Path() / "IMAGES/look.png");
    // A link to a client file that does not exist yet. The message names it as gumpart.mul even
    // though the link says GUMPART.MUL.
    fs::create_symlink("../newmulfiles/GUMPART.MUL", dir.Path() / "IMAGES/new.png");
    // out is a link to the newmulfiles folder itself.
    fs::create_symlink("newmulfiles", dir.Path() / "out");
    // second.bmp is a second name of the client's artidx.mul.
    fs::create_hard_link(dir.Path() / "mulfiles/artidx.mul", dir.Path() / "second.bmp");
    dir.Write("ENCODED/sword.item", twtest::Scramble(std::string(8, 'x')));
    struct Case {
        std::string args;
        std::string client;
    };
    const Case cases[] = {
        {"export art x04023 --from mulfiles -o IMAGES/look.png", "./newmulfiles/art.mul"},
        {"export art x04023 -o IMAGES/new.png", "./newmulfiles/gumpart.mul"},
        {"export ENCODED/sword.item -o IMAGES/look.png", "./newmulfiles/art.mul"},
        {"export art x04023 -o second.bmp", "./mulfiles/artidx.mul"},
        {"export art x04023 -o out/texmaps.png", ""},
    };
    for (const Case& c : cases) {
        const auto before = twtest::Snapshot(dir.Path());
        const Outcome run = Run(c.args);
        if (c.client.empty()) {
            // Any other name in those folders is the user's own.
            EXPECT_EQ(run.exit, 0) << run.err;
            continue;
        }
        // The output path is the last word of the command, and the refusal message repeats it as
        // typed.
        const std::string out = c.args.substr(c.args.rfind(' ') + 1);
        EXPECT_EQ(run.exit, 1) << c.args;
        EXPECT_EQ(run.err, "tilewright-cli: " + out + " is the client file " + c.client + "; it is not written over\n")
            << c.args;
        EXPECT_EQ(twtest::Snapshot(dir.Path()), before) << c.args;
    }
    // The refused write left the dangling link in place and did not create its target.
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "IMAGES/new.png"));
    EXPECT_FALSE(fs::exists(dir.Path() / "newmulfiles/gumpart.mul"));
}

// What killed exports of all left in their folder (hidden temporary files of
// the names they write) goes with the next one; nothing else there does.
TEST_F(CodecCliClient, ExportAllClearsWhatKilledExportsLeft)
{
    // Leftovers take the form "." + a picture name + "." + twelve characters + ".tmp". The gump
    // one goes too, although this export is of art.
    dir.Write("Pictures/.art-x04023.png.0123456789ab.tmp", "half a picture");
    dir.Write("Pictures/.gump-x00001.png.ba9876543210.tmp", "half another");
    // This one is kept because notes.txt is not a name an export writes. The next one is kept
    // because it lacks the twelve-character part.
    dir.Write("Pictures/.notes.txt.0123456789ab.tmp", "the user's");
    dir.Write("Pictures/.art-x04023.png.tmp", "the user's too");
    const Outcome run = Run("export art --all Pictures");
    EXPECT_EQ(run.exit, 1); // x04025 is broken
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path() / "Pictures"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{".notes.txt.0123456789ab.tmp", ".art-x04023.png.tmp", "art-x00002.png",
                                            "art-x04023.png"}));
}

// The whole road: a bitmap encoded, patched into a new client pair and
// exported from it gives the bitmap's picture cut to 5 bits.
TEST_F(CodecCliClient, EncodePatchExportGivesTheBitmapBack)
{
    Bitmap("IMAGES/sword.bmp", 6, 4, SwordColours());
    Descriptor("IMAGES/sword.ini", "TransparentColor=16711935\r\nType=0\r\n");
    // x04024 is free in the client pair, so the patch puts the sword there.
    dir.Write("patch/art.txt", "x04024 sword.item\r\n");
    // newmulfiles must exist for patch to write the new pair into it.
    dir.Mkdir("newmulfiles");
    // Type=0 in the descriptor makes the result ENCODED/sword.item, the name the patch list uses.
    ASSERT_EQ(Run("encode IMAGES/sword.bmp").exit, 0);
    const Outcome patch = Run("patch art");
    ASSERT_EQ(patch.exit, 0) << patch.err;
    const Outcome run = Run("export art x04024 --from newmulfiles -o out.png");
    ASSERT_EQ(run.exit, 0) << run.err;
    std::vector<std::uint32_t> expected;
    for (std::uint32_t colour : SwordColours())
        expected.push_back(Decoded(colour, kMagenta));
    // Magenta comes back as 0, and black and near-black come back as 0,0,8, as Decoded predicts.
    EXPECT_EQ(Exported("out.png"), expected);
    // The finished file exports the same picture.
    ASSERT_EQ(Run("export ENCODED/sword.item -o direct.png").exit, 0);
    // Exporting the finished file directly must give the same pixels as exporting it after the
    // patch.
    EXPECT_EQ(Exported("direct.png"), expected);
}

} // namespace
