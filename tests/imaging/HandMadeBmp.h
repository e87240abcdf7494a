#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace twtest {

// A BMP file put together field by field, for bitmaps the program's own writer
// never makes: short colour tables, run-length codes, odd channel masks,
// headers that claim more than the file holds, the old 12-byte header and the
// longer ones. Behind a 40-byte header come the masks (if any); a 108- or
// 124-byte header holds four masks itself; then the colour table (3 bytes an
// entry behind the 12-byte header, else 4), then pixels as stored. Every byte
// is put here by hand, not by the code under test.
struct HandMadeBmp {
    std::int32_t width = 1;
    std::int32_t height = 1;            // negative: top-down
    int bits = 8;
    std::uint32_t compression = 0;      // 0 plain, 1 RLE8, 2 RLE4, 3 bitfields, 6 bitfields with alpha
    std::vector<std::uint32_t> palette; // 0xRRGGBB each, stored blue, green, red (, 0)
    std::vector<std::uint32_t> masks;   // red, green, blue (and alpha)
    std::string pixels;                 // rows or run-length codes, as stored
    std::uint32_t headerSize = 40;      // 12, 40, 108 or 124

    static void Put(std::string& out, std::uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }

    std::string Bytes() const
    {
        const bool old = headerSize == 12;
        const std::uint32_t maskBytes = headerSize == 40 ? 4 * static_cast<std::uint32_t>(masks.size()) : 0;
        const std::uint32_t entry = old ? 3 : 4;
        const std::uint32_t dataOffset = 14 + headerSize + maskBytes + entry * static_cast<std::uint32_t>(palette.size());
        std::string out = "BM";
        Put(out, dataOffset + static_cast<std::uint32_t>(pixels.size()), 4);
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
            Put(out, static_cast<std::uint32_t>(pixels.size()), 4);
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
            Put(out, colour & 0xFFFFFF, static_cast<int>(entry)); // 0x00RRGGBB little-endian is blue, green, red, 0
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
