#pragma once

#include "BmpFields.h"
#include "support/TempDir.h"

#include "imaging/ImagePage.h"
#include "imaging/Retouch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace twtest {

// Every pixel of picture equals expected(x, y).
inline void ExpectPixels(const tw::Picture& picture, const std::function<tw::ColourValue(int, int)>& expected)
{
    int wrong = 0;
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width(); ++x) {
            if (picture.Pixel(x, y) != expected(x, y) && ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << picture.Pixel(x, y)
                              << ", expected " << expected(x, y);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Retouches the bitmap IMAGES/<name> under root twice, saving and loading it
// after each step as the Image page does: "&Black" turns its white pixels black,
// then "&White" turns those and the black ones white. The file keeps its bit
// depth, masks and palette, and every other pixel keeps its colour.
inline void ExpectRetouchRoundTrip(const TempDir& dir, const std::string& name)
{
    const std::string fileBefore = dir.Read("IMAGES/" + name);
    const tw::Picture original = tw::LoadListedBitmap(dir.Path(), name);
    auto step = [&](const tw::Picture& from, std::int64_t (*retouch)(tw::Picture&)) {
        tw::Picture picture = from;
        EXPECT_GT(retouch(picture), 0);
        EXPECT_EQ(tw::SaveListedBitmap(picture, name, dir.Path(), {name}), std::nullopt);
        tw::Picture loaded = tw::LoadListedBitmap(dir.Path(), name);
        EXPECT_EQ(loaded.Format(), original.Format());
        EXPECT_EQ(loaded.Palette(), original.Palette());
        EXPECT_EQ(loaded.Width(), original.Width());
        EXPECT_EQ(loaded.Height(), original.Height());
        return loaded;
    };
    const tw::Picture black = step(original, &tw::RetouchBlack);
    ExpectPixels(black, [&](int x, int y) {
        const tw::ColourValue c = original.Pixel(x, y);
        return c == tw::kWhite ? tw::kBlack : c;
    });
    const tw::Picture white = step(black, &tw::RetouchWhite);
    ExpectPixels(white, [&](int x, int y) {
        const tw::ColourValue c = original.Pixel(x, y);
        return c == tw::kWhite || c == tw::kBlack ? tw::kWhite : c;
    });

    const BmpFields before(fileBefore);
    const BmpFields after(dir.Read("IMAGES/" + name));
    EXPECT_EQ(after.bits, before.bits);
    EXPECT_EQ(after.compression == 3, before.compression == 3); // masks stored as before
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(after.masks[i], before.masks[i]) << "mask " << i;
}

} // namespace twtest
