// The PNG reader over every colour type, bit depth, transparency chunk and
// interlacing: files written sample by sample through libpng, their 8-bit
// RGBA worked out here from the stored samples; and what it refuses.
#include "imaging/Png.h"
#include "support/RawPng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

using twtest::RawPng;

struct Case {
    int colourType;
    int depth;
    bool transparentChunk;
    bool interlaced;
};

std::string Name(const Case& c)
{
    static const char* const types[] = {"grey", "?", "rgb", "palette", "grey+alpha", "?", "rgba"};
    return std::string(types[c.colourType]) + " " + std::to_string(c.depth) + " bits"
        + (c.transparentChunk ? " tRNS" : "") + (c.interlaced ? " Adam7 gAMA" : "");
}

// A stored sample of depth bits as 8 bits: 16-bit scaled to the nearest
// value, fewer than 8 bits stretched over 0 to 255.
std::uint32_t Eight(std::uint32_t sample, int depth)
{
    if (depth == 16)
        return static_cast<std::uint32_t>(std::lround(sample / 257.0));
    return sample * 255u / ((1u << depth) - 1u);
}

// 9 x 7 (every Adam7 pass holds pixels, some passes partial rows) of samples
// that spread over the whole range with 0 and the top value in the first
// pixels; with a tRNS chunk, pixel 3 holds the transparent colour, and pixel
// 4 differs from it in the low bit of its last sample only.
RawPng Picture(const Case& c)
{
    RawPng png;
    png.width = 9;
    png.height = 7;
    png.colourType = c.colourType;
    png.depth = c.depth;
    png.interlaced = c.interlaced;
    if (c.interlaced)
        png.gamma = 0.2; // would brighten every pixel if it were applied
    const int channels = twtest::ChannelsOf(c.colourType);
    const std::uint32_t top = (1u << c.depth) - 1u;
    const std::uint32_t values = c.colourType == PNG_COLOR_TYPE_PALETTE ? std::min(top + 1, 13u) : top + 1;
    std::uint32_t state = 12345;
    for (int i = 0; i < png.width * png.height * channels; ++i) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t sample = i < channels ? 0 : i < 2 * channels ? values - 1 : (state >> 8) % values;
        png.samples.push_back(static_cast<std::uint16_t>(sample));
    }
    if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (std::uint32_t i = 0; i < values; ++i)
            png.palette.push_back({static_cast<png_byte>(i * 19), static_cast<png_byte>(255 - i * 7),
                                   static_cast<png_byte>(i * 101)});
        if (c.transparentChunk) // shorter than the palette: the rest are opaque
            for (std::uint32_t i = 0; i + 1 < values && i < 5; ++i)
                png.paletteAlpha.push_back(static_cast<png_byte>(i * 60));
    } else if (c.transparentChunk) {
        const auto at = [&](int channel) { return png.samples[static_cast<std::size_t>(3 * channels + channel)]; };
        png_color_16 colour{};
        if (channels == 1) {
            colour.gray = at(0);
        } else {
            colour.red = at(0);
            colour.green = at(1);
            colour.blue = at(2);
        }
        png.transparent = colour;
        for (int channel = 0; channel < channels; ++channel)
            png.samples[static_cast<std::size_t>(4 * channels + channel)] = at(channel);
        png.samples[static_cast<std::size_t>(5 * channels - 1)] ^= 1;
    }
    return png;
}

