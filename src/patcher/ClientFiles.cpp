#include "ClientFiles.h"

#include "DataKind.h"

#include "common/AtomicFile.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/WorkingFolder.h"

#include <system_error>

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr DataKind kKinds[] = {DataKind::Art, DataKind::Texture, DataKind::Gump};

// The path target's links lead to, its folder without links; empty for a chain
// of links that loops (no writer gets through it either).
fs::path Followed(const fs::path& target)
{
    const auto followed = FollowLinks(target);
    if (!followed)
        return {};
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(*followed, ec).parent_path(), ec);
    if (ec)
        return {};
    return folder / followed->filename();
}

// The folder under root without links, or empty when it is not there.
fs::path FolderOf(const fs::path& root, std::string_view folder)
{
    std::error_code ec;
    const fs::path path = fs::canonical(ResolvePath(root, folder), ec);
    return ec ? fs::path() : path;
}

// True when path is folder or lies below it (both without links).
bool Within(const fs::path& path, const fs::path& folder)
{
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

std::optional<std::string> ClientFileWrittenBy(const fs::path& root, const fs::path& target)
{
    const fs::path followed = Followed(target);
    for (const std::string_view folder : {workfolder::kClient, workfolder::kNewClient}) {
        const fs::path real = FolderOf(root, folder);
        for (const DataKind kind : kKinds) {
            for (const std::string_view file : {InfoOf(kind).indexFile, InfoOf(kind).dataFile}) {
                const std::string built = workfolder::BuiltPath(folder, file);
                const bool named = !real.empty() && !followed.empty() && followed.parent_path() == real
                    && EqualsNoCase(platform::Utf8Of(followed.filename()), file);
                if (named || SameFile(target, ResolvePath(root, built)))
                    return built;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> SourceFolderWrittenBy(const fs::path& root, const fs::path& target)
{
    const fs::path client = FolderOf(root, workfolder::kClient);
    if (client.empty())
        return std::nullopt;
    const std::string clientBuilt = ".\\" + std::string(workfolder::kClient);
    const fs::path followed = Followed(target);
    if (!followed.empty() && Within(followed, client)) {
        const fs::path relative = followed.lexically_relative(client);
        std::string built = clientBuilt;
        for (const fs::path& part : relative)
            if (part != ".")
                built += "\\" + platform::Utf8Of(part);
        return built;
    }
    // A second name of a file of mulfiles, made anywhere else.
    std::error_code ec;
    if (!fs::exists(target, ec) || fs::hard_link_count(target, ec) < 2 || ec)
        return std::nullopt;
    for (fs::directory_iterator it(client, ec), end; !ec && it != end; it.increment(ec)) {
        if (SameFile(target, it->path()))
            return clientBuilt + "\\" + platform::Utf8Of(it->path().filename());
    }
    return std::nullopt;
}

} // namespace tw

namespace tw {

std::optional<std::string> MissingClientFilesNote(const fs::path& root)
{
    std::string names;
    for (const DataKind kind : kKinds) {
        for (const std::string& built : {SourceIndexPath(kind), SourceDataPath(kind)}) {
            std::error_code ec;
            if (fs::is_regular_file(ResolvePath(root, built), ec))
                return std::nullopt;
        }
        const DataKindInfo& info = InfoOf(kind);
        names += (names.empty() ? "" : ", ") + std::string(info.indexFile) + ", " + std::string(info.dataFile);
    }
    return "No client files in " + ShownPath(".\\mulfiles") + ": copy the client's " + names
        + " there, or try Tilewright on a demo folder made by: tilewright-cli demo FOLDER";
}

} // namespace tw
