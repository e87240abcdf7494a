#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <optional>
#include <span>

namespace tw {

// The one size limit of every bitmap read, whatever its layout: each side at
// most kMaxBitmapSide pixels and at most kMaxBitmapPixels pixels in all (8192 x
// 8192, 256 MiB as a 32-bit picture). It is checked on the header, before any
// pixel memory is taken, so a small run-length file cannot claim gigabytes.
inline constexpr std::int64_t kMaxBitmapSide = 1 << 20;
inline constexpr std::int64_t kMaxBitmapPixels = std::int64_t{1} << 26;
// The largest file read as a bitmap: the pixels of the largest picture at 32
// bits, and a mebibyte for headers, palette and a gap before the pixels.
inline constexpr std::int64_t kMaxBitmapFileSize = 4 * kMaxBitmapPixels + (1 << 20);

// How a bitmap file lays out its pixels. A picture keeps the format it was
// loaded with, and Save writes it back the same way.
struct PixelFormat {
    int bitsPerPixel = 24; // 1, 4, 8 (with a palette), 16, 24 or 32
    // 16 and 32 bits: where each channel lies in a pixel. Without masks in the
    // file (bitfields false) 16 bits are 5-5-5 and 32 bits are 8-8-8 with the
    // top byte unused.
    std::uint32_t redMask = 0;
    std::uint32_t greenMask = 0;
    std::uint32_t blueMask = 0;
    std::uint32_t alphaMask = 0;
    bool bitfields = false; // the masks are stored in the file

    static PixelFormat Indexed(int bits);
    static PixelFormat Rgb555();
    static PixelFormat Rgb565();
    static PixelFormat Rgb24();
    static PixelFormat Rgb32();

    bool IsIndexed() const { return bitsPerPixel <= 8; }
    bool HasMasks() const { return bitsPerPixel == 16 || bitsPerPixel == 32; }
    bool operator==(const PixelFormat&) const = default;
};

// A decoded bitmap: the pixels as a QImage, Format_Indexed8 with the file's
// palette for 1 to 8 bits and Format_RGB32 (Format_ARGB32 with an alpha mask)
// otherwise, and the format the file had. The palette always has 2^bits
// entries: a shorter colour table in the file is padded with black, so every
// index a pixel can hold has a colour.
struct DecodedBmp {
    QImage image;
    PixelFormat format;
};

// Decodes a whole BMP file; nullopt when the bytes are not a bitmap this
// program can read or break the size limit. 16 and 32-bit pixels are read
// through their masks: a channel narrower than 8 bits is widened by repeating
// its bits (5-bit 31 reads 255, a 16-bit white reads pure white), a wider one
// keeps its top 8 bits. Pixels a run-length file does not set (it ends early,
// or a delta skips them) are palette index 0.
std::optional<DecodedBmp> DecodeBmp(const QByteArray& bytes);

// The size of the picture a bitmap file holds.
struct BmpShape {
    int width = 0;
    int height = 0;
};

// How many bytes from a file's start ReadBmpShape looks at, at most.
inline constexpr std::size_t kBmpHeadSize = 128;

// The verdict of a bitmap file's header alone, for a file of fileSize bytes
// whose first bytes (up to kBmpHeadSize) are head: the size of its picture, or
// nullopt wherever DecodeBmp refuses the file without looking at a pixel (no
// bitmap mark, a header, depth, compression, masks or colour count it cannot
// read, a side or pixel count past the size limit, a file longer than
// kMaxBitmapFileSize, or uncompressed pixels past the file's end). DecodeBmp
// may still refuse a file this accepts, for a colour table cut off. Takes no
// pixel memory, so a caller can hold a picture to a tighter limit first.
std::optional<BmpShape> ReadBmpShape(std::span<const std::uint8_t> head, std::int64_t fileSize);

// A whole BMP file holding image in format: uncompressed, bottom-up, with the
// image's colour table as the palette for 1 to 8 bits. image must be
// Format_Indexed8 for 1 to 8 bits and Format_RGB32 or Format_ARGB32 otherwise.
QByteArray EncodeBmp(const QImage& image, const PixelFormat& format);

// One pixel of a 16 or 32-bit format and back, through the format's masks.
// Unpack(Pack(p)) is the nearest value the format can store, and
// Unpack(Pack(Unpack(raw))) is Unpack(raw); Pack(Unpack(raw)) gives raw back
// where no channel is wider than 8 bits.
std::uint32_t PackPixel(QRgb pixel, const PixelFormat& format);
QRgb UnpackPixel(std::uint32_t raw, const PixelFormat& format);

} // namespace tw
