#include "BmpFields.h"
#include "HandMadeBmp.h"

#include "imaging/Bmp.h"
#include "imaging/Picture.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

using tw::PixelFormat;
using twtest::BmpFields;
using twtest::Codes;
using twtest::HandMadeBmp;

std::string Bytes(const QByteArray& bytes) { return bytes.toStdString(); }

PixelFormat Argb1555() { return PixelFormat{16, 0x7C00, 0x03E0, 0x001F, 0x8000, true}; }
PixelFormat Argb32() { return PixelFormat{32, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000, true}; }

TEST(PixelMasks, SixteenBitChannelsWidenByRepeatingTheirBits)
{
    struct Case {
        PixelFormat format;
        std::uint32_t raw;
        QRgb expected;
    };
    const Case cases[] = {
        {PixelFormat::Rgb555(), 0x7FFF, qRgb(255, 255, 255)},
        {PixelFormat::Rgb555(), 0x0000, qRgb(0, 0, 0)},
        {PixelFormat::Rgb555(), 0x7C00, qRgb(255, 0, 0)},
        {PixelFormat::Rgb555(), 0x0421, qRgb(8, 8, 8)},      // 1 in each channel: 00001 -> 00001000
        {PixelFormat::Rgb555(), 0x4210, qRgb(132, 132, 132)}, // 10000 -> 10000100
        {PixelFormat::Rgb565(), 0xFFFF, qRgb(255, 255, 255)},
        {PixelFormat::Rgb565(), 0x07E0, qRgb(0, 255, 0)},
        {PixelFormat::Rgb565(), 0x0821, qRgb(8, 4, 8)},
        {Argb1555(), 0x7FFF, qRgba(255, 255, 255, 0)},
        {Argb1555(), 0x8000, qRgba(0, 0, 0, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(tw::UnpackPixel(c.raw, c.format), c.expected);
        EXPECT_EQ(tw::PackPixel(c.expected, c.format), c.raw);
    }
}

TEST(PixelMasks, EverySixteenBitValueSurvivesAReadAndAWrite)
{
    for (const PixelFormat& format : {PixelFormat::Rgb555(), PixelFormat::Rgb565(), Argb1555()}) {
        const std::uint32_t used = format.redMask | format.greenMask | format.blueMask | format.alphaMask;
        for (std::uint32_t raw = 0; raw <= used; ++raw) {
            if ((raw & ~used) != 0)
                continue;
            ASSERT_EQ(tw::PackPixel(tw::UnpackPixel(raw, format), format), raw) << format.greenMask;
        }
    }
}

// A picture of every format with a pattern that the format stores exactly.
QImage Pattern(const PixelFormat& format, int width, int height, int paletteSize = 0)
{
    QImage image;
    if (format.IsIndexed()) {
        image = QImage(width, height, QImage::Format_Indexed8);
        QList<QRgb> table;
        for (int i = 0; i < paletteSize; ++i)
            table.append(qRgb(i * 40, 255 - i * 30, i * 7));
        image.setColorTable(table);
    } else {
        image = QImage(width, height, format.alphaMask ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t seed = static_cast<std::uint32_t>(x) * 2654435761u + static_cast<std::uint32_t>(y) * 40503u;
            if (format.IsIndexed())
                image.scanLine(y)[x] = static_cast<uchar>((x + 3 * y) % paletteSize);
            else if (format.bitsPerPixel == 16)
                reinterpret_cast<QRgb*>(image.scanLine(y))[x] = tw::UnpackPixel(seed >> 16, format);
            else
                reinterpret_cast<QRgb*>(image.scanLine(y))[x] =
                    format.alphaMask ? seed : (0xFF000000u | seed);
        }
    }
    return image;
}

TEST(EncodeBmp, WritesEachFormatWithItsHeaderAndReadsBackTheSamePixels)
{
    struct Case {
        const char* name;
        PixelFormat format;
        int paletteSize;
        std::uint32_t headerSize;
        std::uint32_t compression;
        std::uint32_t masks[4];
    };
    const Case cases[] = {
        {"1 bit", PixelFormat::Indexed(1), 2, 40, 0, {}},
        {"4 bits", PixelFormat::Indexed(4), 5, 40, 0, {}},
        {"4 bits, 16 colours", PixelFormat::Indexed(4), 16, 40, 0, {}},
        // Qt's own writer would make this a 4-bit file.
        {"8 bits, 5 colours", PixelFormat::Indexed(8), 5, 40, 0, {}},
        {"8 bits, 256 colours", PixelFormat::Indexed(8), 256, 40, 0, {}},
        {"16 bits 5-5-5", PixelFormat::Rgb555(), 0, 40, 0, {}},
        {"16 bits 5-6-5", PixelFormat::Rgb565(), 0, 40, 3, {0xF800, 0x07E0, 0x001F, 0}},
        {"16 bits 1-5-5-5", Argb1555(), 0, 108, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}},
        {"24 bits", PixelFormat::Rgb24(), 0, 40, 0, {}},
        {"32 bits", PixelFormat::Rgb32(), 0, 40, 0, {}},
        {"32 bits with alpha", Argb32(), 0, 108, 3, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 13 pixels leave padding at the end of every row in every depth.
        const QImage image = Pattern(c.format, 13, 3, c.paletteSize);
        const std::string bytes = Bytes(tw::EncodeBmp(image, c.format));
        const BmpFields fields(bytes);
        EXPECT_EQ(fields.bits, c.format.bitsPerPixel);
        EXPECT_EQ(fields.headerSize, c.headerSize);
        EXPECT_EQ(fields.compression, c.compression);
        EXPECT_EQ(fields.width, 13);
        EXPECT_EQ(fields.height, 3); // bottom-up
        EXPECT_EQ(fields.coloursUsed, static_cast<std::uint32_t>(c.paletteSize));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(fields.masks[i], c.masks[i]) << i;
        const std::uint32_t maskBytes = c.compression == 3 && c.headerSize == 40 ? 12 : 0;
        EXPECT_EQ(fields.dataOffset, 14 + c.headerSize + maskBytes + 4 * c.paletteSize);
        EXPECT_EQ(fields.fileSize, bytes.size());
        EXPECT_EQ(bytes.size(), fields.dataOffset + fields.Stride() * 3);

        const auto decoded = tw::DecodeBmp(QByteArray::fromStdString(bytes));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->format.bitsPerPixel, c.format.bitsPerPixel);
        QImage expected = image;
        if (c.format.IsIndexed()) {
            QList<QRgb> table = image.colorTable();
            table.resize(1 << c.format.bitsPerPixel, qRgb(0, 0, 0));
            expected.setColorTable(table);
        }
        if (c.format.HasMasks()) {
            EXPECT_EQ(decoded->format.redMask, c.format.redMask);
            EXPECT_EQ(decoded->format.greenMask, c.format.greenMask);
            EXPECT_EQ(decoded->format.blueMask, c.format.blueMask);
            EXPECT_EQ(decoded->format.alphaMask, c.format.alphaMask);
        }
        EXPECT_TRUE(decoded->image == expected);
    }
}

TEST(EncodeBmp, PacksLowDepthsHighBitFirstAndPadsRowsWithZeros)
{
    QImage image(3, 1, QImage::Format_Indexed8);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(1, 2, 3)});
    image.scanLine(0)[0] = 1;
    image.scanLine(0)[1] = 0;
    image.scanLine(0)[2] = 2;
    const std::string four = Bytes(tw::EncodeBmp(image, PixelFormat::Indexed(4)));
    const BmpFields fields(four);
    EXPECT_EQ(fields.Pixels(four), std::string("\x10\x20\x00\x00", 4));
    // palette as blue, green, red, 0
    EXPECT_EQ(four.substr(54 + 8, 4), std::string("\x03\x02\x01\x00", 4));

    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    image.scanLine(0)[2] = 1;
    const std::string one = Bytes(tw::EncodeBmp(image, PixelFormat::Indexed(1)));
    EXPECT_EQ(BmpFields(one).Pixels(one), std::string("\xA0\x00\x00\x00", 4));
}

