// The codec against hand-written blobs, its own round trip and every way a
// blob can break.
#include "codec/Codec.h"

#include "common/Error.h"
#include "support/MessageOf.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <random>

namespace {

using tw::DecodedPicture;
using tw::PictureKind;

// Decoded pixels are 0xAABBGGRR, so red sits in the low byte. Input colours for the encoder put
// red in the low byte too, with no alpha.
constexpr std::uint32_t kRed = 0xFF0000FFu; // decoded: 0xAABBGGRR
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kBlue = 0xFFFF0000u;
constexpr std::uint32_t kBlackPixel = 0xFF000000u;
// Black stored as word 1 (the lowest blue) decodes to blue 8, because five bits widen to eight as
// (1 << 3) | (1 >> 2) = 8.
constexpr std::uint32_t kDarkestBlue = 0xFF080000u;

// Little-endian bytes of a blob written out word by word.
struct Blob {
    std::vector<std::uint8_t> bytes;
    Blob& U16(std::uint32_t v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    // Writes the low half first, so a 32-bit value becomes four little-endian bytes.
    Blob& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    Blob& Words(std::initializer_list<std::uint32_t> words)
    {
        // Each word is truncated to 16 bits by U16, so values above 0xFFFF lose their high bits.
        for (std::uint32_t w : words)
            U16(w);
        return *this;
    }
};

std::string DecodeError(PictureKind kind, const std::vector<std::uint8_t>& blob, std::int32_t extra = 0)
{
    // MessageOf gives the thrown error's text, or "(decoded)" when nothing throws, so an
    // unexpected success shows up as a clear mismatch.
    return twtest::MessageOf([&] { tw::DecodePicture(kind, blob, extra, "slot x00001"); }, "(decoded)");
}

std::string FitError(PictureKind kind, const std::vector<std::uint8_t>& blob, std::int32_t extra = 0)
{
    DecodedPicture out;
    // The box of 8 is small enough that the fitting path is used, and it must still refuse the
    // same blobs.
    return twtest::MessageOf([&] { tw::DecodePictureToFit(kind, blob, extra, "slot x00001", 8, out); }, "(decoded)");
}

// Width goes in the high 16 bits and height in the low 16: GumpExtra(3, 2) is 0x00030002.
std::int32_t GumpExtra(std::uint32_t width, std::uint32_t height) { return static_cast<std::int32_t>((width << 16) | height); }

// --- Hand-written blobs, decoded to known pixels --------------------------

TEST(HandWrittenBlob, Item)
{
    // 3 x 2. Row 0: transparent, red, blue (bit 15 set, ignored). Row 1: a
    // stored 0 (opaque black), then two transparent pixels without a run.
    Blob blob;
    // Row offsets count words from the end of the offset table: row 0 at 0, and row 1 six words
    // later, after row 0's six words.
    blob.U32(0xDEADBEEF).Words({3, 2}).Words({0, 6}); // header word skipped, width, height, row offsets
    // Skip 1 transparent pixel, then a run of 2 pixels with their two colours, then the 0, 0 that
    // ends the row.
    blob.Words({1, 2, 0x7C00, 0x801F, 0, 0});
    // Skip 0, a run of 1 pixel stored as 0, then 0, 0. The two pixels never reached stay
    // transparent.
    blob.Words({0, 1, 0x0000, 0, 0});
    const DecodedPicture picture = tw::DecodePicture(PictureKind::Item, blob.bytes, 0, "item");
    EXPECT_EQ(picture.width, 3);
    EXPECT_EQ(picture.height, 2);
    EXPECT_EQ(picture.pixels, (std::vector<std::uint32_t>{0, kRed, kBlue, kBlackPixel, 0, 0}));
}

TEST(HandWrittenBlob, Gump)
{
    // 3 x 2: row 0 red, red, transparent; row 1 three greens of one pair.
    Blob blob;
    // Gump row offsets are in 4-byte units and begin at the height: row 0 at unit 2 (byte 8), and
    // row 1 at unit 4, after row 0's two colour/count pairs.
    blob.U32(2).U32(4);
    // Red for 2 pixels, then colour 0 for 1 pixel; on gumps colour 0 is transparent.
    blob.Words({0x7C00, 2, 0, 1});
    blob.Words({0x03E0, 3});
    const DecodedPicture picture = tw::DecodePicture(PictureKind::Gump, blob.bytes, GumpExtra(3, 2), "gump");
    EXPECT_EQ(picture.width, 3);
    EXPECT_EQ(picture.height, 2);
    EXPECT_EQ(picture.pixels, (std::vector<std::uint32_t>{kRed, kRed, 0, kGreen, kGreen, kGreen}));
}

TEST(HandWrittenBlob, LandTile)
{
    // The diamond's first row is x = 21 and 22 of y = 0, its last row the same
    // columns of y = 43; every other stored word 0 reads opaque black.
    std::vector<std::uint8_t> blob(2048, 0);
    // Words are laid along the diamond's rows. Row y has 2 * (y + 1) pixels for y < 22 and mirrors
    // below, which adds up to 1012 words, or 2024 bytes.
    Blob words;
    words.Words({0x7C00, 0x801F});
    std::copy(words.bytes.begin(), words.bytes.end(), blob.begin());
    // Word 1011 is the last of the 1012 words, so it lands at x = 22 of row 43.
    blob[2 * 1011] = 0xE0; // word 1011: green
    blob[2 * 1011 + 1] = 0x03;
    blob.resize(2024); // the padding is not needed
    const DecodedPicture picture = tw::DecodePicture(PictureKind::Tile, blob, 0, "tile");
    ASSERT_EQ(picture.width, 44);
    ASSERT_EQ(picture.height, 44);
    const auto at = [&](int x, int y) { return picture.pixels[static_cast<std::size_t>(y * 44 + x)]; };
    EXPECT_EQ(at(21, 0), kRed);
    EXPECT_EQ(at(22, 0), kBlue);
    EXPECT_EQ(at(20, 0), 0u);
    EXPECT_EQ(at(23, 0), 0u);
    // Row 1 covers x = 20 to 23; 19 lies outside the diamond and stays transparent.
    EXPECT_EQ(at(20, 1), kBlackPixel);
    EXPECT_EQ(at(19, 1), 0u);
    EXPECT_EQ(at(0, 21), kBlackPixel);
    EXPECT_EQ(at(43, 22), kBlackPixel);
    EXPECT_EQ(at(0, 23), 0u);
    EXPECT_EQ(at(21, 43), kBlackPixel);
    EXPECT_EQ(at(22, 43), kGreen);
    EXPECT_EQ(at(23, 43), 0u);
    std::size_t opaque = 0;
    for (std::uint32_t pixel : picture.pixels)
        opaque += pixel != 0;
    // Every stored word inside the diamond is opaque, so the count equals the 1012 words.
    EXPECT_EQ(opaque, 1012u);
}

TEST(HandWrittenBlob, Texture)
{
    // 8192 bytes are 4096 words, one per pixel of a 64 x 64 texture; 32768 bytes give 128 x 128.
    std::vector<std::uint8_t> blob(8192, 0);
    blob[1] = 0x7C;                           // word 0: red
    blob[2 * 63] = 0xE0, blob[2 * 63 + 1] = 0x83; // word 63: green with bit 15
    blob[8190] = 0x1F;                        // the last word: blue
    const DecodedPicture picture = tw::DecodePicture(PictureKind::Texture, blob, 0, "texture");
    ASSERT_EQ(picture.width, 64);
    EXPECT_EQ(picture.pixels[0], kRed);
    EXPECT_EQ(picture.pixels[63], kGreen);
    // On textures a stored 0 is opaque black, not transparent.
    EXPECT_EQ(picture.pixels[64], kBlackPixel);
    EXPECT_EQ(picture.pixels.back(), kBlue);
    // A blob of 32768 zero bytes is enough to select the 128-wide size.
    EXPECT_EQ(tw::DecodePicture(PictureKind::Texture, std::vector<std::uint8_t>(32768), 0, "t").width, 128);
}

// The encoder writes the bytes the rules fix, not only bytes its decoder reads.
TEST(EncodedBytes, ItemAndGumpLayout)
{
    const std::uint32_t T = 0xFF00FF;
    // One opaque red, one black, and transparent everywhere else.
    const std::vector<std::uint32_t> colours = {T, 0x0000FF, 0x000000, T, T, T};
    const auto item = tw::EncodePicture(PictureKind::Item, {3, 2, colours}, T, "a.bmp");
    Blob expectedItem;
    // Black is written as word 0x0001, not 0, on items. The all-transparent second row is only its
    // 0, 0 end pair, and it starts 6 words after row 0.
    expectedItem.U32(0).Words({3, 2}).Words({0, 6}).Words({1, 2, 0x7C00, 0x0001, 0, 0}).Words({0, 0});
    EXPECT_EQ(item.blob, expectedItem.bytes);
    // The one black pixel is counted because it is stored as the lowest blue.
    EXPECT_EQ(item.blackPixels, 1);
    EXPECT_EQ(item.extra, 0);

    const auto gump = tw::EncodePicture(PictureKind::Gump, {3, 2, colours}, T, "a.bmp");
    Blob expectedGump;
    // Row 0 is three pairs (transparent 1, red 1, black-as-1 1) filling 3 units, so row 1 begins
    // at 2 + 3 = 5 and is one pair of colour 0 for 3 pixels.
    expectedGump.U32(2).U32(5).Words({0, 1, 0x7C00, 1, 0x0001, 1}).Words({0, 3});
    EXPECT_EQ(gump.blob, expectedGump.bytes);
    EXPECT_EQ(gump.extra, GumpExtra(3, 2));
    EXPECT_EQ(gump.blackPixels, 1);

    // A tile is 2,048 bytes, its padding zero; colour 0 stays 0 on tiles and textures.
    const std::vector<std::uint32_t> tile(44 * 44, 0x000000);
    // The transparent colour equals the picture's colour, yet every pixel is stored as 0 because
    // tiles have no transparency.
    const auto encodedTile = tw::EncodePicture(PictureKind::Tile, {44, 44, tile}, 0x000000, "t.bmp");
    EXPECT_EQ(encodedTile.blob, std::vector<std::uint8_t>(2048, 0));
    EXPECT_EQ(encodedTile.blackPixels, 0);
}

// --- Round trips ----------------------------------------------------------

// What decoding an encoded picture must give, worked out pixel by pixel.
std::uint32_t Expected(PictureKind kind, std::uint32_t colour, std::uint32_t transparent, int x, int y)
{
    // Stray alpha bits are dropped before any comparison.
    colour &= 0xFFFFFF;
    if (kind == PictureKind::Tile) {
        // half is the distance from the nearer top or bottom edge. Row y covers x = 21 - half to
        // 22 + half; at y = 43, half is 0, giving x = 21 and 22.
        const int half = y < 22 ? y : 43 - y;
        if (x < 21 - half || x > 22 + half)
            return 0;
    }
    const bool free = kind == PictureKind::Item || kind == PictureKind::Gump;
    // Only the exact transparent colour is cleared. Colours that cut to the same word stay opaque.
    if (free && colour == transparent)
        return 0;
    // Keeps the top five bits and refills the low three from the top three: 0x80 becomes 0x84, and
    // 0xFF stays 0xFF.
    const auto cut = [](unsigned c) { return ((c >> 3) << 3) | (c >> 5); };
    const std::uint32_t r = cut(colour & 0xFF), g = cut((colour >> 8) & 0xFF), b = cut((colour >> 16) & 0xFF);
    if (free && r == 0 && g == 0 && b == 0)
        return kDarkestBlue;
    // Decoded pixels are always fully opaque and ordered 0xAABBGGRR.
    return 0xFF000000u | r | (g << 8) | (b << 16);
}

void CheckRoundTrip(PictureKind kind, int width, int height, const std::vector<std::uint32_t>& colours,
                    std::uint32_t transparent, const std::string& what)
{
    SCOPED_TRACE(what);
    const auto encoded = tw::EncodePicture(kind, {width, height, colours}, transparent, "a.bmp");
    const DecodedPicture decoded = tw::DecodePicture(kind, encoded.blob, encoded.extra, "a.bmp");
    ASSERT_EQ(decoded.width, width);
    ASSERT_EQ(decoded.height, height);
    std::int64_t black = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t colour = colours[static_cast<std::size_t>(y * width + x)];
            const std::uint32_t expected = Expected(kind, colour, transparent, x, y);
            // The mask limits the count to colours that cut to black. A real 0x080000 blue also
            // decodes to kDarkestBlue but must not count.
            black += (kind == PictureKind::Item || kind == PictureKind::Gump) && expected == kDarkestBlue
                && (colour & 0xF8F8F8) == 0;
            ASSERT_EQ(decoded.pixels[static_cast<std::size_t>(y * width + x)], expected) << "pixel " << x << ", " << y;
        }
    }
    EXPECT_EQ(encoded.blackPixels, black);
}

