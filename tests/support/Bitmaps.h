#pragma once

// Bitmap files written out byte by byte, for tests that need real bitmaps.

#include "common/Colour.h"

#include <cstdint>
#include <functional>
#include <string>

namespace twtest {

// A 24-bit bottom-up BMP of width x height pixels; pixel(x, y) gives the
// colour at x, y counted from the top left.
inline std::string Bmp24(int width, int height, const std::function<tw::ColourValue(int, int)>& pixel)
{
    const int stride = (width * 3 + 3) / 4 * 4;
    const std::uint32_t size = 54 + static_cast<std::uint32_t>(stride * height);
    std::string bytes(size, '\0');
    auto put = [&](std::size_t at, std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, size, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, static_cast<std::uint32_t>(stride * height), 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const tw::ColourValue colour = pixel(x, y);
            const std::size_t at = 54 + static_cast<std::size_t>((height - 1 - y) * stride + x * 3);
            bytes[at] = static_cast<char>(tw::BlueOf(colour));
            bytes[at + 1] = static_cast<char>(tw::GreenOf(colour));
            bytes[at + 2] = static_cast<char>(tw::RedOf(colour));
        }
    return bytes;
}

// The same, all of one colour.
inline std::string Bmp24(int width, int height, tw::ColourValue fill)
{
    return Bmp24(width, height, [fill](int, int) { return fill; });
}

} // namespace twtest
