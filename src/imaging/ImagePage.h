#pragma once

#include "common/Colour.h"
#include "imaging/Picture.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// The Image page's commands in the form its window handlers call them.

// The line Save appends to the status memo when not exactly one item is selected.
inline constexpr const char* kSaveNeedsOneImage = "Only if you select one Image you can save.";
// The line Save appends when the picture shown was not loaded from the one
// selected item (its load failed and the previous picture stayed), or no
// picture has been loaded.
inline constexpr const char* kSaveNeedsShownImage = "Only if you show the selected Image you can save.";

// "IMAGES\" + name, the path Show selection loads (and names in its messages).
std::string ListedBitmapPath(const std::string& name);
// ".\images\" + name, the path Save writes (and names in its messages).
std::string SavedBitmapPath(const std::string& name);

// Show selection, for one listed name: loads ListedBitmapPath(name) under root.
// Throws "Cannot open file ..." or "Bitmap image is not valid".
Picture LoadListedBitmap(const std::filesystem::path& root, const std::string& name);

// "Res : " + width + " x " + height, as in "Res : 44 x 87".
std::string ResolutionCaption(const Picture& picture);

// Save: picture is the shown one and shownName the listed name it was loaded
// from (empty when none was). With exactly one selected name, equal to
// shownName, writes picture over SavedBitmapPath(name) and returns nullopt;
// otherwise writes nothing and returns the line for the status memo, so a
// picture never lands in another file than its own. Throws as Picture::Save.
std::optional<std::string> SaveListedBitmap(const Picture& picture, const std::string& shownName,
                                            const std::filesystem::path& root,
                                            const std::vector<std::string>& selectedNames);

// The pick: the colour of the picture's pixel at (x, y), in the picture's own
// coordinates (a press on a stretched view goes through StretchedToPicture
// first). nullopt, meaning the swatch stays, when there is no picture or
// (x, y) lies outside the picture's own pixels.
std::optional<ColourValue> PickColour(const Picture& picture, int x, int y);

// The picture pixel drawn under (x, y) of a view viewWidth x viewHeight that
// shows a pictureWidth x pictureHeight picture stretched to fill it: pixel i of
// the picture covers view columns from i * viewWidth / pictureWidth up to the
// next one's. A point outside the view maps outside the picture.
struct PicturePoint {
    int x;
    int y;
};
PicturePoint StretchedToPicture(int x, int y, int viewWidth, int viewHeight, int pictureWidth, int pictureHeight);

} // namespace tw