// A picture with transparent columns at both edges, a transparent row,
// one-pixel runs, black, near-black, a colour that cuts to the transparent
// colour's word without being it, long runs and noise.
std::vector<std::uint32_t> AwkwardPicture(int width, int height, std::uint32_t transparent)
{
    // A fixed seed makes the noise, and so every expected pixel, the same on each run.
    std::mt19937 random(7);
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t c;
            if (x == 0 || x == width - 1 || y == 2)
                c = transparent;
            else if (y == 1)
                c = x % 2 ? 0x000000 : transparent; // one-pixel runs of black
            else if (y == 3)
                c = (x % 3 == 0) ? 0x070707 : (x % 3 == 1 ? 0x080808 : 0x000007); // near black
            else if (y == 4)
                c = transparent ^ 0x070707; // cuts to the transparent colour's word
            else if (y % 2 == 0)
                c = 0x336699; // a long run
            else
                c = random() & 0xFFFFFF; // noise
            // The top byte is random alpha, which the encoder must ignore.
            colours[static_cast<std::size_t>(y * width + x)] = c | (random() & 0xFF000000u); // stray alpha
        }
    }
    return colours;
}

TEST(RoundTrip, ItemsAndGumps)
{
    for (PictureKind kind : {PictureKind::Item, PictureKind::Gump}) {
        // These transparent colours are a bright one, black (so black pixels vanish), and
        // 0xF8F8F8, which has its low bits clear.
        for (std::uint32_t transparent : {0xFF00FFu, 0x000000u, 0xF8F8F8u}) {
            const std::string what = std::string(tw::WordOf(kind)) + " transparent " + std::to_string(transparent);
            CheckRoundTrip(kind, 23, 9, AwkwardPicture(23, 9, transparent), transparent, what);
            CheckRoundTrip(kind, 1, 1, {0x123456}, transparent, what + " 1 x 1");
            CheckRoundTrip(kind, 1, 1, {transparent}, transparent, what + " 1 x 1 transparent");
            // 0x010203 cuts to black, so it decodes as the darkest blue unless the transparent
            // colour is exactly 0x010203.
            CheckRoundTrip(kind, 1, 1, {0x010203}, transparent, what + " 1 x 1 black");
            // A fully transparent picture must still keep its width and height.
            CheckRoundTrip(kind, 2, 3, std::vector<std::uint32_t>(6, transparent), transparent, what + " all transparent");
        }
    }
}

