#pragma once

#include "DataKind.h"
#include "NewPair.h"

#include "common/Progress.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tw {

// The verdict on one line's blob, asked before anything is written: throws
// tw::Error, naming the finished file by name, when blob cannot be a picture
// of what the client keeps in slot of kind. blob is what the slot would hold
// (a gump's header taken off), extra the word its index record would get.
using BlobCheck = std::function<void(DataKind kind, int slot, std::span<const std::uint8_t> blob,
                                     std::int32_t extra, const std::string& name)>;

// Rebuilds the kind's index and data file in newmulfiles from the client's pair
// in mulfiles, with the slots that the kind's patch list names filled from
// descrambled encoded files in ENCODED. All paths are resolved under root
// without regard to case.
//
// Returns false and touches nothing when the patch list is missing. Otherwise
// calls showList with the patch list's lines as soon as they are read (before
// anything can fail but reading the list itself), checks key (the settings
// file's DescrambleKey), and runs: progress gets Start(N) and N Steps for reading
// the index, then again for writing. Returns true when the new pair is in place.
//
// Before newmulfiles is touched, every line is parsed, its finished file
// measured and the new data file's size checked from the files' sizes alone;
// then each finished file is read and its blob handed to check, a refusal
// being that line's error. Only then is the new pair written.
//
// Throws tw::Error with the user's message on any failure. The new pair
// replaces the old one as one unit (NewPair): a failed or killed run leaves
// newmulfiles with the old pair whole and, from the next run on, nothing of
// its own behind; mulfiles is only read. A run holds newmulfiles' lock: a
// second run at the same time fails at once with a message saying so. commit
// chooses the way the pair is put in place (tests pin the commit record).
bool RunPatch(const std::filesystem::path& root, DataKind kind, const std::string& key, Progress& progress,
              const std::function<void(const std::vector<std::string>&)>& showList, const BlobCheck& check,
              PairCommit commit = PairCommit::Best);

// What a caller gives a run in place of the files on disk, for a run that
// changes the patch list and finished files together with the pair.
struct PatchInputs {
    // The list's lines, read in place of the patch list (which need not exist).
    std::vector<std::string> lines;
    // The file a line's finished file is read from, when it is not the one in
    // ENCODED (a staged file); nullopt for ENCODED's own.
    std::function<std::optional<std::filesystem::path>(const std::string& name)> finished;
    PatchUnit unit;
    // Told a failure past the commit point (NewPair::Commit's warning): the
    // run is done. Without one, such a failure is thrown as the run's.
    std::function<void(const std::string&)> warn;
};

// RunPatch over inputs: always runs, and puts inputs.unit in place with the pair.
void RunPatch(const std::filesystem::path& root, DataKind kind, const std::string& key, Progress& progress,
              const BlobCheck& check, PatchInputs inputs, PairCommit commit = PairCommit::Best);

} // namespace tw
