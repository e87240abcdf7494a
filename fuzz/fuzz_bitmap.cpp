// Feeds any bytes to the bitmap path of the Image page, as the window takes
// it: load, paint into an image, the three retouch commands, save to memory,
// load the saved bytes again and compare. Checks what the reader promises
// (the size limit, a full palette, indices inside it, a header verdict that
// agrees with the decoder), what each retouch may
// change, and that a saved picture reads back exactly.
#include "common/Colour.h"
#include "common/Error.h"
#include "imaging/Bmp.h"
#include "imaging/Picture.h"
#include "imaging/Retouch.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

#define CHECK(condition) Check((condition), #condition, __LINE__)

void Check(bool condition, const char* text, int line)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_bitmap.cpp:%d: check failed: %s\n", line, text);
        std::abort();
    }
}

std::uint32_t Word(const std::uint8_t* data, std::size_t size, std::size_t at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | (at + i < size ? data[at + i] : 0);
    return value;
}

// The pixel count the header claims. Pictures inside the limit but over
// 65,536 pixels only make each run slow (a small run-length file can claim
// them), so they are left out; the unit tests cover the limit itself.
std::int64_t ClaimedPixels(const std::uint8_t* data, std::size_t size)
{
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (Word(data, size, 14, 4) == 12) {
        width = Word(data, size, 18, 2);
        height = static_cast<std::int16_t>(Word(data, size, 20, 2));
    } else {
        width = static_cast<std::int32_t>(Word(data, size, 18, 4));
        height = static_cast<std::int32_t>(Word(data, size, 22, 4));
    }
    return (width < 0 ? -width : width) * (height < 0 ? -height : height);
}

std::vector<tw::ColourValue> Pixels(const tw::Picture& picture)
{
    std::vector<tw::ColourValue> pixels;
    pixels.reserve(static_cast<std::size_t>(picture.Width()) * picture.Height());
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            pixels.push_back(picture.Pixel(x, y));
    return pixels;
}

// Runs retouch and checks that exactly the pixels whose colour passed test now
// hold the colour the format stores for value, that the others and every
// alpha stay, and that the count returned is the number of pixels changed.
template <typename Retouch, typename Test>
void CheckRetouch(tw::Picture& picture, Retouch retouch, Test test, tw::ColourValue value)
{
    const std::vector<tw::ColourValue> before = Pixels(picture);
    const QImage imageBefore = picture.Image().copy();
    const tw::ColourValue stored = picture.Nearest(value);
    const std::int64_t count = retouch(picture);
    const std::vector<tw::ColourValue> after = Pixels(picture);
    std::int64_t passed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const bool hit = test(before[i]);
        passed += hit;
        CHECK(after[i] == (hit ? stored : before[i]));
    }
    CHECK(count == passed);
    CHECK(picture.Palette().size() == static_cast<std::size_t>(imageBefore.colorCount()));
    if (picture.Image().hasAlphaChannel()) {
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x)
                CHECK(qAlpha(picture.Image().pixel(x, y)) == qAlpha(imageBefore.pixel(x, y)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::int64_t claimed = ClaimedPixels(data, size);
    if (claimed > (std::int64_t{1} << 16) && claimed <= tw::kMaxBitmapPixels)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // Load, as Show selection does.
    const auto decoded = tw::DecodeBmp(bytes);
    if (!decoded) {
        bool refused = false;
        try {
            tw::Picture::FromBmp(bytes);
        } catch (const tw::Error&) {
            refused = true;
        }
        CHECK(refused);
        return 0;
    }
    const tw::PixelFormat& format = decoded->format;
    const QImage& image = decoded->image;
    // The header verdict, from the file's first bytes and its size, takes
    // every file the decoder takes, at the size the decoder gives.
    const auto shape = tw::ReadBmpShape({data, std::min(size, tw::kBmpHeadSize)}, static_cast<std::int64_t>(size));
    CHECK(shape && shape->width == image.width() && shape->height == image.height());
    CHECK(image.width() >= 1 && image.height() >= 1);
    CHECK(image.width() <= tw::kMaxBitmapSide && image.height() <= tw::kMaxBitmapSide);
    CHECK(std::int64_t{image.width()} * image.height() <= tw::kMaxBitmapPixels);
    if (format.IsIndexed()) {
        CHECK(image.format() == QImage::Format_Indexed8);
        CHECK(image.colorCount() == 1 << format.bitsPerPixel);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                CHECK(image.constScanLine(y)[x] < image.colorCount());
    } else {
        CHECK(image.format() == (format.alphaMask ? QImage::Format_ARGB32 : QImage::Format_RGB32));
    }

    tw::Picture picture = tw::Picture::FromBmp(bytes);
    CHECK(picture.Width() == image.width() && picture.Height() == image.height());
    CHECK(picture.Format() == format);

    // Paint, as the view does; opaque pixels show the colour a pixel read gives.
    QImage canvas(picture.Width(), picture.Height(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.drawImage(0, 0, picture.Image());
    }
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            if (qAlpha(picture.Image().pixel(x, y)) == 255)
                CHECK(tw::ColourOf(canvas.pixel(x, y)) == picture.Pixel(x, y));

    // The three retouch commands, the threshold taken from the input.
    const std::int32_t threshold = static_cast<std::int32_t>(size ? data[size - 1] * 765 : 0);
    CheckRetouch(picture, tw::RetouchBlack, [](tw::ColourValue c) { return c == tw::kWhite; }, tw::kBlack);
    CheckRetouch(picture, tw::RetouchWhite, [](tw::ColourValue c) { return c == tw::kBlack; }, tw::kWhite);
    CheckRetouch(
        picture, [threshold](tw::Picture& p) { return tw::RetouchDebugWhite(p, threshold); },
        [threshold](tw::ColourValue c) { return tw::Brightness(c) > threshold; }, tw::kWhite);

    // Save to memory, load again: the same format, palette and pixels, alpha included.
    const QByteArray saved = picture.ToBmp();
    const auto again = tw::DecodeBmp(saved);
    CHECK(again.has_value());
    CHECK(again->format == picture.Format());
    CHECK(again->image.format() == picture.Image().format());
    CHECK(again->image == picture.Image());
    const tw::Picture reloaded = tw::Picture::FromBmp(saved);
    CHECK(reloaded.Palette() == picture.Palette());
    CHECK(Pixels(reloaded) == Pixels(picture));
    CHECK(reloaded.ToBmp() == saved);
    return 0;
}