TEST(RoundTrip, TilesAndTextures)
{
    // The transparent colour is stored as a colour on these kinds.
    CheckRoundTrip(PictureKind::Tile, 44, 44, AwkwardPicture(44, 44, 0xFF00FF), 0xFF00FF, "tile");
    // With transparent black on a texture, black pixels stay opaque black.
    CheckRoundTrip(PictureKind::Texture, 64, 64, AwkwardPicture(64, 64, 0x000000), 0x000000, "texture 64");
    CheckRoundTrip(PictureKind::Texture, 128, 128, AwkwardPicture(128, 128, 0xFF00FF), 0xFF00FF, "texture 128");
}

TEST(RoundTrip, GumpPairsJoinPixelsOfOneStoredWord)
{
    // Two colours that cut to one word share a pair; two blacks that become 1 do too.
    const auto gump = tw::EncodePicture(PictureKind::Gump, {4, 1, std::vector<std::uint32_t>{0x101010, 0x171717, 0x000000, 0x050505}},
                                        0xFF00FF, "a.bmp");
    Blob expected;
    // 0x101010 and 0x171717 both cut to 2 in each channel, word 0x0842, so they form one pair of
    // count 2. Both blacks become 0x0001, which gives a second pair.
    expected.U32(1).Words({0x0842, 2, 0x0001, 2});
    EXPECT_EQ(gump.blob, expected.bytes);
}

