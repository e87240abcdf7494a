#include "AtomicFile.h"

#include "Error.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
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

namespace {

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

AtomicFile::AtomicFile(std::filesystem::path target, std::string shown)
    : m_target(std::move(target)), m_shown(std::move(shown))
{
    // A folder in the target's place would only refuse the rename at Commit,
    // after a partner file may already be in place; refuse it as the create
    // of a plain file would.
    std::error_code ec;
    if (std::filesystem::is_directory(m_target, ec))
        throw Error(CannotCreateFile(m_shown));
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temporary = TemporaryName(m_target);
#ifdef _WIN32
        m_fd = tw_open(m_temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0644);
#else
        m_fd = tw_open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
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
    // No fsync: whole-or-nothing here is about failed runs, and the rename
    // replaces the target only after every byte was taken.
    if (tw_close(fd) != 0)
        throw Error(UnableToWrite(m_shown));
}

void AtomicFile::Commit()
{
    Close();
    std::error_code ec;
    std::filesystem::rename(m_temporary, m_target, ec);
    if (ec)
        throw Error(UnableToWrite(m_shown));
    m_committed = true;
}

void WriteFileAtomically(const std::filesystem::path& target, const std::string& shown, const std::string& data)
{
    AtomicFile file(target, shown);
    file.Write(data.data(), data.size());
    file.Commit();
}

} // namespace tw
