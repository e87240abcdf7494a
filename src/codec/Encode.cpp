// The encoder: every byte it writes is fixed by the picture, the kind and the
// transparent colour, so two runs over one bitmap give the same file.
#include "Codec.h"

#include "common/ByteOrder.h"
#include "common/Error.h"

#include <stdexcept>

namespace tw {

namespace {

class BlobWriter {
public:
    explicit BlobWriter(std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
    // The callers have checked that every value fits its word, and Put* write
    // only over words already appended.
    void U16(std::uint32_t value) { AppendU16(m_bytes, static_cast<std::uint16_t>(value)); }
    void U32(std::uint32_t value) { AppendU32(m_bytes, value); }
    void PutU16(std::size_t at, std::uint32_t value) { StoreU16(m_bytes.data() + at, static_cast<std::uint16_t>(value)); }
    void PutU32(std::size_t at, std::uint32_t value) { StoreU32(m_bytes.data() + at, value); }
    std::size_t Size() const { return m_bytes.size(); }

private:
    std::vector<std::uint8_t>& m_bytes;
};

std::string Sized(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

[[noreturn]] void CannotBe(PictureKind kind, std::string_view name, const std::string& why)
{
    std::string article = kind == PictureKind::Item ? "an " : "a ";
    throw Error(std::string(name) + " cannot be " + article + std::string(TitleOf(kind)) + ": " + why);
}

// The stored word of one pixel of an item or gump: 0 for transparent, else the
// colour cut to 5 bits with 0 raised to 1.
struct StoredWords {
    std::uint32_t transparent;
    bool alphaDecides;
    std::int64_t black = 0;

    // 0 means transparent here; an opaque pixel is never 0.
    std::uint16_t operator()(std::uint32_t colour)
    {
        if (alphaDecides) {
            if ((colour >> 24) < kOpaqueAlpha)
                return 0;
        } else if ((colour & 0xFFFFFFu) == transparent) {
            return 0;
        }
        colour &= 0xFFFFFFu;
        const std::uint16_t word = ColourWord(colour);
        if (word != 0)
            return word;
        ++black;
        return 1;
    }
};

void EncodeTile(const ColourPicture& picture, EncodedPicture& out)
{
    out.blob.reserve(kTileBlobSize);
    BlobWriter writer(out.blob);
    for (int y = 0; y < kTileSide; ++y) {
        const auto [start, count] = TileRowOf(y);
        const std::uint32_t* row = picture.colours.data() + static_cast<std::size_t>(y) * kTileSide + start;
        for (int i = 0; i < count; ++i)
            writer.U16(ColourWord(row[i]));
    }
    out.blob.resize(kTileBlobSize, 0);
}

void EncodeTexture(const ColourPicture& picture, EncodedPicture& out)
{
    out.blob.reserve(picture.colours.size() * 2);
    BlobWriter writer(out.blob);
    for (std::uint32_t colour : picture.colours)
        writer.U16(ColourWord(colour));
}

void EncodeItem(const ColourPicture& picture, ColourValue transparent, std::string_view name, EncodedPicture& out)
{
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);
    StoredWords stored{transparent & 0xFFFFFFu, picture.alphaDecides};
    BlobWriter writer(out.blob);
    writer.U32(0);
    writer.U16(static_cast<std::uint32_t>(width));
    writer.U16(static_cast<std::uint32_t>(height));
    const std::size_t table = writer.Size();
    out.blob.resize(table + 2 * height, 0);
    const std::size_t rowsStart = writer.Size();
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t offset = (writer.Size() - rowsStart) / 2;
        if (offset > 0xFFFF)
            CannotBe(PictureKind::Item, name,
                     "its run data before row " + std::to_string(y) + " passes 65,535 words, more than an item's row offsets can count");
        writer.PutU16(table + 2 * y, static_cast<std::uint32_t>(offset));
        const std::uint32_t* row = picture.colours.data() + y * width;
        std::size_t x = 0;
        std::size_t runEnd = 0; // where the previous run ended
        while (x < width) {
            std::uint16_t word = stored(row[x]);
            if (word == 0) {
                ++x;
                continue;
            }
            const std::size_t start = x;
            const std::size_t header = writer.Size();
            writer.U32(0); // xOffset and xRun, filled below
            do {
                writer.U16(word);
                if (++x == width)
                    break;
                word = stored(row[x]);
            } while (word != 0);
            writer.PutU16(header, static_cast<std::uint32_t>(start - runEnd));
            writer.PutU16(header + 2, static_cast<std::uint32_t>(x - start));
            runEnd = x;
        }
        writer.U32(0); // the row's 0, 0
    }
    out.blackPixels = stored.black;
}

void EncodeGump(const ColourPicture& picture, ColourValue transparent, EncodedPicture& out)
{
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);
    StoredWords stored{transparent & 0xFFFFFFu, picture.alphaDecides};
    BlobWriter writer(out.blob);
    out.blob.resize(4 * height, 0);
    for (std::size_t y = 0; y < height; ++y) {
        // At most 4 + 4 * 16,777,216 bytes in all, so the unit count fits 32 bits.
        writer.PutU32(4 * y, static_cast<std::uint32_t>(writer.Size() / 4));
        const std::uint32_t* row = picture.colours.data() + y * width;
        // Each pixel's word is worked out once: the one that ends a pair starts the next.
        std::uint16_t word = stored(row[0]);
        std::size_t x = 0;
        while (x < width) {
            const std::uint16_t pair = word;
            const std::size_t start = x;
            while (++x < width && (word = stored(row[x])) == pair) {
            }
            writer.U16(pair);
            writer.U16(static_cast<std::uint32_t>(x - start));
        }
    }
    out.blackPixels = stored.black;
    out.extra = static_cast<std::int32_t>((static_cast<std::uint32_t>(width) << 16) | static_cast<std::uint32_t>(height));
}

} // namespace

void CheckPictureSize(PictureKind kind, int width, int height, std::string_view name)
{
    switch (kind) {
    case PictureKind::Tile:
        if (width != kTileSide || height != kTileSide)
            CannotBe(kind, name, "it is " + Sized(width, height) + ", a land tile is 44 x 44");
        break;
    case PictureKind::Texture:
        if (width != height || (width != 64 && width != 128))
            CannotBe(kind, name, "it is " + Sized(width, height) + ", a texture is 64 x 64 or 128 x 128");
        break;
    case PictureKind::Item:
    case PictureKind::Gump:
        // A side of 1 to 65,535 and no more pixels than a decoder takes.
        if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide)
            CannotBe(kind, name, "it is " + Sized(width, height) + ", and each side must be 1 to 65,535");
        if (static_cast<std::int64_t>(width) * height > kMaxPicturePixels)
            CannotBe(kind, name, "it is " + Sized(width, height) + ", more than the 16,777,216 pixels a picture may have");
        break;
    }
}

EncodedPicture EncodePicture(PictureKind kind, const ColourPicture& picture, ColourValue transparent,
                             std::string_view name)
{
    if (picture.width < 0 || picture.height < 0
        || picture.colours.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        throw std::invalid_argument("EncodePicture: the colours do not fill the picture");
    CheckPictureSize(kind, picture.width, picture.height, name);
    EncodedPicture out;
    switch (kind) {
    case PictureKind::Tile:
        EncodeTile(picture, out);
        break;
    case PictureKind::Texture:
        EncodeTexture(picture, out);
        break;
    case PictureKind::Item:
        EncodeItem(picture, transparent, name, out);
        break;
    case PictureKind::Gump:
        EncodeGump(picture, transparent, out);
        break;
    }
    return out;
}

} // namespace tw
