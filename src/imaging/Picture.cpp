/*
 * Reads bitmap files from disk, holds each as a QImage plus the PixelFormat it was loaded with,
 * and writes it back as BMP, or exports RGBA values as PNG or BMP. Loading runs ReadBitmapFile,
 * then FromBmp and DecodeBmp; saving runs ToBmp and EncodeBmp into an AtomicFile, with Write
 * before Commit. Paletted pictures keep one index byte per pixel in Format_Indexed8, and colours
 * map to entries through NearestIndex; other pictures keep 32-bit QRgb values. ColourOf and RgbOf
 * swap red and blue between the 0x00BBGGRR colour values and Qt's layout. Pixel, ColourValues and
 * Replace all read an index past the palette's end as black.
 */
#include "Picture.h"
#include "Png.h"

#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/Paths.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tw {

namespace fs = std::filesystem;

namespace {

// The bitmap file at path opened for reading, positioned at its start, and
// its size. A named pipe or a folder is refused before it is opened: reading
// a pipe would wait for a writer.
std::ifstream OpenBitmapFile(const fs::path& path, const std::string& shown, std::streamoff& size)
{
    // The error_code overload turns a failed status query into false rather than an exception, so
    // every refusal here ends in the same "Cannot open file" error.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        throw Error(CannotOpenFile(shown)).At(shown);
    // Opening at the end lets tellg report the size without a separate query.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw Error(CannotOpenFile(shown)).At(shown);
    // tellg gives -1 when it fails, which the next check refuses.
    size = in.tellg();
    if (size < 0)
        throw Error(CannotOpenFile(shown)).At(shown);
    // Rewinds, so callers read from the first byte.
    in.seekg(0);
    return in;
}

} // namespace

QByteArray ReadBitmapFile(const fs::path& path, const std::string& shown)
{
    std::streamoff size = 0;
    std::ifstream in = OpenBitmapFile(path, shown, size);
    QByteArray bytes;
    // Checked before the resize, so an oversized file never gets a buffer of its size.
    if (size > kMaxBitmapFileSize)
        return bytes;
    bytes.resize(static_cast<qsizetype>(size));
    // Fails if fewer than size bytes arrive, for instance when the file shrank after it was
    // measured.
    if (!in.read(bytes.data(), size))
        throw Error(CannotOpenFile(shown)).At(shown);
    return bytes;
}

BmpShape ReadBitmapShape(const fs::path& path, const std::string& shown)
{
    std::streamoff size = 0;
    std::ifstream in = OpenBitmapFile(path, shown, size);
    std::uint8_t head[kBmpHeadSize] = {};
    // A file shorter than the head is read whole: a 20-byte file reads 20 bytes, and gcount passes
    // exactly that count on. Only bad() is an error here, because a short read sets eof and fail,
    // so ReadBmpShape judges a short file rather than it being refused as unreadable.
    in.read(reinterpret_cast<char*>(head), static_cast<std::streamsize>(std::min<std::streamoff>(size, kBmpHeadSize)));
    if (in.bad())
        throw Error(CannotOpenFile(shown)).At(shown);
    const std::optional<BmpShape> shape
        = ReadBmpShape(std::span(head, static_cast<std::size_t>(in.gcount())), static_cast<std::int64_t>(size));
    if (!shape)
        throw Error(kBitmapNotValid);
    return *shape;
}

Picture::Picture(int width, int height, const PixelFormat& format, const std::vector<ColourValue>& palette)
    : m_format(format)
{
    if (format.IsIndexed()) {
        // For example, a 4-bit format allows 1 to 16 entries; 17 entries, or none, throw.
        if (palette.empty() || palette.size() > (std::size_t{1} << format.bitsPerPixel))
            throw std::invalid_argument("Picture: the palette does not fit the bit depth");
        m_image = QImage(width, height, QImage::Format_Indexed8);
        QList<QRgb> table;
        for (ColourValue colour : palette)
            table.append(RgbOf(colour));
        m_image.setColorTable(table);
        // Every index byte becomes 0, the palette's first entry.
        m_image.fill(0);
    } else {
        m_image = QImage(width, height, format.alphaMask ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        // RgbOf sets alpha to 0xFF, so even an ARGB32 picture starts opaque.
        m_image.fill(RgbOf(kBlack));
    }
}

Picture Picture::Load(const fs::path& root, std::string_view built)
{
    // The resolved path opens the file, and ShownPath(built) names it in messages.
    return FromBmp(ReadBitmapFile(ResolvePath(root, built), ShownPath(built)));
}

Picture Picture::FromBmp(const QByteArray& bytes)
{
    auto decoded = DecodeBmp(bytes);
    if (!decoded)
        throw Error(kBitmapNotValid);
    return Picture(std::move(decoded->image), decoded->format);
}

std::vector<ColourValue> Picture::Palette() const
{
    std::vector<ColourValue> palette;
    if (m_format.IsIndexed()) {
        for (QRgb colour : m_image.colorTable())
            palette.push_back(ColourOf(colour));
    }
    return palette;
}

std::uint32_t Picture::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= Width() || y >= Height())
        return kInvalidColour;
    if (m_format.IsIndexed()) {
        // The index may exceed colorCount when the palette has fewer than 256 entries.
        const int index = m_image.constScanLine(y)[x];
        return index < m_image.colorCount() ? ColourOf(m_image.color(index)) : kBlack;
    }
    // ColourOf drops the alpha byte.
    return ColourOf(reinterpret_cast<const QRgb*>(m_image.constScanLine(y))[x]);
}

