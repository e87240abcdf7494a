/*
 * Tests tw::Picture from storing a colour in each pixel format up to the files it reads and
 * writes. Bitmaps made by Picture itself go through Save and LoadListedBitmap and a retouch round
 * trip. Loading is checked for case-insensitive lookup, its error lines and its size limit. The
 * SaveTest fixture gives an 8 x 8 Rgb24 picture with one white pixel and kOld, the bytes of a 2 x
 * 2 5-6-5 bitmap, so a replaced file can be told from the old one. Those tests check that a
 * replaced file keeps its permissions, that refusals and failed writes leave the old file whole,
 * and how links and pipes are handled.
 */
#include "BmpFields.h"
#include "RoundTrip.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

#include "common/Error.h"
#include "common/Paths.h"
#include "imaging/ImagePage.h"
#include "imaging/Picture.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
using tw::ColourValue;
using tw::MakeColour;
using tw::Picture;
using tw::PixelFormat;
using twtest::TempDir;

// Each colour sits one step from white, a grey or black, so a format that drops low bits or picks
// a nearest entry shows up.
const ColourValue kNearWhite = MakeColour(254, 255, 255);
const ColourValue kGrey = MakeColour(100, 100, 101);
const ColourValue kDarkBlue = MakeColour(0, 0, 1);
const ColourValue kRed = MakeColour(200, 10, 10);

using twtest::MessageOf;

struct FormatCase {
    const char* name;
    PixelFormat format;
    std::vector<ColourValue> palette;
};

// One case per format; only indexed formats carry a palette.
std::vector<FormatCase> Formats()
{
    // Grows the table to 40 entries: the 6 named colours plus 34 made ones, with i from 0 to 33 so
    // every channel stays within 0 to 255.
    std::vector<ColourValue> big = {tw::kBlack, tw::kWhite, kNearWhite, kGrey, kDarkBlue, kRed};
    for (unsigned i = 0; big.size() < 40; ++i)
        big.push_back(MakeColour(i * 6, 255 - i * 6, i));
    return {
        {"1 bit", PixelFormat::Indexed(1), {tw::kBlack, tw::kWhite}},
        {"4 bits", PixelFormat::Indexed(4), {tw::kBlack, tw::kWhite, kNearWhite, kGrey, kDarkBlue, kRed}},
        {"8 bits", PixelFormat::Indexed(8), big},
        {"16 bits 5-5-5", PixelFormat::Rgb555(), {}},
        {"16 bits 5-6-5", PixelFormat::Rgb565(), {}},
        {"24 bits", PixelFormat::Rgb24(), {}},
        {"32 bits", PixelFormat::Rgb32(), {}},
    };
}

TEST(Picture, OwnBitmapsOfEveryFormatSurviveRetouchSaveAndLoad)
{
    const ColourValue painted[] = {tw::kWhite, tw::kBlack, kNearWhite, kGrey, kDarkBlue, kRed, tw::kWhite};
    for (const FormatCase& c : Formats()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Mkdir("IMAGES");
        Picture picture(13, 5, c.format, c.palette);
        // Cycles through the 7 painted colours with index (x + 2y) mod 7, so every row starts at a
        // different colour.
        auto colourAt = [&](int x, int y) { return painted[(x + 2 * y) % std::size(painted)]; };
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x)
                picture.SetPixel(x, y, colourAt(x, y));
        // The path is given in the program's own form, with backslashes and lowercase, while the
        // folder on disk is "IMAGES".
        picture.Save(dir.Path(), ".\\images\\own.bmp");

        const Picture loaded = tw::LoadListedBitmap(dir.Path(), "own.bmp");
        EXPECT_EQ(loaded.Format(), c.format);
        // The colour table read back holds every index the depth can, the rest black.
        std::vector<ColourValue> padded = c.palette;
        // For example, the 4-bit case's 6 entries are read back as 16, with entries 6 to 15 black.
        if (c.format.IsIndexed())
            padded.resize(std::size_t{1} << c.format.bitsPerPixel, tw::kBlack);
        EXPECT_EQ(loaded.Palette(), padded);
        // The expected pixel is what the format can hold, Nearest of the painted colour, so lossy
        // formats are judged against their own storage.
        twtest::ExpectPixels(loaded, [&](int x, int y) { return picture.Nearest(colourAt(x, y)); });
        twtest::ExpectRetouchRoundTrip(dir, "own.bmp");
    }
}

