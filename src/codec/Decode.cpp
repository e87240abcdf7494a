// The decoders. Every read is checked against the blob's length first, and the
// picture is sized from checked numbers only, so a hostile blob gets an error
// and never a read outside it or an allocation past kMaxPicturePixels.
#include "Codec.h"

#include "common/ByteOrder.h"
#include "common/Error.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tw {

namespace {

// A colour word as a decoded pixel (bit replication, opaque), from two small
// tables that stay in the first-level cache however noisy the picture. The
// replication only copies bits, never adds, so each byte of the word can be
// looked up alone and the two halves joined with OR.
struct WordTables {
    std::array<std::uint32_t, 256> low{};  // bits 0-7: blue and green's low three bits
    std::array<std::uint32_t, 128> high{}; // bits 8-14: green's high two bits and red
};

const WordTables& Tables()
{
    static const WordTables tables = [] {
        WordTables t;
        for (std::uint32_t b = 0; b < 256; ++b)
            t.low[b] = ColourOfWord(static_cast<std::uint16_t>(b));
        for (std::uint32_t b = 0; b < 128; ++b)
            t.high[b] = kOpaque | ColourOfWord(static_cast<std::uint16_t>(b << 8));
        return t;
    }();
    return tables;
}

inline std::uint32_t PixelOf(const WordTables& t, std::uint32_t word)
{
    return t.low[word & 0xFFu] | t.high[(word >> 8) & 0x7Fu];
}

std::string Plural(std::uint64_t n, const char* one)
{
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// Writes count copies of pixel from target on. Short pairs, the common case
// of noisy pictures, take one unconditional store of eight pixels where the
// picture has room: pixels past count belong to later pairs or rows, which
// are decoded after this one and overwrite them.
inline void Fill(std::uint32_t* target, std::uint32_t count, std::uint32_t pixel, std::uint32_t* pictureEnd)
{
    const std::uint64_t two = pixel | (static_cast<std::uint64_t>(pixel) << 32);
    const auto eight = [&two](std::uint32_t* at) {
        std::memcpy(at, &two, 8);
        std::memcpy(at + 2, &two, 8);
        std::memcpy(at + 4, &two, 8);
        std::memcpy(at + 6, &two, 8);
    };
    if (count <= 8 && pictureEnd - target >= 8) {
        eight(target);
        return;
    }
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8)
        eight(target + i);
    for (; i < count; ++i)
        target[i] = pixel;
}

class Broken {
public:
    Broken(PictureKind kind, std::string_view name) : m_kind(kind), m_name(name) {}
    [[noreturn]] void operator()(const std::string& why) const
    {
        throw Error(std::string(m_name) + " is not a valid " + std::string(TitleOf(m_kind)) + " picture: " + why);
    }

private:
    PictureKind m_kind;
    std::string_view m_name;
};

// Each decoder runs in two modes from one text, so a check and a decode
// cannot disagree: Draw writes the pixels, Check only walks the blob by the
// same rules and allocates nothing (out is then untouched).
enum class Mode { Draw, Check };

// Sides checked against 0 and the pixel bound before anything is allocated.
// clear: every pixel starts transparent; else the pixels are left as they
// were, for a decoder that writes every one of them.
template <Mode M>
void Size(DecodedPicture& out, std::uint64_t width, std::uint64_t height, const Broken& broken, bool clear = true)
{
    if (width == 0 || height == 0)
        broken("it claims a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    if (width * height > static_cast<std::uint64_t>(kMaxPicturePixels))
        broken("it claims a picture of " + std::to_string(width) + " x " + std::to_string(height)
               + " pixels, more than 16,777,216");
    if constexpr (M == Mode::Check)
        return;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    if (clear)
        out.pixels.assign(static_cast<std::size_t>(width * height), 0u);
    else
        out.pixels.resize(static_cast<std::size_t>(width * height));
}

template <Mode M>
void DecodeTile(std::span<const std::uint8_t> blob, const Broken& broken, DecodedPicture& out)
{
    if (blob.size() < kTileMinimumSize)
        broken("it holds " + Plural(blob.size(), "byte") + ", fewer than the 2,024 of a land tile");
    Size<M>(out, kTileSide, kTileSide, broken);
    if constexpr (M == Mode::Check)
        return;
    const WordTables& words = Tables();
    const std::uint8_t* p = blob.data();
    for (int y = 0; y < kTileSide; ++y) {
        const auto [start, count] = TileRowOf(y);
        std::uint32_t* row = out.pixels.data() + static_cast<std::size_t>(y) * kTileSide + start;
        for (int i = 0; i < count; ++i, p += 2)
            row[i] = PixelOf(words, LoadU16(p));
    }
}

template <Mode M>
void DecodeTexture(std::span<const std::uint8_t> blob, const Broken& broken, DecodedPicture& out)
{
    int side = 0;
    if (blob.size() == 64 * 64 * 2)
        side = 64;
    else if (blob.size() == 128 * 128 * 2)
        side = 128;
    else
        broken("it holds " + Plural(blob.size(), "byte") + ", and a texture holds 8,192 or 32,768");
    Size<M>(out, static_cast<std::uint64_t>(side), static_cast<std::uint64_t>(side), broken, false);
    if constexpr (M == Mode::Check)
        return;
    const WordTables& words = Tables();
    const std::uint8_t* p = blob.data();
    for (std::uint32_t& pixel : out.pixels) {
        pixel = PixelOf(words, LoadU16(p));
        p += 2;
    }
}

template <Mode M>
void DecodeItem(std::span<const std::uint8_t> blob, const Broken& broken, DecodedPicture& out)
{
    const std::uint8_t* const bytes = blob.data();
    const std::size_t size = blob.size();
    if (size < 8)
        broken("it holds " + Plural(size, "byte") + ", fewer than the 8 of its header");
    const std::uint32_t width = LoadU16(bytes + 4);
    const std::uint32_t height = LoadU16(bytes + 6);
    const std::size_t rowsStart = 8 + 2 * static_cast<std::size_t>(height);
    if (size < rowsStart && width != 0 && height != 0)
        broken("it holds " + Plural(size, "byte") + ", fewer than the " + std::to_string(rowsStart)
               + " of its header and row offsets");
    // Every pixel is written below, transparent ones too, so the buffer need
    // not be cleared first.
    Size<M>(out, width, height, broken, false);
    const WordTables& words = Tables();
    for (std::uint32_t y = 0; y < height; ++y) {
        std::size_t at = rowsStart + 2 * static_cast<std::size_t>(LoadU16(bytes + 8 + 2 * y));
        if (at >= size)
            broken("the offset of row " + std::to_string(y) + " points past the blob's end");
        std::uint32_t* const row = M == Mode::Draw ? out.pixels.data() + static_cast<std::size_t>(y) * width : nullptr;
        std::uint32_t x = 0;
        for (;;) {
            if (size - at < 4)
                broken("row " + std::to_string(y) + " reaches the blob's end without its 0, 0");
            const std::uint32_t skip = LoadU16(bytes + at);
            const std::uint32_t run = LoadU16(bytes + at + 2);
            at += 4;
            if (skip == 0 && run == 0) {
                if constexpr (M == Mode::Draw)
                    std::fill(row + x, row + width, 0u);
                break;
            }
            if (x + skip + run > width)
                broken("a run of row " + std::to_string(y) + " passes the width of " + std::to_string(width));
            if ((size - at) / 2 < run)
                broken("row " + std::to_string(y) + " reaches the blob's end without its 0, 0");
            if constexpr (M == Mode::Draw) {
                std::fill(row + x, row + x + skip, 0u);
                const std::uint8_t* p = bytes + at;
                std::uint32_t* target = row + x + skip;
                for (std::uint32_t i = 0; i < run; ++i, p += 2)
                    target[i] = PixelOf(words, LoadU16(p));
            }
            x += skip + run;
            at += 2 * static_cast<std::size_t>(run);
        }
    }
}

template <Mode M>
void DecodeGump(std::span<const std::uint8_t> blob, std::int32_t extra, const Broken& broken, DecodedPicture& out)
{
    const std::uint8_t* const bytes = blob.data();
    const std::size_t size = blob.size();
    const std::uint32_t width = static_cast<std::uint32_t>(extra) >> 16;
    const std::uint32_t height = static_cast<std::uint32_t>(extra) & 0xFFFFu;
    if (width != 0 && height != 0 && size / 4 < height)
        broken("it holds " + Plural(size, "byte") + ", fewer than the " + std::to_string(4 * std::uint64_t{height})
               + " of its row offsets");
    // Every pixel is written below, so the buffer need not be cleared first.
    Size<M>(out, width, height, broken, false);
    // The offsets first, so no row is decoded from a table that is broken further on.
    std::uint64_t previous = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint64_t offset = LoadU32(bytes + 4 * static_cast<std::size_t>(y));
        if (y == 0 && offset != height)
            broken("the first row offset is " + std::to_string(offset) + ", not the height " + std::to_string(height));
        if (y > 0 && offset <= previous)
            broken("the offset of row " + std::to_string(y) + " is not past the one before it");
        if (offset * 4 > size)
            broken("the offset of row " + std::to_string(y) + " points past the blob's end");
        previous = offset;
    }
    const WordTables& words = Tables();
    std::uint32_t* const pictureEnd = M == Mode::Draw ? out.pixels.data() + out.pixels.size() : nullptr;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t begin = 4 * static_cast<std::size_t>(LoadU32(bytes + 4 * static_cast<std::size_t>(y)));
        const std::size_t end = y + 1 < height ? 4 * static_cast<std::size_t>(LoadU32(bytes + 4 * (static_cast<std::size_t>(y) + 1))) : size;
        if ((end - begin) % 4 != 0)
            broken("the bytes of row " + std::to_string(y) + " are not whole colour and count pairs");
        std::uint32_t* const row = M == Mode::Draw ? out.pixels.data() + static_cast<std::size_t>(y) * width : nullptr;
        std::uint32_t x = 0;
        for (const std::uint8_t* p = bytes + begin; p != bytes + end; p += 4) {
            const std::uint32_t word = LoadU16(p);
            const std::uint32_t count = LoadU16(p + 2);
            if (count == 0)
                broken("row " + std::to_string(y) + " holds a pair with a count of 0");
            if (count > width - x)
                broken("the counts of row " + std::to_string(y) + " add up to more than the width of "
                       + std::to_string(width));
            if constexpr (M == Mode::Draw) {
                // Word 0 is transparent; any other word is a colour (0x8000 too).
                const std::uint32_t pixel = PixelOf(words, word) & (0u - static_cast<std::uint32_t>(word != 0));
                Fill(row + x, count, pixel, pictureEnd);
            }
            x += count;
        }
        if (x != width)
            broken("the counts of row " + std::to_string(y) + " add up to " + std::to_string(x) + ", not the width of "
                   + std::to_string(width));
    }
}

} // namespace

