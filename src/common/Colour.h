#pragma once

#include <cstdint>

namespace tw {

// A colour value: 0x00BBGGRR, red in the low byte, top byte 0.
using ColourValue = std::uint32_t;

constexpr ColourValue kBlack = 0x000000;
constexpr ColourValue kWhite = 0xFFFFFF;

constexpr ColourValue MakeColour(unsigned red, unsigned green, unsigned blue)
{
    return (red & 0xFFu) | ((green & 0xFFu) << 8) | ((blue & 0xFFu) << 16);
}
constexpr unsigned RedOf(ColourValue c) { return c & 0xFFu; }
constexpr unsigned GreenOf(ColourValue c) { return (c >> 8) & 0xFFu; }
constexpr unsigned BlueOf(ColourValue c) { return (c >> 16) & 0xFFu; }

// r² + g² + b², from 0 to 195075; bits 24 to 31 are ignored.
constexpr std::int32_t Brightness(ColourValue c)
{
    const auto r = static_cast<std::int32_t>(RedOf(c));
    const auto g = static_cast<std::int32_t>(GreenOf(c));
    const auto b = static_cast<std::int32_t>(BlueOf(c));
    return r * r + g * g + b * b;
}

constexpr std::int32_t kMaxBrightness = 195075;

} // namespace tw
