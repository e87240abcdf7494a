#pragma once

#include "common/Progress.h"
#include "patcher/DataKind.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// How a free slot is printed.
enum class HoleStyle {
    HexValue,   // x04023: the record number, as the patch lists write it
    DecValue,   // 16419
    SphereItem, // [ITEMDEF 00023] and an empty line, from the item id
    WpItem,     // <item id="00023">, <id>0x0023</id>, </item> and an empty line
};

struct HoleFinderResult {
    std::vector<std::string> lines; // in ascending record order
    std::uint32_t freeCount = 0;
    std::string status; // HoleStatusText; RunHoleFinder sets it, HoleSeek leaves it empty
};

// Scans count index records from firstRecord of the index file at indexFile
// (as built, for instance ".\mulfiles\artidx.mul", resolved under root without
// regard to case) and prints every free one, that is one whose offset word is
// -1, in style. One sequential pass; progress gets Start(count) once the file is
// open and then one Step per record of the range.
//
// Returns nullopt at once, touching nothing, when the file does not exist.
// beforeOpen, if given, runs once the file is known to exist and before it is
// opened, so a window can empty its output even when the open then fails.
// Throws tw::Error "Cannot open file <shown path>" when the file exists but
// cannot be opened (a folder of that name included), and "Unable to read from
// <shown path>" when the disk fails in the middle of the scan.
// A file shorter than the range ends the scan at its end: records it does not
// hold are neither listed nor counted.
std::optional<HoleFinderResult> HoleSeek(const std::filesystem::path& root, std::string_view indexFile,
                                         std::uint32_t firstRecord, std::uint32_t count, HoleStyle style,
                                         Progress& progress, const std::function<void()>& beforeOpen = {});

// The four "Hole Seek" commands: which file and range each scans and which
// styles it honours.
enum class HoleFinder { Tile, Item, Texture, Gump };

struct HoleFinderRow {
    HoleFinder finder;
    const char* name;      // "tile", as the command line names it
    DataKind kind;         // whose records it scans
    std::string indexFile; // SourceIndexPath(kind), for HoleSeek and for messages
    std::uint32_t firstRecord;
    std::uint32_t count;
    bool allStyles; // false: HexValue stays, every other choice prints as DecValue
};

// Tile, Item, Texture, Gump, in this order.
const std::array<HoleFinderRow, 4>& HoleFinders();
const HoleFinderRow& HoleFinderFor(HoleFinder finder);

// The style the finder prints for the chosen one.
HoleStyle HonouredStyle(const HoleFinderRow& row, HoleStyle chosen);

// The status text after a scan: "Status : 17 free Slots", or "Status :" when the
// item finder prints item stubs (SphereItem, WpItem).
std::string HoleStatusText(const HoleFinderRow& row, HoleStyle chosen, std::uint32_t freeCount);

// One "Hole Seek" button: HoleSeek over the row's file and range in the honoured
// style. nullopt (nothing to change) when the index file does not exist; throws
// as HoleSeek does.
std::optional<HoleFinderResult> RunHoleFinder(const std::filesystem::path& root, const HoleFinderRow& row,
                                              HoleStyle chosen, Progress& progress,
                                              const std::function<void()>& beforeOpen = {});

} // namespace tw
