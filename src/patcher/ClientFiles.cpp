#include "ClientFiles.h"

#include "DataKind.h"

#include "common/AtomicFile.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/WorkingFolder.h"
#include "common/WriteGuard.h"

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
    return ClientFolderReachedBy(root, target);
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
