#pragma once

#include "IniFile.h"
#include "WorkingFolder.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>

namespace tw {

// The settings file in the working folder, as built and as shown in messages.
inline constexpr const char* kSettingsFile = workfolder::kSettingsBuilt.data();

// The settings file as the program reads it. A file that is missing, cannot
// be read, is larger than 1 MiB or is no plain file (a named pipe, a device)
// reads as empty, so every value is its built-in default and start-up,
// Connect and the rest go on. notice tells the user why a file that is there
// was refused ("./tilewright.ini is larger than 1 MiB: ..."); it is empty for
// a file that was read, a missing one and an unreadable one, which reads as a
// missing one does. Writes refuse such a file with "Unable to write to ...".
struct SettingsRead {
    IniFile ini;
    std::string notice;
};
SettingsRead ReadSettingsFile(const std::filesystem::path& root);

// Section Service of the settings file. A missing key reads as its built-in
// default. The program writes only what the Service dialog edits
// (WriteServiceConnection).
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

    // Reads the section from the settings file under root (ReadSettingsFile:
    // a file that cannot be read gives the built-in values). Never throws.
    static ServiceSettings Load(const std::filesystem::path& root);

    // Checks what a session connects with: Host, Port, TimeOut and TLS
    // (the Check...Setting functions below). Throws the first one's error.
    void Check() const;

    // The image library page: the web site with the library's path.
    std::string LibraryPage() const;
    // The host name of the web site ("www.tilewright.org").
    std::string WebSiteHost() const;
};

// The checks of the values a session connects with, one per key of section
// Service. Each throws tw::Error naming the setting and what it must be; a
// number that is nullopt is a text that is no number.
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
ServiceConnection ReadServiceConnection(const std::filesystem::path& root);

// Checks every value as a session would (the Check...Setting functions; a
// number is read as the settings file reads it) and writes those that differ
// from ReadServiceConnection into section Service, every other line of the
// file kept; the numbers in decimal, Passive as 0 or 1. Nothing is written when
// a value is refused (its error is thrown) or none changed. Throws "Unable to
// write to ./tilewright.ini" as other writes of the settings file do.
void WriteServiceConnection(const std::filesystem::path& root, const ServiceConnection& values);

// Section TrustedCertificates: server certificates the user chose to trust
// although they failed verification, one line "HOST:PORT=<64 hex digits>
// <YYYY-MM-DD>" (the SHA-256 of the certificate and the day it was trusted)
// per server; a value with the fingerprint alone, as earlier versions wrote
// it, still reads. Written by the session, as is section EncryptedHosts; the program writes
// them as it writes UserID and the keys of the Service dialog.
inline constexpr const char* kTrustedCertificatesSection = "TrustedCertificates";
std::string TrustedCertificateKey(const std::string& host, int port);
struct TrustedCertificate {
    std::string sha256; // lower-case hex
    std::string date;   // YYYY-MM-DD, empty when the value has none
};
// The certificate kept for key; nothing when there is none or its value does
// not start with 64 hex digits (a date that is no YYYY-MM-DD reads as none).
std::optional<TrustedCertificate> ReadTrustedCertificate(const std::filesystem::path& root, const std::string& key);
// Writes or replaces key's certificate ("<hex> <date>"); throws "Unable to
// write to ..." as other writes of the settings file do, the file left as it was.
void WriteTrustedCertificate(const std::filesystem::path& root, const std::string& key,
                             const TrustedCertificate& certificate);

// Section EncryptedHosts: one line "HOST:PORT=<YYYY-MM-DD>" per server that
// gave an encrypted session, from the day of the first. Any value counts:
// the key alone says that the host encrypts.
inline constexpr const char* kEncryptedHostsSection = "EncryptedHosts";
bool IsEncryptedHost(const std::filesystem::path& root, const std::string& key);
// Adds key with date unless it is there; throws "Unable to write to ..." as
// WriteTrustedCertificate does.
void RememberEncryptedHost(const std::filesystem::path& root, const std::string& key, const std::string& date);

// A fingerprint as users write it: 64 hex digits in any case, with or without
// colons between pairs. Lower-case hex, or nothing when it is none.
std::optional<std::string> NormalizeFingerprint(std::string_view text);

// Checks the descramble key (22 characters, lower-case letters and blanks);
// throws a tw::Error that names the setting otherwise.
void CheckDescrambleKey(const std::string& key);

} // namespace tw