TEST(DecodeBmp, ReadsTopDownSixteenBitRows)
{
    const QImage image = Pattern(PixelFormat::Rgb565(), 3, 4);
    std::string bytes = Bytes(tw::EncodeBmp(image, PixelFormat::Rgb565()));
    const BmpFields fields(bytes);
    // Turn the file top-down: negative height, rows reversed.
    const std::string pixels = fields.Pixels(bytes);
    std::string reversed;
    for (int row = 3; row >= 0; --row)
        reversed += pixels.substr(row * fields.Stride(), fields.Stride());
    bytes.replace(fields.dataOffset, reversed.size(), reversed);
    const std::int32_t minusFour = -4;
    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = static_cast<char>(static_cast<std::uint32_t>(minusFour) >> (8 * i));

    const auto decoded = tw::DecodeBmp(QByteArray::fromStdString(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->image == image);
}

// The header verdict of a whole file, as ReadBitmapShape reads it: its first
// bytes and its size.
std::optional<tw::BmpShape> Shape(const std::string& bytes)
{
    const auto* head = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return tw::ReadBmpShape({head, std::min(bytes.size(), tw::kBmpHeadSize)}, static_cast<std::int64_t>(bytes.size()));
}

TEST(DecodeBmp, RefusesWhatIsNoReadableBitmap)
{
    const std::string twentyFour = Bytes(tw::EncodeBmp(Pattern(PixelFormat::Rgb24(), 5, 5), PixelFormat::Rgb24()));
    const std::string sixteen = Bytes(tw::EncodeBmp(Pattern(PixelFormat::Rgb565(), 5, 5), PixelFormat::Rgb565()));
    const std::string eight = Bytes(tw::EncodeBmp(Pattern(PixelFormat::Indexed(8), 5, 5, 20), PixelFormat::Indexed(8)));
    auto with = [](std::string bytes, std::size_t at, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"text", "This is not a picture at all, only words."},
        {"wrong magic", "XM" + twentyFour.substr(2)},
        {"24 bits, last row short", twentyFour.substr(0, twentyFour.size() - 1)},
        {"8 bits, last row short", eight.substr(0, eight.size() - 4)},
        {"16 bits, last row short", sixteen.substr(0, sixteen.size() - 1)},
        {"2 bits per pixel", with(twentyFour, 28, 2, 2)},
        {"16 bits, masks overlap", with(sixteen, 58, 0xFC00, 4)},
        {"16 bits, mask past the pixel", with(sixteen, 54, 0x1F800, 4)},
        {"16 bits, run-length compressed", with(sixteen, 30, 1, 4)},
        {"header of 20 bytes", with(twentyFour, 14, 20, 4)},
        {"zero width", with(twentyFour, 18, 0, 4)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(tw::DecodeBmp(QByteArray::fromStdString(c.bytes))) << c.name;
        // Each is refused by its header alone, before any pixel is read.
        EXPECT_FALSE(Shape(c.bytes)) << c.name;
    }
    const auto shape = Shape(twentyFour);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->width, 5);
    EXPECT_EQ(shape->height, 5);
}

