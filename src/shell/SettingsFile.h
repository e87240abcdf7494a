#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tw {

// Section Access of the settings file ".\tilewright.ini" in the working folder.
// Every call reads or writes the file afresh; other lines of the file are kept.
class SettingsFile {
public:
    // Longest value taken from the file, in characters; longer ones are cut.
    static constexpr std::size_t kMaxValueLength = 2047;

    struct Access {
        std::string userId;                  // empty when the file, section or key is missing
        std::optional<std::string> password; // only in files from before the credential store
        std::string notice;                  // why a file that is there was not read (ReadSettingsFile)
    };

    explicit SettingsFile(std::filesystem::path root);

    // Never throws: a file that cannot be read (or is too large, or is no
    // plain file) reads as a missing one does.
    Access ReadAccess() const;

    // Writes UserID (an empty value keeps the key with nothing after "=").
    // Throws "Unable to write to ./tilewright.ini" when the file cannot be
    // read or replaced (the replace policy of AtomicFile: a read-only file,
    // one the user may not write, one that is too large or no plain file);
    // the file is then left as it was.
    void WriteUserId(const std::string& value) const;

    // Takes a Password key out of the file; throws as WriteUserId does.
    void RemovePassword() const;

private:
    template <class Change>
    void Update(Change change) const;

    std::filesystem::path m_root;
};

// The first kMaxValueLength characters of a UTF-8 value.
std::string CutSettingValue(std::string value);

} // namespace tw
