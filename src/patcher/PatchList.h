#pragma once

#include "DataKind.h"

#include "common/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A patch list is read only up to these bounds, which hold a line for every
// slot with a long name and its notes; past either the run is refused before
// the list is split or shown.
inline constexpr std::uint64_t kMaxPatchListSize = std::uint64_t{16} << 20;
inline constexpr std::size_t kMaxPatchLines = 262144;

// Splits a patch list into lines: a line ends at CR, LF or CR LF (one break);
// a zero byte ends the text; the last line needs no break; an empty text gives
// no lines. Lines are kept exactly, without trimming. Stops after the line
// that passes limit, so a caller can refuse a text with too many lines without
// holding them all.
std::vector<std::string> SplitPatchLines(std::string_view text, std::size_t limit = static_cast<std::size_t>(-1));

// One line that names a slot and an encoded file.
struct PatchLine {
    std::int64_t id; // not yet checked against 0 to 65535: a hex field reaches 0xFFFFF, a decimal one may be negative
    std::string name; // may be empty or hold blanks; opened as ".\encoded\" + name
};

// Reads one line by the fixed-width grammar:
//   fewer than 2 characters, or "/" as character 1 or 2: ignored (nullopt);
//   "x" first: characters 2-6 are the id, read by HexStrToInt; the name starts at character 8;
//   otherwise: characters 1-5 are the id, read by the strict IntFromText; the name starts at character 7.
// Throws "'%s' is not a valid integer value" for a decimal id field that does not convert.
std::optional<PatchLine> ParsePatchLine(std::string_view line);

// The line of help under an error that a patch-list line caused:
// "Line 3 of ./patch/art.txt: x04023 sword.item", with each blank at either end
// of the line shown as a middle dot (a tab as an arrow), since a name that
// ends in a blank names another file.
std::string PatchLineDetail(const PatchListLine& line);

// Says that error is about line (Error::OnLine) and tells the line below its
// message (PatchLineDetail).
void TellLine(Error& error, const PatchListLine& line);

// Makes sure the kind's patch list exists under root: a missing one is
// created empty, and the patch folder with it; an existing one is left as it
// is. Returns the list's path as built (".\patch\art.txt"). Throws "Cannot
// create file <shown>" when either cannot be made.
std::string EnsurePatchList(const std::filesystem::path& root, DataKind kind);

} // namespace tw
