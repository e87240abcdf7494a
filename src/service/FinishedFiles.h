#pragma once

#include <string>
#include <string_view>

namespace tw {

// The listing filter of the Download tab: true when a listing line (UTF-8)
// names a finished file. The line must be longer than four characters and end,
// without regard to case, in "item", "tex", "tile" or "gump" (no dot needed). A
// line with "/" or "\" (on Windows also ":") is refused: it could write outside ENCODED (without one,
// ".." could only be the whole line, which is too short). So is every line
// Download could not fetch by its listed name: one with CR, LF or NUL, one
// that is not valid UTF-8 or holds U+FFFD (what a byte that was no UTF-8
// decodes to); and a hidden name, starting with a dot.
bool IsFinishedFileListing(std::string_view listing);

// ".\ENCODED\<name>", where a listed finished file is downloaded to, as built.
std::string EntryLocalPath(std::string_view name);

} // namespace tw
