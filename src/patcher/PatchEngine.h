#pragma once

#include "DataKind.h"

#include "common/Progress.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tw {

// Rebuilds the kind's index and data file in newmulfiles from the client's pair
// in mulfiles, with the slots that the kind's patch list names filled from
// descrambled encoded files in ENCODED. All paths are resolved under root
// without regard to case.
//
// Returns false and touches nothing when the patch list is missing. Otherwise
// calls showList with the patch list's lines as soon as they are read (before
// anything can fail but reading the list itself), checks the DescrambleKey of
// the settings file, and runs: progress gets Start(N) and N Steps for reading
// the index, then again for writing. Returns true when the new pair is in place.
//
// Throws tw::Error with the user's message on any failure. The new pair is
// written to temporary files and renamed over the old pair only when both are
// complete, so a failed run leaves newmulfiles as it was and no temporary file
// behind; mulfiles is only read.
bool RunPatch(const std::filesystem::path& root, DataKind kind, Progress& progress,
              const std::function<void(const std::vector<std::string>&)>& showList);

} // namespace tw
