#pragma once

#include <filesystem>
#include <string>

namespace tw {

// The lock of one newmulfiles folder: a file beside it, ".<folder>.lock",
// locked while a run works on the folder. The system frees the lock when its
// holder dies, so a killed run never blocks the next one. A second run does not
// wait (the window would hang): it fails at once with a message saying so.
class FolderLock {
public:
    // Throws "<shown> is in use by another patch run; try again when it has
    // finished" when another holds the lock, and "Cannot create file
    // <lockShown>" when the lock file cannot be made (with a line saying so
    // when a folder or a link is in its place).
    FolderLock(const std::filesystem::path& folder, const std::string& shown, const std::string& lockShown);
    // Removes the lock file and frees the lock.
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // The lock file of folder.
    static std::filesystem::path PathFor(const std::filesystem::path& folder);
    // The message of a folder another run holds.
    static std::string InUse(const std::string& shown);

private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

} // namespace tw
