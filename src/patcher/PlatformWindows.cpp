// patcher's calls on Windows; Platform.cpp is the POSIX side of the same
// functions. Windows has no folder exchange: the new pair goes in by the
// commit record.
#include "Platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>

namespace tw::platform {

namespace fs = std::filesystem;

namespace {

// Attempts and pause while the lock file is being removed by the holder
// before us (Windows refuses to open a file whose removal is pending).
constexpr int kLockAttempts = 200;
constexpr DWORD kLockPauseMs = 5;

} // namespace

OpenedInput OpenInput(const fs::path& path)
{
    OpenedInput input;
    // A folder cannot be opened as a file here; it exists, so it is told as
    // "not a regular file" as on POSIX.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        input.opened = true;
        return input;
    }
    int fd = -1;
    if (_wsopen_s(&fd, path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) != 0)
        return input;
    input.opened = true;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    LARGE_INTEGER size{};
    // A device or a pipe (NUL, CON, \\.\pipe\...) is never read.
    input.regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size);
    if (!input.regular) {
        _close(fd);
        return input;
    }
    input.fd = fd;
    input.size = static_cast<std::uint64_t>(size.QuadPart);
    return input;
}

long long ReadInputAt(int fd, std::uint64_t offset, void* data, std::size_t size)
{
    // A positioned read that leaves the file's own position alone, as pread.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), data, want, &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

void CloseInput(int fd) { _close(fd); }

KernelCopy CopyInKernel(int, std::uint64_t, int, std::uint64_t) { return {}; }

LockOutcome LockFile(const fs::path& path, int& fd)
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // Shared with everybody, so a second run reaches the lock and learns
        // it is held; never through a link (the link itself is opened and
        // then refused as no regular file).
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            // The holder before us is removing the file, or a folder is there.
            const DWORD error = GetLastError();
            const DWORD there = GetFileAttributesW(path.c_str());
            if (error == ERROR_ACCESS_DENIED && there != INVALID_FILE_ATTRIBUTES
                && (there & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
                Sleep(kLockPauseMs);
                continue;
            }
            return LockOutcome::CannotCreate;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle, &info) || GetFileType(handle) != FILE_TYPE_DISK
            || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            CloseHandle(handle);
            return LockOutcome::CannotCreate;
        }
        OVERLAPPED whole{};
        if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
            const DWORD error = GetLastError();
            CloseHandle(handle);
            return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockOutcome::Busy
                                                                              : LockOutcome::CannotCreate;
        }
        // The holder before us marks the file for removal as it lets go; a
        // lock on a file that is going away would lock nothing, so try again.
        FILE_STANDARD_INFO standard{};
        if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) && standard.DeletePending) {
            CloseHandle(handle);
            Sleep(kLockPauseMs);
            continue;
        }
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            return LockOutcome::CannotCreate;
        }
        return LockOutcome::Held;
    }
    return LockOutcome::Busy;
}

void UnlockAndRemove(const fs::path&, int fd)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    OVERLAPPED whole{};
    UnlockFileEx(handle, 0, 1, 0, &whole);
    _close(fd);
}

bool ExchangeableFolder(const fs::path&) { return false; }

bool ExchangeFolders(const fs::path&, const fs::path&) { return false; }

bool MakePrivateFolder(const fs::path& folder) { return CreateDirectoryW(folder.c_str(), nullptr) != 0; }

bool LinkTree(const fs::path&, const fs::path&, const std::function<bool(const std::string&)>&) { return false; }

void TakeOwnerAndMode(const fs::path&, const fs::path&) {}

} // namespace tw::platform
