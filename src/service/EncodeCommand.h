#pragma once

#include "EncodeJob.h"

#include "common/Colour.h"
#include "common/Progress.h"

#include <filesystem>
#include <string>

namespace tw {

class TNMFTP;

// What Encode reads from the window. Every call answers with what the window
// shows at that moment: uploads keep the window live, so the user may change
// the list, the selection, the colour or the kind between two calls.
class EncodeSource {
public:
    virtual ~EncodeSource() = default;
    virtual int ItemCount() const = 0;
    virtual bool Selected(int index) const = 0;
    virtual std::string ItemText(int index) const = 0;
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
