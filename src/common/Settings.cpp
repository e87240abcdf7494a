/*
 * Reads the settings file and rewrites single keys in it. SettingsFile::Load refuses a file
 * reached through the client folder and explains any other unreadable file through WhyUnreadable.
 * Settings::Read throws that message, and otherwise parses Access, Service and the dialog's texts,
 * keeping the IniFile for trust and encryption lookups. SettingsWriter::Update loads the file
 * again for every change and lets a lambda edit it. It saves only when the lambda reports a
 * change, so lines the program does not touch are kept, and a file that does not load is never
 * written.
 */
#include "Settings.h"

#include "Error.h"
#include "Numbers.h"
#include "Paths.h"
#include "WriteGuard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace tw {

namespace {

constexpr const char* kAccessSection = "Access";
constexpr const char* kServiceSection = "Service";

// What a file that is there but gives no text is, for the message that names
// it: the end of its chain of links, its type, or the system's word.
std::string WhyUnreadable(const std::filesystem::path& file, const IniFile::Loaded& loaded)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Links are looked at first, because a loop or a dangling link explains the failure better
    // than the loader's problem does.
    if (fs::is_symlink(fs::symlink_status(file, error))) {
        const fs::file_status target = fs::status(file, error);
        if (error == std::errc::too_many_symbolic_link_levels)
            return "its symbolic links go round in a loop";
        if (target.type() == fs::file_type::not_found)
            return "it is a symbolic link to " + fs::read_symlink(file, error).generic_string() + ", which does not exist";
    }
    switch (loaded.problem) {
    case IniFile::Problem::TooLarge:
        return "it is larger than 1 MiB";
    case IniFile::Problem::NotRegular:
        // The type is taken with links followed, so a link to a folder reads as "it is a folder".
        switch (fs::status(file, error).type()) {
        case fs::file_type::directory:
            return "it is a folder";
        case fs::file_type::fifo:
            return "it is a named pipe";
        case fs::file_type::socket:
            return "it is a socket";
        case fs::file_type::block:
        case fs::file_type::character:
            return "it is a device";
        default:
            return "it is not a plain file";
        }
    default:
        break;
    }
    // errno is cleared so that a value left by earlier calls is not reported. If fopen succeeds,
    // opening was not the trouble and the reading failed.
    errno = 0;
    if (std::FILE* opened = std::fopen(file.string().c_str(), "rb")) {
        std::fclose(opened);
        return "it could not be read";
    }
    return errno != 0 ? std::generic_category().message(errno) : std::string("it could not be opened");
}

} // namespace

SettingsFile SettingsFile::Load(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    const std::string shown = ShownPath(kSettingsFile);
    const fs::path file = ResolvePath(root, kSettingsFile);
    SettingsFile read;
    // This check runs before any reading, so a file inside the client folder is neither read nor,
    // through SettingsWriter, written.
    if (const auto reached = ClientFolderReachedBy(root, file)) {
        // Written, it would change the client's files: it is not even read.
        read.problem = "The settings file " + shown + " is not read: " + ClientFolderLine(shown, *reached);
        return read;
    }
    IniFile::Loaded loaded = IniFile::TryLoad(file, shown);
    std::error_code error;
    const bool link = fs::is_symlink(fs::symlink_status(file, error));
    // A link that leads nowhere reads as a missing file would; it is there all the same.
    const bool broken = link && fs::status(file, error).type() == fs::file_type::not_found;
    // A dangling link, or a link whose target cannot be looked at, is refused even when TryLoad
    // reports no problem.
    if (loaded.problem != IniFile::Problem::None || broken || (link && error)) {
        read.problem = "The settings file " + shown + " cannot be read: " + WhyUnreadable(file, loaded);
        return read;
    }
    read.ini = std::move(loaded.ini);
    return read;
}

