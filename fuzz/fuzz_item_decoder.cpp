// Feeds any bytes to the item decoder as a blob. A decode either fails with
// tw::Error or gives a bounded picture that survives the round trip.
#include "CodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tw::DecodedPicture picture;
    try {
        tw::DecodePicture(tw::PictureKind::Item, {data, size}, 0, "fuzz", picture);
    } catch (const tw::Error&) {
        return 0;
    }
    codecfuzz::CheckDecoded(picture);
    codecfuzz::CheckReencodes(tw::PictureKind::Item, picture);
    return 0;
}
