#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tw {

// The settings file in the working folder, as built and as shown in messages.
inline constexpr const char* kSettingsFile = ".\\tilewright.ini";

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

    // Reads the section from the settings file under root. Throws
    // "Cannot open file ..." only when the file exists and cannot be read.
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
