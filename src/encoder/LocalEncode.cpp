/*
 * Turns picture files into the colour values the codec encodes, and writes them out as finished
 * files. ReadPictureFile picks a reader by the first bytes: BMP (and an empty file) goes through
 * Picture, PNG through libpng, and anything else through Qt's image reader. Each path checks the
 * header's size against the bitmap limits and the kind's sizes before pixels are decoded.
 * EncodeBitmapFile reads one file, refuses targets in the client folder or the source itself, and
 * writes under the encoded folder; EncodeHere runs it over a list of saved bitmaps, and ClientView
 * sends a picture through the codec to show what the client draws.
 */
#include "LocalEncode.h"

#include "codec/FinishedFile.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "common/WorkingFolder.h"
#include "common/WriteGuard.h"
#include "common/ServiceSettings.h"
#include "imaging/ImagePage.h"
#include "imaging/Png.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <optional>
#include <system_error>

namespace tw {

namespace {

// Drops the last extension only. A name with no dot, or whose only dot is its first character,
// stays whole: "sword.item.bmp" gives "sword.item", and ".hidden" stays ".hidden".
std::string Stem(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Only the two-byte signature is looked at here; LoadBitmap checks the full header.
bool IsBmp(const QByteArray& bytes) { return bytes.startsWith("BM"); }

// The bitmap as kind: its header is held to the kind's sizes first, so a
// small run-length file claiming a huge picture is refused before the picture
// takes any memory.
Picture LoadBitmap(const QByteArray& bytes, const std::string& shown, PictureKind kind)
{
    const auto* head = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    // Only the first kBmpHeadSize bytes are parsed (fewer for a shorter file), together with the
    // file's whole length.
    const std::optional<BmpShape> shape
        = ReadBmpShape({head, std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), kBmpHeadSize)}, bytes.size());
    // With several bitmaps in one run, a message says which one.
    if (!shape)
        throw Error(shown + ": " + kBitmapNotValid).At(shown);
    CheckPictureSize(kind, shape->width, shape->height, shown);
    try {
        // Decoding errors are rethrown with shown in front, like the header checks, so the message
        // names the file.
        return Picture::FromBmp(bytes);
    } catch (const Error& error) {
        throw Error(shown + ": " + error.what()).At(shown);
    }
}

// Throws "<shown>: Bitmap image is not valid" for a size past the bitmaps'
// size limit.
void CheckOtherFormatSize(int width, int height, const std::string& shown)
{
    // Refuses a zero or negative side, a side past kMaxBitmapSide, and an area past
    // kMaxBitmapPixels. The area is multiplied in 64 bits, so two large sides cannot overflow int.
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide
        || static_cast<std::int64_t>(width) * height > kMaxBitmapPixels)
        throw Error(shown + ": " + kBitmapNotValid).At(shown);
}

// The size another format's header gives, held to the bitmaps' size limit;
// throws "<shown>: Bitmap image is not valid" for a file the image library
// cannot read.
QSize OtherFormatSize(QImageReader& reader, const std::string& shown)
{
    // A format Qt does not recognise and a header with no size both leave size invalid, and both
    // end in the same message.
    const QSize size = reader.canRead() ? reader.size() : QSize();
    if (!size.isValid())
        throw Error(shown + ": " + kBitmapNotValid).At(shown);
    CheckOtherFormatSize(size.width(), size.height(), shown);
    return size;
}

// A PNG through libpng, every colour type and depth read as stored: its
// header's size is held to the bitmaps' limit and to the kind's sizes before
// any pixel is decoded.
PngPixels ReadPng(const QByteArray& bytes, const std::string& shown, PictureKind kind)
{
    try {
        // The callback gets the header's size before any pixel is decoded, so either check can
        // stop a huge picture before it takes memory.
        return DecodePng({reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())},
                         [&](int width, int height) {
                             CheckOtherFormatSize(width, height, shown);
                             CheckPictureSize(kind, width, height, shown);
                         });
    } catch (const Error&) {
        // Errors thrown by the callback already carry shown and pass through unchanged. Other
        // library failures become the generic not-valid message.
        throw;
    } catch (const std::runtime_error&) {
        throw Error(shown + ": " + kBitmapNotValid).At(shown);
    }
}

