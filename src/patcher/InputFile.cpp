#include "InputFile.h"

#include "common/Error.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tw {

namespace {

// Reads up to size bytes at offset; returns the count, 0 at the end, -1 on failure.
long long ReadSome(int fd, std::uint64_t offset, void* data, std::size_t size)
{
#ifdef _WIN32
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0)
        return -1;
    return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
#else
    for (;;) {
        const auto got = ::pread(fd, data, std::min<std::size_t>(size, 1u << 30), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
#endif
}

} // namespace

std::string UnableToRead(const std::string& shown) { return "Unable to read from " + shown; }

InputFile::InputFile(const std::filesystem::path& path, std::string shown) : m_shown(std::move(shown))
{
#ifdef _WIN32
    m_fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
    struct _stat64 status {};
    const bool opened = m_fd >= 0 && _fstat64(m_fd, &status) == 0;
    const bool regular = opened && (status.st_mode & _S_IFREG) != 0;
#else
    // Opened without waiting: a named pipe would otherwise wait for a writer
    // (for ever, holding whatever the caller holds). What was opened is then
    // checked, so a pipe or device is never read, and reads wait again as a
    // plain file's do.
    m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    const bool opened = m_fd >= 0 && ::fstat(m_fd, &status) == 0;
    const bool regular = opened && S_ISREG(status.st_mode);
    if (regular) {
        const int flags = ::fcntl(m_fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    }
#endif
    if (!regular) {
        if (m_fd >= 0) {
#ifdef _WIN32
            _close(m_fd);
#else
            ::close(m_fd);
#endif
        }
        Error error(CannotOpenFile(m_shown));
        if (opened)
            error.AddDetail(m_shown + " is not a regular file");
        throw error;
    }
    m_size = static_cast<std::uint64_t>(status.st_size);
}

InputFile::~InputFile()
{
#ifdef _WIN32
    _close(m_fd);
#else
    ::close(m_fd);
#endif
}

void InputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    while (!buffer.empty()) {
        const long long got = ReadSome(m_fd, offset, buffer.data(), buffer.size());
        if (got <= 0)
            throw Error(UnableToRead(m_shown));
        offset += static_cast<std::uint64_t>(got);
        buffer = buffer.subspan(static_cast<std::size_t>(got));
    }
}

std::vector<std::uint8_t> InputFile::ReadAll() const
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(m_size));
    ReadAt(0, bytes);
    return bytes;
}

} // namespace tw
