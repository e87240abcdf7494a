#pragma once

#include "IniFile.h"
#include "ServiceSettings.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tw {

// Section Access of the settings file.
struct AccessSettings {
    // Longest value taken from the file, in characters; longer ones are cut.
    static constexpr std::size_t kMaxValueLength = 2047;

    std::string userId;                  // empty when the file, section or key is missing
    std::optional<std::string> password; // only in files from before the credential store
};

// The text of the settings file ".\tilewright.ini" of a working folder, as
// every reader and the writer take it. A missing file is an empty document.
// A file that is there but gives no text (a symbolic link that leads nowhere
// or loops, a folder, a named pipe or a device, one larger than 1 MiB, one
// the user may not read) has a problem instead, which names the file and the
// reason: "The settings file ./tilewright.ini cannot be read: it is a named
// pipe". A named pipe or a device is never opened. A file that is, or leads
// to, anything in mulfiles (WriteGuard.h) is not even read: its problem says
// so.
struct SettingsFile {
    static SettingsFile Load(const std::filesystem::path& root);

    IniFile ini;
    std::string problem; // empty when the file was read or is missing
};

// The settings of a working folder, read once by the top of a command (the
// window's handler, tilewright-cli's command), which hands the values down:
// commands below take a key, a host or an account, never the file.
//
// A missing file reads as empty: every value is its built-in default. A file
// that is there but cannot be read stops the command: Read throws the
// problem of SettingsFile, and nothing goes on with built-in values in its
// place (a session would otherwise take the built-in host and TLS=auto for
// the user's own). SettingsWriter refuses such a file with "Unable to write
// to ...".
class Settings {
public:
    // Throws the problem of a file that cannot be read.
    static Settings Read(const std::filesystem::path& root);

    AccessSettings access;
    ServiceSettings service;
    // The keys of section Service that the Service dialog edits, as texts:
    // what the file holds (blanks around a value removed), or the built-in
    // value where a key is missing. passive is the file's number read as on
    // or off.
    ServiceConnection connection;

    // The certificate kept in section TrustedCertificates for key
    // (TrustedCertificateKey); nothing when there is none or its value does
    // not start with 64 hex digits (a date that is no YYYY-MM-DD reads as none).
    std::optional<TrustedCertificate> TrustedCertificateFor(const std::string& key) const;
    // Whether section TrustedCertificates holds key, whether its value reads or not.
    bool HasTrustedCertificateLine(const std::string& key) const;
    // Whether section EncryptedHosts holds key.
    bool IsEncryptedHost(const std::string& key) const;

private:
    IniFile m_ini;
};

// Every write into the settings file of a working folder. Each call reads the
// file afresh (SettingsFile) and changes only its own keys, every other line
// kept byte for byte. Each throws "Unable to write to ./tilewright.ini" when
// the file cannot be read or replaced (the replace policy of AtomicFile: a read-only file, one
// the user may not write, one that is too large or no plain file); the file is
// then left as it was.
class SettingsWriter {
public:
    explicit SettingsWriter(std::filesystem::path root);

    // Writes UserID of section Access (an empty value keeps the key with
    // nothing after "=").
    void WriteUserId(const std::string& value) const;
    // Takes a Password key out of section Access.
    void RemovePassword() const;

    // Checks every value as a session would (the Check...Setting functions; a
    // number is read as the settings file reads it) and writes those that
    // differ from what the file holds (Settings::connection) into section
    // Service; the numbers in decimal, Passive as 0 or 1. Nothing is written
    // when a value is refused (its error is thrown) or none changed.
    void WriteServiceConnection(const ServiceConnection& values) const;
    // The first value of values that WriteServiceConnection refuses (in the
    // order Host, Port, TimeOut, TLS), read as it reads them; nullopt when it
    // takes them all.
    static std::optional<RefusedSetting> RefusedConnectionValue(const ServiceConnection& values);

    // Writes or replaces key's certificate ("<hex> <date>").
    void WriteTrustedCertificate(const std::string& key, const TrustedCertificate& certificate) const;
    // WriteTrustedCertificate for host and port, and takes out the lines of
    // the same host for other ports that hold the same fingerprint: a
    // service that moved to another port (the demo's, at each start).
    void MoveTrustedCertificate(const std::string& host, int port, const TrustedCertificate& certificate) const;
    // Adds key with date to section EncryptedHosts unless it is there.
    void RememberEncryptedHost(const std::string& key, const std::string& date) const;

private:
    template <class Change>
    void Update(Change change) const;

    std::filesystem::path m_root;
};

// The first AccessSettings::kMaxValueLength characters of a UTF-8 value.
std::string CutSettingValue(std::string value);

} // namespace tw
