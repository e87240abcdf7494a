#include "DownloadCommand.h"

#include "FinishedFiles.h"
#include "TNMFTP.h"

#include "common/Paths.h"

namespace tw {

void SearchFinishedFiles(TNMFTP& ftp, FinishedFileList& list)
{
    list.Clear();
    if (ftp.Connected())
        ftp.Nlist();
}

void RunDownload(const std::filesystem::path& root, TNMFTP& ftp, FinishedFileList& list, Progress& progress,
                 const std::function<void(const std::string&)>& fetched)
{
    progress.Start(SelectedCount(list));

    for (int i = 0; i < list.ItemCount(); ++i) {
        if (!list.Selected(i))
            continue;
        const std::string name = list.ItemText(i);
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
}

} // namespace tw
