#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// The operating system's calls that patcher needs, in one place: Platform.cpp
// holds the POSIX side (with Linux's folder exchange and in-kernel copy),
// PlatformWindows.cpp the Windows one. What common offers (names in UTF-8,
// renames over a file) is common/Platform.h.
namespace tw::platform {

// A file opened for reading: fd is -1 when it could not be opened; opened
// tells a file that exists but is no regular file (a folder, a pipe, a device)
// from one that cannot be opened at all.
struct OpenedInput {
    int fd = -1;
    bool opened = false;
    bool regular = false;
    std::uint64_t size = 0;
};
// Opens without waiting (a named pipe is never waited on) and keeps the file
// only when it is a regular one.
OpenedInput OpenInput(const std::filesystem::path& path);
// Reads up to size bytes at offset; the count, 0 at the end, -1 on failure.
long long ReadInputAt(int fd, std::uint64_t offset, void* data, std::size_t size);
void CloseInput(int fd);

// A run of bytes copied from one open file to the end of another inside the
// kernel (copy_file_range on Linux).
struct KernelCopy {
    enum class Outcome {
        Done,        // all of it
        Unsupported, // not between these files (or not on this platform): copy the rest another way
        TargetFull,  // the disk takes no more
        SourceEnded, // the source ended first
    } outcome = Outcome::Unsupported;
    std::uint64_t copied = 0; // bytes copied before the outcome
};
KernelCopy CopyInKernel(int from, std::uint64_t offset, int to, std::uint64_t length);

// The lock file of a folder: created where missing, locked without waiting.
enum class LockOutcome { Held, Busy, CannotCreate };
// fd is the holder's while held. The system frees the lock when the holder
// dies, however it dies.
LockOutcome LockFile(const std::filesystem::path& path, int& fd);
// Removes the lock file while still holding it, so nobody locks it after us,
// then lets go.
void UnlockAndRemove(const std::filesystem::path& path, int fd);

// The exchange of two folders in one step, where the platform has one.
// Whether folder can take part in an exchange with a folder beside it (the
// same mount as its parent and no mount point itself); false where there is
// no exchange at all.
bool ExchangeableFolder(const std::filesystem::path& folder);
// Exchanges a and b, both folders; false when that cannot be done.
bool ExchangeFolders(const std::filesystem::path& a, const std::filesystem::path& b);
// A new folder only this user may enter; false when it cannot be made.
bool MakePrivateFolder(const std::filesystem::path& folder);
// Hard links of everything in from (folders made anew with their bits),
// leaving out the names skip says; a symbolic link is linked itself, not what
// it leads to. False when a link cannot be made.
bool LinkTree(const std::filesystem::path& from, const std::filesystem::path& to,
              const std::function<bool(const std::string&)>& skip);
// folder gets the permission bits of like (and its owner, where allowed).
void TakeOwnerAndMode(const std::filesystem::path& like, const std::filesystem::path& folder);

} // namespace tw::platform
