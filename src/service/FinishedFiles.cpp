#include "FinishedFiles.h"

#include "common/Paths.h"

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

} // namespace

bool IsFinishedFileListing(std::string_view listing)
{
    if (CharacterCount(listing) <= 4)
        return false;
    if (listing.find_first_of(kPathCharacters) != std::string_view::npos)
        return false;
    return EndsWithNoCase(listing, "item") || EndsWithNoCase(listing, "tex")
        || EndsWithNoCase(listing, "tile") || EndsWithNoCase(listing, "gump");
}

std::string EntryLocalPath(std::string_view name)
{
    return ".\\ENCODED\\" + std::string(name);
}

} // namespace tw
