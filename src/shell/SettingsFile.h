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
    };

    explicit SettingsFile(std::filesystem::path root);

    // Throws "Cannot open file ..." when the file exists but cannot be read.
    Access ReadAccess() const;

    // Writes UserID (an empty value keeps the key with nothing after "=").
    // Throws "Unable to write to ./tilewright.ini" when the file cannot be
    // read or replaced; the file is then left as it was.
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
