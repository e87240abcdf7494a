// Feeds any bytes to the land tile decoder (first byte even) or the texture
// decoder (odd); the rest is the blob. A decode either fails with tw::Error or
// gives a picture whose encoding is the blob's words with bit 15 cleared.
#include "CodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto kind = data[0] % 2 == 0 ? tw::PictureKind::Tile : tw::PictureKind::Texture;
    const std::span<const std::uint8_t> blob(data + 1, size - 1);
    tw::DecodedPicture picture;
    try {
        tw::DecodePicture(kind, blob, 0, "fuzz", picture);
    } catch (const tw::Error&) {
        codecfuzz::Check(kind == tw::PictureKind::Tile ? blob.size() < tw::kTileMinimumSize
                                                       : blob.size() != 8192 && blob.size() != 32768);
        return 0;
    }
    codecfuzz::CheckDecoded(picture);
    std::vector<std::uint32_t> colours(picture.pixels.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = picture.pixels[i] & 0xFFFFFFu;
    const tw::EncodedPicture encoded = tw::EncodePicture(kind, {picture.width, picture.height, colours}, 0, "fuzz");
    const std::size_t stored = kind == tw::PictureKind::Tile ? 2 * tw::kTilePixels : blob.size();
    codecfuzz::Check(encoded.blob.size() >= stored);
    for (std::size_t i = 0; i < stored; ++i)
        codecfuzz::Check(encoded.blob[i] == (i % 2 == 1 ? (blob[i] & 0x7F) : blob[i]));
    return 0;
}
