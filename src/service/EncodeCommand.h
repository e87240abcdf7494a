#pragma once

#include "EncodeJob.h"
#include "SelectionList.h"

#include "common/Colour.h"
#include "common/Progress.h"

#include <filesystem>
#include <string>

namespace tw {

class TNMFTP;

// What Encode reads from the window: the image list, and the colour and kind
// as they are at the moment of the call (the user may change them while an
// upload waits).
class EncodeSource : public SelectionList {
public:
    virtual ColourValue TransparentColour() const = 0;
    virtual JobType Kind() const = 0;
};

// Sends one encode job per selected bitmap of the image list, in list order:
// writes its descriptor beside it (WriteJobDescriptor), uploads the bitmap,
// then the descriptor, then steps progress. Without a session it does nothing
// at all. progress starts over the number of items selected at the start.
// An error ends the run at the failing step; what was written or sent stays.
void RunEncode(const std::filesystem::path& root, TNMFTP& ftp, const EncodeSource& source, Progress& progress);

} // namespace tw
