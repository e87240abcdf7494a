#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tw {

// A file written whole or not at all: bytes go to a temporary file in the
// target's folder, and Commit renames it over the target. Destroying an
// uncommitted AtomicFile removes the temporary file, so a failed run leaves the
// target as it was and nothing behind.
class AtomicFile {
public:
    // Creates the temporary file; throws "Cannot create file <shown>" when the
    // folder is missing or not writable, or when target is a folder.
    AtomicFile(std::filesystem::path target, std::string shown);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes; throws "Unable to write to <shown>" when the disk does not take them all.
    void Write(const void* data, std::size_t size);
    // Bytes written so far.
    std::uint64_t Size() const { return m_size; }
    // The open descriptor of the temporary file (POSIX), for in-kernel copies;
    // a caller that writes through it reports the bytes with Advance.
    int Descriptor() const { return m_fd; }
    void Advance(std::uint64_t bytes) { m_size += bytes; }

    // Flushes and closes the temporary file; throws "Unable to write to <shown>".
    void Close();
    // Closes if needed and renames the temporary file over the target.
    void Commit();

    const std::string& Shown() const { return m_shown; }
    const std::filesystem::path& TemporaryPath() const { return m_temporary; }

private:
    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    std::string m_shown;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    bool m_committed = false;
};

// Writes data as the whole content of target through an AtomicFile.
void WriteFileAtomically(const std::filesystem::path& target, const std::string& shown, const std::string& data);

} // namespace tw
