#pragma once

#include "ClientPictures.h"

#include "common/Progress.h"
#include "patcher/DataKind.h"

#include <filesystem>
#include <functional>
#include <string>

namespace tw {

struct VerifyResult {
    int used = 0;   // slots that hold a picture
    int broken = 0; // of those, the ones the decoder refuses or that cannot be read
};

// Checks every used slot of kind's pair in folder under root by the decoder's
// own verdict (ClientPictures::Check, the check of every patch line), keeping
// no picture. Each broken slot is handed to broken with the decoder's message
// ("Slot x04025 of ./mulfiles/art.mul is not a valid item picture: ..."), in
// slot order, and the rest go on. Throws what ClientPictures throws for the
// pair itself (a file that cannot be opened, an index too short for the
// kind's records). progress starts at the kind's slots and steps once per
// slot. Memory does not grow with the data file: one read window is held.
VerifyResult VerifySlots(const std::filesystem::path& root, DataKind kind, ClientFolder folder, Progress& progress,
                         const std::function<void(const std::string&)>& broken);

} // namespace tw
