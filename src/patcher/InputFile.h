#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tw {

class AtomicFile;

// How InputFile::CopyTo moves bytes: in the kernel where the platform can
// (copy_file_range on Linux), else through a buffer. Tests pin one of them.
enum class CopyMethod { best, buffered };

// A file opened for reading for the length of one run.
class InputFile {
public:
    // Throws "Cannot open file <shown>" when path is missing, unreadable or a folder.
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

    // Appends length bytes from offset to out. Throws "Unable to write to
    // <out's shown path>" when out does not take them, "Unable to read from
    // <shown>" when this file ends first.
    void CopyTo(AtomicFile& out, std::uint64_t offset, std::uint64_t length, CopyMethod method = CopyMethod::best);

private:
    void CopyBuffered(AtomicFile& out, std::uint64_t offset, std::uint64_t length);

    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::string m_shown;
    bool m_kernelCopyFailed = false; // copy_file_range refused once: buffered from then on
    std::vector<std::uint8_t> m_buffer;
};

} // namespace tw
