#include "FinishedFile.h"

#include "common/AtomicFile.h"
#include "common/ByteOrder.h"
#include "common/Error.h"
#include "patcher/Descramble.h"
#include "patcher/IndexEntry.h"
#include "patcher/InputFile.h"

namespace tw {

FinishedFile MakeFinishedFile(PictureKind kind, const ColourPicture& picture, ColourValue transparent,
                              std::string_view key, std::string_view name)
{
    EncodedPicture encoded = EncodePicture(kind, picture, transparent, name);
    FinishedFile file;
    file.blackPixels = encoded.blackPixels;
    if (kind == PictureKind::Gump) {
        file.bytes.reserve(kGumpHeaderSize + encoded.blob.size());
        AppendU32(file.bytes, static_cast<std::uint32_t>(encoded.extra));
        file.bytes.insert(file.bytes.end(), encoded.blob.begin(), encoded.blob.end());
    } else {
        file.bytes = std::move(encoded.blob);
    }
    Scramble(file.bytes, key);
    return file;
}

std::int64_t WriteFinishedFile(const std::filesystem::path& target, const std::string& shown, PictureKind kind,
                               const ColourPicture& picture, ColourValue transparent, std::string_view key,
                               std::string_view name)
{
    const FinishedFile file = MakeFinishedFile(kind, picture, transparent, key, name);
    AtomicFile out(target, shown);
    out.Write(file.bytes.data(), file.bytes.size());
    out.Commit();
    return file.blackPixels;
}

namespace {

// Reads and descrambles what the decoder of kind looks at; decode(blob, extra)
// decodes it.
template <class Decode>
auto ReadFinishedFile(const std::filesystem::path& path, const std::string& shown, PictureKind kind,
                      std::string_view key, Decode decode)
{
    const InputFile file(path, shown);
    const std::uint64_t size = file.Size();
    const std::size_t header = kind == PictureKind::Gump ? kGumpHeaderSize : 0;
    if (size < header)
        throw Error(shown + " holds " + std::to_string(size) + " bytes, fewer than the 4 of a gump header").At(shown);
    std::vector<std::uint8_t> bytes(header + BlobBytesToRead(kind, size - header, shown));
    file.ReadAt(0, bytes);
    DescramblePrefix(bytes, size, key);
    std::int32_t extra = 0;
    if (header != 0)
        extra = static_cast<std::int32_t>(LoadU32(bytes.data()));
    return decode(std::span<const std::uint8_t>(bytes).subspan(header), extra);
}

} // namespace

void DecodeFinishedFile(const std::filesystem::path& path, const std::string& shown, PictureKind kind,
                        std::string_view key, DecodedPicture& out)
{
    ReadFinishedFile(path, shown, kind, key, [&](std::span<const std::uint8_t> blob, std::int32_t extra) {
        DecodePicture(kind, blob, extra, shown, out);
    });
}

PictureSize DecodeFinishedFileToFit(const std::filesystem::path& path, const std::string& shown, PictureKind kind,
                                    std::string_view key, int box, DecodedPicture& out)
{
    return ReadFinishedFile(path, shown, kind, key, [&](std::span<const std::uint8_t> blob, std::int32_t extra) {
        return DecodePictureToFit(kind, blob, extra, shown, box, out);
    });
}

} // namespace tw
