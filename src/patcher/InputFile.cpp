#include "InputFile.h"

#include "Platform.h"

#include "common/Error.h"

namespace tw {

std::string UnableToRead(const std::string& shown) { return "Unable to read from " + shown; }

InputFile::InputFile(const std::filesystem::path& path, std::string shown) : m_shown(std::move(shown))
{
    const platform::OpenedInput input = platform::OpenInput(path);
    if (!input.regular) {
        Error error(CannotOpenFile(m_shown));
        error.At(m_shown);
        if (input.opened)
            error.AddDetail(m_shown + " is not a regular file");
        throw error;
    }
    m_fd = input.fd;
    m_size = input.size;
}

InputFile::~InputFile() { platform::CloseInput(m_fd); }

void InputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    while (!buffer.empty()) {
        const long long got = platform::ReadInputAt(m_fd, offset, buffer.data(), buffer.size());
        if (got <= 0)
            throw Error(UnableToRead(m_shown)).At(m_shown);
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
