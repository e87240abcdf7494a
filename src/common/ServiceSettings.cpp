#include "ServiceSettings.h"

#include "Error.h"
#include "IniFile.h"
#include "Numbers.h"
#include "Paths.h"

namespace tw {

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
    const char* section = "Service";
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