void Picture::SetPixel(int x, int y, ColourValue colour)
{
    if (x < 0 || y < 0 || x >= Width() || y >= Height())
        return;
    if (m_format.IsIndexed()) {
        m_image.scanLine(y)[x] = static_cast<uchar>(NearestIndex(colour));
        return;
    }
    QRgb& pixel = reinterpret_cast<QRgb*>(m_image.scanLine(y))[x];
    // The alpha byte is kept from the old pixel; only the 24 colour bits come from Nearest.
    pixel = (pixel & 0xFF000000u) | (RgbOf(Nearest(colour)) & 0x00FFFFFFu);
}

ColourValue Picture::Nearest(ColourValue colour) const
{
    colour &= kWhite;
    if (m_format.IsIndexed())
        return IsNull() ? colour : ColourOf(m_image.color(NearestIndex(colour)));
    if (m_format.HasMasks())
        return ColourOf(UnpackPixel(PackPixel(RgbOf(colour), m_format), m_format));
    return colour;
}

int Picture::NearestIndex(ColourValue colour) const
{
    // Squared distance in red, green and blue; the lowest index wins a tie, so
    // an exact match is always taken.
    int best = 0;
    // -1 marks "no entry seen yet", so the first entry is always taken; an empty table returns 0.
    std::int64_t bestDistance = -1;
    const int count = m_image.colorCount();
    for (int i = 0; i < count; ++i) {
        const ColourValue entry = ColourOf(m_image.color(i));
        const std::int64_t dr = static_cast<int>(RedOf(entry)) - static_cast<int>(RedOf(colour));
        const std::int64_t dg = static_cast<int>(GreenOf(entry)) - static_cast<int>(GreenOf(colour));
        const std::int64_t db = static_cast<int>(BlueOf(entry)) - static_cast<int>(BlueOf(colour));
        const std::int64_t distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<std::uint32_t> Picture::ColourValues() const
{
    std::vector<std::uint32_t> values;
    if (IsNull())
        return values;
    const int width = Width();
    // The product is taken in size_t so that width times height cannot overflow int.
    values.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(Height()));
    if (m_format.IsIndexed()) {
        // An index past the palette's end reads black, as Pixel reads it.
        std::uint32_t table[256];
        const QList<QRgb> palette = m_image.colorTable();
        // All 256 slots are filled, so any index byte looks up without a bounds check.
        for (int i = 0; i < 256; ++i)
            table[i] = i < palette.size() ? ColourOf(palette[i]) : kBlack;
        for (int y = 0; y < Height(); ++y) {
            const uchar* line = m_image.constScanLine(y);
            for (int x = 0; x < width; ++x)
                values.push_back(table[line[x]]);
        }
        return values;
    }
    for (int y = 0; y < Height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(m_image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            values.push_back(ColourOf(line[x]));
    }
    return values;
}

Picture Picture::FromRgba(int width, int height, std::span<const std::uint32_t> rgba)
{
    if (width < 0 || height < 0
        || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw std::invalid_argument("Picture::FromRgba: the values do not fill the picture");
    PixelFormat format = PixelFormat::Rgb32();
    format.alphaMask = 0xFF000000u;
    format.bitfields = true;
    QImage image(width, height, QImage::Format_ARGB32);
    // QImage is null when allocation fails; a picture with a zero side is legitimately null, hence
    // the size test.
    if (width > 0 && height > 0 && image.isNull())
        throw std::bad_alloc();
    const std::uint32_t* source = rgba.data();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, ++source)
            line[x] = (*source & 0xFF000000u) | (RgbOf(*source & 0xFFFFFFu) & 0x00FFFFFFu);
    }
    return Picture(std::move(image), format);
}

QByteArray Picture::ToBmp() const { return EncodeBmp(m_image, m_format); }

QByteArray Picture::ToPng() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(m_image))
        throw std::runtime_error("PNG: " + writer.errorString().toStdString());
    return bytes;
}

void Picture::Save(const fs::path& root, std::string_view built) const
{
    // No picture means no file is created or touched.
    if (IsNull())
        return;
    const std::string shown = ShownPath(built);
    // The replace policy of AtomicFile: through a link the bitmap it leads to
    // is replaced, the old file's permissions stay, a read-only file or one
    // that is no plain file is refused with "Cannot create file ...".
    AtomicFile file(ResolvePath(root, built), shown);
    const QByteArray bytes = ToBmp();
    file.Write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Commit comes only after the whole BMP has been written.
    file.Commit();
}

void WriteRgbaFile(int width, int height, std::span<const std::uint32_t> rgba, PictureFile format,
                   const fs::path& target, const std::string& shown)
{
    AtomicFile file(target, shown);
    // A picture with a zero side goes to BMP, because EncodePng refuses a width or height of 0.
    if (format == PictureFile::Png && width > 0 && height > 0) {
        const std::vector<std::uint8_t> bytes = EncodePng(width, height, rgba);
        file.Write(bytes.data(), bytes.size());
    } else {
        const QByteArray bytes = Picture::FromRgba(width, height, rgba).ToBmp();
        file.Write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    file.Commit();
}

} // namespace tw
