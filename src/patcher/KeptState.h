#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// The one previous state of newmulfiles, kept beside it (".<folder>.previous"):
// what the last unit replaced. Every committed run makes the state it
// replaced the previous state, in the same unit as its new pair: the pair
// files of every kind (hard links where the file system allows, so a file the
// run did not change costs nothing; for a pair file that is a link, the file
// it leads to) and, when the run changed a patch list, that list as it was. A
// manifest in the state (".tilewright-state") names the list it covers.
std::filesystem::path PreviousStatePath(const std::filesystem::path& folder);
// The state a unit stages before its commit point; the record promotes it.
std::filesystem::path StagedStatePath(const std::filesystem::path& folder);

// Every name of a pair file, of every kind.
bool IsPairName(const std::string& name);
// The pair files of every kind in folder: their names as on disk (missing
// ones as the program spells them).
std::vector<std::string> PairNamesIn(const std::filesystem::path& folder);

// Builds a state at state: the pair files of folder as they are now, and,
// when list names a list, that list's bytes (none when it is missing), and a
// copy of each file of encodedFolder (ENCODED) named in finished that is
// there now (the finished files the unit replaces; the ones it makes are not
// kept, and stay on undo). Throws "Unable to write to <shown>" when a file
// cannot be made, and "Cannot open file ..." when one cannot be looked at.
void BuildKeptState(const std::filesystem::path& folder, const std::filesystem::path& state,
                    const std::optional<std::filesystem::path>& list, const std::string& shown,
                    const std::filesystem::path& encodedFolder = {},
                    const std::vector<std::string>& finished = {}, bool redoes = false);

// What a state's manifest says: the list it covers, and each kept file (the
// pair files, "patch-list" for the list, and KeptFinishedKey(name) for a
// finished file of ENCODED) with its size and hash. A state kept before sizes
// and hashes were written lists no file; one kept before finished files were
// kept lists none of them.
struct KeptManifest {
    struct File {
        std::uint64_t size = 0;
        std::uint64_t hash = 0;
    };
    std::optional<std::string> list;
    std::map<std::string, File> files;
    std::vector<std::string> finished; // the names of the finished files kept
    // Putting the state back redoes: an undo kept it, putting back what a
    // run did (a redo keeps what it puts back, whose return undoes again).
    // States kept before this was written read as kept by a patch run.
    bool redoes = false;
};
// The file in a state that holds the finished file name of ENCODED as it
// was, and its key in the manifest's files.
std::filesystem::path KeptFinishedFile(const std::filesystem::path& state, const std::string& name);
std::string KeptFinishedKey(const std::string& name);
// The manifest's lines in order: "list\t<name>" first where the state covers
// a list, "redo" where putting it back redoes, then a line per kept file
// ("file\t<name>\t<size>\t<hash>", "encoded\t<name>\t<size>\t<hash>").
// Throws "Cannot open file <manifest>" when the manifest cannot be read or
// is none the program wrote.
KeptManifest ReadKeptManifest(const std::filesystem::path& state);

// Throws, naming the file, unless file (in a kept state whose manifest is
// manifest) is a regular file (no link, pipe or device) that, where the
// manifest lists files, is listed under name with its size and hash: undo
// takes nothing else.
void CheckKeptFile(const KeptManifest& manifest, const std::filesystem::path& file, const std::string& name);

// The hash a manifest gives a file (64-bit FNV-1a of its bytes); throws
// "Cannot open file <shown>" when it cannot be read.
std::uint64_t KeptHashOf(const std::filesystem::path& file, const std::string& shown);
// The file in a state that holds the list as it was.
std::filesystem::path KeptListFile(const std::filesystem::path& state);

// Makes the staged state of folder the previous state (nothing when none is
// staged); throws "Unable to write to ..." when that fails.
void PromoteStagedState(const std::filesystem::path& folder);

} // namespace tw
