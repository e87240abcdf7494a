/*
 * Tests the Retouch commands, which recolour pixels chosen by a test on each pixel's colour.
 * RetouchBlack turns pure white black, RetouchWhite turns pure black white, and RetouchDebugWhite
 * turns white any pixel whose measure lies strictly above its threshold. Each test builds a
 * picture, runs one or more commands through the Command wrappers, and compares what Read or Pixel
 * gives back. The cases also cover the count each command returns, a null picture, and paletted,
 * 16-bit and 32-bit formats, where the palette and format must stay as they were.
 */
#include "imaging/Picture.h"
#include "imaging/Retouch.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using tw::ColourValue;
using tw::MakeColour;
using tw::Picture;
using tw::PixelFormat;

const ColourValue kNearWhite = MakeColour(254, 255, 255); // measure 194566
const ColourValue kNearBlack = MakeColour(0, 0, 1);
// The measures in these comments are the sum of the squared channels: 3 × 100 squared = 30000, and
// 2 × 10000 + 101 squared = 30201; pure white's is 3 × 65025 = 195075.
const ColourValue kGrey100 = MakeColour(100, 100, 100);  // measure 30000
const ColourValue kGrey101 = MakeColour(100, 100, 101);  // measure 30201
const ColourValue kFaintRed = MakeColour(1, 0, 0);       // measure 1

// A one-row picture of the colours, in the given format.
Picture Row(const std::vector<ColourValue>& colours, const PixelFormat& format = PixelFormat::Rgb24(),
            const std::vector<ColourValue>& palette = {})
{
    // The height is 1, so x alone addresses each pixel, and Read depends on that same single row.
    Picture picture(static_cast<int>(colours.size()), 1, format, palette);
    for (std::size_t x = 0; x < colours.size(); ++x)
        picture.SetPixel(static_cast<int>(x), 0, colours[x]);
    return picture;
}

std::vector<ColourValue> Read(const Picture& picture)
{
    std::vector<ColourValue> colours;
    for (int x = 0; x < picture.Width(); ++x)
        colours.push_back(picture.Pixel(x, 0));
    return colours;
}

using Command = std::function<void(Picture&)>;
// Wrapped as Commands so a case can list several commands, which run in order on the same picture.
const Command kBlack = [](Picture& p) { tw::RetouchBlack(p); };
const Command kWhite = [](Picture& p) { tw::RetouchWhite(p); };
Command DebugWhite(std::int32_t threshold)
{
    // The threshold is captured by value, so each returned Command keeps its own.
    return [threshold](Picture& p) { tw::RetouchDebugWhite(p, threshold); };
}

