// Writes the seed corpus of fuzz_bitmap into the folder given: one small BMP
// file of every depth and layout the reader takes (plain rows bottom-up and
// top-down, run lengths of 8 and 4 bits, 16 and 32-bit masks of several
// widths, alpha masks, the old 12-byte header and the longer ones), plus a few
// the reader must refuse or take leniently (short palette, cut run lengths).
// Every byte is put here by hand (HandMadeBmp), not by the code under test.
#include "imaging/HandMadeBmp.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using twtest::Codes;
using twtest::HandMadeBmp;

// Plain rows with a different value in every pixel and zero padding.
std::string Pattern(const HandMadeBmp& bmp)
{
    const std::int64_t rows = bmp.height < 0 ? -std::int64_t{bmp.height} : bmp.height;
    const std::int64_t stride = (std::int64_t{bmp.width} * bmp.bits + 31) / 32 * 4;
    std::string out;
    for (std::int64_t y = 0; y < rows; ++y) {
        std::string row(static_cast<std::size_t>(stride), '\0');
        for (std::int64_t i = 0; i < (std::int64_t{bmp.width} * bmp.bits + 7) / 8; ++i)
            row[static_cast<std::size_t>(i)] = static_cast<char>((y * 37 + i * 11 + 0xA5) & 0xFF);
        out += row;
    }
    return out;
}

struct Seed {
    std::string name;
    HandMadeBmp bmp; // pixels empty: a pattern of plain rows is made

    std::string Bytes() const
    {
        HandMadeBmp whole = bmp;
        if (whole.pixels.empty())
            whole.pixels = Pattern(whole);
        return whole.Bytes();
    }
};

std::vector<std::uint32_t> Greys(int count)
{
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t v = count > 1 ? static_cast<std::uint32_t>(i * 255 / (count - 1)) : 255;
        palette.push_back((v << 16) | (((v * 7) & 0xFF) << 8) | (255 - v));
    }
    return palette;
}

std::vector<Seed> Seeds()
{
    // Run-length codes: a run, an absolute run, end of line, a delta, end of bitmap.
    const std::string rle8 = Codes({3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 1, 0, 4, 5, 0, 0, 0, 0, 0, 1});
    const std::string rle4 = Codes({3, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 1, 0, 4, 0xF0, 0, 1});
    return {
        {"p1-black-first", {13, 3, 1, 0, {0x000000, 0xFFFFFF}, {}, {}, 40}},
        {"p1-white-first", {13, 3, 1, 0, {0xFFFFFF, 0x000000}, {}, {}, 40}},
        {"p1-one-entry", {9, 2, 1, 0, {0xFF0000}, {}, {}, 40}},
        {"p4-16", {7, 3, 4, 0, Greys(16), {}, {}, 40}},
        {"p4-short", {7, 3, 4, 0, Greys(3), {}, {}, 40}},
        {"p8-256", {5, 3, 8, 0, Greys(256), {}, {}, 40}},
        {"p8-short", {6, 4, 8, 0, Greys(2), {}, {}, 40}},
        {"p8-top-down", {5, -3, 8, 0, Greys(20), {}, {}, 40}},
        {"os2-p8", {5, 3, 8, 0, Greys(256), {}, {}, 12}},
        {"os2-t24", {5, 3, 24, 0, {}, {}, {}, 12}},
        {"rle8", {6, 4, 8, 1, Greys(6), {}, rle8, 40}},
        {"rle8-short-palette", {6, 4, 8, 1, Greys(2), {}, rle8, 40}},
        {"rle8-cut", {6, 4, 8, 1, Greys(6), {}, rle8.substr(0, 9), 40}},
        {"rle8-top-down", {6, -4, 8, 1, Greys(6), {}, rle8, 40}},
        {"rle4", {6, 3, 4, 2, Greys(16), {}, rle4, 40}},
        {"rle4-cut", {6, 3, 4, 2, Greys(5), {}, rle4.substr(0, 7), 40}},
        {"r555", {5, 3, 16, 0, {}, {}, {}, 40}},
        {"r565", {5, 3, 16, 3, {}, {0xF800, 0x07E0, 0x001F}, {}, 40}},
        {"r555-top-down", {5, -3, 16, 3, {}, {0x7C00, 0x03E0, 0x001F}, {}, 40}},
        {"a1555", {5, 3, 16, 3, {}, {0x7C00, 0x03E0, 0x001F, 0x8000}, {}, 108}},
        {"a4444", {5, 3, 16, 6, {}, {0x0F00, 0x00F0, 0x000F, 0xF000}, {}, 40}},
        {"t24", {5, 3, 24, 0, {}, {}, {}, 40}},
        {"t24-top-down", {5, -3, 24, 0, {}, {}, {}, 40}},
        {"t32", {5, 3, 32, 0, {}, {}, {}, 40}},
        {"x888", {5, 3, 32, 3, {}, {0xFF0000, 0x00FF00, 0x0000FF}, {}, 40}},
        {"x888-swapped", {5, 3, 32, 3, {}, {0x0000FF, 0x00FF00, 0xFF0000}, {}, 40}},
        {"x101010", {5, 3, 32, 3, {}, {0x3FF00000, 0x000FFC00, 0x000003FF}, {}, 40}},
        {"x233", {5, 3, 32, 3, {}, {0xC0, 0x38, 0x07}, {}, 40}},
        {"a8888-v4", {5, 3, 32, 3, {}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000}, {}, 108}},
        {"a8888-v5-top-down", {5, -3, 32, 3, {}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000}, {}, 124}},
        {"a2101010", {5, 3, 32, 6, {}, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, {}, 40}},
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bitmap_seeds FOLDER\n");
        return 2;
    }
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    for (const Seed& seed : Seeds()) {
        std::ofstream out(folder / (seed.name + ".bmp"), std::ios::binary | std::ios::trunc);
        const std::string bytes = seed.Bytes();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "make_bitmap_seeds: cannot write %s\n", seed.name.c_str());
            return 1;
        }
    }
    return 0;
}
