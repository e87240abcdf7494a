#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// The longest listed name taken, in bytes: what most file systems store.
inline constexpr std::size_t kLongestName = 255;

enum class ListingKind {
    Finished, // a finished file: listed
    Other,    // no finished file (a job's upload, a hidden file): left out
    Unsafe,   // named like a finished file, yet left out (ListingVerdict::why)
};
struct ListingVerdict {
    ListingKind kind;
    std::string why; // for unsafe: "its name is longer than 255 bytes", ...
};

// The listing filter of the Download tab for a listing line (UTF-8). A
// finished file's line is longer than four characters and ends, without
// regard to case, in "item", "tex", "tile" or "gump" (no dot needed); a
// hidden name (starting with a dot) is none. Such a line is left out as
// unsafe when Download could not fetch it by its listed name or it could not
// be shown as it is: not valid UTF-8 or holding U+FFFD (what a byte that was
// no UTF-8 decodes to); holding any C0 or C1 control (CR, LF and NUL among
// them), DEL or a bidirectional formatting character; holding "/" or "\" (on
// Windows also ":"), which could write outside ENCODED (without one, ".."
// could only be the whole line, which is too short); longer than
// kLongestName bytes.
ListingVerdict JudgeListing(std::string_view listing);
// JudgeListing(listing).kind == ListingKind::Finished.
bool IsFinishedFileListing(std::string_view listing);

// ".\ENCODED\<name>", where a listed finished file is downloaded to, as built.
std::string EntryLocalPath(std::string_view name);

} // namespace tw
