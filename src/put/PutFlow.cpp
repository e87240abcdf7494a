#include "PutFlow.h"

#include "codec/ClientPictures.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "imaging/Picture.h"
#include "imaging/Png.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <stdexcept>

namespace tw {

namespace {

// The picture file at path as an image with alpha, a PNG through libpng (as
// put reads it), another format through the image library; a picture larger
// than box on a side comes cut down to it. Null when it cannot be read.
QImage ImageOfFile(const std::filesystem::path& path, int box)
{
    QByteArray bytes;
    try {
        bytes = ReadBitmapFile(path, path.string());
    } catch (const Error&) {
        return {};
    }
    QImage image;
    const auto* head = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    if (IsPng({head, static_cast<std::size_t>(bytes.size())})) {
        try {
            const PngPixels png = DecodePng({head, static_cast<std::size_t>(bytes.size())}, [](int width, int height) {
                if (width > kMaxBitmapSide || height > kMaxBitmapSide
                    || static_cast<std::int64_t>(width) * height > kMaxBitmapPixels)
                    throw std::runtime_error("too large");
            });
            image = Picture::FromRgba(png.width, png.height, png.rgba).Image();
        } catch (const std::runtime_error&) {
            return {};
        }
    } else {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > box || size.height() > box))
            reader.setScaledSize(size.scaled(box, box, Qt::KeepAspectRatio));
        image = reader.read();
    }
    if (!image.isNull() && (image.width() > box || image.height() > box))
        image = image.scaled(box, box, Qt::KeepAspectRatio);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The picture at path as put stores it (alpha below 128 transparent), read at
// most box pixels on a side; empty when it cannot be read.
DecodedPicture PictureAsPut(const std::filesystem::path& path, int box)
{
    const QImage image = ImageOfFile(path, box);
    DecodedPicture picture;
    if (image.isNull())
        return picture;
    picture.width = image.width();
    picture.height = image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            picture.pixels.push_back(qAlpha(pixel) < 128 ? 0u : kOpaque | ColourOf(pixel));
        }
    return picture;
}

} // namespace

std::vector<PictureArgument> PicturesOfFiles(const std::vector<std::filesystem::path>& files)
{
    std::vector<PictureArgument> pictures;
    for (const std::filesystem::path& path : files)
        pictures.push_back({path, ShownPath(path.string()), path.filename().string()});
    return pictures;
}

std::string PutQuestion(DataKind kind, const std::vector<PutLine>& plan)
{
    std::string text = "Write these lines into " + ShownPath(PatchListPath(kind)) + " and patch "
        + std::string(InfoOf(kind).name) + "?\n";
    for (const PutLine& line : plan)
        text += "\n" + line.line + "   \u2190 " + line.picture.name;
    for (const PutLine& line : plan) {
        if (!line.note.empty())
            text += "\n\n" + line.note + ".";
    }
    return text;
}

PutPreview PreviewPut(const std::filesystem::path& root, DataKind kind, const PutLine& first, const IndexEntry& now,
                      int box, std::string_view slotText)
{
    PutPreview preview;
    try {
        ClientPictures(root, kind, ClientFolder::MulFiles).DecodeToFit(first.slot, now, box, preview.now);
    } catch (const std::exception&) {
        preview.now = {};
    }
    preview.next = PictureAsPut(first.picture.path, box);
    preview.note = "\n\n" + std::string(slotText) + " holds a picture now (left); the new one is on the right.";
    return preview;
}

std::string PuttingText(std::size_t pictures, std::string_view slotText)
{
    return "Putting " + (pictures == 1 ? std::string("1 picture") : std::to_string(pictures) + " pictures") + " into "
        + std::string(slotText) + "...";
}

PutOutcome TryRunPut(const std::filesystem::path& root, DataKind kind, const std::string& descrambleKey,
                     const std::vector<PutLine>& plan, Progress& progress)
{
    PutOutcome outcome;
    try {
        outcome.lines = RunPut(root, kind, descrambleKey, plan, std::nullopt, progress).lines;
        for (const PutLine& line : plan) {
            if (!line.note.empty())
                outcome.notes.push_back(line.note);
        }
    } catch (Error& failure) {
        AddMissingFolderLine(root, failure);
        outcome.error = failure.what();
        outcome.detail = failure.Detail();
    } catch (const std::exception& failure) {
        outcome.error = failure.what();
    }
    return outcome;
}

std::string PutDoneText(const std::vector<std::string>& lines, const std::vector<std::string>& notes)
{
    std::string text = "Put and patched: ";
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i > 0 ? ", " : "") + lines[i];
    for (const std::string& note : notes)
        text += "; " + note;
    return text;
}

std::string_view UndoLabel(UndoOutcome next)
{
    return next == UndoOutcome::Redone || next == UndoOutcome::FinishedInterruptedRedo ? "Redo last patch"
                                                                                       : "Undo last patch";
}

} // namespace tw
