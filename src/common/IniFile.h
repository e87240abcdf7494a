#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A line-preserving INI editor: reads and writes one key in one section, with
// section and key names compared without regard to case, and keeps every other
// line byte for byte (comments, blank lines, other sections, line endings). A
// UTF-8 byte-order mark at the start is skipped when reading and kept when
// writing.
class IniFile {
public:
    IniFile() = default;
    explicit IniFile(std::string_view text);

    // Longest file read, in bytes: an INI file is a few lines, and reading a
    // huge one at every keystroke would stall the window.
    static constexpr std::uint64_t kMaxFileSize = 1u << 20;

    // What reading a file found.
    enum class Problem {
        None,       // read, or missing (an empty document)
        Unreadable, // there, but it cannot be opened or read
        NotRegular, // a folder, a named pipe or a device: never opened for reading
        TooLarge,   // larger than kMaxFileSize: not read
    };
    struct Loaded;
    // Reads file without throwing. A missing file gives an empty document;
    // with a problem the document is empty and message says what it was
    // ("<shown> is larger than 1 MiB", "<shown> is not a regular file";
    // "Cannot open file <shown>" when unreadable).
    static Loaded TryLoad(const std::filesystem::path& file, const std::string& shown);
    // Reads file; a missing file gives an empty document. Throws
    // "Cannot open file <shown>" when the file exists but cannot be read, and
    // the messages of TryLoad for a file that is too large or no plain file.
    static IniFile Load(const std::filesystem::path& file, const std::string& shown);
    // Load for a change that Save will write back: a file that exists but
    // cannot be read, is too large or is no plain file throws "Unable to write
    // to <shown>", since writing without its other lines would lose them.
    static IniFile LoadForUpdate(const std::filesystem::path& file, const std::string& shown);

    // The value of key in section, blanks around it removed; nullopt if absent.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
    // A value that IntFromText accepts, else fallback.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const;

    // Sets the value in place, or adds the key at the end of its section, or adds
    // the section at the end of the document.
    void Write(std::string_view section, std::string_view key, std::string_view value);
    // The keys of section, in file order, as written (blanks around them removed).
    std::vector<std::string> Keys(std::string_view section) const;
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
    std::string m_byteOrderMark; // the text's leading UTF-8 byte-order mark, if it had one
};

struct IniFile::Loaded {
    IniFile ini;
    Problem problem = Problem::None;
    std::string message; // empty without a problem
};

} // namespace tw
