#include "Bmp.h"

#include "common/ByteOrder.h"

#include <bit>
#include <cstring>
#include <span>

namespace tw {

namespace {

constexpr std::uint32_t kRgb = 0;           // BI_RGB
constexpr std::uint32_t kBitfields = 3;      // BI_BITFIELDS
constexpr std::uint32_t kAlphaBitfields = 6; // BI_ALPHABITFIELDS
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kOldHeaderSize = 12; // OS/2
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kSrgb = 0x73524742; // 'sRGB', the colour space of a V4 header

// The file header and the info header as stored (the old OS/2 header's
// fields in the same places), with the colour masks of a BI_BITFIELDS file.
struct BmpHeader {
    std::uint32_t fileSize = 0; // as the file claims it; not checked
    std::uint32_t dataOffset = 0;
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // negative: the rows are stored top down
    std::uint16_t planes = 0; // not checked
    std::uint16_t bitsPerPixel = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t imageSize = 0; // not checked
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t coloursUsed = 0; // 0: as many as the depth holds
    std::uint32_t redMask = 0;
    std::uint32_t greenMask = 0;
    std::uint32_t blueMask = 0;
    std::uint32_t alphaMask = 0;

    bool Old() const { return headerSize < kInfoHeaderSize; }
};

// The header of a file; nullopt without the 'BM' mark, for a header size this
// program does not know, or when the file ends before the compression field or
// before the masks the compression calls for. The rest of an info header (image
// size, resolution, colours used) may be cut off in a file that needs none of
// it: a field that is not there reads as 0. A palette that is not there is
// refused where the palette is read.
std::optional<BmpHeader> ReadBmpHeader(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kFileHeaderSize + kOldHeaderSize || bytes[0] != 'B' || bytes[1] != 'M')
        return std::nullopt;
    LittleEndianFields in(bytes);
    BmpHeader header;
    header.fileSize = in.U32(2);
    header.dataOffset = in.U32(10);
    header.headerSize = in.U32(14);
    if (header.headerSize == kOldHeaderSize) {
        header.width = in.U16(18);
        header.height = static_cast<std::int16_t>(in.U16(20));
        header.planes = in.U16(22);
        header.bitsPerPixel = in.U16(24);
    } else if (header.headerSize >= kInfoHeaderSize) {
        header.width = static_cast<std::int32_t>(in.U32(18));
        header.height = static_cast<std::int32_t>(in.U32(22));
        header.planes = in.U16(26);
        header.bitsPerPixel = in.U16(28);
        header.compression = in.U32(30);
    } else {
        return std::nullopt;
    }
    if (!in.ok)
        return std::nullopt;
    if (header.compression == kBitfields || header.compression == kAlphaBitfields) {
        // The masks follow a 40-byte header, or sit at the same place inside a longer one.
        constexpr std::size_t at = kFileHeaderSize + kInfoHeaderSize;
        header.redMask = in.U32(at);
        header.greenMask = in.U32(at + 4);
        header.blueMask = in.U32(at + 8);
        if (header.compression == kAlphaBitfields || header.headerSize >= 56)
            header.alphaMask = in.U32(at + 12);
        if (!in.ok)
            return std::nullopt;
    }
    if (!header.Old()) {
        header.imageSize = in.U32(34);
        header.xPelsPerMeter = static_cast<std::int32_t>(in.U32(38));
        header.yPelsPerMeter = static_cast<std::int32_t>(in.U32(42));
        header.coloursUsed = in.U32(46);
    }
    return header;
}

// value, an unsigned number of from bits, scaled to to bits: cut when narrowing,
// its bits repeated when widening (so all ones stays all ones).
std::uint32_t ScaleBits(std::uint32_t value, int from, int to)
{
    if (from == 0)
        return 0;
    if (from >= to)
        return value >> (from - to);
    std::uint64_t wide = 0;
    int filled = 0;
    while (filled < to) {
        wide = (wide << from) | value;
        filled += from;
    }
    return static_cast<std::uint32_t>(wide >> (filled - to));
}

int Width(std::uint32_t mask) { return std::popcount(mask); }
int Shift(std::uint32_t mask) { return mask ? std::countr_zero(mask) : 0; }

std::uint32_t PackChannel(unsigned value8, std::uint32_t mask)
{
    return mask ? (ScaleBits(value8, 8, Width(mask)) << Shift(mask)) & mask : 0;
}

unsigned UnpackChannel(std::uint32_t raw, std::uint32_t mask)
{
    return mask ? ScaleBits((raw & mask) >> Shift(mask), Width(mask), 8) : 0;
}

bool Contiguous(std::uint32_t mask) { return mask == 0 || std::has_single_bit((mask >> Shift(mask)) + 1); }

// Masks this program can read and write: colour masks present, each one run of
// bits, no overlap, all inside the pixel.
bool ValidMasks(const PixelFormat& f)
{
    const std::uint32_t masks[] = {f.redMask, f.greenMask, f.blueMask, f.alphaMask};
    std::uint32_t seen = 0;
    for (std::uint32_t mask : masks) {
        if (!Contiguous(mask) || (seen & mask) != 0)
            return false;
        seen |= mask;
    }
    const std::uint64_t limit = std::uint64_t{1} << f.bitsPerPixel;
    return f.redMask && f.greenMask && f.blueMask && seen < limit;
}

// Uncompressed rows of every depth into image. Qt's reader is not used: it
// turns a black-first two-colour palette around (and the bits with it), widens
// 16-bit channels by shifting only (5-bit 31 would read 248) and reads 32-bit
// channels wider than 8 bits as black.
void DecodeRows(const unsigned char* data, const PixelFormat& format, bool topDown, QImage& image)
{
    const int width = image.width();
    const int rows = image.height();
    const int bits = format.bitsPerPixel;
    const std::int64_t stride = (static_cast<std::int64_t>(width) * bits + 31) / 32 * 4;
    for (int row = 0; row < rows; ++row) {
        const unsigned char* in = data + row * stride;
        uchar* out = image.scanLine(topDown ? row : rows - 1 - row);
        auto* rgb = reinterpret_cast<QRgb*>(out);
        for (int x = 0; x < width; ++x) {
            switch (bits) {
            case 1:
                out[x] = (in[x / 8] >> (7 - x % 8)) & 1;
                break;
            case 4:
                out[x] = (in[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
                break;
            case 8:
                out[x] = in[x];
                break;
            case 16:
                rgb[x] = UnpackPixel(LoadU16(in + 2 * x), format);
                break;
            case 24:
                rgb[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
                break;
            default:
                rgb[x] = UnpackPixel(LoadU32(in + 4 * x), format);
                break;
            }
        }
    }
}

// Run-length codes of 8-bit (RLE8) or 4-bit (RLE4) indices into image, whose
// pixels must all be index 0 beforehand. The codes are followed as far as they
// go: pixels of a run past a row's end are dropped, a delta or line end past
// the last row or the end of the bytes (also inside an absolute run) ends the
// decoding, and every pixel the codes do not set keeps index 0.
void DecodeRunLengths(const unsigned char* data, std::int64_t size, int bits, bool topDown, QImage& image)
{
    const std::int64_t width = image.width();
    const std::int64_t rows = image.height();
    std::int64_t x = 0;
    std::int64_t row = 0; // counted in stored order
    uchar* line = nullptr;
    auto seek = [&] { line = row < rows ? image.scanLine(static_cast<int>(topDown ? row : rows - 1 - row)) : nullptr; };
    auto put = [&](unsigned index) {
        if (line && x < width)
            line[x] = static_cast<uchar>(index);
        ++x;
    };
    seek();
    std::int64_t at = 0;
    while (at + 2 <= size && row < rows) {
        const unsigned count = data[at];
        const unsigned value = data[at + 1];
        at += 2;
        if (count > 0) {
            // A run of count pixels: one index, or two alternating 4-bit ones.
            for (unsigned i = 0; i < count && x < width; ++i)
                put(bits == 8 ? value : (i % 2 ? value & 0xF : value >> 4));
        } else if (value == 0) { // end of line
            x = 0;
            ++row;
            seek();
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta: right and up (in stored order)
            if (at + 2 > size)
                break;
            x += data[at];
            row += data[at + 1];
            at += 2;
            seek();
        } else { // value pixels as they are, padded to an even number of bytes
            for (unsigned i = 0; i < value; ++i) {
                const std::int64_t byte = at + (bits == 8 ? i : i / 2);
                if (byte >= size)
                    return;
                put(bits == 8 ? data[byte] : (i % 2 ? data[byte] & 0xF : data[byte] >> 4));
            }
            const std::int64_t length = bits == 8 ? value : (value + 1) / 2;
            at += (length + 1) & ~std::int64_t{1};
        }
    }
}

} // namespace

PixelFormat PixelFormat::Indexed(int bits) { return PixelFormat{bits, 0, 0, 0, 0, false}; }
PixelFormat PixelFormat::Rgb555() { return PixelFormat{16, 0x7C00, 0x03E0, 0x001F, 0, false}; }
PixelFormat PixelFormat::Rgb565() { return PixelFormat{16, 0xF800, 0x07E0, 0x001F, 0, true}; }
PixelFormat PixelFormat::Rgb24() { return PixelFormat{24, 0, 0, 0, 0, false}; }
PixelFormat PixelFormat::Rgb32() { return PixelFormat{32, 0xFF0000, 0x00FF00, 0x0000FF, 0, false}; }

std::uint32_t PackPixel(QRgb pixel, const PixelFormat& format)
{
    return PackChannel(qRed(pixel), format.redMask) | PackChannel(qGreen(pixel), format.greenMask)
         | PackChannel(qBlue(pixel), format.blueMask) | PackChannel(qAlpha(pixel), format.alphaMask);
}

QRgb UnpackPixel(std::uint32_t raw, const PixelFormat& format)
{
    const unsigned alpha = format.alphaMask ? UnpackChannel(raw, format.alphaMask) : 0xFF;
    return qRgba(UnpackChannel(raw, format.redMask), UnpackChannel(raw, format.greenMask),
                 UnpackChannel(raw, format.blueMask), alpha);
}

namespace {

// What a file's header says of its pixels, once the header has passed every
// check that needs no pixel: where they lie, how they are stored, how many.
struct PixelLayout {
    BmpHeader header;
    PixelFormat format;
    std::int64_t width = 0;
    std::int64_t rows = 0;
    bool topDown = false;
    bool compressed = false; // run lengths
};

// The layout of a file of fileSize bytes whose first bytes are head, or
// nullopt when its header alone makes it no bitmap this program reads.
std::optional<PixelLayout> ReadLayout(std::span<const std::uint8_t> head, std::int64_t fileSize)
{
    if (fileSize > kMaxBitmapFileSize)
        return std::nullopt;
    const std::optional<BmpHeader> read = ReadBmpHeader(head);
    if (!read)
        return std::nullopt;
    PixelLayout layout;
    layout.header = *read;
    const BmpHeader& header = layout.header;
    const std::uint32_t compression = header.compression;
    PixelFormat& format = layout.format;
    format.bitsPerPixel = header.bitsPerPixel;
    switch (format.bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 24:
        // Besides plain rows only run lengths of 8-bit and 4-bit indices (BI_RLE8, BI_RLE4).
        if (compression != kRgb && !(format.bitsPerPixel == 8 && compression == 1)
            && !(format.bitsPerPixel == 4 && compression == 2))
            return std::nullopt;
        break;
    case 16:
    case 32:
        if (compression == kBitfields || compression == kAlphaBitfields) {
            format.redMask = header.redMask;
            format.greenMask = header.greenMask;
            format.blueMask = header.blueMask;
            format.alphaMask = header.alphaMask;
            format.bitfields = true;
        } else if (compression == kRgb) {
            format = format.bitsPerPixel == 16 ? PixelFormat::Rgb555() : PixelFormat::Rgb32();
        } else {
            return std::nullopt;
        }
        if (!ValidMasks(format))
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }
    if (format.IsIndexed() && header.coloursUsed > (1u << format.bitsPerPixel))
        return std::nullopt;

    // One size limit for every layout, before any pixel memory is taken.
    layout.width = header.width;
    layout.topDown = header.height < 0;
    layout.rows = layout.topDown ? -header.height : header.height;
    const std::int64_t width = layout.width;
    const std::int64_t rows = layout.rows;
    if (width <= 0 || rows == 0 || width > kMaxBitmapSide || rows > kMaxBitmapSide
        || width * rows > kMaxBitmapPixels || header.dataOffset > fileSize)
        return std::nullopt;
    // Uncompressed pixels must all be there: a short file is no bitmap.
    layout.compressed = compression != kRgb && compression != kBitfields && compression != kAlphaBitfields;
    const std::int64_t stride = (width * format.bitsPerPixel + 31) / 32 * 4;
    if (!layout.compressed && static_cast<std::int64_t>(header.dataOffset) + stride * rows > fileSize)
        return std::nullopt;
    return layout;
}

} // namespace

std::optional<BmpShape> ReadBmpShape(std::span<const std::uint8_t> head, std::int64_t fileSize)
{
    const std::optional<PixelLayout> layout = ReadLayout(head, fileSize);
    if (!layout)
        return std::nullopt;
    return BmpShape{static_cast<int>(layout->width), static_cast<int>(layout->rows)};
}

std::optional<DecodedBmp> DecodeBmp(const QByteArray& bytes)
{
    const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                             static_cast<std::size_t>(bytes.size()));
    const std::optional<PixelLayout> layout = ReadLayout(file, bytes.size());
    if (!layout)
        return std::nullopt;
    const BmpHeader& header = layout->header;
    const PixelFormat& format = layout->format;
    const std::int64_t width = layout->width;
    const std::int64_t rows = layout->rows;
    const bool topDown = layout->topDown;
    const bool compressed = layout->compressed;

    QList<QRgb> palette;
    if (format.IsIndexed()) {
        // The old header has 3-byte entries and always a full palette.
        const bool old = header.Old();
        const std::uint32_t full = 1u << format.bitsPerPixel;
        const std::uint32_t count = header.coloursUsed ? header.coloursUsed : full;
        const std::size_t entry = old ? 3 : 4;
        LittleEndianFields in(file);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = std::size_t{kFileHeaderSize} + header.headerSize + i * entry;
            palette.append(qRgb(in.U8(at + 2), in.U8(at + 1), in.U8(at)));
        }
        if (!in.ok)
            return std::nullopt;
        // Every index the depth can hold has a colour, so no reader of the
        // picture (the painter above all) looks past the table.
        palette.resize(full, qRgb(0, 0, 0));
    }

    QImage image(static_cast<int>(width), static_cast<int>(rows),
                 format.IsIndexed() ? QImage::Format_Indexed8
                 : format.alphaMask ? QImage::Format_ARGB32
                                    : QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    const unsigned char* data = file.data() + header.dataOffset;
    if (format.IsIndexed())
        image.setColorTable(palette);
    if (compressed) {
        image.fill(0);
        DecodeRunLengths(data, bytes.size() - header.dataOffset, format.bitsPerPixel, topDown, image);
    } else {
        DecodeRows(data, format, topDown, image);
    }
    // A resolution that is no positive number (or not in the header) keeps the
    // image's default, which a save writes and a load reads back unchanged.
    if (header.xPelsPerMeter > 0)
        image.setDotsPerMeterX(header.xPelsPerMeter);
    if (header.yPelsPerMeter > 0)
        image.setDotsPerMeterY(header.yPelsPerMeter);
    return DecodedBmp{std::move(image), format};
}

QByteArray EncodeBmp(const QImage& image, const PixelFormat& given)
{
    PixelFormat format = given;
    if (format.HasMasks() && !format.bitfields) {
        // Masks other than the default layout of the depth must be stored.
        PixelFormat plain = format.bitsPerPixel == 16 ? PixelFormat::Rgb555() : PixelFormat::Rgb32();
        format.bitfields = !(format == plain);
    }
    const int bits = format.bitsPerPixel;
    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    const std::int64_t stride = (width * bits + 31) / 32 * 4;
    const QList<QRgb> palette = format.IsIndexed() ? image.colorTable() : QList<QRgb>{};
    // A mask for alpha needs the longer header; colour masks alone follow the short one.
    const bool v4 = format.bitfields && format.alphaMask != 0;
    const std::uint32_t infoSize = v4 ? kV4HeaderSize : kInfoHeaderSize;
    const std::uint32_t maskBytes = format.bitfields && !v4 ? 12 : 0;
    const auto dataOffset = static_cast<std::uint32_t>(kFileHeaderSize + infoSize + maskBytes + 4 * palette.size());
    const auto imageSize = static_cast<std::uint32_t>(stride * height);

    QByteArray bytes;
    bytes.reserve(dataOffset + imageSize);
    bytes.append("BM");
    AppendU32(bytes, dataOffset + imageSize);
    AppendU32(bytes, 0);
    AppendU32(bytes, dataOffset);

    AppendU32(bytes, infoSize);
    AppendU32(bytes, static_cast<std::uint32_t>(width));
    AppendU32(bytes, static_cast<std::uint32_t>(height));
    AppendU16(bytes, 1);
    AppendU16(bytes, static_cast<std::uint16_t>(bits));
    AppendU32(bytes, format.bitfields ? kBitfields : kRgb);
    AppendU32(bytes, imageSize);
    AppendU32(bytes, static_cast<std::uint32_t>(std::max(image.dotsPerMeterX(), 0)));
    AppendU32(bytes, static_cast<std::uint32_t>(std::max(image.dotsPerMeterY(), 0)));
    AppendU32(bytes, static_cast<std::uint32_t>(palette.size()));
    AppendU32(bytes, 0);
    if (format.bitfields) {
        AppendU32(bytes, format.redMask);
        AppendU32(bytes, format.greenMask);
        AppendU32(bytes, format.blueMask);
    }
    if (v4) {
        AppendU32(bytes, format.alphaMask);
        AppendU32(bytes, kSrgb);
        bytes.append(36 + 12, '\0'); // end points and gammas, unused with sRGB
    }
    // A palette entry is blue, green, red and a zero byte: the colour's low
    // three bytes in little-endian order.
    for (QRgb colour : palette)
        AppendU32(bytes, colour & 0xFFFFFFu);

    const bool byteMasks = format.redMask == 0xFF0000u && format.greenMask == 0xFF00u && format.blueMask == 0xFFu
                        && (format.alphaMask == 0 || format.alphaMask == 0xFF000000u);
    QByteArray line(static_cast<qsizetype>(stride), '\0');
    auto* row = reinterpret_cast<unsigned char*>(line.data());
    for (std::int64_t y = height - 1; y >= 0; --y) {
        std::memset(row, 0, static_cast<std::size_t>(stride));
        const uchar* source = image.constScanLine(static_cast<int>(y));
        const auto* pixels = reinterpret_cast<const QRgb*>(source);
        for (std::int64_t x = 0; x < width; ++x) {
            switch (bits) {
            case 1:
            case 4: {
                const int perByte = 8 / bits;
                const int shift = 8 - bits * (1 + static_cast<int>(x % perByte));
                row[x / perByte] |= static_cast<unsigned char>((source[x] & ((1 << bits) - 1)) << shift);
                break;
            }
            case 8:
                row[x] = source[x];
                break;
            case 16:
                StoreU16(row + 2 * x, static_cast<std::uint16_t>(PackPixel(pixels[x], format)));
                break;
            case 24:
                row[3 * x] = static_cast<unsigned char>(qBlue(pixels[x]));
                row[3 * x + 1] = static_cast<unsigned char>(qGreen(pixels[x]));
                row[3 * x + 2] = static_cast<unsigned char>(qRed(pixels[x]));
                break;
            case 32: {
                // The unused top byte of a mask-less 32-bit pixel is written as
                // 0xFF, so readers that take it for alpha still see an opaque picture.
                // Masks of whole bytes in QRgb's own places (the exports'
                // format) need no packing: the pixel is the raw word.
                std::uint32_t raw = byteMasks ? pixels[x] & (0x00FFFFFFu | format.alphaMask) : PackPixel(pixels[x], format);
                if (!format.bitfields)
                    raw |= 0xFF000000u;
                StoreU32(row + 4 * x, raw);
                break;
            }
            default:
                break;
            }
        }
        bytes.append(line);
    }
    return bytes;
}

} // namespace tw
