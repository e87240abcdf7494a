// Feeds any bytes to the gump decoder: the first four bytes are the slot's
// extra word ((width << 16) | height), the rest the blob. A decode either
// fails with tw::Error or gives a bounded picture that survives the round trip.
#include "CodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const auto extra = static_cast<std::int32_t>(data[0] | (data[1] << 8) | (data[2] << 16)
                                                 | (static_cast<std::uint32_t>(data[3]) << 24));
    tw::DecodedPicture picture;
    try {
        tw::DecodePicture(tw::PictureKind::Gump, {data + 4, size - 4}, extra, "fuzz", picture);
    } catch (const tw::Error&) {
        return 0;
    }
    codecfuzz::CheckDecoded(picture);
    codecfuzz::CheckReencodes(tw::PictureKind::Gump, picture);
    return 0;
}