// --- What cannot be encoded -----------------------------------------------

TEST(EncodeLimits, SizesEachKindRefuses)
{
    struct Case {
        PictureKind kind;
        int width;
        int height;
        const char* message;
    };
    // Sizes past 65,535 or of 0 are refused by kind. 65535 x 257 is 16,842,495 pixels, which
    // passes the 16,777,216 bound.
    const Case cases[] = {
        {PictureKind::Tile, 43, 44, "a.bmp cannot be a land tile: it is 43 x 44 pixels, a land tile is 44 x 44"},
        {PictureKind::Texture, 64, 128, "a.bmp cannot be a texture: it is 64 x 128 pixels, a texture is 64 x 64 or 128 x 128"},
        {PictureKind::Texture, 32, 32, "a.bmp cannot be a texture: it is 32 x 32 pixels, a texture is 64 x 64 or 128 x 128"},
        {PictureKind::Item, 65536, 1, "a.bmp cannot be an item: it is 65536 x 1 pixels, and each side must be 1 to 65,535"},
        {PictureKind::Gump, 1, 65536, "a.bmp cannot be a gump: it is 1 x 65536 pixels, and each side must be 1 to 65,535"},
        {PictureKind::Gump, 0, 5, "a.bmp cannot be a gump: it is 0 x 5 pixels, and each side must be 1 to 65,535"},
        {PictureKind::Gump, 65535, 257,
         "a.bmp cannot be a gump: it is 65535 x 257 pixels, more than the 16,777,216 pixels a picture may have"},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> colours(static_cast<std::size_t>(c.width) * c.height, 0x123456);
        try {
            tw::EncodePicture(c.kind, {c.width, c.height, colours}, 0, "a.bmp");
            ADD_FAILURE() << c.message << ": encoded";
        } catch (const tw::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(EncodeLimits, ItemRowOffsetsMustFitSixteenBits)
{
    // Every other pixel opaque: 500 runs of 3 words and the end pair make
    // 1,502 words a row, so the 45th row would start past 65,535 words.
    const auto picture = [](int height) {
        // Transparent on even indices and green on odd ones. A row of 1000 has an even length, so
        // every row starts transparent.
        std::vector<std::uint32_t> colours(static_cast<std::size_t>(1000) * height);
        for (std::size_t i = 0; i < colours.size(); ++i)
            colours[i] = i % 2 ? 0x00FF00 : 0xFF00FF;
        return colours;
    };
    // With 44 rows, the last row starts at word 43 * 1502 = 64,586, which still fits in 16 bits.
    EXPECT_NO_THROW(tw::EncodePicture(PictureKind::Item, {1000, 44, picture(44)}, 0xFF00FF, "wide.bmp"));
    // Gumps have 32-bit offsets.
    EXPECT_NO_THROW(tw::EncodePicture(PictureKind::Gump, {1000, 45, picture(45)}, 0xFF00FF, "wide.bmp"));
    try {
        // With 45 rows, row 44 would start at word 44 * 1502 = 66,088.
        tw::EncodePicture(PictureKind::Item, {1000, 45, picture(45)}, 0xFF00FF, "wide.bmp");
        ADD_FAILURE() << "encoded";
    } catch (const tw::Error& error) {
        EXPECT_EQ(std::string(error.what()), "wide.bmp cannot be an item: its run data before row 44 passes 65,535 "
                                             "words, more than an item's row offsets can count");
    }
}

// --- Broken blobs: one per rule -------------------------------------------

TEST(BrokenBlob, EveryRuleIsAnErrorNamingTheBlob)
{
    const std::string item = "slot x00001 is not a valid item picture: ";
    const std::string gump = "slot x00001 is not a valid gump picture: ";
    const auto itemHeader = [](std::uint32_t width, std::uint32_t height) {
        Blob b;
        b.U32(0).Words({width, height});
        return b;
    };
    // Enough bytes for the header, 257 row offsets and a little more, so the size checks pass and
    // only the pixel bound is left to refuse it.
    std::vector<std::uint8_t> hugeItem = itemHeader(65535, 257).bytes;
    hugeItem.resize(8 + 2 * 257 + 4, 0);
    Blob hugeGump;
    // 257 increasing offsets starting at the height, with no row data. The expected message shows
    // the pixel bound is reported first.
    for (std::uint32_t y = 0; y < 257; ++y)
        hugeGump.U32(257 + y);

    struct Case {
        const char* rule;
        PictureKind kind;
        std::vector<std::uint8_t> blob;
        std::int32_t extra;
        std::string message;
    };
    // Each case breaks one rule. The message is the exact text, prefixed with the name passed in
    // and the kind.
    const std::vector<Case> cases = {
        {"item shorter than its header", PictureKind::Item, {0, 0, 0, 0, 1, 0, 1}, 0,
         item + "it holds 7 bytes, fewer than the 8 of its header"},
        {"item shorter than its offset table", PictureKind::Item, itemHeader(1, 3).Words({0, 0}).bytes, 0,
         item + "it holds 12 bytes, fewer than the 14 of its header and row offsets"},
        {"item width 0", PictureKind::Item, itemHeader(0, 1).Words({0, 0, 0}).bytes, 0,
         item + "it claims a picture of 0 x 1 pixels"},
        {"item height 0", PictureKind::Item, itemHeader(5, 0).Words({0, 0}).bytes, 0,
         item + "it claims a picture of 5 x 0 pixels"},
        {"item over the pixel bound", PictureKind::Item, hugeItem, 0,
         item + "it claims a picture of 65535 x 257 pixels, more than 16,777,216"},
        {"item row offset past the blob", PictureKind::Item, itemHeader(1, 2).Words({0, 2, 0, 0}).bytes, 0,
         item + "the offset of row 1 points past the blob's end"},
        {"item run passes the width", PictureKind::Item, itemHeader(2, 1).Words({0, 1, 2, 5, 5, 0, 0}).bytes, 0,
         item + "a run of row 0 passes the width of 2"},
        {"item run of zero pixels passing the width", PictureKind::Item, itemHeader(2, 1).Words({0, 3, 0, 0, 0}).bytes, 0,
         item + "a run of row 0 passes the width of 2"},
        {"item row without its 0, 0", PictureKind::Item, itemHeader(2, 1).Words({0, 0, 1, 7}).bytes, 0,
         item + "row 0 reaches the blob's end without its 0, 0"},
        {"item run colours past the end", PictureKind::Item, itemHeader(4, 1).Words({0, 0, 4, 7}).bytes, 0,
         item + "row 0 reaches the blob's end without its 0, 0"},
        {"gump shorter than its offset table", PictureKind::Gump, Blob().U32(3).U32(4).bytes, GumpExtra(1, 3),
         gump + "it holds 8 bytes, fewer than the 12 of its row offsets"},
        {"gump width 0", PictureKind::Gump, Blob().U32(1).Words({1, 1}).bytes, GumpExtra(0, 1),
         gump + "it claims a picture of 0 x 1 pixels"},
        {"gump height 0", PictureKind::Gump, Blob().U32(1).Words({1, 1}).bytes, GumpExtra(1, 0),
         gump + "it claims a picture of 1 x 0 pixels"},
        {"gump over the pixel bound", PictureKind::Gump, hugeGump.bytes, GumpExtra(65535, 257),
         gump + "it claims a picture of 65535 x 257 pixels, more than 16,777,216"},
        {"gump first offset not the height", PictureKind::Gump, Blob().U32(3).U32(4).Words({1, 1, 1, 1}).bytes,
         GumpExtra(1, 2), gump + "the first row offset is 3, not the height 2"},
        {"gump offsets not increasing", PictureKind::Gump, Blob().U32(2).U32(2).Words({1, 1}).bytes, GumpExtra(1, 2),
         gump + "the offset of row 1 is not past the one before it"},
        {"gump offset past the blob", PictureKind::Gump, Blob().U32(2).U32(9).Words({1, 1}).bytes, GumpExtra(1, 2),
         gump + "the offset of row 1 points past the blob's end"},
        {"gump counts short of the width", PictureKind::Gump, Blob().U32(1).Words({1, 2}).bytes, GumpExtra(3, 1),
         gump + "the counts of row 0 add up to 2, not the width of 3"},
        {"gump counts past the width", PictureKind::Gump, Blob().U32(1).Words({1, 2, 5, 2}).bytes, GumpExtra(3, 1),
         gump + "the counts of row 0 add up to more than the width of 3"},
        {"gump empty last row", PictureKind::Gump, Blob().U32(1).bytes, GumpExtra(3, 1),
         gump + "the counts of row 0 add up to 0, not the width of 3"},
        {"gump count of 0", PictureKind::Gump, Blob().U32(1).Words({1, 0, 1, 3}).bytes, GumpExtra(3, 1),
         gump + "row 0 holds a pair with a count of 0"},
        {"gump row not whole pairs", PictureKind::Gump, Blob().U32(1).Words({1, 3, 7}).bytes, GumpExtra(3, 1),
         gump + "the bytes of row 0 are not whole colour and count pairs"},
        {"land tile too short", PictureKind::Tile, std::vector<std::uint8_t>(2023), 0,
         "slot x00001 is not a valid land tile picture: it holds 2023 bytes, fewer than the 2,024 of a land tile"},
        {"texture of another size", PictureKind::Texture, std::vector<std::uint8_t>(8194), 0,
         "slot x00001 is not a valid texture picture: it holds 8194 bytes, and a texture holds 8,192 or 32,768"},
        {"empty texture", PictureKind::Texture, {}, 0,
         "slot x00001 is not a valid texture picture: it holds 0 bytes, and a texture holds 8,192 or 32,768"},
    };
    // The decoder, the check alone, and the fitted decoder must each give this same message.
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeError(c.kind, c.blob, c.extra), c.message) << c.rule;
        // The check alone gives the same verdict.
        EXPECT_EQ(twtest::MessageOf([&] { tw::CheckPicture(c.kind, c.blob, c.extra, "slot x00001"); }, "(accepted)"),
                  c.message) << c.rule;
        // Decoding at a smaller size checks the same rules.
        EXPECT_EQ(FitError(c.kind, c.blob, c.extra), c.message) << c.rule << " (fitted)";
    }
}

// The check and the decoder are one verdict: on valid blobs and on every
// mutation of them, the check accepts exactly what the decoder decodes and
// refuses with the decoder's message.
TEST(BrokenBlob, TheCheckAgreesWithTheDecoderOnMutatedBlobs)
{
    // The fixed seed makes both the pictures and the mutations the same on each run.
    std::mt19937 random(26);
    std::vector<std::uint32_t> colours(9 * 7);
    for (std::uint32_t& colour : colours)
        colour = random() % 3 == 0 ? 0xFF00FF : random() & 0xFFFFFF;
    // Wide rows of noise: many pairs a row, so the check's summing of whole
    // rows meets faults in every position of its groups of pairs.
    std::vector<std::uint32_t> noise(37 * 5);
    for (std::uint32_t& colour : noise)
        colour = random() & 0xFFFFFF;
    const std::vector<std::uint32_t> tile(44 * 44, 0x336699);
    const std::vector<std::uint32_t> texture(64 * 64, 0x123456);
    // Round 0 of each blob is unchanged and must be accepted by both paths.
    const std::pair<PictureKind, tw::EncodedPicture> valid[] = {
        {PictureKind::Item, tw::EncodePicture(PictureKind::Item, {9, 7, colours}, 0xFF00FF, "i")},
        {PictureKind::Gump, tw::EncodePicture(PictureKind::Gump, {9, 7, colours}, 0xFF00FF, "g")},
        {PictureKind::Gump, tw::EncodePicture(PictureKind::Gump, {37, 5, noise}, 0xFF00FF, "n")},
        {PictureKind::Tile, tw::EncodePicture(PictureKind::Tile, {44, 44, tile}, 0, "t")},
        {PictureKind::Texture, tw::EncodePicture(PictureKind::Texture, {64, 64, texture}, 0, "x")},
    };
    int accepted = 0;
    int refused = 0;
    for (const auto& [kind, encoded] : valid) {
        for (int round = 0; round < 400; ++round) {
            std::vector<std::uint8_t> blob = encoded.blob;
            std::int32_t extra = encoded.extra;
            if (round > 0) {
                switch (random() % 4) {
                case 0: // a byte changed
                    blob[random() % blob.size()] = static_cast<std::uint8_t>(random());
                    break;
                case 1: // cut short
                    // The new length can be 0, which tests the empty blob.
                    blob.resize(random() % blob.size());
                    break;
                case 2: // bytes after the end
                    blob.resize(blob.size() + 1 + random() % 8, static_cast<std::uint8_t>(random()));
                    break;
                default: // other sides
                    // Flipping one bit of extra changes a gump's claimed width or height.
                    extra ^= static_cast<std::int32_t>(1u << (random() % 32));
                    break;
                }
            }
            // An empty string means the blob was accepted; otherwise it holds the error text.
            const std::string decoded = twtest::MessageOf([&] { tw::DecodePicture(kind, blob, extra, "b"); }, "");
            const std::string checked = twtest::MessageOf([&] { tw::CheckPicture(kind, blob, extra, "b"); }, "");
            EXPECT_EQ(checked, decoded) << tw::WordOf(kind) << " round " << round;
            ++(decoded.empty() ? accepted : refused);
        }
    }
    // Both verdicts were given often.
    EXPECT_GT(accepted, 100);
    // These floors keep the test from passing with mutations that are almost all accepted or
    // almost all refused.
    EXPECT_GT(refused, 100);
}

// --- Decoding at the size shown ---------------------------------------------

// Decoding to fit a box gives what decoding whole and cutting down gives, for
// every kind and shape, and the picture's own size.
TEST(DecodeToFit, SameAsTheWholePictureCutDown)
{
    struct Case {
        PictureKind kind;
        int width;
        int height;
    };
    const Case cases[] = {
        {PictureKind::Item, 23, 9}, {PictureKind::Item, 9, 23}, {PictureKind::Item, 301, 7},
        {PictureKind::Item, 1, 1}, {PictureKind::Item, 130, 130}, {PictureKind::Gump, 23, 9},
        {PictureKind::Gump, 7, 301}, {PictureKind::Gump, 1, 1}, {PictureKind::Gump, 130, 129},
        {PictureKind::Tile, 44, 44}, {PictureKind::Texture, 64, 64}, {PictureKind::Texture, 128, 128},
    };
    for (const Case& c : cases) {
        const auto encoded = tw::EncodePicture(c.kind, {c.width, c.height, AwkwardPicture(c.width, c.height, 0xFF00FF)},
                                               0xFF00FF, "a.bmp");
        const DecodedPicture whole = tw::DecodePicture(c.kind, encoded.blob, encoded.extra, "a.bmp");
        // The boxes run from 1 pixel to larger than every picture here.
        for (int box : {1, 3, 8, 44, 64, 400}) {
            SCOPED_TRACE(std::string(tw::WordOf(c.kind)) + " " + std::to_string(c.width) + " x "
                         + std::to_string(c.height) + " in " + std::to_string(box));
            // Filled with stale values, to show that fitting replaces the whole buffer.
            DecodedPicture fitted{99, 99, {1, 2, 3}}; // a buffer in use before
            // The returned size is the picture's own size, whatever the box.
            const tw::PictureSize size = tw::DecodePictureToFit(c.kind, encoded.blob, encoded.extra, "a.bmp", box, fitted);
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.height, c.height);
            // ScaleToFit of the full decode is the reference the fitted result must match.
            const DecodedPicture expected = tw::ScaleToFit(whole, box);
            ASSERT_EQ(fitted.width, expected.width);
            ASSERT_EQ(fitted.height, expected.height);
            EXPECT_EQ(fitted.pixels, expected.pixels);
        }
    }
}

