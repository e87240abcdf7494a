#pragma once

#include "Codec.h"

#include "common/Progress.h"
#include "patcher/DataKind.h"
#include "patcher/IndexEntry.h"
#include "patcher/InputFile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tw {

// Which pair of a kind's client files pictures are read from.
enum class ClientFolder { MulFiles, NewMulFiles };

// The paths of a kind's index and data file in folder, as the program builds
// them: SourceIndexPath or NewIndexPath, SourceDataPath or NewDataPath.
std::string ClientIndexPath(DataKind kind, ClientFolder folder);
std::string ClientDataPath(DataKind kind, ClientFolder folder);

// The picture format of a slot: art slots below 0x4000 are land tiles, the rest items.
PictureKind PictureKindOfSlot(DataKind kind, int slot);

// "x04023": the slot id as the patch list and the export file names write it.
std::string SlotText(int slot);

// Reads pictures out of a kind's index and data file. Holds the two files open
// and one read window, so memory does not grow with the data file: a blob is
// read whole only up to what its decoder looks at (BlobReadLimit), and blobs
// that lie one after another are read in large pieces.
class ClientPictures {
public:
    // Opens the pair in folder under root, names matched without regard to
    // case. Throws "Cannot open file <shown>".
    ClientPictures(const std::filesystem::path& root, DataKind kind, ClientFolder folder);

    // The slots of the kind: ids run from 0 to Slots() - 1.
    int Slots() const;

    // The record of one slot. Throws, naming the index file and the slot, when
    // the index is too short to hold it.
    IndexEntry Entry(int slot) const;
    // The records of every slot; throws when the index is shorter than that.
    std::vector<IndexEntry> Entries() const;

    // True when entry holds a picture to decode: a blob of at least one byte.
    static bool Used(const IndexEntry& entry) { return entry.HasBlob() && entry.length != 0; }

    // The walk over a whole file: starts progress at entries.size(), steps it
    // once per slot, and calls visit(slot, entry) for each used one in order
    // until visit returns false.
    static void ForEachUsed(const std::vector<IndexEntry>& entries, Progress& progress,
                            const std::function<bool(int, const IndexEntry&)>& visit);

    // Decodes the slot whose record is entry into out. Throws tw::Error naming
    // the slot and the file when the slot is free or empty, its record reaches
    // outside the data file, the data file cannot be read, or the blob is broken.
    void Decode(int slot, const IndexEntry& entry, DecodedPicture& out);
    // Decode for a picture shown in a box of side box: the same checks and
    // errors, but out holds the picture cut down to fit (DecodePictureToFit).
    // Returns the picture's own size.
    PictureSize DecodeToFit(int slot, const IndexEntry& entry, int box, DecodedPicture& out);
    // The decoder's verdict on the slot without its pixels (CheckPicture, the
    // check of every patch line): the same checks and errors as Decode.
    void Check(int slot, const IndexEntry& entry);

    // The two files, for a caller that must not write over them.
    std::filesystem::path IndexPath() const { return m_indexPath; }
    std::filesystem::path DataPath() const { return m_dataPath; }
    const std::string& IndexShown() const { return m_index.Shown(); }
    const std::string& DataShown() const { return m_data.Shown(); }

    // "Slot x04023 of ./mulfiles/art.mul", as messages name a slot.
    std::string SlotName(int slot) const;

private:
    std::span<const std::uint8_t> Read(std::uint64_t offset, std::size_t length);
    // The slot's blob as its decoder of kind takes it; throws as Decode does.
    std::span<const std::uint8_t> Blob(int slot, const IndexEntry& entry, const std::string& name);

    DataKind m_kind;
    std::filesystem::path m_indexPath;
    std::filesystem::path m_dataPath;
    InputFile m_index;
    InputFile m_data;
    std::vector<std::uint8_t> m_window;
    std::uint64_t m_windowStart = 0;
    std::size_t m_windowSize = 0;
};

} // namespace tw
