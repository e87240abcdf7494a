// patcher's calls on POSIX systems; PlatformWindows.cpp is the Windows side of
// the same functions. The folder exchange and the in-kernel copy are Linux's.
#include "Platform.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tw::platform {

namespace fs = std::filesystem;

OpenedInput OpenInput(const fs::path& path)
{
    OpenedInput input;
    // Opened without waiting: a named pipe would otherwise wait for a writer
    // (for ever, holding whatever the caller holds). What was opened is then
    // checked, so a pipe or device is never read, and reads wait again as a
    // plain file's do.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    input.opened = fd >= 0 && ::fstat(fd, &status) == 0;
    input.regular = input.opened && S_ISREG(status.st_mode);
    if (!input.regular) {
        if (fd >= 0)
            ::close(fd);
        return input;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    input.fd = fd;
    input.size = static_cast<std::uint64_t>(status.st_size);
    return input;
}

long long ReadInputAt(int fd, std::uint64_t offset, void* data, std::size_t size)
{
    for (;;) {
        const auto got = ::pread(fd, data, std::min<std::size_t>(size, 1u << 30), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

void CloseInput(int fd) { ::close(fd); }

KernelCopy CopyInKernel(int from, std::uint64_t offset, int to, std::uint64_t length)
{
    KernelCopy result;
#ifdef __linux__
    while (length > 0) {
        auto at = static_cast<loff_t>(offset);
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
        const ssize_t copied = ::copy_file_range(from, &at, to, nullptr, chunk, 0);
        if (copied > 0) {
            result.copied += static_cast<std::uint64_t>(copied);
            offset += static_cast<std::uint64_t>(copied);
            length -= static_cast<std::uint64_t>(copied);
            continue;
        }
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 && (errno == EFBIG || errno == ENOSPC || errno == EDQUOT))
            result.outcome = KernelCopy::Outcome::TargetFull;
        else if (copied == 0)
            result.outcome = KernelCopy::Outcome::SourceEnded;
        else
            result.outcome = KernelCopy::Outcome::Unsupported; // another file system, an old kernel
        return result;
    }
    result.outcome = KernelCopy::Outcome::Done;
#else
    (void)from;
    (void)offset;
    (void)to;
    (void)length;
#endif
    return result;
}

LockOutcome LockFile(const fs::path& path, int& fd)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (opened < 0)
            return LockOutcome::CannotCreate;
        struct stat status {};
        if (::fstat(opened, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(opened);
            return LockOutcome::CannotCreate;
        }
        if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(opened);
            return error == EWOULDBLOCK ? LockOutcome::Busy : LockOutcome::CannotCreate;
        }
        // The holder before us removes the file as it lets go; a lock taken on
        // a file that is no longer there would lock nothing, so try again.
        struct stat held {};
        struct stat there {};
        if (::fstat(opened, &held) == 0 && ::stat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev
            && held.st_ino == there.st_ino) {
            fd = opened;
            return LockOutcome::Held;
        }
        ::close(opened);
    }
    return LockOutcome::Busy;
}

void UnlockAndRemove(const fs::path& path, int fd)
{
    ::unlink(path.c_str());
    ::close(fd);
}

bool ExchangeableFolder(const fs::path& folder)
{
#ifdef __linux__
    // The kernel refuses to move a mount point (EBUSY).
    struct statx own {};
    struct statx parent {};
    const unsigned mask = STATX_TYPE | STATX_INO;
    if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, mask, &own) != 0
        || ::statx(AT_FDCWD, folder.parent_path().c_str(), 0, mask, &parent) != 0)
        return false;
    if ((own.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (own.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return false;
    return own.stx_dev_major == parent.stx_dev_major && own.stx_dev_minor == parent.stx_dev_minor;
#else
    (void)folder;
    return false;
#endif
}

bool ExchangeFolders(const fs::path& a, const fs::path& b)
{
#ifdef __linux__
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

bool MakePrivateFolder(const fs::path& folder) { return ::mkdir(folder.c_str(), 0700) == 0; }

bool LinkTree(const fs::path& from, const fs::path& to, const std::function<bool(const std::string&)>& skip)
{
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
        if (ec)
            return false;
        const std::string name = it->path().filename().string();
        if (skip(name))
            continue;
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0)
            return false;
        const fs::path target = to / name;
        if (S_ISDIR(status.st_mode)) {
            if (::mkdir(target.c_str(), 0700) != 0 || !LinkTree(it->path(), target, [](const std::string&) { return false; }))
                return false;
            ::chmod(target.c_str(), status.st_mode & 07777);
            continue;
        }
        // link() takes a symbolic link itself, not the file it leads to.
        if (::link(it->path().c_str(), target.c_str()) != 0)
            return false;
    }
    return !ec;
}

void TakeOwnerAndMode(const fs::path& like, const fs::path& folder)
{
    struct stat old {};
    if (::stat(like.c_str(), &old) == 0) {
        (void)!::chown(folder.c_str(), old.st_uid, old.st_gid);
        ::chmod(folder.c_str(), old.st_mode & 07777);
    }
}

} // namespace tw::platform
