#pragma once

#include "PutPictures.h"

#include "codec/Codec.h"
#include "common/Progress.h"
#include "patcher/DataKind.h"
#include "patcher/IndexEntry.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A put as a window runs it: the picture files the user chose or dropped,
// the question before the run with the slot's picture beside the new one,
// the run on a thread of its own with its outcome, and what the status line
// says before and after; and the undo's word. The window only asks, shows and
// waits.

// The files as put takes them: each shown as its path and named after its file.
std::vector<PictureArgument> PicturesOfFiles(const std::vector<std::filesystem::path>& files);

// "Write these lines into ./patch/art.txt and patch art?", a blank line, then
// each planned line with the picture it comes from, then the note of each
// line that has one.
std::string PutQuestion(DataKind kind, const std::vector<PutLine>& plan);

// The first planned slot as mulfiles has it now (record now) beside the
// picture put there, each cut down to box, and the words for the question
// (slotText names the slot). A picture that cannot be read is empty.
struct PutPreview {
    DecodedPicture now;
    DecodedPicture next;
    std::string note;
};
PutPreview PreviewPut(const std::filesystem::path& root, DataKind kind, const PutLine& first, const IndexEntry& now,
                      int box, std::string_view slotText);

// "Putting 2 pictures into x04000..."
std::string PuttingText(std::size_t pictures, std::string_view slotText);

// How a put ended: the lines it wrote with the planned lines' notes, or its
// error and the error's detail (with the line on a missing folder of the
// working folder) for the error box.
struct PutOutcome {
    std::vector<std::string> lines;
    std::vector<std::string> notes;
    std::string error;
    std::string detail;
};
// RunPut with each picture's own transparency, for a thread of its own: a
// failure is in the outcome, never thrown.
PutOutcome TryRunPut(const std::filesystem::path& root, DataKind kind, const std::string& descrambleKey,
                     const std::vector<PutLine>& plan, Progress& progress);

// "Put and patched: x04000 a.item, x04002 b.item", then "; " and each note.
std::string PutDoneText(const std::vector<std::string>& lines, const std::vector<std::string>& notes = {});

// What the status line says after UndoLastPatch.
inline constexpr std::string_view kUndoneText = "The last patch run is undone; Redo last patch puts it back";
// ... when it put back what an undo undid.
inline constexpr std::string_view kRedoneText = "The undone patch run is back; Undo last patch undoes it again";
// ... when it finished an undo that was interrupted, or a redo.
inline constexpr std::string_view kFinishedUndoText = "An interrupted undo is finished; Redo last patch puts back what it undid";
inline constexpr std::string_view kFinishedRedoText = "An interrupted redo is finished; Undo last patch undoes it again";
// The undo button's label: what UndoLastPatch will do (NextUndo).
std::string_view UndoLabel(UndoOutcome next);

} // namespace tw
