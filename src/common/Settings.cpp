#include "Settings.h"

#include "Error.h"
#include "Numbers.h"
#include "Paths.h"
#include "WriteGuard.h"

#include <algorithm>

namespace tw {

namespace {

constexpr const char* kAccessSection = "Access";
constexpr const char* kServiceSection = "Service";

struct FileRead {
    IniFile ini;
    std::string notice;
    bool leadsIntoClientFolder = false;
};

FileRead ReadFile(const std::filesystem::path& root)
{
    const std::filesystem::path file = ResolvePath(root, kSettingsFile);
    if (const auto reached = ClientFolderReachedBy(root, file)) {
        // Written, it would change the client's files: it is not even read.
        FileRead refused;
        refused.notice = ClientFolderLine(ShownPath(kSettingsFile), *reached)
            + ": it is neither read nor written, and built-in values are used";
        refused.leadsIntoClientFolder = true;
        return refused;
    }
    IniFile::Loaded loaded = IniFile::TryLoad(ResolvePath(root, kSettingsFile), ShownPath(kSettingsFile));
    FileRead read{std::move(loaded.ini), {}};
    if (loaded.problem == IniFile::Problem::TooLarge || loaded.problem == IniFile::Problem::NotRegular) {
        read.notice = loaded.message + ": it is neither read nor written, and built-in values are used";
    }
    return read;
}

ServiceSettings ReadService(const IniFile& ini)
{
    ServiceSettings settings;
    const char* section = kServiceSection;
    settings.host = ini.ReadString(section, "Host", settings.host);
    settings.port = ini.ReadInteger(section, "Port", settings.port);
    settings.passive = ini.ReadInteger(section, "Passive", 0) != 0;
    if (const auto timeOut = ini.Read(section, "TimeOut"))
        settings.timeOutSeconds = IntFromText(*timeOut, -1);
    settings.tls = ini.ReadString(section, "TLS", settings.tls);
    settings.webSite = ini.ReadString(section, "WebSite", settings.webSite);
    settings.libraryUser = ini.ReadString(section, "LibraryUser", settings.libraryUser);
    settings.libraryPassword = ini.ReadString(section, "LibraryPassword", settings.libraryPassword);
    settings.descrambleKey = ini.ReadString(section, "DescrambleKey", settings.descrambleKey);
    return settings;
}

ServiceConnection ReadConnection(const IniFile& ini)
{
    const ServiceSettings defaults;
    ServiceConnection values;
    values.host = ini.ReadString(kServiceSection, "Host", defaults.host);
    values.port = ini.ReadString(kServiceSection, "Port", std::to_string(defaults.port));
    values.passive = ini.ReadInteger(kServiceSection, "Passive", 0) != 0;
    values.tls = ini.ReadString(kServiceSection, "TLS", defaults.tls);
    values.timeOut = ini.ReadString(kServiceSection, "TimeOut", std::to_string(defaults.timeOutSeconds));
    return values;
}

AccessSettings ReadAccess(const IniFile& ini)
{
    AccessSettings access;
    access.userId = CutSettingValue(ini.ReadString(kAccessSection, "UserID"));
    if (auto password = ini.Read(kAccessSection, "Password"))
        access.password = CutSettingValue(*password);
    return access;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

// A value is one line of the file: a line break or NUL in it would end the line
// early and could add keys or sections of its own making.
std::string OneLine(std::string value)
{
    std::replace_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
    return value;
}

std::string_view TrimmedBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace

std::string CutSettingValue(std::string value)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (IsContinuationByte(value[i]))
            continue;
        if (characters == AccessSettings::kMaxValueLength) {
            value.resize(i);
            break;
        }
        ++characters;
    }
    return value;
}

Settings Settings::Read(const std::filesystem::path& root)
{
    FileRead read = ReadFile(root);
    Settings settings;
    settings.access = ReadAccess(read.ini);
    settings.service = ReadService(read.ini);
    settings.connection = ReadConnection(read.ini);
    settings.notice = std::move(read.notice);
    settings.leadsIntoClientFolder = read.leadsIntoClientFolder;
    settings.m_ini = std::move(read.ini);
    return settings;
}

Settings Settings::ReadForCommand(const std::filesystem::path& root)
{
    const std::string shown = ShownPath(kSettingsFile);
    if (const auto reached = ClientFolderReachedBy(root, ResolvePath(root, kSettingsFile)))
        throw Error(CannotOpenFile(shown), ClientFolderLine(shown, *reached)).At(shown);
    return Read(root);
}

std::optional<TrustedCertificate> Settings::TrustedCertificateFor(const std::string& key) const
{
    const auto value = m_ini.Read(kTrustedCertificatesSection, key);
    if (!value)
        return std::nullopt;
    std::string_view text = *value;
    std::string_view date;
    if (const auto blank = text.find(' '); blank != std::string_view::npos) {
        date = text.substr(blank + 1);
        text = text.substr(0, blank);
        while (!date.empty() && date.front() == ' ')
            date.remove_prefix(1);
    }
    const auto hex = NormalizeFingerprint(text);
    if (!hex)
        return std::nullopt;
    return TrustedCertificate{*hex, IsDate(date) ? std::string(date) : std::string()};
}

bool Settings::IsEncryptedHost(const std::string& key) const
{
    return m_ini.Read(kEncryptedHostsSection, key).has_value();
}

SettingsWriter::SettingsWriter(std::filesystem::path root) : m_root(std::move(root)) {}

template <class Change>
void SettingsWriter::Update(Change change) const
{
    const std::string shown = ShownPath(kSettingsFile);
    const std::filesystem::path file = ResolvePath(m_root, kSettingsFile);
    if (const auto reached = ClientFolderReachedBy(m_root, file))
        throw Error(UnableToWrite(shown), ClientFolderLine(shown, *reached)).At(shown);
    IniFile ini = IniFile::LoadForUpdate(file, shown);
    if (change(ini))
        ini.Save(file, shown);
}

void SettingsWriter::WriteUserId(const std::string& value) const
{
    Update([&](IniFile& ini) {
        ini.Write(kAccessSection, "UserID", OneLine(value));
        return true;
    });
}

void SettingsWriter::RemovePassword() const
{
    Update([](IniFile& ini) {
        bool removed = false;
        while (ini.Remove(kAccessSection, "Password"))
            removed = true;
        return removed;
    });
}

void SettingsWriter::WriteServiceConnection(const ServiceConnection& values) const
{
    const std::string host(TrimmedBlanks(values.host));
    const std::string tls(TrimmedBlanks(values.tls));
    const std::optional<std::int32_t> port = ParseIntText(TrimmedBlanks(values.port));
    const std::optional<std::int32_t> timeOut = ParseIntText(TrimmedBlanks(values.timeOut));
    CheckHostSetting(host);
    CheckPortSetting(port);
    CheckTimeOutSetting(timeOut);
    CheckTlsSetting(tls);

    Update([&](IniFile& ini) {
        const ServiceConnection stored = ReadConnection(ini);
        const std::pair<const char*, std::pair<std::string, std::string>> changes[] = {
            {"Host", {stored.host, host}},
            {"Port", {stored.port, std::to_string(*port)}},
            {"Passive", {stored.passive ? "1" : "0", values.passive ? "1" : "0"}},
            {"TLS", {stored.tls, tls}},
            {"TimeOut", {stored.timeOut, std::to_string(*timeOut)}},
        };
        bool changed = false;
        for (const auto& [key, value] : changes) {
            if (value.first == value.second)
                continue;
            ini.Write(kServiceSection, key, value.second);
            changed = true;
        }
        return changed;
    });
}

void SettingsWriter::WriteTrustedCertificate(const std::string& key, const TrustedCertificate& certificate) const
{
    Update([&](IniFile& ini) {
        ini.Write(kTrustedCertificatesSection, key,
                  certificate.date.empty() ? certificate.sha256 : certificate.sha256 + " " + certificate.date);
        return true;
    });
}

void SettingsWriter::RememberEncryptedHost(const std::string& key, const std::string& date) const
{
    if (Settings::Read(m_root).IsEncryptedHost(key))
        return;
    Update([&](IniFile& ini) {
        ini.Write(kEncryptedHostsSection, key, date);
        return true;
    });
}

} // namespace tw
