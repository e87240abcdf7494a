#include "ServiceSettings.h"

#include "Error.h"
#include "IniFile.h"
#include "Numbers.h"
#include "Paths.h"

namespace tw {

namespace {

constexpr const char* kServiceSection = "Service";
constexpr std::int32_t kLongestTimeOut = 86400; // a day

[[noreturn]] void BadSetting(std::string_view key, std::string_view rule)
{
    throw Error("The setting " + std::string(key) + " in section Service of " + ShownPath(kSettingsFile) + " must be "
                + std::string(rule));
}

std::string_view TrimmedBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

SettingsRead ReadSettingsFile(const std::filesystem::path& root)
{
    IniFile::Loaded loaded = IniFile::TryLoad(ResolvePath(root, kSettingsFile), ShownPath(kSettingsFile));
    SettingsRead read{std::move(loaded.ini), {}};
    if (loaded.problem == IniFile::Problem::tooLarge || loaded.problem == IniFile::Problem::notRegular)
        read.notice = loaded.message + ": it is neither read nor written, and built-in values are used";
    return read;
}

ServiceSettings ServiceSettings::Load(const std::filesystem::path& root)
{
    const IniFile ini = ReadSettingsFile(root).ini;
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

void ServiceSettings::Check() const
{
    CheckHostSetting(host);
    CheckPortSetting(port);
    CheckTimeOutSetting(timeOutSeconds);
    CheckTlsSetting(tls);
}

void CheckHostSetting(std::string_view host)
{
    // A name or an address goes to the resolver as it stands: a blank or a
    // control character in it can only be a mistake.
    bool valid = !host.empty();
    for (const char c : host)
        valid = valid && static_cast<unsigned char>(c) > ' ' && c != '\x7F';
    if (!valid)
        BadSetting("Host", "a host name or address, without blanks");
}

void CheckPortSetting(std::optional<std::int32_t> port)
{
    if (!port || *port < 1 || *port > 65535)
        BadSetting("Port", "a number from 1 to 65535");
}

void CheckTimeOutSetting(std::optional<std::int32_t> seconds)
{
    if (!seconds || *seconds < 0 || *seconds > kLongestTimeOut)
        BadSetting("TimeOut", "0 (no time-out) or a number of seconds from 1 to 86400");
}

void CheckTlsSetting(std::string_view mode)
{
    if (!EqualsNoCase(mode, "auto") && !EqualsNoCase(mode, "required") && !EqualsNoCase(mode, "off"))
        BadSetting("TLS", "auto, required or off");
}

ServiceConnection ReadServiceConnection(const std::filesystem::path& root)
{
    const IniFile ini = ReadSettingsFile(root).ini;
    const ServiceSettings defaults;
    ServiceConnection values;
    values.host = ini.ReadString(kServiceSection, "Host", defaults.host);
    values.port = ini.ReadString(kServiceSection, "Port", std::to_string(defaults.port));
    values.passive = ini.ReadInteger(kServiceSection, "Passive", 0) != 0;
    values.tls = ini.ReadString(kServiceSection, "TLS", defaults.tls);
    values.timeOut = ini.ReadString(kServiceSection, "TimeOut", std::to_string(defaults.timeOutSeconds));
    return values;
}

void WriteServiceConnection(const std::filesystem::path& root, const ServiceConnection& values)
{
    const std::string host(TrimmedBlanks(values.host));
    const std::string tls(TrimmedBlanks(values.tls));
    const std::optional<std::int32_t> port = ParseIntText(TrimmedBlanks(values.port));
    const std::optional<std::int32_t> timeOut = ParseIntText(TrimmedBlanks(values.timeOut));
    CheckHostSetting(host);
    CheckPortSetting(port);
    CheckTimeOutSetting(timeOut);
    CheckTlsSetting(tls);

    const ServiceConnection stored = ReadServiceConnection(root);
    const std::pair<const char*, std::pair<std::string, std::string>> changes[] = {
        {"Host", {stored.host, host}},
        {"Port", {stored.port, std::to_string(*port)}},
        {"Passive", {stored.passive ? "1" : "0", values.passive ? "1" : "0"}},
        {"TLS", {stored.tls, tls}},
        {"TimeOut", {stored.timeOut, std::to_string(*timeOut)}},
    };
    const std::string shown = ShownPath(kSettingsFile);
    const std::filesystem::path file = ResolvePath(root, kSettingsFile);
    IniFile ini = IniFile::LoadForUpdate(file, shown);
    bool changed = false;
    for (const auto& [key, value] : changes) {
        if (value.first == value.second)
            continue;
        ini.Write(kServiceSection, key, value.second);
        changed = true;
    }
    if (changed)
        ini.Save(file, shown);
}

std::string ServiceSettings::LibraryPage() const
{
    std::string base = webSite;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/_image_library/index.html";
}

std::string ServiceSettings::WebSiteHost() const
{
    std::string_view rest = webSite;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    if (const auto end = rest.find_first_of("/:?#"); end != std::string_view::npos)
        rest = rest.substr(0, end);
    return std::string(rest);
}

std::string TrustedCertificateKey(const std::string& host, int port)
{
    return host + ":" + std::to_string(port);
}

std::optional<std::string> NormalizeFingerprint(std::string_view text)
{
    std::string hex;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') {
            // Only between pairs of digits.
            if (hex.empty() || hex.size() % 2 != 0 || i + 1 == text.size() || text[i + 1] == ':')
                return std::nullopt;
            continue;
        }
        if (c >= '0' && c <= '9')
            hex += c;
        else if (c >= 'a' && c <= 'f')
            hex += c;
        else if (c >= 'A' && c <= 'F')
            hex += static_cast<char>(c - 'A' + 'a');
        else
            return std::nullopt;
    }
    if (hex.size() != 64)
        return std::nullopt;
    return hex;
}

namespace {

bool IsDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

void WriteSettingsKey(const std::filesystem::path& root, const char* section, const std::string& key,
                      const std::string& value)
{
    const std::string shown = ShownPath(kSettingsFile);
    const std::filesystem::path file = ResolvePath(root, kSettingsFile);
    IniFile ini = IniFile::LoadForUpdate(file, shown);
    ini.Write(section, key, value);
    ini.Save(file, shown);
}

} // namespace

std::optional<TrustedCertificate> ReadTrustedCertificate(const std::filesystem::path& root, const std::string& key)
{
    const auto value = ReadSettingsFile(root).ini.Read(kTrustedCertificatesSection, key);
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

void WriteTrustedCertificate(const std::filesystem::path& root, const std::string& key,
                             const TrustedCertificate& certificate)
{
    WriteSettingsKey(root, kTrustedCertificatesSection, key,
                     certificate.date.empty() ? certificate.sha256 : certificate.sha256 + " " + certificate.date);
}

bool IsEncryptedHost(const std::filesystem::path& root, const std::string& key)
{
    return ReadSettingsFile(root).ini.Read(kEncryptedHostsSection, key).has_value();
}

void RememberEncryptedHost(const std::filesystem::path& root, const std::string& key, const std::string& date)
{
    if (!IsEncryptedHost(root, key))
        WriteSettingsKey(root, kEncryptedHostsSection, key, date);
}

void CheckDescrambleKey(const std::string& key)
{
    bool valid = key.size() == 22;
    for (char c : key)
        valid = valid && ((c >= 'a' && c <= 'z') || c == ' ');
    if (!valid)
        throw Error("The setting DescrambleKey in section Service of " + ShownPath(kSettingsFile)
                    + " must be 22 characters, lower-case letters and blanks");
}

} // namespace tw
