#include "Retouch.h"

#include "Picture.h"

namespace tw {

std::int64_t RetouchBlack(Picture& picture)
{
    return picture.Replace([](ColourValue c) { return c == kWhite; }, kBlack);
}

std::int64_t RetouchWhite(Picture& picture)
{
    return picture.Replace([](ColourValue c) { return c == kBlack; }, kWhite);
}

std::int64_t RetouchDebugWhite(Picture& picture, std::int32_t threshold)
{
    return picture.Replace([threshold](ColourValue c) { return Brightness(c) > threshold; }, kWhite);
}

} // namespace tw
