#pragma once

#include "common/Colour.h"
#include "common/PictureKind.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// No picture decodes to more pixels than this, whatever its header claims, and
// the encoder makes no picture a decoder would refuse.
inline constexpr std::int64_t kMaxPicturePixels = 16777216;
// Items and gumps keep their sides in 16 bits.
inline constexpr int kMaxPictureSide = 65535;
inline constexpr int kTileSide = 44;
inline constexpr std::size_t kTilePixels = 1012;
inline constexpr std::size_t kTileBlobSize = 2048;   // what the encoder writes
inline constexpr std::size_t kTileMinimumSize = 2024; // what a decoder needs

// The pixels a land tile stores in row y (0 to 43) of its 44 x 44 square, a
// diamond: count pixels from column start, 2 in the top and bottom rows, 44 in
// the two middle ones. Its blob holds the rows one after another, top first.
struct TileRow {
    int start;
    int count;
};
constexpr TileRow TileRowOf(int y)
{
    return y < 22 ? TileRow{21 - y, 2 * (y + 1)} : TileRow{y - 22, 2 * (kTileSide - y)};
}

// A decoded picture: width * height pixels, rows from the top, each pixel
// 0xAABBGGRR (a colour value with alpha in the top byte): alpha 0xFF for a
// stored pixel, and 0 (the whole value 0) for a transparent one.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

inline constexpr std::uint32_t kOpaque = 0xFF000000u;

// An encoded blob: what goes into the data file. For a gump, extra is the index
// record's word (width << 16) | height, which a finished file carries as its
// 4-byte header; 0 for the other kinds.
struct EncodedPicture {
    std::vector<std::uint8_t> blob;
    std::int32_t extra = 0;
    // Pixels the black rule stored as the darkest blue (items and gumps).
    std::int64_t blackPixels = 0;
};

// The colour values a picture is encoded from: width * height values, rows from
// the top, each 0x00BBGGRR (the top byte is ignored: a bitmap's alpha plays no
// part), or with alphaDecides 0xAABBGGRR, whose alpha makes the pixels of an
// item or gump transparent (below kOpaqueAlpha) in place of the transparent
// colour.
struct ColourPicture {
    int width = 0;
    int height = 0;
    std::span<const std::uint32_t> colours;
    bool alphaDecides = false;
};

// The least alpha of a pixel that is stored where alpha decides.
inline constexpr std::uint32_t kOpaqueAlpha = 128;

// Whether a picture of width x height pixels can be kind at all: throws the
// tw::Error EncodePicture throws for that size, naming name ("<name> cannot
// be a land tile: it is 40 x 40 pixels, a land tile is 44 x 44"). Needs no
// pixel, so a bitmap can be held to it from its header. EncodePicture may
// still refuse an item whose run data passes what its row offsets count.
void CheckPictureSize(PictureKind kind, int width, int height, std::string_view name);

// Encodes picture as kind, with transparent as the transparent colour of items
// and gumps (compared on all 24 bits before the cut to 5 bits). Throws tw::Error
// naming name (the bitmap as shown) when the picture cannot be that kind: a land
// tile is 44 x 44, a texture 64 x 64 or 128 x 128, an item or gump side 1 to
// 65,535 with at most kMaxPicturePixels pixels, and an item's row offsets must
// fit 16 bits. Throws std::invalid_argument when colours does not hold
// width * height values.
EncodedPicture EncodePicture(PictureKind kind, const ColourPicture& picture, ColourValue transparent,
                             std::string_view name);

// Decodes blob as kind into out (its buffer is reused, so a caller decoding
// many blobs allocates once per largest picture). extra is the slot's index
// word, read for gumps only. Throws tw::Error "<name> is not a valid <kind>
// picture: <why>" for a blob that breaks the format; no blob makes it read
// outside blob or allocate more than kMaxPicturePixels pixels. out is
// unspecified after an error.
void DecodePicture(PictureKind kind, std::span<const std::uint8_t> blob, std::int32_t extra, std::string_view name,
                   DecodedPicture& out);
DecodedPicture DecodePicture(PictureKind kind, std::span<const std::uint8_t> blob, std::int32_t extra,
                             std::string_view name);

// The decoder's verdict alone: throws exactly what DecodePicture throws for
// blob, and returns for every blob it decodes, without allocating a picture.
void CheckPicture(PictureKind kind, std::span<const std::uint8_t> blob, std::int32_t extra, std::string_view name);

// A picture's own size, as its blob or its record gives it.
struct PictureSize {
    int width = 0;
    int height = 0;
};

// DecodePicture for a picture shown smaller than it is: checks the whole blob
// as DecodePicture does (the same errors) but keeps only the picture cut down
// to fit a box of side box (ScaleToFit), built one row at a time, so memory
// grows with the box and one row of the picture, never with its area. Returns
// the picture's own size.
PictureSize DecodePictureToFit(PictureKind kind, std::span<const std::uint8_t> blob, std::int32_t extra,
                               std::string_view name, int box, DecodedPicture& out);

// A picture cut down to fit a box of side box (never scaled up), each target
// pixel the alpha-weighted mean of the source pixels it covers, its alpha the
// mean alpha of those pixels. Pixels as DecodedPicture holds them.
DecodedPicture ScaleToFit(const DecodedPicture& picture, int box);

// The most bytes of a blob a decoder of kind looks at. An item or land blob
// may be cut to this length without changing its decode; a texture or gump
// blob longer than this is broken, so a reader never needs to hold more than
// this.
std::size_t BlobReadLimit(PictureKind kind);
// How many bytes of a blob of size bytes a reader of kind takes before it
// decodes them: all of them, but no more than BlobReadLimit. Throws tw::Error
// "<name> is not a valid <kind> picture: ..." for a texture or gump blob
// longer than that.
std::size_t BlobBytesToRead(PictureKind kind, std::uint64_t size, std::string_view name);

// The 5-bit colour word of a colour value (bit 15 clear) and back.
constexpr std::uint16_t ColourWord(std::uint32_t colour)
{
    return static_cast<std::uint16_t>(((colour & 0xF8u) << 7) | ((colour & 0xF800u) >> 6) | ((colour & 0xF80000u) >> 19));
}
constexpr ColourValue ColourOfWord(std::uint16_t word)
{
    const unsigned r = (word >> 10) & 31u;
    const unsigned g = (word >> 5) & 31u;
    const unsigned b = word & 31u;
    return MakeColour((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2));
}

} // namespace tw
