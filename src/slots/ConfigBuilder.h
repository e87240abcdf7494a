#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The names of the encoded files directly in the folder ENCODED under root
// (found without regard to case): plain files whose names end, without regard to
// case, in .item, .tex, .tile or .gump. Folders and hidden files are left out.
// Sorted without regard to case. A missing folder gives an empty list.
std::vector<std::string> FindEncodedFiles(const std::filesystem::path& root);

// Where the id of a config line comes from.
enum class ConfigIdSource {
    HexName, // first five characters of the name read as hex, printed in decimal
    DecName, // first five characters of the name read as a number (0 if not), printed in decimal
    HexId,   // the running counter, printed as x and five or more hex digits
    DecId,   // the running counter, printed in decimal
};

struct ConfigLines {
    std::vector<std::string> lines; // "<id> <name>", one per name, in the names' order
    std::string counterText;        // the counter's text afterwards
};

// One patch-list line per name. For HexId and DecId the counter text is read
// afresh for every name (a text that is not a number counts as 0) and becomes
// the id plus one in plain decimal, wrapping as an unsigned 32-bit number; for
// HexName and DecName it is returned unchanged, as it is for an empty list.
ConfigLines BuildConfigLines(const std::vector<std::string>& names, ConfigIdSource source,
                             std::string_view counterText);

} // namespace tw