// The large transparent picture of a careless export: 4096 x 4096 and nothing
// in it; fitted, it is a small transparent picture.
TEST(DecodeToFit, LargeTransparentPictureFitsItsBox)
{
    Blob item;
    item.U32(0).Words({4096, 4096});
    // Each row is only its 0, 0 pair of 2 words, so row y starts at word 2 * y.
    for (int y = 0; y < 4096; ++y)
        item.U16(static_cast<std::uint32_t>(2 * y));
    for (int y = 0; y < 4096; ++y)
        item.Words({0, 0});
    Blob gump;
    // Each row is one pair of 1 unit, so row y starts at 4096 + y.
    for (std::uint32_t y = 0; y < 4096; ++y)
        gump.U32(4096 + y);
    // Colour 0 for 4096 pixels: one transparent pair covers the whole row.
    for (int y = 0; y < 4096; ++y)
        gump.Words({0, 4096});
    for (const auto& [kind, blob, extra] : {std::tuple{PictureKind::Item, item.bytes, 0},
                                            std::tuple{PictureKind::Gump, gump.bytes, GumpExtra(4096, 4096)}}) {
        DecodedPicture fitted;
        // The reported size is 4096 x 4096, while the output is cut down to 176 x 176.
        const tw::PictureSize size = tw::DecodePictureToFit(kind, blob, extra, "big", 176, fitted);
        EXPECT_EQ(size.width, 4096);
        EXPECT_EQ(size.height, 4096);
        EXPECT_EQ(fitted.width, 176);
        EXPECT_EQ(fitted.height, 176);
        EXPECT_EQ(fitted.pixels, std::vector<std::uint32_t>(176 * 176, 0u));
    }
}

