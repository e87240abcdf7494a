#include "WriteGuard.h"

#include "AtomicFile.h"
#include "Error.h"
#include "Paths.h"
#include "Platform.h"
#include "WorkingFolder.h"

#include <mutex>
#include <system_error>
#include <vector>

namespace tw {

namespace fs = std::filesystem;

namespace {

// Entries of mulfiles looked at for a second name of the target: a client
// folder holds some hundred files; past this the rest is not searched.
constexpr int kMostEntries = 100000;

std::mutex& GuardMutex()
{
    static std::mutex mutex;
    return mutex;
}

fs::path& GuardRoot()
{
    static fs::path root;
    return root;
}

std::string ClientBuilt() { return ".\\" + std::string(workfolder::kClient); }

// The built path of the entry of mulfiles (found at client) that is file; nullopt when none is.
std::optional<std::string> EntryWithIdentity(const fs::path& client, const platform::FileIdentity& file)
{
    std::error_code ec;
    int seen = 0;
    for (fs::recursive_directory_iterator it(client, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && seen < kMostEntries; it.increment(ec), ++seen) {
        const auto identity = platform::IdentityOf(it->path());
        if (!identity || !(*identity == file))
            continue;
        std::string built = ClientBuilt();
        for (const fs::path& part : it->path().lexically_relative(client))
            built += "\\" + platform::Utf8Of(part);
        return built;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> ClientFolderReachedBy(const fs::path& root, const fs::path& target)
{
    const fs::path clientPath = ResolvePath(root, workfolder::kClient);
    const auto client = platform::IdentityOf(clientPath);
    if (!client)
        return std::nullopt;
    // Where the writers go: through the target's links to the file they lead to.
    const auto followed = FollowLinks(target);
    if (!followed)
        return std::nullopt; // a loop: no writer gets through it
    std::error_code ec;
    const fs::path file = fs::absolute(*followed, ec);
    if (ec)
        return std::nullopt;
    if (const auto own = platform::IdentityOf(file)) {
        if (*own == *client)
            return ClientBuilt();
        if (!own->folder) {
            if (auto entry = EntryWithIdentity(clientPath, *own))
                return entry;
        }
    }
    // The folders it lies in, without links and "..", each by its identity
    // (a bind mount of mulfiles has mulfiles' own).
    std::vector<std::string> below{platform::Utf8Of(file.filename())};
    fs::path folder = fs::weakly_canonical(file.parent_path(), ec);
    if (ec)
        return std::nullopt;
    while (true) {
        if (const auto identity = platform::IdentityOf(folder); identity && *identity == *client) {
            std::string built = ClientBuilt();
            for (auto part = below.rbegin(); part != below.rend(); ++part)
                built += "\\" + *part;
            return built;
        }
        const fs::path parent = folder.parent_path();
        if (parent == folder || folder.filename().empty())
            return std::nullopt;
        below.push_back(platform::Utf8Of(folder.filename()));
        folder = parent;
    }
}

std::string ClientFolderLine(const std::string& shown, const std::string& reached)
{
    return shown + " is " + ShownPath(reached) + " or leads to it; the client's files in "
        + std::string(workfolder::kClient) + " are only read";
}

void RefuseClientFolder(const fs::path& root, const fs::path& target, const std::string& shown)
{
    if (root.empty())
        return;
    if (const auto reached = ClientFolderReachedBy(root, target))
        throw Error(CannotCreateFile(shown), ClientFolderLine(shown, *reached)).At(shown);
}

void GuardWorkingFolder(const fs::path& root)
{
    std::error_code ec;
    const fs::path absolute = root.empty() ? fs::path() : fs::absolute(root, ec);
    const std::lock_guard lock(GuardMutex());
    GuardRoot() = ec ? root : absolute;
}

fs::path GuardedWorkingFolder()
{
    const std::lock_guard lock(GuardMutex());
    return GuardRoot();
}

} // namespace tw
