#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The operating system's calls that common needs, in one place: Platform.cpp
// holds the POSIX side, PlatformWindows.cpp the Windows one. The rest of the
// library is the same on every platform and uses only these and the standard
// library.
namespace tw::platform {

// Paths and names as the program keeps them, in UTF-8, whatever the platform
// stores: the bytes as they are on POSIX, UTF-16 on Windows. Neither throws:
// a name Windows holds that is no valid UTF-16 reads with U+FFFD where the
// broken unit was, and text that is no valid UTF-8 gives a path with U+FFFD
// there (which names no file the program wrote).
std::string Utf8Of(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(std::string_view text);

// The line ending of a text file the program starts (an INI file it creates).
std::string_view NewLine();

// Whether a folder entry is hidden: a name starting with a dot on POSIX, the
// hidden or system attribute on Windows.
bool IsHidden(const std::filesystem::path& entry);

// The name under which folder holds name, spelled as the file system stores
// it, when the file system finds it by that spelling (on Windows, without
// regard to case); nullopt when it does not, so the caller may look further.
std::optional<std::string> StoredName(const std::filesystem::path& folder, std::string_view name);

// What CheckReplaceTarget needs to know of a file, links followed.
struct FileFacts {
    bool exists = false;
    bool regular = false;
    bool failed = false;   // the file could not be looked at (other than missing)
    unsigned mode = 0;     // permission bits
    long long owner = -1;  // user and group (POSIX)
    long long group = -1;
    bool writable = false; // the running user may write it, and someone may at all
};
FileFacts FactsOf(const std::filesystem::path& path);

// Which file or folder a path is, links followed: device and inode on POSIX,
// volume serial number and file index on Windows. Two paths with one identity
// are one file, whatever names, links or mounts lead to it.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool folder = false;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && file == other.file; }
};
// nullopt when path is missing or cannot be looked at.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// A file opened for writing by an AtomicFile; -1 for none.
// Creates path, which must not exist, for writing; -1 when that fails (with
// exists set when something is already there under that name).
int CreateExclusive(const std::filesystem::path& path, unsigned mode, bool& exists);
// Writes up to size bytes; the count written, or -1 on failure (never for an
// interrupted call, which it repeats).
long long WriteSome(int fd, const void* data, std::size_t size);
// Gives an open file an owner, group and mode (POSIX; a no-op elsewhere, where
// SetModeByPath does the part that applies). False when the mode cannot be set.
bool SetOwnerAndMode(int fd, long long owner, long long group, unsigned mode);
// After the file was closed: what the platform sets by path (the read-only
// attribute on Windows; nothing on POSIX).
void SetModeByPath(const std::filesystem::path& path, unsigned mode);
bool CloseFile(int fd);

// How a rename over an existing file ended.
enum class Replaced { Done, HeldOpen, Failed };
// Renames from over to in one step. heldOpen: to is open in another program
// that does not let it be replaced (Windows; the error the user is told).
Replaced RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);
// True when path exists and another program holds it open so that it cannot
// be replaced now (Windows; always false on POSIX, where a rename replaces an
// open file).
bool HeldOpenElsewhere(const std::filesystem::path& path);

// The text of a regular file of at most limit bytes, for files read whole.
struct SmallFile {
    enum class Outcome { Read, Missing, NotRegular, Unreadable, TooLarge } outcome = Outcome::Missing;
    std::string bytes;
};
// Never opens or waits on a named pipe or a device: the type is checked before
// the file is opened and again on what was opened.
SmallFile ReadSmallFile(const std::filesystem::path& path, std::uint64_t limit);

} // namespace tw::platform
