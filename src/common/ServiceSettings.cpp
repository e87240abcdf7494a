/*
 * Checks the values of section Service that a session connects with, and shapes the web site and
 * fingerprint texts. Each Refused function returns the key and its rule for a value it refuses.
 * The matching Check...Setting wrapper turns that into a thrown Error whose message comes from
 * RefusedSettingMessage. LibraryPage and WebSiteHost derive their results from webSite alone.
 */
#include "ServiceSettings.h"

#include "Error.h"
#include "Numbers.h"
#include "Paths.h"

namespace tw {

namespace {

constexpr std::int32_t kLongestTimeOut = 86400; // a day

void Throw(const std::optional<RefusedSetting>& refused)
{
    // Nothing happens for nullopt, so a value the key takes passes silently.
    if (refused)
        throw Error(RefusedSettingMessage(*refused));
}

} // namespace

std::string RefusedSettingMessage(const RefusedSetting& refused)
{
    return "The setting " + refused.key + " in section Service of " + ShownPath(kSettingsFile) + " must be "
        + refused.rule;
}

void ServiceSettings::Check() const
{
    // Fixed order: the first refused key is the only one reported, even when later keys are wrong
    // too.
    CheckHostSetting(host);
    CheckPortSetting(port);
    CheckTimeOutSetting(timeOutSeconds);
    CheckTlsSetting(tls);
}

std::optional<RefusedSetting> RefusedHost(std::string_view host)
{
    // A name or an address goes to the resolver as it stands: a blank or a
    // control character in it can only be a mistake.
    bool valid = !host.empty();
    // Each byte is cast to unsigned char, so bytes from 0x80 up (UTF-8 names) pass, while "my
    // host" or a tab is refused.
    for (const char c : host)
        valid = valid && static_cast<unsigned char>(c) > ' ' && c != '\x7F';
    if (!valid)
        return RefusedSetting{"Host", "a host name or address, without blanks"};
    return std::nullopt;
}

std::optional<RefusedSetting> RefusedPort(std::optional<std::int32_t> port)
{
    if (!port || *port < 1 || *port > 65535)
        return RefusedSetting{"Port", "a number from 1 to 65535"};
    return std::nullopt;
}

std::optional<RefusedSetting> RefusedTimeOut(std::optional<std::int32_t> seconds)
{
    // The -1 that ReadService stores for a TimeOut with no number is refused here, like any
    // negative value.
    if (!seconds || *seconds < 0 || *seconds > kLongestTimeOut)
        return RefusedSetting{"TimeOut", "0 (no time-out) or a number of seconds from 1 to 86400"};
    return std::nullopt;
}

std::optional<RefusedSetting> RefusedTls(std::string_view mode)
{
    // The comparison ignores case, so "Required" passes; the value is kept as written, not
    // lowered.
    if (!EqualsNoCase(mode, "auto") && !EqualsNoCase(mode, "required") && !EqualsNoCase(mode, "off"))
        return RefusedSetting{"TLS", "auto, required or off"};
    return std::nullopt;
}

void CheckHostSetting(std::string_view host) { Throw(RefusedHost(host)); }
void CheckPortSetting(std::optional<std::int32_t> port) { Throw(RefusedPort(port)); }
void CheckTimeOutSetting(std::optional<std::int32_t> seconds) { Throw(RefusedTimeOut(seconds)); }
void CheckTlsSetting(std::string_view mode) { Throw(RefusedTls(mode)); }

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
        // "ab:cd" passes, while ":ab", "a:bc", "ab:" and "ab::cd" are refused.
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
    // Exactly 64 digits are accepted, with upper case lowered.
    if (hex.size() != 64)
        return std::nullopt;
    return hex;
}

void CheckDescrambleKey(const std::string& key)
{
    bool valid = key.size() == 22;
    // Every character is checked, and the length must be exactly 22.
    for (char c : key)
        valid = valid && ((c >= 'a' && c <= 'z') || c == ' ');
    if (!valid)
        throw Error("The setting DescrambleKey in section Service of " + ShownPath(kSettingsFile)
                    + " must be 22 characters, lower-case letters and blanks");
}

} // namespace tw
