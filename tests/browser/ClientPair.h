#pragma once

// Client pairs for the browser's tests: index and data files built from
// blobs (WritePair), pictures made with the real encoder.
#include "patcher/PatchFixture.h"
#include "support/ClientIndex.h"

#include "codec/Codec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace twtest {

// An item of one colour, w x h, encoded as the client stores it.
inline std::string ItemBlob(int width, int height, std::uint32_t colour)
{
    const std::vector<std::uint32_t> colours(static_cast<std::size_t>(width * height), colour);
    const tw::EncodedPicture encoded = tw::EncodePicture(tw::PictureKind::Item, {width, height, colours}, 0xFF00FF, "test");
    return std::string(encoded.blob.begin(), encoded.blob.end());
}

} // namespace twtest
