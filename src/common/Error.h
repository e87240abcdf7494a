#pragma once

#include <stdexcept>
#include <string>

namespace tw {

// The one error type of the program: it carries the message the user sees.
// Commands throw it; only the place that shows the error box catches it.
//
// what() is the message as the program has always given it. Detail() holds
// further lines of help below it (which line of a list, which folder is
// missing); the error box and the command line show them under the message.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string detail = {})
        : std::runtime_error(message), m_detail(std::move(detail))
    {
    }

    const std::string& Detail() const { return m_detail; }
    // Adds one line of help below the message and any earlier lines.
    void AddDetail(const std::string& line)
    {
        if (line.empty())
            return;
        m_detail += m_detail.empty() ? line : "\n" + line;
    }

private:
    std::string m_detail;
};

// The platform messages, each with %s filled in by the caller's path or text.
std::string CannotOpenFile(const std::string& shownPath);
std::string CannotCreateFile(const std::string& shownPath);
std::string UnableToWrite(const std::string& shownPath);

} // namespace tw
