#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace twtest {

// A BMP file put together field by field, for bitmaps the program's own writer
// never makes: short colour tables, run-length codes, odd channel masks,
// headers that claim more than the file holds. 40-byte header; the masks (if
// any) follow it, then the colour table, then pixels as stored.
struct HandMadeBmp {
    std::int32_t width = 1;
    std::int32_t height = 1;
    int bits = 8;
    std::uint32_t compression = 0;      // 0 plain, 1 RLE8, 2 RLE4, 3 bitfields
    std::vector<std::uint32_t> palette; // 0xRRGGBB each, stored blue, green, red, 0
    std::vector<std::uint32_t> masks;   // red, green, blue
    std::string pixels;                 // rows or run-length codes, as stored

    static void Put(std::string& out, std::uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }

    std::string Bytes() const
    {
        const auto dataOffset = static_cast<std::uint32_t>(14 + 40 + 4 * masks.size() + 4 * palette.size());
        std::string out = "BM";
        Put(out, dataOffset + static_cast<std::uint32_t>(pixels.size()), 4);
        Put(out, 0, 4);
        Put(out, dataOffset, 4);
        Put(out, 40, 4);
        Put(out, static_cast<std::uint32_t>(width), 4);
        Put(out, static_cast<std::uint32_t>(height), 4);
        Put(out, 1, 2);
        Put(out, static_cast<std::uint32_t>(bits), 2);
        Put(out, compression, 4);
        Put(out, static_cast<std::uint32_t>(pixels.size()), 4);
        Put(out, 2835, 4);
        Put(out, 2835, 4);
        Put(out, static_cast<std::uint32_t>(palette.size()), 4);
        Put(out, 0, 4);
        for (std::uint32_t mask : masks)
            Put(out, mask, 4);
        for (std::uint32_t colour : palette)
            Put(out, colour & 0xFFFFFF, 4); // 0x00RRGGBB little-endian is blue, green, red, 0
        return out + pixels;
    }
};

// Bytes from a list of numbers, for run-length codes and pixel rows.
inline std::string Codes(std::initializer_list<unsigned> bytes)
{
    std::string out;
    for (unsigned byte : bytes)
        out += static_cast<char>(byte);
    return out;
}

} // namespace twtest