TEST(Picture, StoresAWrittenColourAsTheFormatAllows)
{
    // The repeated entry checks that a nearest match still works when two entries are equal.
    const std::vector<ColourValue> greys = {tw::kBlack, tw::kWhite, MakeColour(200, 200, 200), MakeColour(200, 200, 200)};
    struct Case {
        const char* name;
        PixelFormat format;
        std::vector<ColourValue> palette;
        ColourValue written;
        ColourValue read;
    };
    // For example, in 5-6-5 a channel of 100 keeps its top 5 bits, 12, which reads back as 99,
    // while green keeps 6 bits, 25, and reads back as 101. A near-white 254 becomes 31, which
    // reads back as 255. In the palette cases, 150 is 50 from 200 and 150 from black, so it takes
    // 200, while 90 is nearer black.
    const Case cases[] = {
        {"5-6-5 cuts to 5, 6, 5 bits", PixelFormat::Rgb565(), {}, kGrey, MakeColour(99, 101, 99)},
        {"5-5-5 cuts to 5 bits", PixelFormat::Rgb555(), {}, kGrey, MakeColour(99, 99, 99)},
        {"5-6-5 white stays white", PixelFormat::Rgb565(), {}, tw::kWhite, tw::kWhite},
        {"5-5-5 near-white reads white", PixelFormat::Rgb555(), {}, kNearWhite, tw::kWhite},
        {"24 bits exact", PixelFormat::Rgb24(), {}, kGrey, kGrey},
        {"32 bits exact", PixelFormat::Rgb32(), {}, kDarkBlue, kDarkBlue},
        {"palette, nearest entry", PixelFormat::Indexed(8), greys, MakeColour(150, 150, 150), MakeColour(200, 200, 200)},
        {"palette, nearer black", PixelFormat::Indexed(8), greys, MakeColour(90, 90, 90), tw::kBlack},
        {"top byte ignored", PixelFormat::Rgb24(), {}, 0xFF000000u | kGrey, kGrey},
    };
    for (const Case& c : cases) {
        Picture picture(2, 2, c.format, c.palette);
        picture.SetPixel(1, 1, c.written);
        EXPECT_EQ(picture.Pixel(1, 1), c.read) << c.name;
        // The untouched pixel stays black in every format, so a write touches only its own pixel.
        EXPECT_EQ(picture.Pixel(0, 0), tw::kBlack) << c.name;
    }
    Picture picture(2, 2, PixelFormat::Rgb24());
    // Writes outside the picture are ignored, and reads there give kInvalidColour; the last check
    // shows every pixel is still black.
    picture.SetPixel(2, 0, tw::kWhite);
    picture.SetPixel(-1, 0, tw::kWhite);
    EXPECT_EQ(picture.Pixel(2, 0), tw::kInvalidColour);
    EXPECT_EQ(picture.Pixel(0, -1), tw::kInvalidColour);
    twtest::ExpectPixels(picture, [](int, int) { return tw::kBlack; });
}

TEST(Picture, SixteenBitWhiteIsWrittenWithEveryColourBitSet)
{
    for (const PixelFormat& format : {PixelFormat::Rgb555(), PixelFormat::Rgb565()}) {
        Picture picture(1, 1, format);
        picture.SetPixel(0, 0, tw::kWhite);
        const std::string bytes = picture.ToBmp().toStdString();
        // 5-6-5 white fills all 16 bits; 5-5-5 leaves the top bit clear, so 0x7FFF is stored low
        // byte first as FF 7F.
        const std::string expected = format == PixelFormat::Rgb565() ? "\xFF\xFF" : "\xFF\x7F";
        EXPECT_EQ(twtest::BmpFields(bytes).Pixels(bytes).substr(0, 2), expected);
    }
}

