#pragma once

#include "common/Colour.h"
#include "imaging/Bmp.h"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// What a pixel read outside the picture gives, all 32 bits set; no colour value has it.
constexpr std::uint32_t kInvalidColour = 0xFFFFFFFFu;

// The message of a file that is no bitmap this program reads.
inline constexpr char kBitmapNotValid[] = "Bitmap image is not valid";

// The bytes of the bitmap file at path, for Picture::FromBmp; shown names it in
// messages. Throws "Cannot open file <shown>" when it is no plain file or
// cannot be read. A file longer than kMaxBitmapFileSize is not read at all:
// the result is then empty, which FromBmp refuses as it refuses any other
// file that is no bitmap.
QByteArray ReadBitmapFile(const std::filesystem::path& path, const std::string& shown);

// The header verdict of the bitmap file at path (ReadBmpShape), read from its
// first bytes and its size, so a file is judged without reading its pixels.
// Throws "Cannot open file <shown>" as ReadBitmapFile does and "Bitmap image
// is not valid" where ReadBmpShape refuses the file.
BmpShape ReadBitmapShape(const std::filesystem::path& path, const std::string& shown);

// A bitmap in memory: its pixels and the pixel format it was loaded with, so
// Save writes the same bit depth, palette and 16-bit layout back. A
// default-constructed Picture is "no picture": 0 x 0, and Save writes nothing.
class Picture {
public:
    Picture() = default;

    // A picture of the given size and format, every pixel palette entry 0 (or
    // black). palette: the colour table for 1 to 8 bits, at most 2^bits entries,
    // at least one.
    Picture(int width, int height, const PixelFormat& format, const std::vector<ColourValue>& palette = {});

    // Loads the bitmap at built (a path as the program builds it, such as
    // "IMAGES\a.bmp"), resolved under root without regard to case. Throws
    // "Cannot open file <built, shown>" when it cannot be read and "Bitmap image
    // is not valid" when it is no bitmap; a file longer than kMaxBitmapFileSize
    // is not read at all.
    static Picture Load(const std::filesystem::path& root, std::string_view built);
    // The same from the bytes of a file.
    static Picture FromBmp(const QByteArray& bytes);

    bool IsNull() const { return m_image.isNull(); }
    int Width() const { return m_image.width(); }
    int Height() const { return m_image.height(); }
    const PixelFormat& Format() const { return m_format; }
    // The colour table of a paletted picture; empty for 16 to 32 bits.
    std::vector<ColourValue> Palette() const;

    // The colour value 0x00BBGGRR of pixel (x, y); kInvalidColour outside the
    // picture. A palette index past the palette's end reads black.
    std::uint32_t Pixel(int x, int y) const;
    // Stores colour at (x, y) as the format allows: the nearest palette entry,
    // or each channel cut to its bits (white and black stay exact). The
    // pixel's alpha, if the format has one, is kept. Outside the picture: nothing.
    void SetPixel(int x, int y, ColourValue colour);
    // The colour a write of colour would store.
    ColourValue Nearest(ColourValue colour) const;

    // Every pixel whose colour value passes test becomes value (stored as
    // SetPixel stores it). Works on whole scan lines, and on paletted pictures
    // tests each palette entry once. Returns the number of pixels that passed.
    template <typename Test>
    std::int64_t Replace(Test test, ColourValue value);

    // Every pixel's colour value 0x00BBGGRR, rows from the top, each from the
    // left: the plain layout the codec encodes from.
    std::vector<std::uint32_t> ColourValues() const;
    // A 32-bit picture with an alpha channel from width * height values
    // 0xAABBGGRR (rows from the top), the plain layout the codec decodes to.
    // Its BMP is 32 bits with an alpha mask. Throws std::invalid_argument
    // when rgba does not hold width * height values.
    static Picture FromRgba(int width, int height, std::span<const std::uint32_t> rgba);

    // For display: Format_Indexed8 for paletted pictures, else Format_RGB32 or
    // Format_ARGB32. Null for no picture.
    const QImage& Image() const { return m_image; }

    // The whole BMP file in the picture's format.
    QByteArray ToBmp() const;
    // The whole PNG file, alpha kept.
    QByteArray ToPng() const;
    // Writes the picture over built (such as ".\images\a.bmp"), resolved under
    // root without regard to case, through a temporary file renamed over the
    // old one, so a failed Save leaves the old file whole. No picture: nothing
    // is written. Throws "Cannot create file <built, shown>" when the folder is
    // missing or the file is read-only, "Unable to write to <built, shown>"
    // when the disk does not take the bytes.
    void Save(const std::filesystem::path& root, std::string_view built) const;

private:
    Picture(QImage image, const PixelFormat& format) : m_image(std::move(image)), m_format(format) {}
    int NearestIndex(ColourValue colour) const;

    QImage m_image;
    PixelFormat m_format;
};

// The files a decoded client picture is exported as.
enum class PictureFile { Png, Bmp };

// Writes width x height values 0xAABBGGRR (FromRgba's layout) as a whole PNG,
// or a 32-bit BMP with alpha, over target through AtomicFile: the file is
// there complete or not changed at all. shown names it in messages.
void WriteRgbaFile(int width, int height, std::span<const std::uint32_t> rgba, PictureFile format,
                   const std::filesystem::path& target, const std::string& shown);

inline ColourValue ColourOf(QRgb pixel)
{
    return ((pixel >> 16) & 0xFFu) | (pixel & 0xFF00u) | ((pixel & 0xFFu) << 16);
}

inline QRgb RgbOf(ColourValue colour)
{
    return 0xFF000000u | ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
}

template <typename Test>
std::int64_t Picture::Replace(Test test, ColourValue value)
{
    if (IsNull())
        return 0;
    std::int64_t written = 0;
    const int width = Width();
    const int height = Height();
    if (m_format.IsIndexed()) {
        const QList<QRgb> table = m_image.colorTable();
        const auto target = static_cast<uchar>(NearestIndex(value));
        uchar map[256];
        bool hit[256];
        bool any = false;
        for (int i = 0; i < 256; ++i) {
            hit[i] = test(i < table.size() ? ColourOf(table[i]) : kBlack);
            map[i] = hit[i] ? target : static_cast<uchar>(i);
            any = any || hit[i];
        }
        if (!any)
            return 0;
        for (int y = 0; y < height; ++y) {
            uchar* line = m_image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                written += hit[line[x]];
                line[x] = map[line[x]];
            }
        }
        return written;
    }
    const QRgb stored = RgbOf(Nearest(value)) & 0x00FFFFFFu;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(m_image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = line[x];
            if (test(ColourOf(pixel))) {
                line[x] = (pixel & 0xFF000000u) | stored;
                ++written;
            }
        }
    }
    return written;
}

} // namespace tw
