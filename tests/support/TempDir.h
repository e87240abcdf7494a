#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace twtest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir()
    {
        std::random_device random;
        for (;;) {
            m_path = fs::temp_directory_path() / ("tilewright-test-" + std::to_string(random()));
            if (fs::create_directory(m_path))
                break;
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& Path() const { return m_path; }

    // Writes bytes to a path relative to the folder, creating folders on the way.
    fs::path Write(const fs::path& relative, const std::string& bytes) const
    {
        const fs::path file = m_path / relative;
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    fs::path Mkdir(const fs::path& relative) const
    {
        fs::create_directories(m_path / relative);
        return m_path / relative;
    }

    std::string Read(const fs::path& relative) const { return ReadFile(m_path / relative); }

    static std::string ReadFile(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    fs::path m_path;
};

} // namespace twtest
