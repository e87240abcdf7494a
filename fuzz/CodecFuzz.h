// What the codec's fuzz targets share: the checks every decoded picture must
// pass, and the round trip a decoded item or gump must survive.
#pragma once

#include "codec/Codec.h"
#include "common/Error.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace codecfuzz {

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Never the bit replication of a 5-bit value, so never a decoded colour: a
// transparent colour that no opaque pixel can carry.
inline constexpr std::uint32_t kUnusedColour = 0x010101;

// A decoded picture is sized within the bound and holds only opaque pixels
// and whole-zero transparent ones.
inline void CheckDecoded(const tw::DecodedPicture& picture)
{
    Check(picture.width > 0 && picture.height > 0);
    Check(static_cast<std::int64_t>(picture.width) * picture.height <= tw::kMaxPicturePixels);
    Check(picture.pixels.size() == static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    for (std::uint32_t pixel : picture.pixels)
        Check(pixel == 0 || (pixel >> 24) == 0xFF);
}

// The round trip on what a decoder read: encoding the decoded picture (its
// transparent pixels given a colour of their own) and decoding that gives the
// same pixels, except that black reads as the darkest blue 0,0,8.
inline void CheckReencodes(tw::PictureKind kind, const tw::DecodedPicture& picture)
{
    std::vector<std::uint32_t> colours(picture.pixels.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = picture.pixels[i] == 0 ? kUnusedColour : (picture.pixels[i] & 0xFFFFFFu);
    tw::EncodedPicture encoded;
    try {
        encoded = tw::EncodePicture(kind, {picture.width, picture.height, colours}, kUnusedColour, "fuzz");
    } catch (const tw::Error&) {
        // Only an item whose runs outgrow the 16-bit row offsets may refuse.
        Check(kind == tw::PictureKind::Item);
        return;
    }
    const tw::DecodedPicture again = tw::DecodePicture(kind, encoded.blob, encoded.extra, "fuzz");
    Check(again.width == picture.width && again.height == picture.height);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::uint32_t expected = picture.pixels[i] == tw::kOpaque ? (tw::kOpaque | 0x080000u) : picture.pixels[i];
        Check(again.pixels[i] == expected);
    }
}

} // namespace codecfuzz
