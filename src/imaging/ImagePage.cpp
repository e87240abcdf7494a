#include "ImagePage.h"

#include "common/WorkingFolder.h"

#include <algorithm>

namespace tw {

std::string ListedBitmapPath(const std::string& name) { return std::string(workfolder::kImagesListed) + name; }

std::string SavedBitmapPath(const std::string& name) { return std::string(workfolder::kImagesBuilt) + name; }

Picture LoadListedBitmap(const std::filesystem::path& root, const std::string& name)
{
    return Picture::Load(root, ListedBitmapPath(name));
}

std::string ResolutionCaption(const Picture& picture)
{
    return "Res : " + std::to_string(picture.Width()) + " x " + std::to_string(picture.Height());
}

std::optional<std::string> SaveListedBitmap(const Picture& picture, const std::string& shownName,
                                            const std::filesystem::path& root,
                                            const std::vector<std::string>& selectedNames)
{
    if (selectedNames.size() != 1)
        return std::string(kSaveNeedsOneImage);
    // The exact listed name: the list holds each file's name once, as the
    // folder gives it, and the load went by that same text.
    if (picture.IsNull() || shownName.empty() || selectedNames.front() != shownName)
        return std::string(kSaveNeedsShownImage);
    picture.Save(root, SavedBitmapPath(selectedNames.front()));
    return std::nullopt;
}

PicturePoint StretchedToPicture(int x, int y, int viewWidth, int viewHeight, int pictureWidth, int pictureHeight)
{
    if (viewWidth <= 0 || viewHeight <= 0)
        return {-1, -1};
    // Floor division in 64 bits: a point left of or above the view stays negative.
    const auto map = [](int at, int view, int picture) {
        const long long scaled = static_cast<long long>(at) * picture;
        const long long floored = scaled >= 0 ? scaled / view : -((-scaled + view - 1) / view);
        return static_cast<int>(std::clamp<long long>(floored, -1, picture));
    };
    return {map(x, viewWidth, pictureWidth), map(y, viewHeight, pictureHeight)};
}

std::optional<ColourValue> PickColour(const Picture& picture, int x, int y)
{
    if (picture.IsNull() || x < 0 || y < 0 || x >= picture.Width() || y >= picture.Height())
        return std::nullopt;
    return picture.Pixel(x, y);
}

} // namespace tw