TEST(BrokenBlob, ReadLimitsCoverEveryValidBlob)
{
    // An item of 65,535 x 1 with every pixel its own run needs the most bytes
    // of any single row; the limit takes it whole.
    Blob widest;
    // The header is 65535 x 1, and the single row offset is 0.
    widest.U32(0).Words({65535, 1, 0});
    for (int x = 0; x < 65535; ++x)
        widest.Words({0, 1, 0x1234});
    widest.Words({0, 0});
    // That is 8 + 2 + 6 * 65535 + 4 bytes, which must fit within the item's read limit.
    EXPECT_LE(widest.bytes.size(), tw::BlobReadLimit(PictureKind::Item));
    EXPECT_EQ(tw::DecodePicture(PictureKind::Item, widest.bytes, 0, "w").width, 65535);
    // 2024 bytes are the 1012 diamond words; the 2048-byte padded form is not needed.
    EXPECT_EQ(tw::BlobReadLimit(PictureKind::Tile), 2024u);
    EXPECT_EQ(tw::BlobReadLimit(PictureKind::Texture), 32768u);
    // This matches a 4-byte row offset for each of up to 65,535 rows, plus one 4-byte pair for
    // each of up to 16,777,216 pixels.
    EXPECT_EQ(tw::BlobReadLimit(PictureKind::Gump), 4u * 65535 + 4u * 16777216);
}

