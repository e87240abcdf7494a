// The decoders. Every read is checked against the blob's length first, and the
// picture is sized from checked numbers only, so a hostile blob gets an error
// and never a read outside it or an allocation past kMaxPicturePixels.
#include "Codec.h"
#include "Shrinker.h"

#include "common/ByteOrder.h"
#include "common/Error.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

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

// Sides checked against 0 and the pixel bound before anything is allocated.
void CheckSize(std::uint64_t width, std::uint64_t height, const Broken& broken)
{
    if (width == 0 || height == 0)
        broken("it claims a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    if (width * height > static_cast<std::uint64_t>(kMaxPicturePixels))
        broken("it claims a picture of " + std::to_string(width) + " x " + std::to_string(height)
               + " pixels, more than 16,777,216");
}

// CheckSize, then the picture's buffer. clear: every pixel starts
// transparent; else the pixels are left as they were, for a decoder that
// writes every one of them.
void Size(DecodedPicture& out, std::uint64_t width, std::uint64_t height, const Broken& broken, bool clear = true)
{
    CheckSize(width, height, broken);
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    if (clear)
        out.pixels.assign(static_cast<std::size_t>(width * height), 0u);
    else
        out.pixels.resize(static_cast<std::size_t>(width * height));
}

// Where the row decoders (items and gumps) put their rows. A sink hands out
// the buffer of row y, at least width pixels and writable up to End(), and is
// told when the row is complete; rows come in order, top first.
//
// WholePicture: the rows are the picture's own, so nothing is copied.
class WholePicture {
public:
    static constexpr bool kDraws = true;
    explicit WholePicture(DecodedPicture& out) : m_out(out) {}
    void Start(std::uint32_t width, std::uint32_t height, const Broken& broken)
    {
        // Every pixel is written by the decoders, so the buffer need not be cleared.
        Size(m_out, width, height, broken, false);
    }
    std::uint32_t* Row(std::uint32_t y) { return m_out.pixels.data() + static_cast<std::size_t>(y) * m_out.width; }
    std::uint32_t* End() { return m_out.pixels.data() + m_out.pixels.size(); }
    void Done(std::uint32_t) {}

private:
    DecodedPicture& m_out;
};

// FittedPicture: one row at a time into a buffer of its own, each row added
// into the shrinker's sums, so only the fitted picture and one row are held.
class FittedPicture {
public:
    static constexpr bool kDraws = true;
    FittedPicture(DecodedPicture& out, int box) : m_out(out), m_box(box) {}
    void Start(std::uint32_t width, std::uint32_t height, const Broken& broken)
    {
        CheckSize(width, height, broken);
        m_shrinker.emplace(static_cast<int>(width), static_cast<int>(height), m_box);
        // Room for the eight-pixel stores of Fill past the row's end.
        m_row.assign(static_cast<std::size_t>(width) + 8, 0u);
    }
    std::uint32_t* Row(std::uint32_t) { return m_row.data(); }
    std::uint32_t* End() { return m_row.data() + m_row.size(); }
    void Done(std::uint32_t) { m_shrinker->AddRow(m_row.data()); }
    void Finish() { m_shrinker->Take(m_out); }

private:
    DecodedPicture& m_out;
    int m_box;
    std::optional<Shrinker> m_shrinker;
    std::vector<std::uint32_t> m_row;
};

// CheckOnly: the decoders walk the blob by the same rules and write nothing,
// so a check and a decode cannot disagree; nothing is allocated.
class CheckOnly {
public:
    static constexpr bool kDraws = false;
    void Start(std::uint32_t width, std::uint32_t height, const Broken& broken) { CheckSize(width, height, broken); }
    std::uint32_t* Row(std::uint32_t) { return nullptr; }
    std::uint32_t* End() { return nullptr; }
    void Done(std::uint32_t) {}
};

// The land tile and the texture have fixed sides: Check stops once the blob's
// size has been judged; Draw writes the pixels.
enum class Mode { Draw, Check };

template <Mode M>
void DecodeTile(std::span<const std::uint8_t> blob, const Broken& broken, DecodedPicture& out)
{
    if (blob.size() < kTileMinimumSize)
        broken("it holds " + Plural(blob.size(), "byte") + ", fewer than the 2,024 of a land tile");
    if constexpr (M == Mode::Check)
        return;
    Size(out, kTileSide, kTileSide, broken);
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
    if constexpr (M == Mode::Check)
        return;
    Size(out, static_cast<std::uint64_t>(side), static_cast<std::uint64_t>(side), broken, false);
    const WordTables& words = Tables();
    const std::uint8_t* p = blob.data();
    for (std::uint32_t& pixel : out.pixels) {
        pixel = PixelOf(words, LoadU16(p));
        p += 2;
    }
}

template <class Sink>
void DecodeItem(std::span<const std::uint8_t> blob, const Broken& broken, Sink& out)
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
    // Every pixel is written below, transparent ones too.
    out.Start(width, height, broken);
    const WordTables& words = Tables();
    for (std::uint32_t y = 0; y < height; ++y) {
        std::size_t at = rowsStart + 2 * static_cast<std::size_t>(LoadU16(bytes + 8 + 2 * y));
        if (at >= size)
            broken("the offset of row " + std::to_string(y) + " points past the blob's end");
        std::uint32_t* const row = out.Row(y);
        std::uint32_t x = 0;
        for (;;) {
            if (size - at < 4)
                broken("row " + std::to_string(y) + " reaches the blob's end without its 0, 0");
            const std::uint32_t skip = LoadU16(bytes + at);
            const std::uint32_t run = LoadU16(bytes + at + 2);
            at += 4;
            if (skip == 0 && run == 0) {
                if constexpr (Sink::kDraws)
                    std::fill(row + x, row + width, 0u);
                break;
            }
            if (x + skip + run > width)
                broken("a run of row " + std::to_string(y) + " passes the width of " + std::to_string(width));
            if ((size - at) / 2 < run)
                broken("row " + std::to_string(y) + " reaches the blob's end without its 0, 0");
            if constexpr (Sink::kDraws) {
                std::fill(row + x, row + x + skip, 0u);
                const std::uint8_t* p = bytes + at;
                std::uint32_t* target = row + x + skip;
                for (std::uint32_t i = 0; i < run; ++i, p += 2)
                    target[i] = PixelOf(words, LoadU16(p));
            }
            x += skip + run;
            at += 2 * static_cast<std::size_t>(run);
        }
        out.Done(y);
    }
}

