// Encodes random pictures as every kind and checks the round trip: decoding
// gives the picture cut to 5 bits per channel, transparent pixels transparent,
// and items' and gumps' black (cut to 0) as 0,0,8. Input layout:
//   byte 0: kind (0 item, 1 tile, 2 texture, 3 gump; the low two bits); its
//           top bit lets items and gumps grow to 300 x 300, else 48 x 48
//   bytes 1-2: width - 1, bytes 3-4: height - 1 (items and gumps)
//   bytes 5-7: the transparent colour
//   bytes 8-31: a palette of eight colours (the first is the transparent one)
//   then one byte per pixel: the low 3 bits pick a palette colour, the high
//   bits, when set, flip one bit of it, so pictures hold long runs, one-pixel
//   runs, near-black and colours that cut to the transparent colour's word.
#include "CodecFuzz.h"

namespace {

std::uint32_t Colour(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using codecfuzz::Check;
    if (size < 32)
        return 0;
    const auto kind = static_cast<tw::PictureKind>(data[0] & 3);
    // Small pictures most of the time keep the runs fast; large ones reach
    // the items' 16-bit row offsets.
    const int side = (data[0] & 0x80) ? 300 : 48;
    int width = 1 + (data[1] | (data[2] << 8)) % side;
    int height = 1 + (data[3] | (data[4] << 8)) % side;
    if (kind == tw::PictureKind::Tile)
        width = height = tw::kTileSide;
    if (kind == tw::PictureKind::Texture)
        width = height = data[1] % 2 == 0 ? 64 : 128;
    const std::uint32_t transparent = Colour(data + 5);
    std::uint32_t palette[8];
    palette[0] = transparent;
    for (int i = 1; i < 8; ++i)
        palette[i] = Colour(data + 5 + 3 * i);
    const std::uint8_t* pixels = data + 32;
    const std::size_t available = size - 32;
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::uint8_t b = available == 0 ? 0 : pixels[i % available];
        std::uint32_t colour = palette[b & 7];
        if (b >> 3)
            colour ^= 1u << ((b >> 3) % 24);
        // Stray top bits play no part.
        colours[i] = colour | (static_cast<std::uint32_t>(b) << 24);
    }

    const bool hasTransparency = kind == tw::PictureKind::Item || kind == tw::PictureKind::Gump;
    tw::EncodedPicture encoded;
    try {
        encoded = tw::EncodePicture(kind, {width, height, colours}, transparent, "fuzz");
    } catch (const tw::Error&) {
        // Only an item whose run data before its last row passes 65,535 words
        // may be refused: count its words the plain way.
        Check(kind == tw::PictureKind::Item);
        std::int64_t words = 0;
        for (int y = 0; y + 1 < height; ++y) {
            bool inRun = false;
            for (int x = 0; x < width; ++x) {
                const bool opaque = (colours[static_cast<std::size_t>(y) * width + x] & 0xFFFFFFu) != (transparent & 0xFFFFFFu);
                words += opaque ? (inRun ? 1 : 3) : 0;
                inRun = opaque;
            }
            words += 2;
        }
        Check(words > 65535);
        return 0;
    }
    const tw::DecodedPicture decoded = tw::DecodePicture(kind, encoded.blob, encoded.extra, "fuzz");
    Check(decoded.width == width && decoded.height == height);
    std::int64_t black = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            const std::uint32_t colour = colours[i] & 0xFFFFFFu;
            if (kind == tw::PictureKind::Tile) {
                const int half = y < 22 ? y : 43 - y; // the diamond's rows widen, then narrow
                if (x < 21 - half || x > 22 + half) {
                    Check(decoded.pixels[i] == 0);
                    continue;
                }
            }
            if (hasTransparency && colour == (transparent & 0xFFFFFFu)) {
                Check(decoded.pixels[i] == 0);
                continue;
            }
            std::uint32_t expected = tw::kOpaque | tw::ColourOfWord(tw::ColourWord(colour));
            if (hasTransparency && tw::ColourWord(colour) == 0) {
                expected = tw::kOpaque | 0x080000u;
                ++black;
            }
            Check(decoded.pixels[i] == expected);
        }
    }
    Check(encoded.blackPixels == black);
    // The bytes are fixed by the input: a second encode gives the same blob.
    Check(tw::EncodePicture(kind, {width, height, colours}, transparent, "fuzz").blob == encoded.blob);
    return 0;
}
