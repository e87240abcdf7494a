#include "FinishedFiles.h"

#include "common/Paths.h"
#include "common/WorkingFolder.h"

#include <QString>

#include <algorithm>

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

// Whether text is well-formed UTF-8 without U+FFFD. The listing reaches the
// filter decoded, with U+FFFD in place of each byte that was no UTF-8 (an
// overlong form, a surrogate, anything past U+10FFFF too); Download would ask
// the server for that other name.
bool IsCleanUtf8(std::string_view text)
{
    return !QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).contains(QChar::ReplacementCharacter);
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