std::size_t BlobReadLimit(PictureKind kind)
{
    switch (kind) {
    case PictureKind::tile:
        return kTileMinimumSize;
    case PictureKind::texture:
        return 128 * 128 * 2;
    case PictureKind::item:
        // The last row starts at most 65,535 words after the largest offset
        // table and holds at most three words per pixel of a 65,535-wide row
        // (an offset, a count and a colour), then its 0, 0.
        return 8 + 2 * std::size_t{65535} + 2 * (std::size_t{65535} + 3 * std::size_t{65535} + 2);
    case PictureKind::gump:
        // Every row fills its bytes with pairs of at least one pixel each.
        return 4 * std::size_t{65535} + 4 * static_cast<std::size_t>(kMaxPicturePixels);
    }
    return 0;
}

std::size_t BlobBytesToRead(PictureKind kind, std::uint64_t size, std::string_view name)
{
    const std::uint64_t limit = BlobReadLimit(kind);
    const bool mayCut = kind == PictureKind::item || kind == PictureKind::tile;
    if (!mayCut && size > limit)
        Broken(kind, name)("it holds " + Plural(size, "byte") + ", more than any " + std::string(TitleOf(kind)) + " takes");
    return static_cast<std::size_t>(std::min(size, limit));
}

namespace {

template <Mode M>
void Decode(PictureKind kind, std::span<const std::uint8_t> blob, std::int32_t extra, std::string_view name,
            DecodedPicture& out)
{
    const Broken broken(kind, name);
    switch (kind) {
    case PictureKind::tile:
        DecodeTile<M>(blob, broken, out);
        break;
    case PictureKind::texture:
        DecodeTexture<M>(blob, broken, out);
        break;
    case PictureKind::item:
        DecodeItem<M>(blob, broken, out);
        break;
    case PictureKind::gump:
        DecodeGump<M>(blob, extra, broken, out);
        break;
    }
}

} // namespace

void DecodePicture(PictureKind kind, std::span<const std::uint8_t> blob, std::int32_t extra, std::string_view name,
                   DecodedPicture& out)
{
    Decode<Mode::Draw>(kind, blob, extra, name, out);
}

void CheckPicture(PictureKind kind, std::span<const std::uint8_t> blob, std::int32_t extra, std::string_view name)
{
    DecodedPicture untouched;
    Decode<Mode::Check>(kind, blob, extra, name, untouched);
}

DecodedPicture DecodePicture(PictureKind kind, std::span<const std::uint8_t> blob, std::int32_t extra,
                             std::string_view name)
{
    DecodedPicture out;
    DecodePicture(kind, blob, extra, name, out);
    return out;
}

} // namespace tw