// The codec's plain layouts: colour values out of any format, and a picture
// with alpha in from decoded pixels, kept through BMP and PNG.
TEST(Picture, ColourValuesAndRgbaForTheCodec)
{
    for (const FormatCase& c : Formats()) {
        Picture picture(5, 3, c.format, c.palette);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                picture.SetPixel(x, y, MakeColour(x * 60, y * 100, 255 - x * 50));
        // Values come row by row, index y * 5 + x, each equal to what Pixel reads back.
        const std::vector<std::uint32_t> values = picture.ColourValues();
        ASSERT_EQ(values.size(), 15u) << c.name;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(values[static_cast<std::size_t>(y * 5 + x)], picture.Pixel(x, y)) << c.name << " " << x << "," << y;
    }

    // Each value keeps alpha in its top byte, and the zero entries are fully transparent; the
    // comparison below turns any pixel with no alpha into 0, whatever colour it holds.
    const std::vector<std::uint32_t> rgba = {0xFF0000FFu, 0, 0xFF080000u, 0xFFFFFFFFu, 0, 0xFF123456u};
    const Picture decoded = Picture::FromRgba(3, 2, rgba);
    const auto bmp = tw::DecodeBmp(decoded.ToBmp());
    ASSERT_TRUE(bmp);
    // A picture with alpha is written as a 32-bit BMP.
    EXPECT_EQ(bmp->format.bitsPerPixel, 32);
    QImage png;
    ASSERT_TRUE(png.loadFromData(decoded.ToPng(), "PNG"));
    for (const QImage& image : {bmp->image, png}) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        for (int i = 0; i < 6; ++i) {
            const QRgb pixel = argb.pixel(i % 3, i / 3);
            const std::uint32_t value = qAlpha(pixel) == 0 ? 0u : (static_cast<std::uint32_t>(qAlpha(pixel)) << 24) | tw::ColourOf(pixel);
            EXPECT_EQ(value, rgba[static_cast<std::size_t>(i)]) << i;
        }
    }
    // A 2 x 2 picture needs 4 values, but 6 are given.
    EXPECT_THROW(Picture::FromRgba(2, 2, rgba), std::invalid_argument);
}

TEST(Picture, LoadFindsTheFileWithoutRegardToCaseAndNamesThePathAsBuilt)
{
    TempDir dir;
    Picture picture(44, 87, PixelFormat::Rgb24());
    dir.Write("images/Sword.BMP", picture.ToBmp().toStdString());
    dir.Write("images/notes.bmp", "just some words, no picture");
    dir.Mkdir("images/folder.bmp");

    // The lowercase name finds "Sword.BMP".
    const Picture loaded = tw::LoadListedBitmap(dir.Path(), "sword.bmp");
    EXPECT_EQ(loaded.Width(), 44);
    EXPECT_EQ(loaded.Height(), 87);
    // The message names the path as the program builds it, passed through tw::ShownPath, and a
    // folder with a bitmap's name fails the same way as a missing file.
    EXPECT_EQ(MessageOf([&] { tw::LoadListedBitmap(dir.Path(), "none.bmp"); }),
              "Cannot open file " + tw::ShownPath("IMAGES\\none.bmp"));
    EXPECT_EQ(MessageOf([&] { tw::LoadListedBitmap(dir.Path(), "folder.bmp"); }),
              "Cannot open file " + tw::ShownPath("IMAGES\\folder.bmp"));
    // A file that opens but holds no bitmap gives the other message.
    EXPECT_EQ(MessageOf([&] { tw::LoadListedBitmap(dir.Path(), "notes.bmp"); }), "Bitmap image is not valid");
}

TEST(Picture, AFileLargerThanAnyBitmapIsNotReadIntoMemory)
{
    TempDir dir;
    // A good bitmap with trailing bytes up to one past the limit, sparse on disk.
    const fs::path file = dir.Write("IMAGES/huge.bmp", Picture(2, 2, PixelFormat::Rgb24()).ToBmp().toStdString());
    // resize_file pads with zero bytes. One byte past kMaxBitmapFileSize is refused before the
    // file is read; at exactly the limit the bitmap loads and the trailing bytes are ignored.
    fs::resize_file(file, static_cast<std::uintmax_t>(tw::kMaxBitmapFileSize) + 1);
    EXPECT_EQ(MessageOf([&] { tw::LoadListedBitmap(dir.Path(), "huge.bmp"); }), "Bitmap image is not valid");
    fs::resize_file(file, static_cast<std::uintmax_t>(tw::kMaxBitmapFileSize));
    EXPECT_EQ(tw::LoadListedBitmap(dir.Path(), "huge.bmp").Width(), 2);
}

class SaveTest : public ::testing::Test {
protected:
    SaveTest() : m_picture(8, 8, PixelFormat::Rgb24())
    {
        m_picture.SetPixel(3, 3, tw::kWhite);
    }
    // A different size and format from m_picture, so old and new bytes cannot match by chance.
    const std::string kOld = Picture(2, 2, PixelFormat::Rgb565()).ToBmp().toStdString();
    TempDir m_dir;
    Picture m_picture;
};

