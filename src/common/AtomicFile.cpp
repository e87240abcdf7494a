#include "AtomicFile.h"

#include "Error.h"
#include "Paths.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#define tw_open _wopen
#define tw_write _write
#define tw_close _close
#else
#include <unistd.h>
#define tw_open ::open
#define tw_write ::write
#define tw_close ::close
#endif

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40; // as the kernel's own limit on a chain of links
constexpr std::size_t kSuffixDigits = 12;

std::filesystem::path TemporaryName(const std::filesystem::path& target)
{
    static std::mt19937_64 generator{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
    // A leading dot keeps the temporary file out of the program's own listings.
    auto name = std::filesystem::path("." + target.filename().string() + suffix);
    return target.parent_path() / name;
}


} // namespace

std::optional<fs::path> FollowLinks(fs::path path)
{
    for (int i = 0; i < kMaxLinks; ++i) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec)))
            return path;
        const fs::path next = fs::read_symlink(path, ec);
        if (ec)
            return std::nullopt;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

ReplaceTarget CheckReplaceTarget(const std::filesystem::path& target, const std::string& shown)
{
    const auto followed = FollowLinks(target);
    if (!followed)
        throw Error(CannotCreateFile(shown));
    ReplaceTarget result;
    result.path = *followed;
#ifdef _WIN32
    std::error_code ec;
    const fs::file_status status = fs::status(result.path, ec);
    if (!fs::exists(status))
        return result;
    result.exists = true;
    result.mode = static_cast<unsigned>(status.permissions()) & 07777u;
    if (!fs::is_regular_file(status) || (status.permissions() & fs::perms::owner_write) == fs::perms::none)
        throw Error(CannotCreateFile(shown));
#else
    struct stat status {};
    if (::stat(result.path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return result; // a new file (also where a dangling link leads)
        throw Error(CannotCreateFile(shown));
    }
    result.exists = true;
    result.mode = static_cast<unsigned>(status.st_mode) & 07777u;
    result.owner = status.st_uid;
    result.group = status.st_gid;
    // A folder, a named pipe or a device is no file the program can replace;
    // a file without any write permission is read-only for everybody; and
    // access() answers for the user running the program.
    if (!S_ISREG(status.st_mode) || (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0
        || ::faccessat(AT_FDCWD, result.path.c_str(), W_OK, AT_EACCESS) != 0)
        throw Error(CannotCreateFile(shown));
#endif
    return result;
}

AtomicFile::AtomicFile(std::filesystem::path target, std::string shown)
    : m_final(CheckReplaceTarget(target, shown)), m_shown(std::move(shown))
{
    // A replacement is written private to this user and opened up to the old
    // file's bits at Close, so a private file's new bytes are never readable by
    // others, not even while they are written. A new file gets the usual bits.
    const int mode = m_final.exists ? 0600 : 0666;
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temporary = TemporaryName(m_final.path);
#ifdef _WIN32
        m_fd = tw_open(m_temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        m_fd = tw_open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
#endif
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    (void)mode;
    if (m_fd < 0)
        throw Error(CannotCreateFile(m_shown));
}

AtomicFile::~AtomicFile()
{
    if (m_fd >= 0)
        tw_close(m_fd);
    if (!m_committed) {
        std::error_code ec;
        std::filesystem::remove(m_temporary, ec);
    }
}

void AtomicFile::Write(const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const std::size_t chunk = size > (1u << 30) ? (1u << 30) : size;
        const auto written = tw_write(m_fd, bytes, static_cast<unsigned>(chunk));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw Error(UnableToWrite(m_shown));
        bytes += written;
        size -= static_cast<std::size_t>(written);
        m_size += static_cast<std::uint64_t>(written);
    }
}

void AtomicFile::Close()
{
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    m_fd = -1;
#ifndef _WIN32
    if (m_final.exists) {
        // Owner first: a change of owner may clear set-id bits that fchmod then
        // sets again. Only root may give a file away; for anybody else the
        // replacement keeps this user as owner, which a rename cannot avoid.
        struct stat own {};
        if (::fstat(fd, &own) == 0
            && (static_cast<long long>(own.st_uid) != m_final.owner || static_cast<long long>(own.st_gid) != m_final.group))
            (void)!::fchown(fd, static_cast<uid_t>(m_final.owner), static_cast<gid_t>(m_final.group));
        if (::fchmod(fd, static_cast<mode_t>(m_final.mode)) != 0) {
            tw_close(fd);
            throw Error(UnableToWrite(m_shown));
        }
    }
#endif
    // No fsync: whole-or-nothing here is about failed and killed runs, and the
    // rename replaces the target only after every byte was taken.
    if (tw_close(fd) != 0)
        throw Error(UnableToWrite(m_shown));
#ifdef _WIN32
    if (m_final.exists) {
        std::error_code ec;
        fs::permissions(m_temporary, static_cast<fs::perms>(m_final.mode), ec);
    }
#endif
}

void AtomicFile::Commit()
{
    Close();
    std::error_code ec;
    std::filesystem::rename(m_temporary, m_final.path, ec);
    if (ec)
        throw Error(UnableToWrite(m_shown));
    m_committed = true;
}

void AtomicFile::KeepPermissionsOf(const ReplaceTarget& old)
{
    if (!old.exists)
        return;
    m_final.exists = true;
    m_final.mode = old.mode;
    m_final.owner = old.owner;
    m_final.group = old.group;
}

void WriteFileAtomically(const std::filesystem::path& target, const std::string& shown, const std::string& data)
{
    AtomicFile file(target, shown);
    file.Write(data.data(), data.size());
    file.Commit();
}

bool IsTemporaryNameFor(const std::string& name, const std::string& target)
{
    const std::string head = "." + target + ".";
    const std::string tail = ".tmp";
    if (name.size() != head.size() + kSuffixDigits + tail.size())
        return false;
    if (!EqualsNoCase(name.substr(0, head.size()), head) || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    for (std::size_t i = head.size(); i < head.size() + kSuffixDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace tw
