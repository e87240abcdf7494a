#include "Paths.h"

#include "Error.h"
#include "Platform.h"
#include "WorkingFolder.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace tw {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::vector<std::string_view> SplitBuilt(std::string_view built)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= built.size(); ++i) {
        if (i == built.size() || built[i] == '/' || built[i] == '\\') {
            parts.push_back(built.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// The entry of folder whose name equals name without regard to case; the name
// as stored when the file system finds it as given, else the first match in
// byte order so the choice is stable.
// unlisted, when given, is set when folder had to be listed and could not be.
std::string MatchName(const fs::path& folder, std::string_view name, bool* unlisted = nullptr)
{
    if (auto stored = platform::StoredName(folder, name))
        return *stored;
    std::string best;
    bool found = false;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec && unlisted && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        *unlisted = true;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string candidate = platform::Utf8Of(it->path().filename());
        if (EqualsNoCase(candidate, name) && (!found || candidate < best)) {
            best = candidate;
            found = true;
        }
    }
    if (ec && unlisted && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        *unlisted = true;
    return found ? best : std::string(name);
}

fs::path Resolve(const fs::path& root, std::string_view built, bool checked);

} // namespace

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool EndsWithNoCase(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && EqualsNoCase(text.substr(text.size() - tail.size()), tail);
}

bool LessNoCase(std::string_view a, std::string_view b)
{
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) == Lower(y); });
    if (mismatch.first == a.end() || mismatch.second == b.end()) {
        if (a.size() != b.size())
            return a.size() < b.size();
        return a < b;
    }
    return static_cast<unsigned char>(Lower(*mismatch.first)) < static_cast<unsigned char>(Lower(*mismatch.second));
}

fs::path ResolvePath(const fs::path& root, std::string_view built) { return Resolve(root, built, false); }

fs::path ResolvePathChecked(const fs::path& root, std::string_view built) { return Resolve(root, built, true); }

namespace {

fs::path Resolve(const fs::path& root, std::string_view built, bool checked)
{
    fs::path result = root;
    std::string walked = ".";
    const auto parts = SplitBuilt(built);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            result /= "..";
            walked += "\\..";
            continue;
        }
        bool unlisted = false;
        const fs::path name = platform::PathFromUtf8(MatchName(result, part, checked ? &unlisted : nullptr));
        if (unlisted) {
            const std::string shown = ShownPath(walked);
            throw Error(CannotOpenFile(shown), shown + " cannot be listed, so " + ShownPath(built)
                                                   + " cannot be found in it without regard to case")
                .At(shown);
        }
        walked += "\\" + std::string(part);
        // One name, never a root of its own: "C:" or "\\server" inside a
        // built path names an entry of this folder (which Windows then refuses
        // to open), not a place elsewhere.
        if (name.has_root_path()) {
            result += fs::path::preferred_separator;
            result += name;
        } else {
            result /= name;
        }
    }
    return result;
}

} // namespace

std::string ShownPath(std::string_view built)
{
    std::string shown(built);
    const char native = static_cast<char>(fs::path::preferred_separator);
    std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '/' || c == '\\'; }, native);
    return shown;
}

bool IsHiddenEntry(const fs::directory_entry& entry)
{
    return platform::IsHidden(entry.path());
}

std::vector<std::string> ListPlainFiles(const fs::path& root, std::string_view folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path dir = ResolvePath(root, folder);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || IsHiddenEntry(*it))
            continue;
        std::string name = platform::Utf8Of(it->path().filename());
        // The program builds its paths with "\" between names, so a name holding
        // one cannot be addressed: it would name another file, perhaps outside
        // the folder. Such names (possible on POSIX only) are left out.
        if (name.find('\\') != std::string::npos)
            continue;
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace tw

namespace tw {

std::string FolderMissingLine(const fs::path& root, std::string_view folder)
{
    std::error_code ec;
    if (fs::is_directory(ResolvePath(root, folder), ec))
        return {};
    fs::path where = fs::absolute(root, ec);
    if (ec)
        where = root;
    where = where.lexically_normal();
    std::string shown = platform::Utf8Of(where);
    // "/home/user/mods/." and "/home/user/mods/" both read as the folder itself.
    while (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\'))
        shown.pop_back();
    return "The folder " + std::string(folder) + " does not exist in " + shown + ".";
}

void AddMissingFolderLine(const fs::path& root, Error& error)
{
    if (!error.Folder())
        return;
    const std::string line = FolderMissingLine(root, *error.Folder());
    if (!line.empty() && error.Detail().find(line) == std::string::npos)
        error.AddDetail(line);
}

bool SameFile(const fs::path& candidate, const fs::path& input)
{
    std::error_code ec;
    return fs::exists(candidate, ec) && fs::equivalent(candidate, input, ec) && !ec;
}

} // namespace tw
