#pragma once

#include "codec/Codec.h"
#include "common/Colour.h"
#include "common/Progress.h"
#include "patcher/DataKind.h"
#include "patcher/NewPair.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// Pictures into slots in one step: each picture encoded on this machine into
// ENCODED, its line written into the kind's patch list, the kind patched; and
// the last patch run undone. tilewright-cli put and undo and the slot
// browser's "Put a picture here..." and drop run this same code.

// A picture to put: its file, as shown in messages, and its name on disk
// (which the finished file is named after).
struct PictureArgument {
    std::filesystem::path path;
    std::string shown;
    std::string name;
};

// One picture's place: the slot, the picture kind the slot takes, the
// finished file's name and the patch-list line that names it.
struct PutLine {
    PictureArgument picture;
    int slot = 0;
    PictureKind kind = PictureKind::Item;
    std::string finishedName; // "sword.item", or "04023-sword.item" (see note)
    std::string line;         // "x04023 sword.item"
    // Why the finished file is not named after the picture: the file of that
    // name is kept for another line of the list. Empty when it is.
    std::string note;
};

// Where each of pictures goes when put from slot on: the first at slot, each
// further one at the next slot after the previous one that is free in
// mulfiles and not yet named in the kind's patch list, within the slot's
// range (an art slot below x04000 takes land tiles, from x04000 items).
// Each finished file is named after its picture ("sword.item") unless a line
// of the list for another slot names that file: a put never changes what
// another line patches, so the picture then takes the first free name
// starting with its slot's five hex digits ("04023-sword.item",
// "04023-sword-2.item"...: named by no line for another slot, and not in
// ENCODED unless the slot's own line names it), which "By Hex Name" reads
// as that slot; its note says so.
// Reads the list, the index of mulfiles and ENCODED's names, writes nothing. Throws for a slot
// outside the kind, no free slot left in the range, two pictures that would
// make one finished file, a name a patch list cannot hold, or a list or
// index that cannot be read.
std::vector<PutLine> PlanPut(const std::filesystem::path& root, DataKind kind, std::int64_t slot,
                             const std::vector<PictureArgument>& pictures);

// What a put did: the lines it wrote and its notes (black rule, alpha).
struct PutResult {
    std::vector<std::string> lines;
    std::vector<std::string> notes;
};

// Puts the planned pictures: locks newmulfiles, encodes each picture (with
// transparent as its transparent colour, else its job descriptor's, else
// black, unless its alpha decides), writes each line into the list (a line
// for the same slot replaced, every other line and the list's line endings
// kept), and patches the kind as Patch does, showing the list's lines
// through showList; the finished files, the list and the new pair change as
// one unit with the previous state kept for undo. key is the settings'
// DescrambleKey, checked once newmulfiles is locked. Any failure leaves the
// list, ENCODED and newmulfiles as they were.
PutResult RunPut(const std::filesystem::path& root, DataKind kind, const std::string& key,
                 const std::vector<PutLine>& plan,
                 std::optional<ColourValue> transparent, Progress& progress,
                 const std::function<void(const std::vector<std::string>&)>& showList = {});

// The list's text after plan's lines are written into text (the list as it
// is, empty when it is missing): a line naming a planned slot is replaced
// (later lines naming it are dropped), the others and their line endings kept;
// new lines go at the end with the list's first line ending ("\n" for a list
// without one). Throws the patch-list grammar's error for a line it cannot read.
std::string ListWithLines(const std::string& text, const std::vector<PutLine>& plan);

// Puts the last patch run's previous state back (RestorePreviousState), or
// finishes an undo that was killed before it finished.
UndoOutcome UndoLastPatch(const std::filesystem::path& root);
// What UndoLastPatch would do now (NextUndo).
UndoOutcome NextUndoOf(const std::filesystem::path& root);

} // namespace tw
