#pragma once

#include <stdexcept>
#include <string>

namespace tw {

// The one error type of the program: it carries the message the user sees.
// Commands throw it; only the place that shows the error box catches it.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// The platform messages, each with %s filled in by the caller's path or text.
std::string CannotOpenFile(const std::string& shownPath);
std::string CannotCreateFile(const std::string& shownPath);
std::string UnableToWrite(const std::string& shownPath);

} // namespace tw
