#include "ImagePage.h"

namespace tw {

std::string ListedBitmapPath(const std::string& name) { return "IMAGES\\" + name; }

std::string SavedBitmapPath(const std::string& name) { return ".\\images\\" + name; }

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

std::optional<ColourValue> PickColour(const Picture& picture, int x, int y)
{
    if (picture.IsNull() || x < 0 || y < 0 || x >= picture.Width() || y >= picture.Height())
        return std::nullopt;
    return picture.Pixel(x, y);
}

} // namespace tw
