#include "Error.h"

#include "Paths.h"
#include "WorkingFolder.h"

#include <string_view>

namespace tw {

std::string CannotOpenFile(const std::string& shownPath) { return "Cannot open file " + shownPath; }
std::string CannotCreateFile(const std::string& shownPath) { return "Cannot create file " + shownPath; }
std::string UnableToWrite(const std::string& shownPath) { return "Unable to write to " + shownPath; }

Error& Error::At(const std::string& shownPath)
{
    m_path = shownPath;
    m_folder = WorkingFolderOf(shownPath);
    return *this;
}

std::optional<std::string> WorkingFolderOf(const std::string& shownPath)
{
    // Messages show paths with the platform's separator (ShownPath); on
    // Windows a path the user typed may have either.
#ifdef _WIN32
    constexpr std::string_view kSeparators = "/\\";
#else
    constexpr std::string_view kSeparators = "/";
#endif
    static constexpr std::string_view kFolders[] = {workfolder::kImages, workfolder::kEncoded, workfolder::kClient,
                                                   workfolder::kNewClient, workfolder::kPatch};
    std::string_view rest = shownPath;
    // "./" and ".\" name the working folder itself, as often as they come.
    while (rest.size() > 1 && rest[0] == '.' && kSeparators.find(rest[1]) != std::string_view::npos)
        rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of(kSeparators);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view first = rest.substr(0, end);
    for (const std::string_view folder : kFolders)
        if (EqualsNoCase(first, folder))
            return std::string(folder);
    return std::nullopt;
}

} // namespace tw