// True when a gump row's pairs (from to end, whole pairs) have no count of 0
// and their counts add up to width exactly: the row is sound. The pairs are
// summed with no dependency from one to the next, so a check does not wait on
// each count as the exact walk below does; a row this refuses is walked again
// by that walk, which finds its first fault and says what it is.
bool GumpRowFits(const std::uint8_t* from, const std::uint8_t* end, std::uint32_t width)
{
    std::uint64_t sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0;
    std::uint32_t zero = 0;
    const std::uint8_t* p = from;
    for (; end - p >= 16; p += 16) {
        const std::uint32_t c0 = LoadU16(p + 2), c1 = LoadU16(p + 6), c2 = LoadU16(p + 10), c3 = LoadU16(p + 14);
        sum0 += c0;
        sum1 += c1;
        sum2 += c2;
        sum3 += c3;
        zero |= static_cast<std::uint32_t>(c0 == 0) | static_cast<std::uint32_t>(c1 == 0)
              | static_cast<std::uint32_t>(c2 == 0) | static_cast<std::uint32_t>(c3 == 0);
    }
    for (; p != end; p += 4) {
        const std::uint32_t count = LoadU16(p + 2);
        sum0 += count;
        zero |= static_cast<std::uint32_t>(count == 0);
    }
    return zero == 0 && sum0 + sum1 + sum2 + sum3 == width;
}

template <class Sink>
void DecodeGump(std::span<const std::uint8_t> blob, std::int32_t extra, const Broken& broken, Sink& out)
{
    const std::uint8_t* const bytes = blob.data();
    const std::size_t size = blob.size();
    const std::uint32_t width = static_cast<std::uint32_t>(extra) >> 16;
    const std::uint32_t height = static_cast<std::uint32_t>(extra) & 0xFFFFu;
    if (width != 0 && height != 0 && size / 4 < height)
        broken("it holds " + Plural(size, "byte") + ", fewer than the " + std::to_string(4 * std::uint64_t{height})
               + " of its row offsets");
    // Every pixel is written below.
    out.Start(width, height, broken);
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
    std::uint32_t* const pictureEnd = out.End();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t begin = 4 * static_cast<std::size_t>(LoadU32(bytes + 4 * static_cast<std::size_t>(y)));
        const std::size_t end = y + 1 < height ? 4 * static_cast<std::size_t>(LoadU32(bytes + 4 * (static_cast<std::size_t>(y) + 1))) : size;
        if ((end - begin) % 4 != 0)
            broken("the bytes of row " + std::to_string(y) + " are not whole colour and count pairs");
        if constexpr (!Sink::kDraws) {
            if (GumpRowFits(bytes + begin, bytes + end, width)) {
                out.Done(y);
                continue;
            }
        }
        std::uint32_t* const row = out.Row(y);
        std::uint32_t x = 0;
        for (const std::uint8_t* p = bytes + begin; p != bytes + end; p += 4) {
            const std::uint32_t word = LoadU16(p);
            const std::uint32_t count = LoadU16(p + 2);
            if (count == 0)
                broken("row " + std::to_string(y) + " holds a pair with a count of 0");
            if (count > width - x)
                broken("the counts of row " + std::to_string(y) + " add up to more than the width of "
                       + std::to_string(width));
            // Word 0 is transparent; any other word is a colour (0x8000 too).
            if constexpr (Sink::kDraws) {
                const std::uint32_t pixel = PixelOf(words, word) & (0u - static_cast<std::uint32_t>(word != 0));
                Fill(row + x, count, pixel, pictureEnd);
            }
            x += count;
        }
        if (x != width)
            broken("the counts of row " + std::to_string(y) + " add up to " + std::to_string(x) + ", not the width of "
                   + std::to_string(width));
        out.Done(y);
    }
}

} // namespace

