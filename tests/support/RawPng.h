#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace twtest {

// A PNG as its chunks store it: samples exactly as given (no conversion on
// the way), so a test knows every stored bit of the file it reads back.
struct RawPng {
    int width = 1;
    int height = 1;
    int colourType = PNG_COLOR_TYPE_RGB; // PNG_COLOR_TYPE_*
    int depth = 8;                       // bits per sample: 1, 2, 4, 8 or 16
    bool interlaced = false;             // Adam7
    // Row by row, channel by channel (grey; grey, alpha; R, G, B; R, G, B, A;
    // a palette index), each below 2^depth.
    std::vector<std::uint16_t> samples;
    std::vector<png_color> palette;
    std::vector<std::uint8_t> paletteAlpha;   // tRNS of a palette picture
    std::optional<png_color_16> transparent; // tRNS of a grey or RGB picture
    std::optional<double> gamma;             // a gAMA chunk
};

inline int ChannelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// The whole file. Throws std::runtime_error when libpng refuses.
inline std::vector<std::uint8_t> WritePng(const RawPng& picture)
{
    struct Sink {
        static void Append(png_structp png, png_bytep data, png_size_t length)
        {
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
            bytes->insert(bytes->end(), data, data + length);
        }
        static void Flush(png_structp) {}
        static void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    };
    const int channels = ChannelsOf(picture.colourType);
    const std::size_t rowBytes
        = (static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(channels * picture.depth) + 7) / 8;
    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(picture.height),
                                                std::vector<std::uint8_t>(rowBytes));
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t* row = rows[static_cast<std::size_t>(y)].data();
        for (int i = 0; i < picture.width * channels; ++i) {
            const unsigned sample = picture.samples.at(static_cast<std::size_t>(y * picture.width * channels + i));
            if (picture.depth == 16) {
                row[2 * i] = static_cast<std::uint8_t>(sample >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(sample);
            } else if (picture.depth == 8) {
                row[i] = static_cast<std::uint8_t>(sample);
            } else {
                const int bit = i * picture.depth; // from the top bit of each byte
                row[bit / 8] |= static_cast<std::uint8_t>(sample << (8 - picture.depth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());

    std::vector<std::uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Sink::Fail, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng refused the test picture");
    }
    png_set_write_fn(png, &bytes, Sink::Append, Sink::Flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                 picture.depth, picture.colourType, picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!picture.palette.empty())
        png_set_PLTE(png, info, picture.palette.data(), static_cast<int>(picture.palette.size()));
    if (!picture.paletteAlpha.empty())
        png_set_tRNS(png, info, picture.paletteAlpha.data(), static_cast<int>(picture.paletteAlpha.size()), nullptr);
    if (picture.transparent) {
        png_color_16 colour = *picture.transparent;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (picture.gamma)
        png_set_gAMA(png, info, *picture.gamma);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

} // namespace twtest
