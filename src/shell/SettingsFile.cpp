#include "SettingsFile.h"

#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/ServiceSettings.h"

#include <algorithm>

namespace tw {

namespace {

constexpr const char* kSection = "Access";

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

// A value is one line of the file: a line break or NUL in it would end the line
// early and could add keys or sections of its own making.
std::string OneLine(std::string value)
{
    std::replace_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
    return value;
}

} // namespace

std::string CutSettingValue(std::string value)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (IsContinuationByte(value[i]))
            continue;
        if (characters == SettingsFile::kMaxValueLength) {
            value.resize(i);
            break;
        }
        ++characters;
    }
    return value;
}

SettingsFile::SettingsFile(std::filesystem::path root) : m_root(std::move(root)) {}

SettingsFile::Access SettingsFile::ReadAccess() const
{
    SettingsRead read = ReadSettingsFile(m_root);
    const IniFile& ini = read.ini;
    Access access;
    access.notice = std::move(read.notice);
    access.userId = CutSettingValue(ini.ReadString(kSection, "UserID"));
    if (auto password = ini.Read(kSection, "Password"))
        access.password = CutSettingValue(*password);
    return access;
}

template <class Change>
void SettingsFile::Update(Change change) const
{
    const std::string shown = ShownPath(kSettingsFile);
    const std::filesystem::path file = ResolvePath(m_root, kSettingsFile);
    IniFile ini = IniFile::LoadForUpdate(file, shown);
    if (change(ini))
        ini.Save(file, shown);
}

void SettingsFile::WriteUserId(const std::string& value) const
{
    Update([&](IniFile& ini) {
        ini.Write(kSection, "UserID", OneLine(value));
        return true;
    });
}

void SettingsFile::RemovePassword() const
{
    Update([](IniFile& ini) {
        bool removed = false;
        while (ini.Remove(kSection, "Password"))
            removed = true;
        return removed;
    });
}

} // namespace tw
