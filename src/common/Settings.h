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

// The settings file ".\tilewright.ini" of a working folder, read once by the
// top of a command (the window's handler, tilewright-cli's command), which
// hands the values down: commands below take a key, a host or an account,
// never the file.
//
// A file that is missing, cannot be read, is larger than 1 MiB or is no plain
// file (a named pipe, a device) reads as empty, so every value is its built-in
// default and start-up, Connect and the rest go on. notice tells the user why
// a file that is there was refused ("./tilewright.ini is larger than 1 MiB:
// ..."); it is empty for a file that was read, a missing one and an unreadable
// one, which reads as a missing one does. A file that is, or leads to,
// anything in mulfiles (WriteGuard.h) is not even read. SettingsWriter refuses
// such files with "Unable to write to ...".
class Settings {
public:
    // Never throws.
    static Settings Read(const std::filesystem::path& root);
    // Read for a command that stops rather than run on built-in values
    // (tilewright-cli): throws "Cannot open file ./tilewright.ini" with the
    // guard's line for a file that leads into mulfiles.
    static Settings ReadForCommand(const std::filesystem::path& root);

    AccessSettings access;
    ServiceSettings service;
    // The keys of section Service that the Service dialog edits, as texts:
    // what the file holds (blanks around a value removed), or the built-in
    // value where a key is missing. passive is the file's number read as on
    // or off.
    ServiceConnection connection;
    std::string notice;
    // The file is, or leads to, something in mulfiles: it was not read,
    // notice says so, and a caller writes nothing back.
    bool leadsIntoClientFolder = false;

    // The certificate kept in section TrustedCertificates for key
    // (TrustedCertificateKey); nothing when there is none or its value does
    // not start with 64 hex digits (a date that is no YYYY-MM-DD reads as none).
    std::optional<TrustedCertificate> TrustedCertificateFor(const std::string& key) const;
    // Whether section EncryptedHosts holds key.
    bool IsEncryptedHost(const std::string& key) const;

private:
    IniFile m_ini;
};

// Every write into the settings file of a working folder. Each call reads the
// file afresh and changes only its own keys, every other line kept byte for
// byte. Each throws "Unable to write to ./tilewright.ini" when the file cannot
// be read or replaced (the replace policy of AtomicFile: a read-only file, one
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

    // Writes or replaces key's certificate ("<hex> <date>").
    void WriteTrustedCertificate(const std::string& key, const TrustedCertificate& certificate) const;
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
