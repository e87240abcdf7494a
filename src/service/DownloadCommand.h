#pragma once

#include "SelectionList.h"

#include "common/Progress.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class TNMFTP;

// The finished-file list of the Download tab as the commands see it. Lines
// arrive through the listing filter (TNMFTP::OnListItem), not through this
// interface.
class FinishedFileList : public SelectionList {
public:
    virtual void Clear() = 0;
};

// Search: empties the list and, with a session, lists the service's folder
// again (Nlist; the listing filter refills the list before this returns).
void SearchFinishedFiles(TNMFTP& ftp, FinishedFileList& list);

// The names one download run takes. Two names that differ only in case name
// one file in ENCODED (names are matched there without regard to case), so
// the second of them is not fetched in that run and stays on the service.
class FetchedNames {
public:
    // Takes name and gives nothing, or, when an earlier name of this run
    // differs from it only in case, why it is not fetched ("Cannot fetch
    // SWORD.item: ...").
    std::optional<std::string> Take(const std::string& name);

private:
    std::map<std::string, std::string> m_byFolded; // folded name -> the name taken
};

// Download: walks the entries from the first, and fetches each one selected
// when the walk reaches it into ".\ENCODED\<entry>", deletes it on the service
// once it is stored, and steps progress (started over the entries selected at
// the start); then searches again. fetched, when given, gets the local path of
// each file as shown ("./ENCODED/sword.item") once it is stored and deleted
// on the service. An error ends the walk at the failing call: entries before
// it are done, the file whose download failed stays on the service, and the
// list keeps its entries and selection. An entry that differs only in case
// from one fetched before it in the walk (FetchedNames) is neither fetched nor
// deleted; the walk goes on, and the reasons come back, one line each.
std::vector<std::string> RunDownload(const std::filesystem::path& root, TNMFTP& ftp, FinishedFileList& list,
                                     Progress& progress, const std::function<void(const std::string&)>& fetched = {});

} // namespace tw
