#pragma once

#include "IniFile.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace tw {

// The settings file in the working folder, as built and as shown in messages.
inline constexpr const char* kSettingsFile = ".\\tilewright.ini";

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

// Section Service of the settings file: values the program reads and never
// writes. A missing key reads as its built-in default.
struct ServiceSettings {
    std::string host = "ftp.tilewright.org";
    int port = 21;
    bool passive = false;
    int timeOutSeconds = 60; // seconds without any answer; 0 waits forever
    std::string webSite = "https://www.tilewright.org";
    std::string libraryUser = "public";
    std::string libraryPassword = "public";
    std::string descrambleKey = "tilewright keeps faith";

    // Reads the section from the settings file under root (ReadSettingsFile:
    // a file that cannot be read gives the built-in values). Never throws.
    static ServiceSettings Load(const std::filesystem::path& root);

    // The image library page: the web site with the library's path.
    std::string LibraryPage() const;
    // The host name of the web site ("www.tilewright.org").
    std::string WebSiteHost() const;
};

// Checks the descramble key (22 characters, lower-case letters and blanks);
// throws a tw::Error that names the setting otherwise.
void CheckDescrambleKey(const std::string& key);

} // namespace tw
