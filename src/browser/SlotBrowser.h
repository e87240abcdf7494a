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
#include <functional>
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
// What a kind's pair in newmulfiles that neither file of exists yet is said
// to be: "no art pair yet (a patch run or a put makes it)".
std::string NoPairYetText(DataKind kind);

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
    DataKind kind = DataKind::Art;
    PictureKind picture = PictureKind::Item;
    std::optional<int> slot;
    std::optional<ConfigIdSource> reading; // HexName or DecName when slot is set
};
std::optional<FinishedTarget> TargetOfFinishedName(std::string_view name);
// "sword.bmp is no finished file: its name ends in none of .item, .tile, .tex, .gump"
std::string NotFinishedText(std::string_view name);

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

// How many slots of a source hold a blob (used or empty) and how many are free.
struct SlotCounts {
    int used = 0;
    int free = 0;
};
SlotCounts CountSlots(const std::vector<SlotState>& states);

// A slot as the browser shows it: its picture cut down to a box, the text
// beside it, and the decoder's or reader's message when the blob could not be
// shown (the text holds it as well).
struct SlotView {
    DecodedPicture picture;
    std::string text;
    std::string error;
};

// The selected slot in the chosen source and the same slot in the other one,
// whose text ends with whether a patch run changed the slot.
struct SlotDetail {
    SlotView shown;
    SlotView other;
};

// Where a step, a search or a go-to lands (nullopt: nowhere, the selection
// stays) and what the status line says of it.
struct SlotMove {
    std::optional<int> slot;
    std::string status;
};

// What a search for a differing slot found, on the thread that ran it.
struct DiffSearchResult {
    std::optional<int> slot;
    std::string error; // a data file that could not be read
};

// The slot browser without its window: the kind and source shown, the
// records of both folders, the finished file shown beside them, and every
// text the window shows of them. Slots are selected in the window; a method
// that starts from the selection takes it (-1 for none).
class SlotBrowser {
public:
    explicit SlotBrowser(std::filesystem::path root);

    const std::filesystem::path& Root() const { return m_root; }
    DataKind Kind() const { return m_kind; }
    ClientFolder Source() const { return m_source; }
    HoleStyle Notation() const { return m_notation; }

    // A finished file of another kind is no longer shown after this.
    void SetKind(DataKind kind);
    void SetSource(ClientFolder folder) { m_source = folder; }
    // How ids are written in texts (the Patch tab's choice).
    void SetNotation(HoleStyle style) { m_notation = style; }

    // Reads the kind's records of both folders again. Returns whether the
    // shown folder's files are other than the ones read before.
    bool Reload();
    // What the last Reload had to say before it read newmulfiles (an
    // interrupted commit it finished, or why it could not); empty for nothing.
    const std::string& SettledNote() const { return m_settledNote; }
    const SourceSlots& Records(ClientFolder folder) const;
    const SourceSlots& Shown() const { return Records(m_source); }
    // What to watch to learn that the records changed: the working folder
    // (a client folder appears, goes or is replaced), both client folders
    // and the kind's pair in each, those that exist now.
    std::vector<std::filesystem::path> PathsToWatch() const;

    // The finished file shown beside the slots ("sword.item"), empty for none.
    const std::string& FinishedName() const { return m_finishedName; }
    void SetFinishedName(std::string name) { m_finishedName = std::move(name); }

    // The finished file decoded, cut down to box, with its size or what
    // went wrong, and the slot its name gives. descrambleKey is asked for
    // the key only when the file is decoded; what it throws is told as the
    // decoder's errors are. Never throws.
    SlotView DescribeFinished(int box, const std::function<std::string()>& descrambleKey) const;

    // A slot's id in the chosen notation.
    std::string IdText(int slot) const { return SlotIdText(slot, m_notation); }

    // "art in mulfiles: 2 used, 65534 free slots", or what is wrong with the
    // shown folder's pair.
    std::string SourceStatus() const;

    // The slot in both folders, pictures cut down to box. Never throws: what
    // cannot be read is in the texts.
    SlotDetail Detail(int slot, int box) const;
    // The slot of folder alone.
    SlotView Describe(ClientFolder folder, int slot, int box) const;

    // The slot id: nowhere with the range's message for one outside the
    // kind, else the slot with "x04023 in mulfiles".
    SlotMove SlotAt(std::int64_t id) const;
    // The id the user typed, x04023 or 16419, as SlotAt takes it.
    SlotMove GoTo(std::string_view text) const;
    // The next (step 1) or previous (step -1) slot of the shown source in
    // state wanted (Used or Free) from selected.
    SlotMove Step(int selected, int step, SlotState wanted) const;

    // The search for the next or previous slot that differs between the two
    // folders from selected, to run on any thread: it works on copies of the
    // records, so a reload meanwhile changes nothing under it (a changed
    // file is a read error it reports). It gives up as soon as stop is set.
    std::function<DiffSearchResult(const std::atomic<bool>& stop)> DiffSearch(int selected, int step) const;
    // Where that search lands and what the status line says.
    SlotMove DiffFound(const DiffSearchResult& found, int step) const;

    // "x04023 sword.item" with the finished file shown, or "x04023".
    std::string PatchLine(int slot) const { return PatchListLineFor(slot, m_finishedName); }
    // Why the slot of folder cannot be exported, or nullopt when it can (a
    // broken blob can: its decoder says what is wrong).
    std::optional<std::string> ExportRefusal(ClientFolder folder, int slot) const;
    // The file name an export suggests: "art-x04023.png".
    std::string ExportName(int slot) const;

private:
    // The slot the search starts from: before the first or after the last
    // when none is selected.
    int StartOf(int selected, int step) const;

    std::filesystem::path m_root;
    DataKind m_kind = DataKind::Art;
    ClientFolder m_source = ClientFolder::MulFiles;
    std::string m_settledNote;
    HoleStyle m_notation = HoleStyle::HexValue;
    SourceSlots m_mulfiles;
    SourceSlots m_newmulfiles;
    std::string m_finishedName;
};

} // namespace tw
