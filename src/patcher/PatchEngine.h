#pragma once

#include "DataKind.h"
#include "NewPair.h"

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
// Throws tw::Error with the user's message on any failure. The new pair
// replaces the old one as one unit (NewPair): a failed or killed run leaves
// newmulfiles with the old pair whole and, from the next run on, nothing of
// its own behind; mulfiles is only read. A run holds newmulfiles' lock: a
// second run at the same time fails at once with a message saying so. commit
// chooses the way the pair is put in place (tests pin the commit record).
bool RunPatch(const std::filesystem::path& root, DataKind kind, Progress& progress,
              const std::function<void(const std::vector<std::string>&)>& showList,
              PairCommit commit = PairCommit::best);

} // namespace tw
