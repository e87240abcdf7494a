#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tw {

// A PNG of width x height pixels given as 0xAABBGGRR values (the codec's
// decoded layout), 8 bits per channel with alpha. Compression favours speed:
// a whole client exported as PNG is thousands of pictures, and the filter and
// level were chosen by measuring that (bench/codec-bench.sh). Throws
// std::invalid_argument when rgba does not hold width * height values, and
// std::runtime_error when libpng refuses.
std::vector<std::uint8_t> EncodePng(int width, int height, std::span<const std::uint32_t> rgba);

// Whether bytes start with the PNG signature.
bool IsPng(std::span<const std::uint8_t> bytes);

// A PNG's pixels as 0xAABBGGRR values, rows from the top, 8 bits per channel:
// palette and grey expanded, samples below 8 bits widened by repeating their
// bits (a 2-bit 3 reads 255), 16-bit samples scaled to the nearest 8-bit
// value, never cut (0xFF00 reads 0xFE, 0x00FF 0x01), a tRNS chunk made alpha
// (compared with the samples as stored, at all 16 bits). gAMA, sRGB, iCCP and cHRM
// play no part: the pixels are read as stored. alpha says whether the file
// has any (an alpha channel or a tRNS chunk); without, every alpha is 255.
struct PngPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgba;
    bool alpha = false;
};

// Decodes the PNG in bytes. check, when given, sees the header's width and
// height before any pixel memory is taken and may throw to refuse them (its
// exception passes through unchanged). Throws std::runtime_error ("PNG: "
// and libpng's complaint) for bytes that are no whole PNG.
PngPixels DecodePng(std::span<const std::uint8_t> bytes, const std::function<void(int width, int height)>& check = {});

} // namespace tw
