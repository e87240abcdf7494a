#include "FinishedFiles.h"

#include "common/Paths.h"

namespace tw {

bool IsFinishedFileListing(std::string_view listing)
{
    if (listing.size() <= 4)
        return false;
    if (listing.find_first_of("/\\") != std::string_view::npos)
        return false;
    return EndsWithNoCase(listing, "item") || EndsWithNoCase(listing, "tex")
        || EndsWithNoCase(listing, "tile") || EndsWithNoCase(listing, "gump");
}

std::string EntryLocalPath(std::string_view name)
{
    return ".\\ENCODED\\" + std::string(name);
}

} // namespace tw