namespace {

ServiceSettings ReadService(const IniFile& ini)
{
    ServiceSettings settings;
    const char* section = kServiceSection;
    settings.host = ini.ReadString(section, "Host", settings.host);
    settings.port = ini.ReadInteger(section, "Port", settings.port);
    // Any nonzero number turns passive mode on; a missing key means off.
    settings.passive = ini.ReadInteger(section, "Passive", 0) != 0;
    // The default of 60 stays only when the key is absent; a present key holding no number gives
    // -1, which RefusedTimeOut later refuses.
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
    // The defaults come from a default-built ServiceSettings, so the dialog shows the same
    // built-in values the session uses, with the port as the text "21".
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
    // Without a Password key, access.password keeps its AccessSettings default.
    if (auto password = ini.Read(kAccessSection, "Password"))
        access.password = CutSettingValue(*password);
    return access;
}

// UTF-8 continuation bytes have the form 10xxxxxx; they never start a character.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

// A value is one line of the file: a line break or NUL in it would end the line
// early and could add keys or sections of its own making.
std::string OneLine(std::string value)
{
    // Each CR, LF or NUL becomes one blank, so the length of the value stays the same.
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
    // Only the digit positions are checked; month and day ranges are not, so any digits in the
    // YYYY-MM-DD shape pass.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace

std::string CutSettingValue(std::string value)
{
    std::size_t characters = 0;
    // Characters are counted by their lead bytes, and the cut falls just before the lead byte of
    // the first character over the limit, so no UTF-8 sequence is split. Were the limit 2, "aéz"
    // (4 bytes) would be cut at byte 3, leaving "aé".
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
    SettingsFile read = SettingsFile::Load(root);
    if (!read.problem.empty())
        throw Error(read.problem).At(ShownPath(kSettingsFile));
    Settings settings;
    settings.access = ReadAccess(read.ini);
    settings.service = ReadService(read.ini);
    settings.connection = ReadConnection(read.ini);
    // The loaded file is kept, so the trust and encryption lookups read the same text that Read
    // parsed.
    settings.m_ini = std::move(read.ini);
    return settings;
}

std::optional<TrustedCertificate> Settings::TrustedCertificateFor(const std::string& key) const
{
    const auto value = m_ini.Read(kTrustedCertificatesSection, key);
    if (!value)
        return std::nullopt;
    std::string_view text = *value;
    std::string_view date;
    // A value "HEX DATE" is split at its first blank, and extra blanks before the date are
    // dropped. A value with the fingerprint alone leaves the date empty.
    if (const auto blank = text.find(' '); blank != std::string_view::npos) {
        date = text.substr(blank + 1);
        text = text.substr(0, blank);
        while (!date.empty() && date.front() == ' ')
            date.remove_prefix(1);
    }
    // A bad fingerprint means no trust at all, while a bad date only leaves the date empty.
    const auto hex = NormalizeFingerprint(text);
    if (!hex)
        return std::nullopt;
    return TrustedCertificate{*hex, IsDate(date) ? std::string(date) : std::string()};
}

bool Settings::HasTrustedCertificateLine(const std::string& key) const
{
    // True even when the value does not parse, unlike TrustedCertificateFor, so a caller can tell
    // a broken line from a missing one.
    return m_ini.Read(kTrustedCertificatesSection, key).has_value();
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
    // Never written without its other lines: a file that does not read is left as it is.
    SettingsFile read = SettingsFile::Load(m_root);
    if (!read.problem.empty())
        throw Error(UnableToWrite(shown)).At(shown);
    IniFile& ini = read.ini;
    // A lambda returning false leaves the file untouched on disk.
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
        // The loop removes every duplicate Password line. With none present it returns false and
        // nothing is saved.
        while (ini.Remove(kAccessSection, "Password"))
            removed = true;
        return removed;
    });
}

std::optional<RefusedSetting> SettingsWriter::RefusedConnectionValue(const ServiceConnection& values)
{
    // Blanks are trimmed before checking, and the order matches ServiceSettings::Check, so the
    // first refused key is the one reported.
    for (auto refused : {RefusedHost(TrimmedBlanks(values.host)), RefusedPort(ParseIntText(TrimmedBlanks(values.port))),
                         RefusedTimeOut(ParseIntText(TrimmedBlanks(values.timeOut))),
                         RefusedTls(TrimmedBlanks(values.tls))}) {
        if (refused)
            return refused;
    }
    return std::nullopt;
}

void SettingsWriter::WriteServiceConnection(const ServiceConnection& values) const
{
    if (const auto refused = RefusedConnectionValue(values))
        throw Error(RefusedSettingMessage(*refused));
    const std::string host(TrimmedBlanks(values.host));
    const std::string tls(TrimmedBlanks(values.tls));
    // Both numbers are known to hold values here, because RefusedConnectionValue accepted them;
    // the lambda dereferences them.
    const std::optional<std::int32_t> port = ParseIntText(TrimmedBlanks(values.port));
    const std::optional<std::int32_t> timeOut = ParseIntText(TrimmedBlanks(values.timeOut));

    Update([&](IniFile& ini) {
        // Each key is compared with what the file reads now (built-in values where missing), so
        // only edited keys are written. For example, " 80 " is written as "80", and nothing is
        // written when the file already holds Port=80.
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

void SettingsWriter::MoveTrustedCertificate(const std::string& host, int port,
                                            const TrustedCertificate& certificate) const
{
    const std::string key = TrustedCertificateKey(host, port);
    // The cut falls after the last colon, which is the port's, so "h.org:990" gives "h.org:" even
    // for hosts with colons of their own.
    const std::string hostPart = key.substr(0, key.rfind(':') + 1);
    Update([&](IniFile& ini) {
        // Other ports of the same host (case ignored) that hold this fingerprint lose their line;
        // entries with a different fingerprint stay. Only the text before the first blank or tab
        // is compared.
        for (const std::string& other : ini.Keys(kTrustedCertificatesSection)) {
            if (EqualsNoCase(other, key) || other.size() < hostPart.size()
                || !EqualsNoCase(std::string_view(other).substr(0, hostPart.size()), hostPart))
                continue;
            const std::string value = ini.Read(kTrustedCertificatesSection, other).value_or(std::string());
            if (NormalizeFingerprint(value.substr(0, value.find_first_of(" \t"))) == certificate.sha256)
                ini.Remove(kTrustedCertificatesSection, other);
        }
        ini.Write(kTrustedCertificatesSection, key,
                  certificate.date.empty() ? certificate.sha256 : certificate.sha256 + " " + certificate.date);
        return true;
    });
}

void SettingsWriter::RememberEncryptedHost(const std::string& key, const std::string& date) const
{
    // A host already recorded is skipped without saving, so the day of the first encrypted session
    // is kept.
    if (Settings::Read(m_root).IsEncryptedHost(key))
        return;
    Update([&](IniFile& ini) {
        ini.Write(kEncryptedHostsSection, key, date);
        return true;
    });
}

} // namespace tw
