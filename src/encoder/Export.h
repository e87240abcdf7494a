#pragma once

#include "codec/ClientPictures.h"
#include "codec/Codec.h"
#include "common/Progress.h"
#include "imaging/Picture.h"
#include "patcher/DataKind.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tw {

// Exports of client pictures as PNG or BMP files: the one code behind the
// slot browser's Export and tilewright-cli export. Every export writes through
// WriteExport, so none can write over a client file.

// Throws "<shown> is the client file <client file>; it is not written over"
// when writing target would write over (or, through its links, into) any index
// or data file of mulfiles or newmulfiles, of any kind; and "<shown> is the
// input file <inputShown>; it is not written over" when target is input (when
// one is given).
void CheckExportTarget(const std::filesystem::path& root, const std::filesystem::path& target, const std::string& shown,
                       const std::filesystem::path& input = {}, const std::string& inputShown = {});

// The picture of one slot of kind's pair in folder. Throws what
// ClientPictures throws (a free or broken slot, an index or data file that
// cannot be read), and "Slot id ... is outside ..." for an id no record has.
DecodedPicture DecodeSlot(const std::filesystem::path& root, DataKind kind, ClientFolder folder, std::int64_t id);

// Checks target (CheckExportTarget) and writes picture over it as format,
// whole or not at all.
void WriteExport(const std::filesystem::path& root, const DecodedPicture& picture, PictureFile format,
                 const std::filesystem::path& target, const std::string& shown,
                 const std::filesystem::path& input = {}, const std::string& inputShown = {});

// DecodeSlot, then WriteExport.
void ExportSlot(const std::filesystem::path& root, DataKind kind, ClientFolder folder, std::int64_t id,
                PictureFile format, const std::filesystem::path& target, const std::string& shown);

// The finished file at source (shownSource names it), descrambled with key and
// decoded as kind, written over target. The finished file itself is never
// written over.
void ExportFinishedFile(const std::filesystem::path& root, const std::filesystem::path& source,
                        const std::string& shownSource, PictureKind kind, std::string_view key, PictureFile format,
                        const std::filesystem::path& target, const std::string& shown);

// The name each slot gets in an export of all: "art-x04023.png" (or .bmp).
std::string ExportAllName(DataKind kind, int slot, PictureFile format = PictureFile::Png);

struct ExportAllResult {
    int used = 0;   // slots that hold a picture
    int failed = 0; // of those, the ones that could not be exported
};

// Every used slot of kind's pair in folder as dir/<ExportAllName> in format
// (dir made when missing; typedDir is dir as the user gave it, for messages).
// A slot that cannot be decoded or read is named on note, one line each, and
// the rest go on; a file that cannot be written ends the run (files written
// before it stay). Pictures are compressed and written on one thread per core
// while the next ones are decoded; note and progress are called on the
// caller's thread only. First removes the temporary files that
// killed exports into dir left, unless another export works in dir now.
// progress starts at the kind's slots and steps once per slot.
ExportAllResult ExportAllSlots(const std::filesystem::path& root, DataKind kind, ClientFolder folder,
                               const std::filesystem::path& dir, const std::string& typedDir, PictureFile format,
                               Progress& progress,
                               const std::function<void(const std::string&)>& note);

} // namespace tw
