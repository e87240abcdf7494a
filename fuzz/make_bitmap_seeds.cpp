// Writes the seed corpus of fuzz_bitmap into the folder given: one small BMP
// file of every depth and layout the reader takes (plain rows bottom-up and
// top-down, run lengths of 8 and 4 bits, 16 and 32-bit masks of several
// widths, alpha masks, the old 12-byte header and the longer ones), plus a few
// the reader must refuse or take leniently (short palette, cut run lengths).
// Every byte is put here by hand, not by the code under test.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void Put(std::string& out, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Seed {
    std::string name;
    std::int32_t width = 5;
    std::int32_t height = 3; // negative: top-down
    int bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t headerSize = 40; // 12, 40, 108 or 124
    std::vector<std::uint32_t> masks; // red, green, blue (and alpha)
    std::vector<std::uint32_t> palette; // 0xRRGGBB
    std::string pixels; // as stored; empty: a pattern of plain rows is made

    std::string Bytes() const
    {
        const bool old = headerSize == 12;
        // Masks sit in a long header, or follow the 40-byte one.
        const std::uint32_t maskBytes = headerSize == 40 ? 4 * static_cast<std::uint32_t>(masks.size()) : 0;
        const std::uint32_t entry = old ? 3 : 4;
        const std::uint32_t dataOffset =
            14 + headerSize + maskBytes + entry * static_cast<std::uint32_t>(palette.size());
        const std::string rows = pixels.empty() ? Pattern() : pixels;
        std::string out = "BM";
        Put(out, dataOffset + static_cast<std::uint32_t>(rows.size()), 4);
        Put(out, 0, 4);
        Put(out, dataOffset, 4);
        Put(out, headerSize, 4);
        if (old) {
            Put(out, static_cast<std::uint32_t>(width), 2);
            Put(out, static_cast<std::uint32_t>(height), 2);
            Put(out, 1, 2);
            Put(out, static_cast<std::uint32_t>(bits), 2);
        } else {
            Put(out, static_cast<std::uint32_t>(width), 4);
            Put(out, static_cast<std::uint32_t>(height), 4);
            Put(out, 1, 2);
            Put(out, static_cast<std::uint32_t>(bits), 2);
            Put(out, compression, 4);
            Put(out, static_cast<std::uint32_t>(rows.size()), 4);
            Put(out, 2835, 4);
            Put(out, 2835, 4);
            Put(out, static_cast<std::uint32_t>(palette.size()), 4);
            Put(out, 0, 4);
            if (headerSize == 40) {
                for (std::uint32_t mask : masks)
                    Put(out, mask, 4);
            } else {
                for (std::size_t i = 0; i < 4; ++i)
                    Put(out, i < masks.size() ? masks[i] : 0, 4);
                Put(out, 0x73524742, 4); // sRGB
                out.append(headerSize - 56, '\0');
            }
        }
        for (std::uint32_t colour : palette)
            Put(out, colour, static_cast<int>(entry));
        return out + rows;
    }

    // Plain rows with a different value in every pixel and zero padding.
    std::string Pattern() const
    {
        const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
        const std::int64_t stride = (std::int64_t{width} * bits + 31) / 32 * 4;
        std::string out;
        for (std::int64_t y = 0; y < rows; ++y) {
            std::string row(static_cast<std::size_t>(stride), '\0');
            for (std::int64_t i = 0; i < (std::int64_t{width} * bits + 7) / 8; ++i)
                row[static_cast<std::size_t>(i)] = static_cast<char>((y * 37 + i * 11 + 0xA5) & 0xFF);
            out += row;
        }
        return out;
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

std::string Codes(std::initializer_list<unsigned> bytes)
{
    std::string out;
    for (unsigned byte : bytes)
        out += static_cast<char>(byte);
    return out;
}

std::vector<Seed> Seeds()
{
    // Run-length codes: a run, an absolute run, end of line, a delta, end of bitmap.
    const std::string rle8 = Codes({3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 1, 0, 4, 5, 0, 0, 0, 0, 0, 1});
    const std::string rle4 = Codes({3, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 1, 0, 4, 0xF0, 0, 1});
    return {
        {"p1-black-first", 13, 3, 1, 0, 40, {}, {0x000000, 0xFFFFFF}, {}},
        {"p1-white-first", 13, 3, 1, 0, 40, {}, {0xFFFFFF, 0x000000}, {}},
        {"p1-one-entry", 9, 2, 1, 0, 40, {}, {0xFF0000}, {}},
        {"p4-16", 7, 3, 4, 0, 40, {}, Greys(16), {}},
        {"p4-short", 7, 3, 4, 0, 40, {}, Greys(3), {}},
        {"p8-256", 5, 3, 8, 0, 40, {}, Greys(256), {}},
        {"p8-short", 6, 4, 8, 0, 40, {}, Greys(2), {}},
        {"p8-top-down", 5, -3, 8, 0, 40, {}, Greys(20), {}},
        {"os2-p8", 5, 3, 8, 0, 12, {}, Greys(256), {}},
        {"os2-t24", 5, 3, 24, 0, 12, {}, {}, {}},
        {"rle8", 6, 4, 8, 1, 40, {}, Greys(6), rle8},
        {"rle8-short-palette", 6, 4, 8, 1, 40, {}, Greys(2), rle8},
        {"rle8-cut", 6, 4, 8, 1, 40, {}, Greys(6), rle8.substr(0, 9)},
        {"rle8-top-down", 6, -4, 8, 1, 40, {}, Greys(6), rle8},
        {"rle4", 6, 3, 4, 2, 40, {}, Greys(16), rle4},
        {"rle4-cut", 6, 3, 4, 2, 40, {}, Greys(5), rle4.substr(0, 7)},
        {"r555", 5, 3, 16, 0, 40, {}, {}, {}},
        {"r565", 5, 3, 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {}, {}},
        {"r555-top-down", 5, -3, 16, 3, 40, {0x7C00, 0x03E0, 0x001F}, {}, {}},
        {"a1555", 5, 3, 16, 3, 108, {0x7C00, 0x03E0, 0x001F, 0x8000}, {}, {}},
        {"a4444", 5, 3, 16, 6, 40, {0x0F00, 0x00F0, 0x000F, 0xF000}, {}, {}},
        {"t24", 5, 3, 24, 0, 40, {}, {}, {}},
        {"t24-top-down", 5, -3, 24, 0, 40, {}, {}, {}},
        {"t32", 5, 3, 32, 0, 40, {}, {}, {}},
        {"x888", 5, 3, 32, 3, 40, {0xFF0000, 0x00FF00, 0x0000FF}, {}, {}},
        {"x888-swapped", 5, 3, 32, 3, 40, {0x0000FF, 0x00FF00, 0xFF0000}, {}, {}},
        {"x101010", 5, 3, 32, 3, 40, {0x3FF00000, 0x000FFC00, 0x000003FF}, {}, {}},
        {"x233", 5, 3, 32, 3, 40, {0xC0, 0x38, 0x07}, {}, {}},
        {"a8888-v4", 5, 3, 32, 3, 108, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000}, {}, {}},
        {"a8888-v5-top-down", 5, -3, 32, 3, 124, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000}, {}, {}},
        {"a2101010", 5, 3, 32, 6, 40, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, {}, {}},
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