// What the reader must give for each pixel, worked out from the samples.
std::vector<std::uint32_t> Expected(const RawPng& png, bool transparentChunk)
{
    const int channels = twtest::ChannelsOf(png.colourType);
    std::vector<std::uint32_t> rgba;
    for (int pixel = 0; pixel < png.width * png.height; ++pixel) {
        const std::uint16_t* s = png.samples.data() + static_cast<std::ptrdiff_t>(pixel * channels);
        std::uint32_t r = 0;
        std::uint32_t g = 0;
        std::uint32_t b = 0;
        std::uint32_t a = 255;
        switch (png.colourType) {
        case PNG_COLOR_TYPE_PALETTE: {
            const png_color colour = png.palette[s[0]];
            r = colour.red;
            g = colour.green;
            b = colour.blue;
            if (s[0] < png.paletteAlpha.size())
                a = png.paletteAlpha[s[0]];
            break;
        }
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            r = g = b = Eight(s[0], png.depth);
            if (png.colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
                a = Eight(s[1], png.depth);
            else if (transparentChunk && s[0] == png.transparent->gray)
                a = 0;
            break;
        default:
            r = Eight(s[0], png.depth);
            g = Eight(s[1], png.depth);
            b = Eight(s[2], png.depth);
            if (png.colourType == PNG_COLOR_TYPE_RGB_ALPHA)
                a = Eight(s[3], png.depth);
            else if (transparentChunk && s[0] == png.transparent->red && s[1] == png.transparent->green
                     && s[2] == png.transparent->blue)
                a = 0;
        }
        rgba.push_back(r | g << 8 | b << 16 | a << 24);
    }
    return rgba;
}

std::vector<Case> EveryLayout()
{
    const std::pair<int, std::vector<int>> layouts[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},   {PNG_COLOR_TYPE_RGB, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},    {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
    };
    std::vector<Case> cases;
    for (const auto& [type, depths] : layouts)
        for (int depth : depths)
            for (bool transparentChunk : {false, true})
                for (bool interlaced : {false, true})
                    if (!transparentChunk || (type & PNG_COLOR_MASK_ALPHA) == 0) // no tRNS beside an alpha channel
                        cases.push_back({type, depth, transparentChunk, interlaced});
    return cases;
}

TEST(PngRead, EveryColourTypeDepthTransparencyAndInterlacing)
{
    const std::vector<Case> cases = EveryLayout();
    ASSERT_EQ(cases.size(), 52u);
    for (const Case& c : cases) {
        const RawPng png = Picture(c);
        const std::vector<std::uint8_t> bytes = twtest::WritePng(png);
        ASSERT_TRUE(tw::IsPng(bytes)) << Name(c);
        const tw::PngPixels read = tw::DecodePng(bytes);
        EXPECT_EQ(read.width, 9) << Name(c);
        EXPECT_EQ(read.height, 7) << Name(c);
        EXPECT_EQ(read.alpha, c.transparentChunk || (c.colourType & PNG_COLOR_MASK_ALPHA) != 0) << Name(c);
        const std::vector<std::uint32_t> expected = Expected(png, c.transparentChunk);
        ASSERT_EQ(read.rgba.size(), expected.size()) << Name(c);
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(read.rgba[i], expected[i]) << Name(c) << ", pixel " << i;
        if (c.transparentChunk && c.colourType != PNG_COLOR_TYPE_PALETTE) {
            EXPECT_EQ(read.rgba[3] >> 24, 0u) << Name(c);
            EXPECT_EQ(read.rgba[4] >> 24, 255u) << Name(c);
        }
    }
}

// 16-bit samples are scaled, never cut to their high byte.
TEST(PngRead, SixteenBitSamplesAreScaled)
{
    RawPng png;
    png.width = 4;
    png.colourType = PNG_COLOR_TYPE_GRAY;
    png.depth = 16;
    png.samples = {0x00FF, 0xFF00, 0x7FFF, 0x8080};
    const tw::PngPixels read = tw::DecodePng(twtest::WritePng(png));
    const std::uint32_t grey[] = {0x01, 0xFE, 0x7F, 0x80};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(read.rgba[static_cast<std::size_t>(x)], 0xFF000000u | grey[x] * 0x010101u) << x;
}

TEST(PngRead, RefusesWhatIsNoWholePng)
{
    RawPng png;
    png.width = 3;
    png.height = 3;
    png.samples.assign(27, 200);
    const std::vector<std::uint8_t> whole = twtest::WritePng(png);

    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    EXPECT_THROW(tw::DecodePng(cut), std::runtime_error);
    std::vector<std::uint8_t> broken = whole;
    broken[20] ^= 0xFF; // the header's CRC no longer matches
    EXPECT_THROW(tw::DecodePng(broken), std::runtime_error);
    const std::vector<std::uint8_t> text = {'n', 'o', ' ', 'p', 'n', 'g', '!', '!', '!'};
    EXPECT_FALSE(tw::IsPng(text));
    EXPECT_THROW(tw::DecodePng(text), std::runtime_error);

    // check sees the header's size first; what it throws passes unchanged.
    int seen = 0;
    EXPECT_THROW(tw::DecodePng(whole,
                               [&](int width, int height) {
                                   seen = width * height;
                                   throw std::length_error("too large");
                               }),
                 std::length_error);
    EXPECT_EQ(seen, 9);
}

} // namespace
