#pragma once

#include "WorkingFolder.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>

namespace tw {

// The settings file in the working folder, as built and as shown in messages.
inline constexpr const char* kSettingsFile = workfolder::kSettingsBuilt.data();

// Section Service of the settings file (Settings::Read). A missing key reads
// as its built-in default. The program writes only what the Service dialog
// edits (SettingsWriter::WriteServiceConnection).
struct ServiceSettings {
    std::string host = "ftp.tilewright.org";
    int port = 21;
    bool passive = false;
    // Seconds without any answer; 0 waits forever. As written when it is a
    // number, -1 when the key holds no number; ConnectSession checks it.
    int timeOutSeconds = 60;
    std::string tls = "auto"; // auto, required or off (TLS), as written
    std::string webSite = "https://www.tilewright.org";
    std::string libraryUser = "public";
    std::string libraryPassword = "public";
    std::string descrambleKey = "tilewright keeps faith";

    // Checks what a session connects with: Host, Port, TimeOut and TLS
    // (the Check...Setting functions below). Throws the first one's error.
    void Check() const;

    // The image library page: the web site with the library's path.
    std::string LibraryPage() const;
    // The host name of the web site ("www.tilewright.org").
    std::string WebSiteHost() const;
};

// A value a key of section Service refuses: the key, and what its value must
// be ("a number from 1 to 65535").
struct RefusedSetting {
    std::string key;
    std::string rule;
};
// The message that names the setting in the settings file: "The setting Port
// in section Service of ./tilewright.ini must be ...".
std::string RefusedSettingMessage(const RefusedSetting& refused);

// The checks of the values a session connects with, one per key of section
// Service: nullopt for a value the key takes. A number that is nullopt is a
// text that is no number.
std::optional<RefusedSetting> RefusedHost(std::string_view host);
std::optional<RefusedSetting> RefusedPort(std::optional<std::int32_t> port);
std::optional<RefusedSetting> RefusedTimeOut(std::optional<std::int32_t> seconds);
std::optional<RefusedSetting> RefusedTls(std::string_view mode);
// The same, each throwing tw::Error with RefusedSettingMessage.
void CheckHostSetting(std::string_view host);
void CheckPortSetting(std::optional<std::int32_t> port);
void CheckTimeOutSetting(std::optional<std::int32_t> seconds);
void CheckTlsSetting(std::string_view mode);

// The keys of section Service that the Service dialog edits, as texts: what
// the file holds (blanks around a value removed), or the built-in value where
// a key is missing. passive is the file's number read as on or off.
struct ServiceConnection {
    std::string host;
    std::string port;
    bool passive = false;
    std::string tls;
    std::string timeOut;
};

// Section TrustedCertificates: server certificates the user chose to trust
// although they failed verification, one line "HOST:PORT=<64 hex digits>
// <YYYY-MM-DD>" (the SHA-256 of the certificate and the day it was trusted)
// per server; a value with the fingerprint alone, as earlier versions wrote
// it, still reads. Written by the session, as is section EncryptedHosts, through
// SettingsWriter, as UserID and the keys of the Service dialog are.
inline constexpr const char* kTrustedCertificatesSection = "TrustedCertificates";
std::string TrustedCertificateKey(const std::string& host, int port);
struct TrustedCertificate {
    std::string sha256; // lower-case hex
    std::string date;   // YYYY-MM-DD, empty when the value has none
};

// Section EncryptedHosts: one line "HOST:PORT=<YYYY-MM-DD>" per server that
// gave an encrypted session, from the day of the first. Any value counts:
// the key alone says that the host encrypts.
inline constexpr const char* kEncryptedHostsSection = "EncryptedHosts";

// A fingerprint as users write it: 64 hex digits in any case, with or without
// colons between pairs. Lower-case hex, or nothing when it is none.
std::optional<std::string> NormalizeFingerprint(std::string_view text);

// Checks the descramble key (22 characters, lower-case letters and blanks);
// throws a tw::Error that names the setting otherwise.
void CheckDescrambleKey(const std::string& key);

} // namespace tw
