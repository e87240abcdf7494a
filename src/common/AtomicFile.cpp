#include "AtomicFile.h"

#include "Error.h"
#include "Paths.h"

#include "Platform.h"
#include "WriteGuard.h"

#include <cstdio>
#include <optional>
#include <random>
#include <system_error>

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40; // as the kernel's own limit on a chain of links
constexpr std::size_t kSuffixDigits = 12;

constexpr std::size_t kLongestFileName = 255; // bytes, what most file systems store

// The part of a target's name that its temporary file's name carries: all
// of it, or as much as leaves the temporary name within kLongestFileName
// bytes, cut before a UTF-8 character that would not fit whole.
std::string TemporaryStem(const std::string& target)
{
    const std::size_t room = kLongestFileName - (1 + 1 + kSuffixDigits + 4); // ".", ".", digits, ".tmp"
    if (target.size() <= room)
        return target;
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(target[cut]) & 0xC0u) == 0x80u)
        --cut;
    return target.substr(0, cut);
}

std::filesystem::path TemporaryName(const std::filesystem::path& target)
{
    // One generator per thread: an export's writers and a put replace files
    // at the same time.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
    // A leading dot keeps the temporary file out of the program's own listings.
    return target.parent_path()
        / platform::PathFromUtf8("." + TemporaryStem(platform::Utf8Of(target.filename())) + suffix);
}

// The target itself when it is a symbolic link (the replacement takes the
// link's place); else the policy's own target.
ReplaceTarget LinkReplaceTarget(const std::filesystem::path& target, const std::string& shown)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec)))
        return CheckReplaceTarget(target, shown);
    ReplaceTarget result;
    result.path = target;
    return result; // a new file in the link's place, with the usual permissions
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
    RefuseClientFolder(GuardedWorkingFolder(), target, shown);
    const auto followed = FollowLinks(target);
    if (!followed)
        throw Error(CannotCreateFile(shown)).At(shown);
    ReplaceTarget result;
    result.path = *followed;
    const platform::FileFacts facts = platform::FactsOf(result.path);
    if (facts.failed)
        throw Error(CannotCreateFile(shown)).At(shown);
    if (!facts.exists)
        return result; // a new file (also where a dangling link leads)
    result.exists = true;
    result.mode = facts.mode;
    result.owner = facts.owner;
    result.group = facts.group;
    // A folder, a named pipe or a device is no file the program can replace;
    // nor is one that the user may not write.
    if (!facts.regular || !facts.writable)
        throw Error(CannotCreateFile(shown)).At(shown);
    return result;
}

AtomicFile::AtomicFile(std::filesystem::path target, std::string shown, Links links)
    : m_final(links == Links::Replace ? LinkReplaceTarget(target, shown) : CheckReplaceTarget(target, shown)),
      m_shown(std::move(shown))
{
    // A replacement is written private to this user and opened up to the old
    // file's bits at Close, so a private file's new bytes are never readable by
    // others, not even while they are written. A new file gets the usual bits.
    const unsigned mode = m_final.exists ? 0600 : 0666;
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temporary = TemporaryName(m_final.path);
        bool taken = false;
        m_fd = platform::CreateExclusive(m_temporary, mode, taken);
        if (m_fd < 0 && !taken)
            break;
    }
    if (m_fd < 0)
        throw Error(CannotCreateFile(m_shown)).At(m_shown);
}

AtomicFile::~AtomicFile()
{
    if (m_fd >= 0)
        platform::CloseFile(m_fd);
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
        const long long written = platform::WriteSome(m_fd, bytes, chunk);
        if (written <= 0)
            throw Error(UnableToWrite(m_shown)).At(m_shown);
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
    if (m_final.exists && !platform::SetOwnerAndMode(fd, m_final.owner, m_final.group, m_final.mode)) {
        platform::CloseFile(fd);
        throw Error(UnableToWrite(m_shown)).At(m_shown);
    }
    // No fsync: whole-or-nothing here is about failed and killed runs, and the
    // rename replaces the target only after every byte was taken.
    if (!platform::CloseFile(fd))
        throw Error(UnableToWrite(m_shown)).At(m_shown);
    if (m_final.exists)
        platform::SetModeByPath(m_temporary, m_final.mode);
}

void AtomicFile::Commit()
{
    Close();
    const platform::Replaced replaced = platform::RenameOver(m_temporary, m_final.path);
    if (replaced == platform::Replaced::HeldOpen)
        throw Error(UnableToWrite(m_shown), HeldOpenLine(m_shown)).At(m_shown);
    if (replaced != platform::Replaced::Done)
        throw Error(UnableToWrite(m_shown)).At(m_shown);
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

std::string HeldOpenLine(const std::string& shown)
{
    return shown + " is open in another program; close it there, then try again";
}

bool IsTemporaryNameFor(const std::string& name, const std::string& target)
{
    const std::string head = "." + TemporaryStem(target) + ".";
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
