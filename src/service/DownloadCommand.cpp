#include "DownloadCommand.h"

#include "FinishedFiles.h"
#include "TNMFTP.h"

#include "common/Paths.h"
#include "common/ShownText.h"

#include <algorithm>

namespace tw {

void SearchFinishedFiles(TNMFTP& ftp, FinishedFileList& list)
{
    list.Clear();
    if (ftp.Connected())
        ftp.Nlist();
}

std::optional<std::string> FetchedNames::Take(const std::string& name)
{
    std::string folded = name;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const auto [at, added] = m_byFolded.emplace(std::move(folded), name);
    if (added || at->second == name)
        return std::nullopt;
    return "Cannot fetch " + ShownText(name) + ": its name differs only in case from " + ShownText(at->second)
        + ", fetched into the same file of ENCODED in this run; it stays on the service";
}

std::vector<std::string> RunDownload(const std::filesystem::path& root, TNMFTP& ftp, FinishedFileList& list,
                                     Progress& progress, const std::function<void(const std::string&)>& fetched)
{
    progress.Start(SelectedCount(list));
    FetchedNames names;
    std::vector<std::string> notFetched;

    for (int i = 0; i < list.ItemCount(); ++i) {
        if (!list.Selected(i))
            continue;
        const std::string name = list.ItemText(i);
        if (std::optional<std::string> twin = names.Take(name)) {
            notFetched.push_back(std::move(*twin));
            progress.Step();
            continue;
        }
        const QString remote = QString::fromStdString(name);
        const std::string built = EntryLocalPath(name);
        const std::string shown = ShownPath(built);
        ftp.Download(remote, ResolvePath(root, built), shown);
        ftp.Delete(remote);
        if (fetched)
            fetched(shown);
        progress.Step();
    }

    SearchFinishedFiles(ftp, list);
    return notFetched;
}

} // namespace tw
