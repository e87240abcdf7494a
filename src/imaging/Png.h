#pragma once

#include <cstdint>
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

} // namespace tw