TEST(Retouch, ChangesExactlyThePixelsItsTestSelects)
{
    const ColourValue W = tw::kWhite;
    const ColourValue B = tw::kBlack;
    const std::vector<ColourValue> input = {W, B, kNearWhite, kNearBlack, kGrey100, kGrey101, kFaintRed};
    struct Case {
        const char* name;
        std::vector<Command> commands;
        std::vector<ColourValue> expected;
    };
    // Order matters: Black then White ends white because the whites turned black are turned white
    // again. At 195074 only pure white (195075) passes and is already white, so the row is
    // unchanged; at 194565 the near-white (194566) passes too.
    const Case cases[] = {
        {"Black: only pure white", {kBlack}, {B, B, kNearWhite, kNearBlack, kGrey100, kGrey101, kFaintRed}},
        {"White: only pure black", {kWhite}, {W, W, kNearWhite, kNearBlack, kGrey100, kGrey101, kFaintRed}},
        {"Black then White", {kBlack, kWhite}, {W, W, kNearWhite, kNearBlack, kGrey100, kGrey101, kFaintRed}},
        {"White then Black", {kWhite, kBlack}, {B, B, kNearWhite, kNearBlack, kGrey100, kGrey101, kFaintRed}},
        {"Debug white at the start 195075", {DebugWhite(195075)}, input},
        {"Debug white at 0: all but pure black", {DebugWhite(0)}, {W, B, W, W, W, W, W}},
        {"Debug white at 30000: the measure must exceed it", {DebugWhite(30000)},
         {W, B, W, kNearBlack, kGrey100, W, kFaintRed}},
        {"Debug white at 195074: only white passes", {DebugWhite(195074)}, input},
        {"Debug white at 194565: the near-white too", {DebugWhite(194565)}, {W, B, W, kNearBlack, kGrey100, kGrey101, kFaintRed}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh picture, so one case's commands never reach the next.
        Picture picture = Row(input);
        for (const Command& command : c.commands)
            command(picture);
        EXPECT_EQ(Read(picture), c.expected) << c.name;
    }
}

TEST(Retouch, CountsThePixelsItsTestSelectedAndDoesNothingWithoutAPicture)
{
    Picture picture = Row({tw::kWhite, tw::kWhite, tw::kBlack, kGrey101});
    EXPECT_EQ(tw::RetouchBlack(picture), 2);
    // After RetouchBlack the row is black, black, black, grey 101, so only grey 101 (30201 >
    // 30000) is selected and the count is 1.
    EXPECT_EQ(tw::RetouchDebugWhite(picture, 30000), 1);
    // A default Picture is null; every command must return 0 on it and leave it null.
    Picture none;
    EXPECT_EQ(tw::RetouchWhite(none), 0);
    EXPECT_EQ(tw::RetouchDebugWhite(none, 0), 0);
    EXPECT_TRUE(none.IsNull());
}

TEST(Retouch, ScansEveryRowAndColumnOfALargerPicture)
{
    // Width and height are unequal and odd, so swapped dimensions or a skipped last row or column
    // would show.
    Picture picture(37, 23, PixelFormat::Rgb24());
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            picture.SetPixel(x, y, (x + y) % 2 ? tw::kWhite : MakeColour(x, y, 7));
    tw::RetouchBlack(picture);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(picture.Pixel(x, y), (x + y) % 2 ? tw::kBlack : MakeColour(x, y, 7)) << x << "," << y;
}

TEST(Retouch, PalettedAndSixteenBitPicturesCompareWhatAPixelReadGives)
{
    const ColourValue W = tw::kWhite;
    const ColourValue B = tw::kBlack;
    const ColourValue light = MakeColour(200, 200, 200);
    const ColourValue dark = MakeColour(10, 10, 10);
    struct Case {
        const char* name;
        PixelFormat format;
        std::vector<ColourValue> palette;
        std::vector<ColourValue> pixels;
        Command command;
        std::vector<ColourValue> expected;
    };
    // Paletted pixels compare the colour a read gives. With no white entry, White writes the
    // nearest entry, light. With DebugWhite(300), dark measures 3 × 100 = 300, not above 300, so
    // only light turns white.
    const Case cases[] = {
        {"palette: black becomes the white entry", PixelFormat::Indexed(4), {light, B, W, dark}, {B, dark, light, W},
         kWhite, {W, dark, light, W}},
        {"palette without white: the nearest entry", PixelFormat::Indexed(8), {B, light, dark}, {B, dark, light},
         kWhite, {light, dark, light}},
        {"palette: debug white over several entries", PixelFormat::Indexed(8), {B, light, dark, W}, {B, dark, light, W},
         DebugWhite(300), {B, dark, W, W}},
        {"1 bit: White then all white", PixelFormat::Indexed(1), {B, W}, {B, W, B}, kWhite, {W, W, W}},
        // 254 keeps its top five bits, so the near-white reads (and is) white here.
        {"5-6-5: near-white reads white and turns black", PixelFormat::Rgb565(), {}, {kNearWhite, kGrey101},
         kBlack, {B, MakeColour(99, 101, 99)}},
        {"5-5-5: black turns exactly white", PixelFormat::Rgb555(), {}, {B, kNearBlack}, kWhite, {W, W}},
        {"32 bits", PixelFormat::Rgb32(), {}, {W, kNearWhite, B}, kBlack, {B, kNearWhite, B}},
    };
    for (const Case& c : cases) {
        Picture picture = Row(c.pixels, c.format, c.palette);
        c.command(picture);
        EXPECT_EQ(Read(picture), c.expected) << c.name;
        // Retouching may rewrite pixels only; the palette and format must come back unchanged.
        EXPECT_EQ(picture.Palette(), c.palette) << c.name;
        EXPECT_EQ(picture.Format(), c.format) << c.name;
    }
}

} // namespace
