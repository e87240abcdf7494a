#include "FinishedFiles.h"

#include "common/Paths.h"
#include "common/ShownText.h"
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

ListingVerdict JudgeListing(std::string_view listing)
{
    if (CharacterCount(listing) <= 4)
        return {ListingKind::Other, {}};
    if (!EndsWithNoCase(listing, "item") && !EndsWithNoCase(listing, "tex") && !EndsWithNoCase(listing, "tile")
        && !EndsWithNoCase(listing, "gump"))
        return {ListingKind::Other, {}};
    // Hidden files are left out as the program's other lists leave them out.
    if (listing.front() == '.')
        return {ListingKind::Other, {}};
    // What Download could not ask for by the listed name, could not store, or
    // would write outside ENCODED; and names that would act on a terminal or
    // read differently from what they are when shown (CR, LF and NUL among them).
    if (!IsCleanUtf8(listing))
        return {ListingKind::Unsafe, "its name is not valid UTF-8"};
    if (HasHiddenCharacters(listing))
        return {ListingKind::Unsafe, "its name holds control, bidirectional or invisible characters"};
    if (listing.find_first_of(kPathCharacters) != std::string_view::npos)
        return {ListingKind::Unsafe, "its name holds a folder separator"};
    if (listing.size() > kLongestName)
        return {ListingKind::Unsafe, "its name is longer than " + std::to_string(kLongestName) + " bytes"};
    return {ListingKind::Finished, {}};
}

bool IsFinishedFileListing(std::string_view listing)
{
    return JudgeListing(listing).kind == ListingKind::Finished;
}

std::string EntryLocalPath(std::string_view name)
{
    return std::string(workfolder::kEncodedBuilt) + std::string(name);
}

} // namespace tw
