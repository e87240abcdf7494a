// common's calls on POSIX systems (Linux, macOS); PlatformWindows.cpp is the
// Windows side of the same functions.
#include "Platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tw::platform {

namespace fs = std::filesystem;

std::string Utf8Of(const fs::path& path) { return path.string(); }

fs::path PathFromUtf8(std::string_view text) { return fs::path(std::string(text)); }

std::string_view NewLine() { return "\n"; }

bool IsHidden(const fs::path& entry)
{
    const std::string name = entry.filename().string();
    return !name.empty() && name[0] == '.';
}

std::optional<std::string> StoredName(const fs::path& folder, std::string_view name)
{
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder / fs::path(std::string(name)), ec)))
        return std::string(name);
    return std::nullopt;
}

FileFacts FactsOf(const fs::path& path)
{
    FileFacts facts;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        facts.failed = errno != ENOENT; // a new file, also where a dangling link leads
        return facts;
    }
    facts.exists = true;
    facts.regular = S_ISREG(status.st_mode);
    facts.mode = static_cast<unsigned>(status.st_mode) & 07777u;
    facts.owner = status.st_uid;
    facts.group = status.st_gid;
    // Without any write permission a file is read-only for everybody (root
    // included); otherwise access() answers for the user running the program.
    facts.writable = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
        && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    return facts;
}

std::optional<FileIdentity> IdentityOf(const fs::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                        S_ISDIR(status.st_mode)};
}

int CreateExclusive(const fs::path& path, unsigned mode, bool& exists)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    exists = fd < 0 && errno == EEXIST;
    return fd;
}

long long WriteSome(int fd, const void* data, std::size_t size)
{
    for (;;) {
        const auto written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        return written;
    }
}

bool SetOwnerAndMode(int fd, long long owner, long long group, unsigned mode)
{
    // Owner first: a change of owner may clear set-id bits that fchmod then
    // sets again. Only root may give a file away; for anybody else the
    // replacement keeps this user as owner, which a rename cannot avoid.
    struct stat own {};
    if (::fstat(fd, &own) == 0
        && (static_cast<long long>(own.st_uid) != owner || static_cast<long long>(own.st_gid) != group))
        (void)!::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

void SetModeByPath(const fs::path&, unsigned) {}

bool CloseFile(int fd) { return ::close(fd) == 0; }

Replaced RenameOver(const fs::path& from, const fs::path& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? Replaced::Done : Replaced::Failed;
}

bool HeldOpenElsewhere(const fs::path&) { return false; }

SmallFile ReadSmallFile(const fs::path& path, std::uint64_t limit)
{
    SmallFile file;
    using Outcome = SmallFile::Outcome;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        file.outcome = errno == ENOENT || errno == ENOTDIR ? Outcome::Missing : Outcome::Unreadable;
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.outcome = Outcome::NotRegular;
        return file;
    }
    // Opened without waiting: a named pipe put there meanwhile would otherwise
    // wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file.outcome = Outcome::Unreadable;
        return file;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &status) != 0) {
        file.outcome = Outcome::Unreadable;
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.outcome = Outcome::NotRegular;
        return file;
    }
    if (static_cast<std::uint64_t>(status.st_size) > limit) {
        file.outcome = Outcome::TooLarge;
        return file;
    }
    // Read to the end, but never past the bound: the file may grow meanwhile.
    std::string content(static_cast<std::size_t>(limit) + 1, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            file.outcome = Outcome::Unreadable;
            return file;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) {
        file.outcome = Outcome::TooLarge;
        return file;
    }
    content.resize(got);
    file.outcome = Outcome::Read;
    file.bytes = std::move(content);
    return file;
}

} // namespace tw::platform
