#pragma once

#include "CredentialStore.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tw {

// Keeps the service password of one working folder out of the settings file:
// in the credential store when one answers, otherwise in memory for this run.
// A Password key left in the settings file by an older version is read, moved
// into the store once the store answers, and then removed from the file.
class PasswordKeeper {
public:
    // notice receives the one line to tell the user when no store answers; it
    // is called at most once in the keeper's life.
    PasswordKeeper(std::filesystem::path root, std::shared_ptr<CredentialStore> store,
                   std::function<void(const std::string&)> notice);

    // The password to show, read at activation. inFile is the Password key
    // of the settings file's section Access (AccessSettings::password), as
    // the caller read it. Waits at most kWait for the store. Throws what
    // SettingsWriter throws when it takes that key out of the file.
    std::string Load(const std::optional<std::string>& inFile);

    // What Load gives, told apart from no password at all: nullopt when the
    // store answers that it holds none for this folder (or no store answers)
    // and neither this run nor the settings file has one. For callers that
    // must ask the user then, such as the command line.
    std::optional<std::string> Stored(const std::optional<std::string>& inFile);

    // Called after a successful log-in with the password that logged in, so
    // a mistyped one never replaces a good one and the store (which may raise
    // a dialog of its own) is not asked while the user types. Writes only when
    // the store does not already hold that password.
    void Save(const std::string& password);

    // The store's key for this working folder: one entry per settings file.
    const std::string& Key() const { return m_key; }

    static constexpr std::chrono::milliseconds kWait{2000};
    static constexpr const char* kNoStoreNotice =
        "No credential store answers: the password is kept for this run only.";

private:
    void StoreMissing();

    std::filesystem::path m_root;
    std::shared_ptr<CredentialStore> m_store;
    std::function<void(const std::string&)> m_notice;
    std::string m_key;
    // Once the store has failed to answer it is not asked again this run, so
    // typing never waits on it.
    bool m_storeMissing = false;
    std::optional<std::string> m_runOnly;
    // What the store is known to hold under m_key (read or written this run).
    std::optional<std::string> m_stored;
};

} // namespace tw