TEST_F(SaveTest, ReplacesTheFileFoundWithoutRegardToCaseAndKeepsItsPermissions)
{
    const fs::path file = m_dir.Write("IMAGES/A.BMP", kOld);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The lowercase path must find "A.BMP" and replace it in place, not create a second file.
    m_picture.Save(m_dir.Path(), ".\\images\\a.bmp");
    EXPECT_EQ(m_dir.Read("IMAGES/A.BMP"), m_picture.ToBmp().toStdString());
#ifndef _WIN32
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_dir.Path() / "IMAGES"))
        ++entries;
    // One entry means no temporary or second file is left beside the bitmap.
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(fs::exists(m_dir.Path() / "images"));
}

TEST_F(SaveTest, NoPictureWritesNothing)
{
    m_dir.Mkdir("IMAGES");
    // An empty picture returns without writing or reporting anything.
    Picture().Save(m_dir.Path(), ".\\images\\a.bmp");
    EXPECT_TRUE(fs::is_empty(m_dir.Path() / "IMAGES"));
}

TEST_F(SaveTest, MissingFolderOrReadOnlyFileCannotBeCreated)
{
    // A missing picture folder is not created; the save fails with this line instead.
    EXPECT_EQ(MessageOf([&] { m_picture.Save(m_dir.Path(), ".\\images\\a.bmp"); }),
              "Cannot create file " + tw::ShownPath(".\\images\\a.bmp"));
    EXPECT_FALSE(fs::exists(m_dir.Path() / "images"));

    const fs::path file = m_dir.Write("IMAGES/a.bmp", kOld);
    // A read-only file is refused, and its old bytes stay as they were.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(MessageOf([&] { m_picture.Save(m_dir.Path(), ".\\images\\a.bmp"); }),
              "Cannot create file " + tw::ShownPath(".\\images\\a.bmp"));
    EXPECT_EQ(m_dir.Read("IMAGES/a.bmp"), kOld);
}

#ifndef _WIN32
TEST_F(SaveTest, AWriteTheDiskRefusesLeavesTheOldFileWholeAndNothingBehind)
{
    m_dir.Write("IMAGES/a.bmp", kOld);
    // At 3 bytes a pixel, 300 x 300 is 270000 bytes, far past the 4096-byte limit set below.
    const Picture big(300, 300, PixelFormat::Rgb24());
    // A file size limit makes the disk take only the first bytes of the new file.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes the write past the limit fail with an error instead of ending the
    // test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string message = MessageOf([&] { big.Save(m_dir.Path(), ".\\images\\a.bmp"); });
    // The limit and handler are put back before any check, so a failing expectation cannot leave
    // them in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    // The old file is still whole, and the single entry shows the cut-off new file was not left
    // behind.
    EXPECT_EQ(message, "Unable to write to " + tw::ShownPath(".\\images\\a.bmp"));
    EXPECT_EQ(m_dir.Read("IMAGES/a.bmp"), kOld);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_dir.Path() / "IMAGES"))
        ++entries;
    EXPECT_EQ(entries, 1);
}
#endif

#ifndef _WIN32
// A bitmap that is a named pipe is refused at once (reading it would hang the
// window); Save goes through a link to the bitmap it leads to.
TEST_F(SaveTest, PipesAreNotReadAndLinksAreWrittenThrough)
{
    m_dir.Mkdir("IMAGES");
    // Opening a pipe for reading would wait for a writer, so both load and save must refuse it at
    // once.
    ASSERT_EQ(::mkfifo((m_dir.Path() / "IMAGES/pipe.bmp").c_str(), 0666), 0);
    EXPECT_EQ(MessageOf([&] { tw::LoadListedBitmap(m_dir.Path(), "pipe.bmp"); }),
              "Cannot open file " + tw::ShownPath("IMAGES\\pipe.bmp"));
    EXPECT_EQ(MessageOf([&] { m_picture.Save(m_dir.Path(), ".\\images\\pipe.bmp"); }),
              "Cannot create file " + tw::ShownPath(".\\images\\pipe.bmp"));

    const fs::path shared = m_dir.Write("shared/a.bmp", kOld);
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write);
    // A relative link from the picture folder to a bitmap elsewhere.
    fs::create_symlink("../shared/a.bmp", m_dir.Path() / "IMAGES/a.bmp");
    m_picture.Save(m_dir.Path(), ".\\images\\a.bmp");
    // After saving, the link is still a link, the bitmap it leads to holds the new bytes, and that
    // bitmap keeps its owner-only permissions.
    EXPECT_TRUE(fs::is_symlink(m_dir.Path() / "IMAGES/a.bmp"));
    EXPECT_EQ(m_dir.Read("shared/a.bmp"), m_picture.ToBmp().toStdString());
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}
#endif

} // namespace
