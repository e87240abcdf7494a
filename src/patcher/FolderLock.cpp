#include "FolderLock.h"

#include "Platform.h"

#include "common/Error.h"
#include "common/Platform.h"

#include <system_error>

namespace tw {

namespace fs = std::filesystem;

fs::path FolderLock::PathFor(const fs::path& folder)
{
    return folder.parent_path() / platform::PathFromUtf8("." + platform::Utf8Of(folder.filename()) + ".lock");
}

std::string FolderLock::InUse(const std::string& shown)
{
    return shown + " is in use by another patch run; try again when it has finished";
}

FolderLock::FolderLock(const fs::path& folder, const std::string& shown, const std::string& lockShown)
    : m_path(PathFor(folder))
{
    // Something else in the lock's place (a folder, a link) blocks every run
    // until it is gone, so the message names it and says so.
    const auto cannotCreate = [&] {
        Error error(CannotCreateFile(lockShown));
        error.At(lockShown);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(m_path, ec);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            const char* what = fs::is_symlink(status) ? "a link" : fs::is_directory(status) ? "a folder" : "no regular file";
            error.AddDetail(lockShown + " is not the lock file a patch run makes (" + what + "); remove it, then patch again");
        }
        return error;
    };
    switch (platform::LockFile(m_path, m_fd)) {
    case platform::LockOutcome::Held:
        return;
    case platform::LockOutcome::Busy:
        throw Error(InUse(shown)).At(shown);
    case platform::LockOutcome::CannotCreate:
        break;
    }
    throw cannotCreate();
}

FolderLock::~FolderLock()
{
    // Removed while still held, so nobody can lock this file after us.
    platform::UnlockAndRemove(m_path, m_fd);
}

} // namespace tw
