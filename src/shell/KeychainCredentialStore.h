#pragma once

#include "CredentialStore.h"

#include <string>

namespace tw {

// The system credential store through QtKeychain: Secret Service or KWallet on
// Linux, Credential Manager on Windows, Keychain on macOS. The store answers
// asynchronously; Read and Write wait for it in a local event loop that takes
// no user input, so no command can start while they wait.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(std::string service = "Tilewright");

    Answer Read(const std::string& key, std::chrono::milliseconds timeout) override;
    bool Write(const std::string& key, const std::string& value, std::chrono::milliseconds timeout) override;

private:
    std::string m_service;
};

} // namespace tw
