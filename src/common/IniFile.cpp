#include "IniFile.h"

#include "AtomicFile.h"
#include "Error.h"
#include "Numbers.h"
#include "Paths.h"
#include "Platform.h"

namespace tw {

namespace {

constexpr std::size_t npos = std::string::npos;

std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The section name of a header line "[name]", or nullopt for any other line.
std::optional<std::string_view> SectionOf(std::string_view line)
{
    const std::string_view trimmed = Trim(line);
    if (trimmed.size() < 2 || trimmed.front() != '[')
        return std::nullopt;
    const auto close = trimmed.find(']');
    if (close == npos)
        return std::nullopt;
    return Trim(trimmed.substr(1, close - 1));
}

// The key of a "key=value" line, or nullopt for comments and other lines.
std::optional<std::string_view> KeyOf(std::string_view line)
{
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#')
        return std::nullopt;
    const auto equals = line.find('=');
    if (equals == npos)
        return std::nullopt;
    return Trim(line.substr(0, equals));
}

} // namespace

IniFile::IniFile(std::string_view text)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        m_byteOrderMark = kByteOrderMark;
        text.remove_prefix(kByteOrderMark.size());
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == npos) {
            m_lines.push_back({std::string(text.substr(start)), ""});
            break;
        }
        std::size_t next = end + 1;
        if (text[end] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        m_lines.push_back({std::string(text.substr(start, end - start)), std::string(text.substr(end, next - end))});
        start = next;
    }
}

IniFile::Loaded IniFile::TryLoad(const std::filesystem::path& file, const std::string& shown)
{
    Loaded loaded;
    const auto refuse = [&](Problem problem, std::string message) {
        loaded.problem = problem;
        loaded.message = std::move(message);
        return std::move(loaded);
    };
    // A named pipe or a device is never opened nor waited on.
    platform::SmallFile read = platform::ReadSmallFile(file, kMaxFileSize);
    switch (read.outcome) {
    case platform::SmallFile::Outcome::Missing:
        return loaded;
    case platform::SmallFile::Outcome::NotRegular:
        return refuse(Problem::NotRegular, shown + " is not a regular file");
    case platform::SmallFile::Outcome::TooLarge:
        return refuse(Problem::TooLarge, shown + " is larger than 1 MiB");
    case platform::SmallFile::Outcome::Unreadable:
        return refuse(Problem::Unreadable, CannotOpenFile(shown));
    case platform::SmallFile::Outcome::Read:
        break;
    }
    loaded.ini = IniFile(read.bytes);
    return loaded;
}

IniFile IniFile::Load(const std::filesystem::path& file, const std::string& shown)
{
    Loaded loaded = TryLoad(file, shown);
    if (loaded.problem != Problem::None)
        throw Error(loaded.message).At(shown);
    return std::move(loaded.ini);
}

IniFile IniFile::LoadForUpdate(const std::filesystem::path& file, const std::string& shown)
{
    Loaded loaded = TryLoad(file, shown);
    if (loaded.problem != Problem::None)
        throw Error(UnableToWrite(shown)).At(shown);
    return std::move(loaded.ini);
}

IniFile::Position IniFile::Find(std::string_view section, std::string_view key) const
{
    Position position{npos, npos, npos};
    bool inside = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const std::string& text = m_lines[i].text;
        if (auto name = SectionOf(text)) {
            inside = EqualsNoCase(*name, section);
            if (inside && position.sectionLine == npos) {
                position.sectionLine = i;
                position.lastLine = i;
            } else if (inside) {
                inside = false; // only the first section of that name counts
            }
            continue;
        }
        if (!inside)
            continue;
        if (!Trim(text).empty())
            position.lastLine = i;
        if (position.keyLine == npos) {
            if (auto name = KeyOf(text); name && EqualsNoCase(*name, key))
                position.keyLine = i;
        }
    }
    return position;
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const
{
    const Position position = Find(section, key);
    if (position.keyLine == npos)
        return std::nullopt;
    const std::string& text = m_lines[position.keyLine].text;
    return std::string(Trim(std::string_view(text).substr(text.find('=') + 1)));
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    if (auto value = Read(section, key))
        return *value;
    return std::string(fallback);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const
{
    if (auto value = Read(section, key))
        return IntFromText(*value, fallback);
    return fallback;
}

std::string IniFile::NewLineEnding() const
{
    for (const Line& line : m_lines)
        if (!line.ending.empty())
            return line.ending;
    return std::string(platform::NewLine());
}

void IniFile::Write(std::string_view section, std::string_view key, std::string_view value)
{
    const Position position = Find(section, key);
    if (position.keyLine != npos) {
        std::string& text = m_lines[position.keyLine].text;
        text = text.substr(0, text.find('=') + 1) + std::string(value);
        return;
    }
    const std::string ending = NewLineEnding();
    Line entry{std::string(key) + "=" + std::string(value), ending};
    if (position.sectionLine != npos) {
        Line& last = m_lines[position.lastLine];
        if (last.ending.empty())
            last.ending = ending;
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(position.lastLine + 1), entry);
        return;
    }
    if (!m_lines.empty() && m_lines.back().ending.empty())
        m_lines.back().ending = ending;
    m_lines.push_back({"[" + std::string(section) + "]", ending});
    m_lines.push_back(entry);
}

bool IniFile::Remove(std::string_view section, std::string_view key)
{
    const Position position = Find(section, key);
    if (position.keyLine == npos)
        return false;
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(position.keyLine));
    return true;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const
{
    std::vector<std::string> keys;
    bool inside = false;
    bool seen = false; // only the first section of that name counts, as in Find
    for (const Line& line : m_lines) {
        if (auto name = SectionOf(line.text)) {
            inside = !seen && EqualsNoCase(*name, section);
            seen = seen || inside;
            continue;
        }
        if (inside) {
            if (auto key = KeyOf(line.text))
                keys.emplace_back(*key);
        }
    }
    return keys;
}

std::string IniFile::Text() const
{
    std::string text = m_byteOrderMark;
    for (const Line& line : m_lines) {
        text += line.text;
        text += line.ending;
    }
    return text;
}

void IniFile::Save(const std::filesystem::path& file, const std::string& shown) const
{
    try {
        WriteFileAtomically(file, shown, Text());
    } catch (const Error& error) {
        // The why (another program holds the file open) stays with the message.
        throw Error(UnableToWrite(shown), error.Detail()).At(shown);
    }
}

} // namespace tw
