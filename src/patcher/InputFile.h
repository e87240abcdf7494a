#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tw {

// A file opened for reading for the length of one run.
class InputFile {
public:
    // Throws "Cannot open file <shown>" when path is missing or unreadable, or
    // is no regular file (a folder, a named pipe, a device: never waited on nor
    // read; the detail line then says so).
    InputFile(const std::filesystem::path& path, std::string shown);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::uint64_t Size() const { return m_size; }
    const std::string& Shown() const { return m_shown; }

    // Fills buffer from offset; throws "Unable to read from <shown>" when the
    // file ends first or the read fails.
    void ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    // The whole file.
    std::vector<std::uint8_t> ReadAll() const;

    // The open descriptor, for in-kernel copies.
    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::string m_shown;
};

std::string UnableToRead(const std::string& shown);

} // namespace tw