TEST(PictureKinds, NamesEndingsAndTypes)
{
    // Type numbers 0 to 3 map to kinds; any other number, negative included, gives nullopt.
    EXPECT_EQ(tw::PictureKindFromType(0), PictureKind::Item);
    EXPECT_EQ(tw::PictureKindFromType(1), PictureKind::Tile);
    EXPECT_EQ(tw::PictureKindFromType(2), PictureKind::Texture);
    EXPECT_EQ(tw::PictureKindFromType(3), PictureKind::Gump);
    EXPECT_EQ(tw::PictureKindFromType(4), std::nullopt);
    EXPECT_EQ(tw::PictureKindFromType(-1), std::nullopt);
    // Endings are matched without regard to case. A name that is only an ending, such as ".gump",
    // has no kind.
    EXPECT_EQ(tw::PictureKindFromFileName("sword.TEX"), PictureKind::Texture);
    EXPECT_EQ(tw::PictureKindFromFileName("a.tile"), PictureKind::Tile);
    EXPECT_EQ(tw::PictureKindFromFileName(".gump"), std::nullopt);
    EXPECT_EQ(tw::PictureKindFromFileName("a.bmp"), std::nullopt);
    EXPECT_EQ(tw::EndingOf(PictureKind::Texture), "tex");
}

} // namespace