std::optional<tw::DecodedBmp> Decode(const HandMadeBmp& bmp)
{
    return tw::DecodeBmp(QByteArray::fromStdString(bmp.Bytes()));
}

// The picture as a painter draws it onto a white canvas.
QImage Painted(const QImage& image)
{
    QImage canvas(image.size(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, image);
    painter.end();
    return canvas;
}

TEST(DecodeBmp, ShortColourTableIsPaddedWithBlackToEveryIndexTheDepthHolds)
{
    const std::uint32_t red = 0xFF0000;
    const std::uint32_t green = 0x00FF00;
    struct Case {
        const char* name;
        HandMadeBmp bmp;
    };
    const Case cases[] = {
        {"8 bits, one entry, every index 255", {64, 64, 8, 0, {red}, {}, std::string(64 * 64, '\xFF')}},
        {"8 bits run-length, two entries",
         {4, 2, 8, 1, {red, green}, {}, Codes({4, 200, 0, 0, 2, 1, 2, 250, 0, 1})}},
        {"4 bits run-length, three entries", {4, 1, 4, 2, {red, green, red}, {}, Codes({4, 0xF1, 0, 1})}},
        {"4 bits, one entry", {3, 1, 4, 0, {green}, {}, Codes({0xF0, 0xE0, 0, 0})}},
        {"1 bit, one entry", {8, 1, 1, 0, {red}, {}, Codes({0xAA, 0, 0, 0})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = Decode(c.bmp);
        ASSERT_TRUE(decoded);
        const QImage& image = decoded->image;
        ASSERT_EQ(image.colorCount(), 1 << c.bmp.bits);
        for (int i = 0; i < image.colorCount(); ++i) {
            const QRgb expected =
                i < static_cast<int>(c.bmp.palette.size()) ? (0xFF000000u | c.bmp.palette[i]) : qRgb(0, 0, 0);
            ASSERT_EQ(image.color(i), expected) << "entry " << i;
        }
        // What the painter draws, what a pixel read gives and what Save writes
        // all come from the padded table.
        const QImage painted = Painted(image);
        const tw::Picture picture = tw::Picture::FromBmp(QByteArray::fromStdString(c.bmp.Bytes()));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                ASSERT_EQ(painted.pixel(x, y), image.color(image.pixelIndex(x, y))) << x << "," << y;
                ASSERT_EQ(picture.Pixel(x, y), tw::ColourOf(painted.pixel(x, y))) << x << "," << y;
            }
        const std::string saved = picture.ToBmp().toStdString();
        EXPECT_EQ(BmpFields(saved).coloursUsed, 1u << c.bmp.bits);
    }
}

TEST(DecodeBmp, PixelsARunLengthFileDoesNotSetArePaletteIndexZero)
{
    const std::vector<std::uint32_t> palette = {0x0000FF, 0xFFFFFF, 0xFF0000};
    struct Case {
        const char* name;
        HandMadeBmp bmp;
        std::vector<std::string> rows; // expected indices, top row first
    };
    const Case cases[] = {
        // 3 x index 1; a delta 2 right and 1 up; 2 x index 2; then the codes stop
        // without an end of line or of bitmap.
        {"8 bits, delta then early end",
         {8, 4, 8, 1, palette, {}, Codes({3, 1, 0, 2, 2, 1, 2, 2})},
         {"00000000", "00000000", "00000220", "11100000"}},
        // 1, 2, 1; end of line; a delta 1 right; 2, 2; end of bitmap with a row left.
        {"4 bits, delta and end of bitmap",
         {6, 3, 4, 2, palette, {}, Codes({3, 0x12, 0, 0, 0, 2, 1, 0, 2, 0x22, 0, 1})},
         {"000000", "022000", "121000"}},
        // An absolute run of 3 that the file cuts short after 2.
        {"8 bits, absolute run cut short", {5, 1, 8, 1, palette, {}, Codes({0, 3, 1, 2})}, {"12000"}},
        {"8 bits, no codes at all", {3, 2, 8, 1, palette, {}, ""}, {"000", "000"}},
    };
#ifdef __GLIBC__
    // Fresh heap memory comes filled with 0x55, so a pixel left unset cannot pass for index 0.
    mallopt(M_PERTURB, 0xAA);
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = Decode(c.bmp);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->image.height(), static_cast<int>(c.rows.size()));
        for (int y = 0; y < decoded->image.height(); ++y) {
            std::string indices;
            for (int x = 0; x < decoded->image.width(); ++x)
                indices += static_cast<char>('0' + decoded->image.pixelIndex(x, y));
            EXPECT_EQ(indices, c.rows[y]) << "row " << y;
        }
    }
#ifdef __GLIBC__
    mallopt(M_PERTURB, 0);
#endif
}