// Another format through the image library, as 0xAABBGGRR values (alpha 255
// where it has none).
PngPixels ReadOtherFormat(const QByteArray& bytes, const std::string& shown, PictureKind kind)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = OtherFormatSize(reader, shown);
    // The kind's sizes from the header, before any pixel is decoded.
    CheckPictureSize(kind, size.width(), size.height(), shown);
    QImage image = reader.read();
    // The decoded size must match the header's that was checked, or the file is refused.
    if (image.isNull() || image.size() != size)
        throw Error(shown + ": " + kBitmapNotValid).At(shown);
    PngPixels out;
    out.width = image.width();
    out.height = image.height();
    // hasAlphaChannel is read before the conversion, because Format_ARGB32 has an alpha channel
    // for every image.
    out.alpha = image.hasAlphaChannel();
    image.convertTo(QImage::Format_ARGB32);
    out.rgba.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // Each pixel gets its alpha in the top byte above ColourOf's colour. An image without
        // alpha comes out at 255 after the conversion.
        for (int x = 0; x < out.width; ++x)
            out.rgba.push_back(ColourOf(line[x]) | static_cast<std::uint32_t>(qAlpha(line[x])) << 24);
    }
    return out;
}

} // namespace

PictureToEncode ReadPictureFile(const std::filesystem::path& path, const std::string& shown, PictureKind kind)
{
    const QByteArray bytes = ReadBitmapFile(path, shown);
    PictureToEncode out;
    // An empty file takes the bitmap path, so its refusal comes from LoadBitmap.
    if (bytes.isEmpty() || IsBmp(bytes)) {
        const Picture picture = LoadBitmap(bytes, shown, kind);
        out.width = picture.Width();
        out.height = picture.Height();
        out.colours = picture.ColourValues();
        return out;
    }
    const auto* head = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const PngPixels pixels = IsPng({head, static_cast<std::size_t>(bytes.size())}) ? ReadPng(bytes, shown, kind)
                                                                                   : ReadOtherFormat(bytes, shown, kind);
    out.width = pixels.width;
    out.height = pixels.height;
    out.alphaDecides = pixels.alpha;
    out.colours.reserve(pixels.rgba.size());
    for (const std::uint32_t pixel : pixels.rgba) {
        const std::uint32_t alpha = pixel >> 24;
        // Partly transparent pixels are counted only with a real alpha channel, and only for alpha
        // strictly between 0 and 255. For example, alphas 0, 100, 200 and 255 count 2.
        if (out.alphaDecides && alpha > 0 && alpha < 255) {
            ++out.partlyTransparent;
            out.partlyMadeTransparent += alpha < kOpaqueAlpha;
        }
        // Without an alpha channel the top byte is cleared, leaving plain colour. With one, alpha
        // is kept for the encoder to decide transparency.
        out.colours.push_back(out.alphaDecides ? pixel : pixel & 0xFFFFFFu);
    }
    return out;
}

std::string PartlyTransparentNote(const PictureToEncode& picture)
{
    const std::int64_t partly = picture.partlyTransparent;
    // For example, 5 partly transparent pixels of which 2 were made transparent gives "5 pixels
    // partly transparent (alpha 1 to 254): 2 made transparent (alpha below 128), 3 stored opaque".
    const std::int64_t opaque = partly - picture.partlyMadeTransparent;
    return std::to_string(partly) + (partly == 1 ? " pixel" : " pixels") + " partly transparent (alpha 1 to 254): "
        + std::to_string(picture.partlyMadeTransparent) + " made transparent (alpha below 128), "
        + std::to_string(opaque) + " stored opaque";
}

EncodedBitmap EncodeBitmapFile(const std::filesystem::path& root, const std::filesystem::path& bitmapPath,
                               const std::string& shownBitmap, const std::string& name, PictureKind kind,
                               ColourValue transparent, std::string_view key)
{
    const PictureToEncode picture = ReadPictureFile(bitmapPath, shownBitmap, kind);

    const std::filesystem::path folder = ResolvePath(root, workfolder::kEncoded);
    const std::string built = FinishedFileBuilt(name, kind);
    const std::filesystem::path target = ResolvePath(root, built);
    // A target in the client folder is refused before the encoded folder is made or anything is
    // written.
    RefuseClientFolder(root, target, ShownPath(built));
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec))
        std::filesystem::create_directory(folder, ec); // a failure shows as the file's "Cannot create file"
    EncodedBitmap result;
    result.shownTarget = ShownPath(built);
    // A name whose built target is the input bitmap itself is refused, so encoding cannot write
    // over its own source.
    if (SameFile(target, bitmapPath))
        throw Error(result.shownTarget + " is the bitmap " + shownBitmap + " itself; it is not written over")
            .At(result.shownTarget);

    // The returned count is the pixels of colour 0 written as the client's true black; EncodeHere
    // sums these counts for BlackRuleNote.
    result.blackPixels
        = WriteFinishedFile(target, result.shownTarget, kind, picture.View(), transparent, key, shownBitmap);
    result.alphaDecides = picture.alphaDecides;
    // The note is made only for kinds that keep transparency, per HasTransparency.
    if (picture.alphaDecides && HasTransparency(kind))
        result.alphaNote = PartlyTransparentNote(picture);
    return result;
}

