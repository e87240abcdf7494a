#include "FinishedFiles.h"

#include "common/Paths.h"
#include "common/WorkingFolder.h"

#include <algorithm>
#include <cstdint>

namespace tw {

namespace {

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t CharacterCount(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

#ifdef _WIN32
// "C:x.item" would name a file in the current folder of drive C.
constexpr std::string_view kPathCharacters = "/\\:";
#else
constexpr std::string_view kPathCharacters = "/\\";
#endif

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// past U+10FFFF) without U+FFFD. The listing reaches the filter decoded, with
// U+FFFD in place of each byte that was no UTF-8; Download would ask the
// server for that other name.
bool IsCleanUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (size - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || code == 0xFFFD)
            return false;
        i += length;
    }
    return true;
}

} // namespace

bool IsFinishedFileListing(std::string_view listing)
{
    if (CharacterCount(listing) <= 4)
        return false;
    // What Download would refuse to send (CR, LF, NUL) or could not ask for
    // by the listed name, and hidden files, which the program's lists leave out.
    if (listing.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return false;
    if (listing.front() == '.' || !IsCleanUtf8(listing))
        return false;
    if (listing.find_first_of(kPathCharacters) != std::string_view::npos)
        return false;
    return EndsWithNoCase(listing, "item") || EndsWithNoCase(listing, "tex")
        || EndsWithNoCase(listing, "tile") || EndsWithNoCase(listing, "gump");
}

std::string EntryLocalPath(std::string_view name)
{
    return std::string(workfolder::kEncodedBuilt) + std::string(name);
}

} // namespace tw
