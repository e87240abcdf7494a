#pragma once

#include "common/Error.h"

#include <functional>
#include <string>

namespace twtest {

// The message of the tw::Error that action throws, or whenNoError, so a table
// of cases can compare messages in one EXPECT_EQ.
inline std::string MessageOf(const std::function<void()>& action, const std::string& whenNoError = "(no error)")
{
    try {
        action();
    } catch (const tw::Error& error) {
        return error.what();
    }
    return whenNoError;
}

} // namespace twtest
