#include "ServiceSettings.h"

#include "Error.h"
#include "IniFile.h"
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
    settings.timeOutSeconds = ini.ReadInteger(section, "TimeOut", settings.timeOutSeconds);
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

std::optional<std::string> ReadTrustedCertificate(const std::filesystem::path& root, const std::string& key)
{
    const auto value = ReadSettingsFile(root).ini.Read(kTrustedCertificatesSection, key);
    if (!value)
        return std::nullopt;
    return NormalizeFingerprint(*value);
}

void WriteTrustedCertificate(const std::filesystem::path& root, const std::string& key, const std::string& hex)
{
    const std::string shown = ShownPath(kSettingsFile);
    const std::filesystem::path file = ResolvePath(root, kSettingsFile);
    IniFile ini = IniFile::LoadForUpdate(file, shown);
    ini.Write(kTrustedCertificatesSection, key, hex);
    ini.Save(file, shown);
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
