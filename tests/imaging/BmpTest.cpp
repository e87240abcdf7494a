#include "BmpFields.h"

#include "imaging/Bmp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tw::PixelFormat;
using twtest::BmpFields;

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
        if (c.format.HasMasks()) {
            EXPECT_EQ(decoded->format.redMask, c.format.redMask);
            EXPECT_EQ(decoded->format.greenMask, c.format.greenMask);
            EXPECT_EQ(decoded->format.blueMask, c.format.blueMask);
            EXPECT_EQ(decoded->format.alphaMask, c.format.alphaMask);
        }
        EXPECT_TRUE(decoded->image == image);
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
    for (const Case& c : cases)
        EXPECT_FALSE(tw::DecodeBmp(QByteArray::fromStdString(c.bytes))) << c.name;
}

} // namespace
