#pragma once

#include <cstdint>
#include <string>

namespace twtest {

// The header fields of a BMP file's bytes, read independently of the code under test.
struct BmpFields {
    std::uint32_t fileSize = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    std::uint32_t masks[4] = {}; // red, green, blue, alpha where the file has them

    static std::uint32_t Word(const std::string& bytes, std::size_t at, int size)
    {
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
        return value;
    }

    explicit BmpFields(const std::string& bytes)
    {
        fileSize = Word(bytes, 2, 4);
        dataOffset = Word(bytes, 10, 4);
        headerSize = Word(bytes, 14, 4);
        width = static_cast<std::int32_t>(Word(bytes, 18, 4));
        height = static_cast<std::int32_t>(Word(bytes, 22, 4));
        bits = static_cast<int>(Word(bytes, 28, 2));
        compression = Word(bytes, 30, 4);
        coloursUsed = Word(bytes, 46, 4);
        if (compression == 3) {
            for (int i = 0; i < 3; ++i)
                masks[i] = Word(bytes, 54 + 4 * i, 4);
            if (headerSize >= 56)
                masks[3] = Word(bytes, 66, 4);
        }
    }

    std::size_t Stride() const { return (static_cast<std::size_t>(width) * bits + 31) / 32 * 4; }
    std::size_t Rows() const { return static_cast<std::size_t>(height < 0 ? -height : height); }
    // The pixel array, row after row as stored.
    std::string Pixels(const std::string& bytes) const { return bytes.substr(dataOffset, Stride() * Rows()); }
};

} // namespace twtest
