// common's calls on Windows; Platform.cpp is the POSIX side of the same
// functions. Paths go to the system as UTF-16 (the W functions), so names
// outside ASCII work whatever the system's code page.
#include "Platform.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace tw::platform {

namespace fs = std::filesystem;

namespace {

// Attempts and pause for a replace that a short-lived holder (a virus scanner,
// the search indexer) blocks for a moment.
constexpr int kReplaceAttempts = 10;
constexpr DWORD kReplacePauseMs = 50;

std::wstring Wide(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Narrow(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

} // namespace

std::string Utf8Of(const fs::path& path) { return Narrow(path.native()); }

fs::path PathFromUtf8(std::string_view text) { return fs::path(Wide(text)); }

std::string_view NewLine() { return "\r\n"; }

bool IsHidden(const fs::path& entry)
{
    const DWORD attributes = GetFileAttributesW(entry.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

std::optional<std::string> StoredName(const fs::path& folder, std::string_view name)
{
    // A wildcard would make the search a pattern that finds other files.
    if (name.empty() || name.find_first_of("*?") != std::string_view::npos)
        return std::nullopt;
    WIN32_FIND_DATAW found{};
    const fs::path path = folder / PathFromUtf8(name);
    const HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return std::nullopt;
    FindClose(search);
    return Narrow(found.cFileName);
}

FileFacts FactsOf(const fs::path& path)
{
    FileFacts facts;
    // A device name (NUL, CON, COM1...) reads as a file of its own in every
    // folder: it is no file the program can replace.
    const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const bool device = GetFileType(handle) != FILE_TYPE_DISK;
        CloseHandle(handle);
        if (device) {
            facts.exists = true;
            return facts;
        }
    }
    struct _stat64 status {};
    if (_wstat64(path.c_str(), &status) != 0) {
        facts.failed = errno != ENOENT;
        return facts;
    }
    facts.exists = true;
    facts.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    facts.mode = static_cast<unsigned>(status.st_mode) & 0777u;
    // The read-only attribute: no write permission for anybody.
    facts.writable = (status.st_mode & _S_IWRITE) != 0;
    return facts;
}

std::optional<FileIdentity> IdentityOf(const fs::path& path)
{
    // Backup semantics open folders too; links and junctions are followed.
    const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known)
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

int CreateExclusive(const fs::path& path, unsigned, bool& exists)
{
    int fd = -1;
    const errno_t error = _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                    _SH_DENYNO, _S_IREAD | _S_IWRITE);
    exists = error == EEXIST;
    return error == 0 ? fd : -1;
}

long long WriteSome(int fd, const void* data, std::size_t size)
{
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return _write(fd, data, chunk);
}

bool SetOwnerAndMode(int, long long, long long, unsigned) { return true; }

void SetModeByPath(const fs::path& path, unsigned mode)
{
    _wchmod(path.c_str(), (mode & 0222u) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
}

bool CloseFile(int fd) { return _close(fd) == 0; }

Replaced RenameOver(const fs::path& from, const fs::path& to)
{
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return Replaced::Done;
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
            return Replaced::Failed;
        Sleep(kReplacePauseMs);
    }
    return HeldOpenElsewhere(to) ? Replaced::HeldOpen : Replaced::Failed;
}

bool HeldOpenElsewhere(const fs::path& path)
{
    // Opened to be deleted and shared with nobody: refused while any other
    // handle reads, writes or maps the file, which is what blocks a replace.
    const HANDLE handle = CreateFileW(path.c_str(), DELETE | GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

SmallFile ReadSmallFile(const fs::path& path, std::uint64_t limit)
{
    SmallFile file;
    using Outcome = SmallFile::Outcome;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        file.outcome = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Outcome::Missing : Outcome::Unreadable;
        return file;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        file.outcome = Outcome::NotRegular;
        return file;
    }
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        file.outcome = Outcome::Unreadable;
        return file;
    }
    struct Closer {
        HANDLE handle;
        ~Closer() { CloseHandle(handle); }
    } closer{handle};
    // A device or a pipe (NUL, CON, \\.\pipe\...) is never read.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        file.outcome = Outcome::NotRegular;
        return file;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        file.outcome = Outcome::Unreadable;
        return file;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
        file.outcome = Outcome::TooLarge;
        return file;
    }
    // Read to the end, but never past the bound: the file may grow meanwhile.
    std::string content(static_cast<std::size_t>(limit) + 1, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        DWORD n = 0;
        if (!ReadFile(handle, content.data() + got, static_cast<DWORD>(content.size() - got), &n, nullptr)) {
            file.outcome = Outcome::Unreadable;
            return file;
        }
        if (n == 0)
            break;
        got += n;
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
