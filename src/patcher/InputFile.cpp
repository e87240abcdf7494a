#include "InputFile.h"

#include "common/AtomicFile.h"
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

constexpr std::size_t kBufferSize = 1u << 20;

std::string UnableToRead(const std::string& shown) { return "Unable to read from " + shown; }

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

InputFile::InputFile(const std::filesystem::path& path, std::string shown) : m_shown(std::move(shown))
{
#ifdef _WIN32
    m_fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
    struct _stat64 status {};
    const bool ok = m_fd >= 0 && _fstat64(m_fd, &status) == 0 && (status.st_mode & _S_IFREG) != 0;
#else
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    const bool ok = m_fd >= 0 && ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode);
#endif
    if (!ok) {
        if (m_fd >= 0) {
#ifdef _WIN32
            _close(m_fd);
#else
            ::close(m_fd);
#endif
        }
        throw Error("Cannot open file " + m_shown);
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

void InputFile::CopyTo(AtomicFile& out, std::uint64_t offset, std::uint64_t length, CopyMethod method)
{
#ifdef __linux__
    while (length > 0 && method == CopyMethod::best && !m_kernelCopyFailed) {
        auto from = static_cast<loff_t>(offset);
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
        const ssize_t copied = ::copy_file_range(m_fd, &from, out.Descriptor(), nullptr, chunk, 0);
        if (copied > 0) {
            out.Advance(static_cast<std::uint64_t>(copied));
            offset += static_cast<std::uint64_t>(copied);
            length -= static_cast<std::uint64_t>(copied);
            continue;
        }
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 && (errno == EFBIG || errno == ENOSPC || errno == EDQUOT))
            throw Error(UnableToWrite(out.Shown()));
        if (copied == 0)
            throw Error(UnableToRead(m_shown));
        // Not supported between these files (another file system, an old
        // kernel, a special file system): the buffered copy does the rest and
        // tells a failing read from a failing write.
        m_kernelCopyFailed = true;
    }
#else
    (void)method;
#endif
    CopyBuffered(out, offset, length);
}

void InputFile::CopyBuffered(AtomicFile& out, std::uint64_t offset, std::uint64_t length)
{
    if (length == 0)
        return;
    if (m_buffer.empty())
        m_buffer.resize(kBufferSize);
    while (length > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_buffer.size()));
        const std::span<std::uint8_t> piece(m_buffer.data(), chunk);
        ReadAt(offset, piece);
        out.Write(piece.data(), piece.size());
        offset += chunk;
        length -= chunk;
    }
}

} // namespace tw