TEST(DecodeBmp, ThirtyTwoBitPixelsAreReadAndWrittenThroughTheirMasks)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> masks;
        std::uint32_t raw;
        QRgb colour;
        std::uint32_t written; // the word Save stores for colour
    };
    const std::vector<std::uint32_t> m101010 = {0x3FF00000, 0x000FFC00, 0x000003FF};
    const std::vector<std::uint32_t> m233 = {0xC0, 0x38, 0x07};
    const Case cases[] = {
        // Wider than 8 bits: the top 8 bits are kept, and written back widened.
        {"10-10-10 white", m101010, 0x3FFFFFFF, qRgb(255, 255, 255), 0x3FFFFFFF},
        {"10-10-10 mixed", m101010, 0x3FF00000 | (0x200 << 10) | 0x001, qRgb(255, 128, 0), 0x3FF00000 | (0x202 << 10)},
        {"10-10-10 repeating bits", m101010, 0x155u << 20, qRgb(0x55, 0, 0), 0x155u << 20},
        {"11-11-10 all bits", {0xFFE00000, 0x001FFC00, 0x000003FF}, 0xFFFFFFFF, qRgb(255, 255, 255), 0xFFFFFFFF},
        // Narrower: bits repeated, so 2-bit 01 reads 01010101.
        {"2-3-3 white", m233, 0xFF, qRgb(255, 255, 255), 0xFF},
        {"2-3-3 mixed", m233, 0x40 | 0x08 | 0x05, qRgb(0x55, 0x24, 0xB6), 0x40 | 0x08 | 0x05},
        {"8-8-8 red in the low byte", {0xFF, 0xFF00, 0xFF0000}, 0x123456, qRgb(0x56, 0x34, 0x12), 0x123456},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandMadeBmp bmp{2, 1, 32, 3, {}, c.masks, {}};
        HandMadeBmp::Put(bmp.pixels, c.raw, 4);
        HandMadeBmp::Put(bmp.pixels, 0, 4);
        const auto decoded = Decode(bmp);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->format.redMask, c.masks[0]);
        EXPECT_EQ(decoded->format.greenMask, c.masks[1]);
        EXPECT_EQ(decoded->format.blueMask, c.masks[2]);
        EXPECT_EQ(decoded->image.pixel(0, 0), c.colour);
        EXPECT_EQ(decoded->image.pixel(1, 0), qRgb(0, 0, 0));

        const std::string saved = tw::EncodeBmp(decoded->image, decoded->format).toStdString();
        const BmpFields fields(saved);
        EXPECT_EQ(fields.compression, 3u);
        EXPECT_EQ(std::vector<std::uint32_t>(fields.masks, fields.masks + 3), c.masks);
        EXPECT_EQ(BmpFields::Word(fields.Pixels(saved), 0, 4), c.written);
    }
}

