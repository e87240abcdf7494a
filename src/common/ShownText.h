#pragma once

#include <string>
#include <string_view>

namespace tw {

// Text that comes from outside (a server's reply or listing, a certificate's
// names) as the window and the command line show it: on one line, with
// nothing that could move the cursor, ring the terminal, start an escape
// sequence or turn the text around. Every C0 control, DEL, C1 control, the
// bidirectional formatting characters, the Unicode line and paragraph
// separators and the characters that show nothing (U+200B zero-width space,
// the joiners, U+2060 to U+2064, U+FEFF, the soft hyphen) are written out: CR, LF, tab and NUL as \r, \n, \t and \0, the
// other C0 controls and DEL as \xHH, the rest as \uHHHH (upper-case hex).
// A byte that is not part of well-formed UTF-8 is written as \xHH. A
// backslash stays as it is: what matters is that nothing hides, not that the
// text can be read back.
std::string ShownText(std::string_view utf8);

// Whether ShownText would change text: it holds a character that ShownText
// writes out, or is not well-formed UTF-8.
bool HasHiddenCharacters(std::string_view utf8);

} // namespace tw
