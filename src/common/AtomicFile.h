#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw {

// The replace policy, one for every file the program replaces or creates:
// - the bytes go to a temporary file in the folder of the file they replace,
//   and are renamed over it only when all of them were taken;
// - through a symbolic link the file it leads to is replaced, and the link stays;
// - a file that is there keeps its permission bits (and, where the user may
//   set them, its owner and group); a new file gets the usual ones (0666 less
//   the process's umask);
// - a file the user may not write is refused before anything is written: one
//   whose permissions shut out the user running the program (access()), or one
//   with no write permission for anybody (the read-only attribute), which is
//   refused even for root;
// - something other than a plain file (a folder, a named pipe, a device) is
//   refused as well;
// - so is anything that is or leads into mulfiles of the guarded working
//   folder (WriteGuard.h), with a line saying so.
// A refusal throws "Cannot create file <shown>"; callers whose message is
// another ("Unable to write to ...") turn it into theirs.

// Where a replacement of target goes and what it must keep.
struct ReplaceTarget {
    std::filesystem::path path; // target, or the file its links lead to
    bool exists = false;
    unsigned mode = 0;          // permission bits of the existing file
    long long owner = -1;       // user and group of the existing file (POSIX)
    long long group = -1;
};

// The file a chain of symbolic links leads to, as the policy follows it; a
// path that is no link is its own end. nullopt for a chain that loops or is
// too long.
std::optional<std::filesystem::path> FollowLinks(std::filesystem::path path);

// Follows target's links and checks that the user may replace or create the
// file found; throws "Cannot create file <shown>" otherwise.
ReplaceTarget CheckReplaceTarget(const std::filesystem::path& target, const std::string& shown);

// A file written whole or not at all, by the replace policy above. Destroying
// an uncommitted AtomicFile removes the temporary file, so a failed run leaves
// the target as it was and nothing behind.
class AtomicFile {
public:
    // What becomes of a target that is a symbolic link: Follow replaces the
    // file it leads to (the policy above); Replace puts the new file in the
    // link's place and leaves what it led to as it was (downloads into
    // ENCODED, which never write through a link there).
    enum class Links { Follow, Replace };

    // Checks the target and creates the temporary file; throws "Cannot create
    // file <shown>" when the policy refuses the target or the folder is
    // missing or not writable.
    AtomicFile(std::filesystem::path target, std::string shown, Links links = Links::Follow);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes; throws "Unable to write to <shown>" when the disk does not take them all.
    void Write(const void* data, std::size_t size);
    // Bytes written so far.
    std::uint64_t Size() const { return m_size; }
    // The open descriptor of the temporary file (POSIX), for in-kernel copies;
    // a caller that writes through it reports the bytes with Advance.
    int Descriptor() const { return m_fd; }
    void Advance(std::uint64_t bytes) { m_size += bytes; }

    // Gives the temporary file the permissions it is to have, then flushes and
    // closes it; throws "Unable to write to <shown>".
    void Close();
    // Closes if needed and renames the temporary file over the target; throws
    // "Unable to write to <shown>", with HeldOpenLine as its detail when
    // another program holds the target open.
    void Commit();
    // The file gets old's permission bits, owner and group at Close, as the
    // replacement of old would: for a new file that takes another's place.
    void KeepPermissionsOf(const ReplaceTarget& old);
    // From now on the caller owns the closed temporary file: the destructor
    // leaves it (a commit record may name it).
    void Release() { m_committed = true; }

    const std::string& Shown() const { return m_shown; }
    const std::filesystem::path& TemporaryPath() const { return m_temporary; }

private:
    ReplaceTarget m_final;
    std::filesystem::path m_temporary;
    std::string m_shown;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    bool m_committed = false;
};

// Writes data as the whole content of target through an AtomicFile.
void WriteFileAtomically(const std::filesystem::path& target, const std::string& shown, const std::string& data);

// The line that tells why a file could not be replaced: another program holds
// it open (on Windows, where an open file cannot be renamed over).
std::string HeldOpenLine(const std::string& shown);

// True for the name of a temporary file that an AtomicFile for a file named
// target makes (".<target>.<12 hex digits>.tmp", target cut short where the
// whole name would pass 255 bytes), so the one who owns a folder
// can clear what killed writers left there.
bool IsTemporaryNameFor(const std::string& name, const std::string& target);

} // namespace tw