std::string FinishedFileBuilt(const std::string& name, PictureKind kind)
{
    return std::string(workfolder::kEncodedBuilt) + Stem(name) + "." + std::string(EndingOf(kind));
}

bool HasTransparency(PictureKind kind) { return kind == PictureKind::Item || kind == PictureKind::Gump; }

BmpShape CheckBitmapFile(const std::filesystem::path& bitmapPath, const std::string& shownBitmap, PictureKind kind)
{
    std::optional<BmpShape> shape;
    try {
        shape = ReadBitmapShape(bitmapPath, shownBitmap);
    } catch (const Error& error) {
        // Only the exact not-valid message (ReadBitmapShape gives it without a prefix) falls
        // through to the Qt path. A read failure or any other error is rethrown as is.
        if (error.what() != std::string(kBitmapNotValid))
            throw;
        // Another format the image library reads: its header gives the size.
        QFile file(QString::fromStdString(bitmapPath.string()));
        QImageReader reader(&file);
        const QSize size = OtherFormatSize(reader, shownBitmap);
        shape = BmpShape{size.width(), size.height()};
    }
    // Both paths end in the kind's size check, which throws with shownBitmap.
    CheckPictureSize(kind, shape->width, shape->height, shownBitmap);
    return *shape;
}

std::string BlackRuleNote(std::int64_t pixels)
{
    return std::to_string(pixels) + (pixels == 1 ? " pixel" : " pixels")
        + " of colour 0 stored as 0,0,8 (the client's true black)";
}

void EncodeHere(const std::filesystem::path& root, const std::string& key, const std::vector<std::string>& names,
                PictureKind kind, ColourValue transparent, Progress& progress,
                const std::function<void(const std::string&)>& line)
{
    // The key is checked before progress starts or any file is read, so a bad key stops the whole
    // run.
    CheckDescrambleKey(key);
    progress.Start(static_cast<int>(names.size()));
    std::int64_t black = 0;
    for (const std::string& name : names) {
        const std::string built = SavedBitmapPath(name);
        const std::string shown = ShownPath(built);
        // An Error from one bitmap becomes a "Not encoded" line and the loop goes on. Any other
        // exception type leaves the loop.
        try {
            const EncodedBitmap done
                = EncodeBitmapFile(root, ResolvePath(root, built), shown, name, kind, transparent, key);
            black += done.blackPixels;
            line("Encoded " + shown + " into " + done.shownTarget);
        } catch (const Error& error) {
            line(std::string("Not encoded: ") + error.what());
        }
        progress.Step();
    }
    // The black-rule total is given once for item and gump runs, even when it is 0.
    if (!names.empty() && (kind == PictureKind::Item || kind == PictureKind::Gump))
        line(BlackRuleNote(black));
}

QImage ClientView(const Picture& picture, PictureKind kind, ColourValue transparent, std::string_view name)
{
    // A null picture gives a null image.
    if (picture.IsNull())
        return {};
    const std::vector<std::uint32_t> colours = picture.ColourValues();
    // Encoding and then decoding shows the picture as the client would draw it after encoding, not
    // as the file holds it.
    const EncodedPicture encoded = EncodePicture(kind, {picture.Width(), picture.Height(), colours}, transparent, name);
    const DecodedPicture decoded = DecodePicture(kind, encoded.blob, encoded.extra, name);
    QImage view(decoded.width, decoded.height, QImage::Format_RGB32);
    for (int y = 0; y < decoded.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(view.scanLine(y));
        const std::uint32_t* row = decoded.pixels.data() + static_cast<std::size_t>(y) * decoded.width;
        for (int x = 0; x < decoded.width; ++x) {
            // Transparent pixels show a checkerboard of squares kCheckerSide wide. A square is
            // light when its column and row indices add up to an even number: with side 8, pixel
            // (9,2) lies in square (1,0) and is dark.
            const bool light = ((x / kCheckerSide) + (y / kCheckerSide)) % 2 == 0;
            // A pixel counts as drawn when any kOpaque bit is set. Only its low 24 bits go to
            // RgbOf.
            const ColourValue colour = (row[x] & kOpaque) != 0 ? (row[x] & 0xFFFFFFu) : light ? kCheckerLight : kCheckerDark;
            line[x] = RgbOf(colour);
        }
    }
    return view;
}

} // namespace tw
