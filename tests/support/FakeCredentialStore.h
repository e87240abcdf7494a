#pragma once

#include "shell/CredentialStore.h"

#include <map>
#include <string>

namespace twtest {

// A credential store in memory whose answers a test chooses: answering (the
// default) or not, taking writes or not. It counts what was asked of it.
class FakeCredentialStore final : public tw::CredentialStore {
public:
    Answer Read(const std::string& key, std::chrono::milliseconds) override
    {
        ++reads;
        if (!answers)
            return {Status::Unavailable, {}};
        const auto it = values.find(key);
        return it == values.end() ? Answer{Status::Missing, {}} : Answer{Status::Found, it->second};
    }

    bool Write(const std::string& key, const std::string& value, std::chrono::milliseconds) override
    {
        ++writes;
        if (!answers || !takesWrites)
            return false;
        values[key] = value;
        return true;
    }

    bool answers = true;
    bool takesWrites = true;
    int reads = 0;
    int writes = 0;
    std::map<std::string, std::string> values;
};

} // namespace twtest
