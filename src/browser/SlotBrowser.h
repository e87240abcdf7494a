#pragma once

#include "codec/ClientPictures.h"
#include "codec/Codec.h"
#include "common/Numbers.h"
#include "patcher/DataKind.h"
#include "patcher/IndexEntry.h"
#include "patcher/PatchList.h"
#include "slots/ConfigBuilder.h"
#include "slots/HoleLines.h"
#include "slots/HoleSeek.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// What the slot browser knows of one slot from its index record alone.
enum class SlotState {
    Free,    // no blob
    Used,    // a blob of at least one byte inside the data file
    Empty,   // a blob of 0 bytes: nothing to show
    Broken,  // a record no reader can follow: negative offset or length, or a blob past the data file's end
    Missing, // the index file ends before this record
};

// The records of one kind's pair in one folder, read as a browser shows them.
// Nothing here throws for a missing or short file: what is wrong is in problem.
struct SourceSlots {
    bool indexFound = false;
    bool dataFound = false;
    int held = 0;                       // records the index file holds, at most the kind's count
    std::vector<IndexEntry> entries;    // the kind's count of records; those not held are {-1, -1, 0}
    std::vector<SlotState> states;      // one per record
    std::string problem;                // empty when the pair is whole
    // Changes whenever either file is written or replaced: a reader compares
    // it to learn whether what it shows is still what the files hold.
    std::string stamp;
};

// Reads the kind's index (at most the kind's record count, whatever the file's
// size) and the data file's size from folder under root.
SourceSlots ReadSourceSlots(const std::filesystem::path& root, DataKind kind, ClientFolder folder);

// "mulfiles" or "newmulfiles".
std::string_view FolderName(ClientFolder folder);
ClientFolder OtherFolder(ClientFolder folder);

// A slot's id as the Patch tab's style prints it: x04023 for HexValue,
// 16419 for DecValue; the item stub styles print the hex notation, which
// names the record whatever the kind.
std::string SlotIdText(int slot, HoleStyle style);

// ParseSlotIdText, the patch list's notations of a slot id: common/Numbers.h.

// SlotOfHoleLine, the slot a line of the free-slot list names: slots/HoleLines.h.

// The kind of data a finished file's ending belongs to, and the slot its name
// gives when the first five characters are an id as "By Hex Name" (five hex
// digits) or "By Dec Name" (a number) reads them, in the range of the ending's
// picture kind (.item 0x4000 to 0xFFFF, .tile 0 to 0x3FFF, .tex 0 to 4095,
// .gump 0 to 65535). When both readings fit, the hex one wins: hex names are
// what the patch lists and the free-slot list write.
struct FinishedTarget {
    DataKind kind = DataKind::art;
    PictureKind picture = PictureKind::item;
    std::optional<int> slot;
    std::optional<ConfigIdSource> reading; // HexName or DecName when slot is set
};
std::optional<FinishedTarget> TargetOfFinishedName(std::string_view name);

// The first line of a patch list that names a slot, read as a patch run reads
// it: comments, lines too short to name one and lines whose id does not
// convert are passed over. nullopt when no line names a slot.
std::optional<PatchLine> FirstSlotLine(const std::vector<std::string>& lines);

// "x04023 sword.item", or "x04023" without a finished file.
std::string PatchListLineFor(int slot, std::string_view finishedName);

// The next slot after from (or before it, step -1) whose state is wanted, or
// nullopt when there is none before the end.
std::optional<int> FindSlot(const std::vector<SlotState>& states, int from, int step, SlotState wanted);

// Whether a slot holds something different in mulfiles and newmulfiles: a
// different state, length or extra, or different bytes. Reads both blobs in
// bounded pieces. Throws tw::Error when a data file cannot be read (it may
// have changed since its records were read).
class SlotComparer {
public:
    SlotComparer(const std::filesystem::path& root, DataKind kind, const SourceSlots& mulfiles,
                 const SourceSlots& newmulfiles);
    bool Differs(int slot);
    // The next slot after from (step 1) or before it (step -1) that differs,
    // or nullopt. Gives up with nullopt as soon as stop, if given, is set.
    std::optional<int> Next(int from, int step, const std::atomic<bool>* stop = nullptr);

private:
    const SourceSlots& m_a;
    const SourceSlots& m_b;
    std::optional<InputFile> m_dataA;
    std::optional<InputFile> m_dataB;
    std::vector<std::uint8_t> m_bufferA;
    std::vector<std::uint8_t> m_bufferB;
};

// ScaleToFit, which cuts thumbnails down: codec/Codec.h.

} // namespace tw
