#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A line-preserving INI editor: reads and writes one key in one section, with
// section and key names compared without regard to case, and keeps every other
// line byte for byte (comments, blank lines, other sections, line endings).
class IniFile {
public:
    IniFile() = default;
    explicit IniFile(std::string_view text);

    // Reads file; a missing file gives an empty document. Throws
    // "Cannot open file <shown>" when the file exists but cannot be read.
    static IniFile Load(const std::filesystem::path& file, const std::string& shown);
    // Load for a change that Save will write back: a file that exists but
    // cannot be read throws "Unable to write to <shown>", since writing without
    // its other lines would lose them.
    static IniFile LoadForUpdate(const std::filesystem::path& file, const std::string& shown);

    // The value of key in section, blanks around it removed; nullopt if absent.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
    // A value that IntFromText accepts, else fallback.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const;

    // Sets the value in place, or adds the key at the end of its section, or adds
    // the section at the end of the document.
    void Write(std::string_view section, std::string_view key, std::string_view value);
    // Removes the key's line; false when it was not there.
    bool Remove(std::string_view section, std::string_view key);

    std::string Text() const;
    bool Empty() const { return m_lines.empty(); }

    // Writes the whole document over file (through a temporary file); throws
    // "Unable to write to <shown>".
    void Save(const std::filesystem::path& file, const std::string& shown) const;

private:
    struct Line {
        std::string text;   // without its line ending
        std::string ending; // "\r\n", "\n", "\r" or "" for a last line without one
    };
    struct Position {
        std::size_t sectionLine; // the header line, or npos when the section is missing
        std::size_t keyLine;     // the key's line, or npos
        std::size_t lastLine;    // last non-blank line of the section
    };
    Position Find(std::string_view section, std::string_view key) const;
    std::string NewLineEnding() const;

    std::vector<Line> m_lines;
};

} // namespace tw