std::size_t BlobReadLimit(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Tile:
        return kTileMinimumSize;
    case PictureKind::Texture:
        return 128 * 128 * 2;
    case PictureKind::Item:
        // The last row starts at most 65,535 words after the largest offset
        // table and holds at most three words per pixel of a 65,535-wide row
        // (an offset, a count and a colour), then its 0, 0.
        return 8 + 2 * std::size_t{65535} + 2 * (std::size_t{65535} + 3 * std::size_t{65535} + 2);
    case PictureKind::Gump:
        // Every row fills its bytes with pairs of at least one pixel each.
        return 4 * std::size_t{65535} + 4 * static_cast<std::size_t>(kMaxPicturePixels);
    }
    return 0;
}

std::size_t BlobBytesToRead(PictureKind kind, std::uint64_t size, std::string_view name)
{
    const std::uint64_t limit = BlobReadLimit(kind);
    const bool mayCut = kind == PictureKind::Item || kind == PictureKind::Tile;
    if (!mayCut && size > limit)
        Broken(kind, name)("it holds " + Plural(size, "byte") + ", more than any " + std::string(TitleOf(kind)) + " takes");
    return static_cast<std::size_t>(std::min(size, limit));
}

void DecodePicture(PictureKind kind, std::span<const std::uint8_t> blob, std::int32_t extra, std::string_view name,
                   DecodedPicture& out)
{
    const Broken broken(kind, name);
    switch (kind) {
    case PictureKind::Tile:
        DecodeTile<Mode::Draw>(blob, broken, out);
        break;
    case PictureKind::Texture:
        DecodeTexture<Mode::Draw>(blob, broken, out);
        break;
    case PictureKind::Item: {
        WholePicture sink(out);
        DecodeItem(blob, broken, sink);
        break;
    }
    case PictureKind::Gump: {
        WholePicture sink(out);
        DecodeGump(blob, extra, broken, sink);
        break;
    }
    }
}

void CheckPicture(PictureKind kind, std::span<const std::uint8_t> blob, std::int32_t extra, std::string_view name)
{
    const Broken broken(kind, name);
    DecodedPicture untouched;
    CheckOnly sink;
    switch (kind) {
    case PictureKind::Tile:
        DecodeTile<Mode::Check>(blob, broken, untouched);
        break;
    case PictureKind::Texture:
        DecodeTexture<Mode::Check>(blob, broken, untouched);
        break;
    case PictureKind::Item:
        DecodeItem(blob, broken, sink);
        break;
    case PictureKind::Gump:
        DecodeGump(blob, extra, broken, sink);
        break;
    }
}

PictureSize DecodePictureToFit(PictureKind kind, std::span<const std::uint8_t> blob, std::int32_t extra,
                               std::string_view name, int box, DecodedPicture& out)
{
    const Broken broken(kind, name);
    switch (kind) {
    case PictureKind::Tile:
    case PictureKind::Texture: {
        // At most 128 x 128 pixels: decoded whole, then fitted.
        DecodedPicture whole;
        DecodePicture(kind, blob, extra, name, whole);
        out = ScaleToFit(whole, box);
        return {whole.width, whole.height};
    }
    case PictureKind::Item: {
        FittedPicture sink(out, box);
        DecodeItem(blob, broken, sink);
        sink.Finish();
        break;
    }
    case PictureKind::Gump: {
        FittedPicture sink(out, box);
        DecodeGump(blob, extra, broken, sink);
        sink.Finish();
        break;
    }
    }
    if (kind == PictureKind::Item)
        return {static_cast<int>(LoadU16(blob.data() + 4)), static_cast<int>(LoadU16(blob.data() + 6))};
    return {static_cast<int>(static_cast<std::uint32_t>(extra) >> 16),
            static_cast<int>(static_cast<std::uint32_t>(extra) & 0xFFFFu)};
}

DecodedPicture DecodePicture(PictureKind kind, std::span<const std::uint8_t> blob, std::int32_t extra,
                             std::string_view name)
{
    DecodedPicture out;
    DecodePicture(kind, blob, extra, name, out);
    return out;
}

} // namespace tw
