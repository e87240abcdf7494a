#pragma once

#include "common/Colour.h"

#include <cstdint>

namespace tw {

class Picture;

// The three retouch commands over the whole picture in memory. Each pixel is
// decided on the colour value a pixel read gives, so on paletted and 16-bit
// pictures the test sees the colours the picture really shows; the new value is
// stored as the format allows (nearest palette entry; 16-bit white and black
// stay exact). No picture: nothing happens. Each returns the number of pixels
// whose test held.

// "&Black": every pixel that is exactly white (0xFFFFFF) becomes black.
std::int64_t RetouchBlack(Picture& picture);
// "&White": every pixel that is exactly black becomes white.
std::int64_t RetouchWhite(Picture& picture);
// "Debug  white": every pixel whose Brightness is above threshold becomes white;
// a pixel whose Brightness equals the threshold stays.
std::int64_t RetouchDebugWhite(Picture& picture, std::int32_t threshold);

} // namespace tw