TEST(DecodeBmp, OneSizeLimitHoldsForEveryLayoutBeforeAnyPixelMemory)
{
    const std::uint32_t grey = 0x808080;
    const std::int32_t limitRows = static_cast<std::int32_t>(tw::kMaxBitmapPixels / 8192);
    struct Case {
        const char* name;
        HandMadeBmp bmp;
        bool loads;
    };
    const Case cases[] = {
        {"run-length, 2,686,989 wide", {2686989, 7, 8, 1, {grey}, {}, Codes({0, 1})}, false},
        {"run-length top-down, 1,048,579 high", {3, -1048579, 8, 1, {grey}, {}, Codes({0, 1})}, false},
        {"run-length 4 bits, 1,048,577 wide", {1048577, 1, 4, 2, {grey}, {}, Codes({0, 1})}, false},
        {"run-length, at the pixel limit", {8192, limitRows, 8, 1, {grey}, {}, Codes({0, 1})}, true},
        {"run-length, one row past the pixel limit", {8192, limitRows + 1, 8, 1, {grey}, {}, Codes({0, 1})}, false},
        {"1 bit, one column past the pixel limit",
         {8193, limitRows, 1, 0, {grey}, {}, std::string(static_cast<std::size_t>(limitRows) * 1028, '\0')},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = Decode(c.bmp);
        EXPECT_EQ(decoded.has_value(), c.loads);
        EXPECT_EQ(Shape(c.bmp.Bytes()).has_value(), c.loads);
        if (decoded && c.loads) {
            EXPECT_EQ(static_cast<std::int64_t>(decoded->image.width()) * decoded->image.height(),
                      tw::kMaxBitmapPixels);
        }
    }
}

TEST(DecodeBmp, AResolutionThatIsNoPositiveNumberIsWrittenBackAsOneThatLasts)
{
    // Horizontal resolution 0xFFFFF4F0 (below zero as a signed word), vertical 0.
    HandMadeBmp bmp{5, 3, 24, 0, {}, {}, std::string(3 * 16, '\x40')};
    std::string bytes = bmp.Bytes();
    bytes.replace(38, 8, Codes({0xF0, 0xF4, 0xFF, 0xFF, 0, 0, 0, 0}));
    const auto decoded = tw::DecodeBmp(QByteArray::fromStdString(bytes));
    ASSERT_TRUE(decoded);
    const QByteArray saved = tw::EncodeBmp(decoded->image, decoded->format);
    const auto again = tw::DecodeBmp(saved);
    ASSERT_TRUE(again);
    EXPECT_EQ(tw::EncodeBmp(again->image, again->format), saved);
    EXPECT_GT(BmpFields::Word(saved.toStdString(), 38, 4), 0u);
}

} // namespace
