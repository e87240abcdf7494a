#pragma once

// Large files for transfer tests and benchmarks, written and compared in
// pieces so that neither the test nor the bench holds a whole file.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace twtest {

// Writes size pseudo-random bytes (the same for the same seed).
inline void WriteRandomFile(const std::filesystem::path& file, std::uint64_t size, std::uint64_t seed = 42)
{
    std::mt19937_64 random(seed);
    std::ofstream out(file, std::ios::binary);
    std::vector<std::uint64_t> block(128 * 1024);
    for (std::uint64_t left = size; left > 0;) {
        for (auto& word : block)
            word = random();
        const auto now = std::min<std::uint64_t>(left, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(now));
        left -= now;
    }
}

inline bool SameFiles(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (std::filesystem::file_size(a) != std::filesystem::file_size(b))
        return false;
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin()))
            return false;
    }
    return true;
}

} // namespace twtest
