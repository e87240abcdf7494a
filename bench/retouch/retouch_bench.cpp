// Times the retouch commands over a 4096 x 4096 picture in several pixel
// formats and prints the best and the median of a few runs in milliseconds.
// Usage: retouch_bench [side] [runs]
#include "imaging/Picture.h"
#include "imaging/Retouch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A picture of random colours; in paletted formats, random palette entries.
tw::Picture RandomPicture(int side, const tw::PixelFormat& format)
{
    std::vector<tw::ColourValue> palette;
    std::mt19937 random(42);
    if (format.IsIndexed()) {
        palette = {tw::kBlack, tw::kWhite};
        while (palette.size() < (std::size_t{1} << format.bitsPerPixel))
            palette.push_back(random() & tw::kWhite);
    }
    tw::Picture picture(side, side, format, palette);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            picture.SetPixel(x, y, format.IsIndexed() ? palette[random() % palette.size()] : random() & tw::kWhite);
    return picture;
}

void Time(const char* what, const tw::Picture& original, int runs, const std::function<void(tw::Picture&)>& command)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        tw::Picture picture = original;
        picture.SetPixel(0, 0, picture.Pixel(0, 0)); // copy the pixels before the clock starts
        const auto start = Clock::now();
        command(picture);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("  %-28s best %7.1f ms   median %7.1f ms\n", what, times.front(), times[times.size() / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    const int side = argc > 1 ? std::atoi(argv[1]) : 4096;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    struct Format {
        const char* name;
        tw::PixelFormat format;
    };
    const Format formats[] = {
        {"24 bits", tw::PixelFormat::Rgb24()},
        {"32 bits", tw::PixelFormat::Rgb32()},
        {"16 bits 5-6-5", tw::PixelFormat::Rgb565()},
        {"8 bits", tw::PixelFormat::Indexed(8)},
    };
    std::printf("retouch over %d x %d pixels, %d runs each\n", side, side, runs);
    for (const Format& f : formats) {
        const tw::Picture picture = RandomPicture(side, f.format);
        std::printf("%s\n", f.name);
        Time("Debug white (30000)", picture, runs, [](tw::Picture& p) { tw::RetouchDebugWhite(p, 30000); });
        Time("Debug white (195075)", picture, runs, [](tw::Picture& p) { tw::RetouchDebugWhite(p, 195075); });
        Time("Black", picture, runs, [](tw::Picture& p) { tw::RetouchBlack(p); });
        Time("White", picture, runs, [](tw::Picture& p) { tw::RetouchWhite(p); });
    }
    return 0;
}
