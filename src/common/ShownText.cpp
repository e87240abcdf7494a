/*
 * ShownText walks the UTF-8 text one sequence at a time. DecodeAt gives a code point and its
 * length, or nothing; IsHidden then decides whether those bytes are copied as they are or written
 * out as an escape spelled with AppendHex. A byte that does not decode is written as \xHH, and the
 * walk moves on by that one byte only. HasHiddenCharacters takes the same walk and stops at the
 * first thing ShownText would change, so the two always agree.
 */
#include "ShownText.h"

#include <cstdint>
#include <optional>

namespace tw {

namespace {

// The code point of the UTF-8 sequence at text[at] and its length in bytes;
// nothing for a byte that does not start a well-formed sequence (overlong
// forms, surrogates and values past U+10FFFF included).
struct Decoded {
    char32_t code;
    std::size_t length;
};

std::optional<Decoded> DecodeAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Callers keep at below text.size(), so the lead byte is always in range.
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    // The lead's high bits give the length; a continuation byte (0x80 to 0xBF) and 0xF8 to 0xFF
    // fall to the last branch.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text fails, for example a lone 0xE2 as the last byte.
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        // E2 82 AC: code starts at 0x2, then becomes 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // least refuses overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return Decoded{code, length};
}

bool IsHidden(char32_t code)
{
    return code < 0x20 || code == 0x7F                  // C0 controls and DEL
        || (code >= 0x80 && code <= 0x9F)               // C1 controls
        || code == 0x061C || code == 0x200E || code == 0x200F // bidirectional marks
        || (code >= 0x202A && code <= 0x202E)           // embeddings and overrides
        || (code >= 0x2066 && code <= 0x2069)           // isolates
        || code == 0x2028 || code == 0x2029             // line and paragraph separators
        || code == 0x00AD || code == 0x034F || code == 0x180E // soft hyphen, joiners that show nothing
        || (code >= 0x200B && code <= 0x200D)           // zero-width space and joiners
        || (code >= 0x2060 && code <= 0x2064)           // word joiner, invisible operators
        || code == 0xFEFF;                              // zero-width no-break space
}

void AppendHex(std::string& out, unsigned value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 0xF];
}

} // namespace

std::string ShownText(std::string_view utf8)
{
    std::string shown;
    shown.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const std::optional<Decoded> decoded = DecodeAt(utf8, at);
        if (!decoded) {
            shown += "\\x";
            // Only the failing byte is escaped; a continuation byte after it never decodes alone,
            // so it gets its own \x on a later step.
            AppendHex(shown, static_cast<unsigned char>(utf8[at]), 2);
            ++at;
            continue;
        }
        const char32_t code = decoded->code;
        if (!IsHidden(code)) {
            shown.append(utf8.substr(at, decoded->length));
        } else if (code == '\r') {
            shown += "\\r";
        } else if (code == '\n') {
            shown += "\\n";
        } else if (code == '\t') {
            shown += "\\t";
        } else if (code == 0) {
            shown += "\\0";
        } else if (code < 0x80) {
            shown += "\\x";
            AppendHex(shown, static_cast<unsigned>(code), 2);
        } else {
            shown += "\\u";
            AppendHex(shown, static_cast<unsigned>(code), 4);
        }
        at += decoded->length;
    }
    return shown;
}

bool HasHiddenCharacters(std::string_view utf8)
{
    for (std::size_t at = 0; at < utf8.size();) {
        const std::optional<Decoded> decoded = DecodeAt(utf8, at);
        // A byte that fails to decode counts as hidden, matching the \x escape ShownText writes
        // for it.
        if (!decoded || IsHidden(decoded->code))
            return true;
        at += decoded->length;
    }
    return false;
}

} // namespace tw
