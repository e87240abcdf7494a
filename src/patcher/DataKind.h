#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw {

// The three pairs of client files Tilewright handles.
enum class DataKind { Art, Texture, Gump };

// Everything that differs between the kinds.
struct DataKindInfo {
    DataKind kind;
    std::string_view name;      // "art", "texture", "gump": the CLI's word and the patch list's stem
    std::string_view indexFile; // "artidx.mul"
    std::string_view dataFile;  // "art.mul"
    int records;                // N: index records read and written, never derived from a file's size
    std::string_view patchList; // "art.txt", in the folder patch
    std::span<const std::string_view> endings; // endings of its encoded files, compared without regard to case
};

const DataKindInfo& InfoOf(DataKind kind);
// The kind whose name is word (exact, lower case), or nullopt.
std::optional<DataKind> DataKindFromName(std::string_view word);

// Slot ids run from 0 to kSlotCount - 1 for every kind.
inline constexpr int kSlotCount = 65536;
// Art records below this one are land tiles, the rest items; an item's id is
// its record number minus this.
inline constexpr std::uint32_t kFirstItemRecord = 16384;

// "Slot id 70000 is outside 0 to 65535 for art" when id names no record of
// kind (0 to its records - 1), else nullopt.
std::optional<std::string> SlotIdOutsideKind(DataKind kind, std::int64_t id);

// The paths of a kind's files as the program builds them (".\mulfiles\artidx.mul");
// resolve them with ResolvePath and show them with ShownPath.
std::string SourceIndexPath(DataKind kind);
std::string SourceDataPath(DataKind kind);
std::string NewIndexPath(DataKind kind);
std::string NewDataPath(DataKind kind);
std::string PatchListPath(DataKind kind);
// ".\encoded\" followed by name, as a patch line names an encoded file.
std::string EncodedPath(std::string_view name);

} // namespace tw
