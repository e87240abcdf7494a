#pragma once

#include "EncodeJob.h"
#include "SelectionList.h"

#include "common/Colour.h"
#include "common/Progress.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tw {

class TNMFTP;

// What Encode reads from the window: the image list, and the colour and kind
// as they are at the moment of the call (the user may change them while an
// upload waits).
class EncodeSource : public SelectionList {
public:
    virtual ColourValue TransparentColour() const = 0;
    virtual PictureKind Kind() const = 0;
};

// Sends one encode job per selected bitmap of the image list, in list order:
// writes its descriptor beside it (WriteJobDescriptor), uploads the bitmap,
// then the descriptor, then steps progress. Without a session it does nothing
// at all. progress starts over the number of items selected at the start.
// An error ends the run at the failing step; what was written or sent stays.
void RunEncode(const std::filesystem::path& root, TNMFTP& ftp, const EncodeSource& source, Progress& progress);

// One encode job, as Encode sends each item: writes the descriptor beside the
// bitmap <folder><name> (folder as built, empty or ending in a separator),
// uploads the bitmap under name, then the descriptor under its own name. The
// descriptor is complete on disk before its upload starts. Throws what
// WriteJobDescriptor and TNMFTP::Upload throw.
void SendEncodeJob(const std::filesystem::path& root, TNMFTP& ftp, std::string_view folder, const std::string& name,
                   ColourValue transparent, PictureKind type);

} // namespace tw
