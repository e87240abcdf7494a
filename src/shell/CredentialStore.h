#pragma once

#include <chrono>
#include <string>

namespace tw {

// A place for secrets outside the settings file: the system credential store,
// or a store the tests provide.
class CredentialStore {
public:
    enum class Status {
        Found,       // the store answered with a value
        Missing,     // the store answered: nothing under that key
        Unavailable, // no store answered in time, or it refused
    };
    struct Answer {
        Status status = Status::Unavailable;
        std::string value;
    };

    virtual ~CredentialStore() = default;

    // Reads the secret under key, waiting at most timeout for the store.
    virtual Answer Read(const std::string& key, std::chrono::milliseconds timeout) = 0;
    // Stores value under key; false when no store took it within timeout.
    virtual bool Write(const std::string& key, const std::string& value, std::chrono::milliseconds timeout) = 0;
};

} // namespace tw
