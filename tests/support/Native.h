#pragma once

#include <string>

namespace twtest {

// A message as the program shows it on this platform: each path written
// "./folder/file" (a run from "./" to the next blank, quote or bracket) in the
// native form, ".\folder\file" on Windows; unchanged elsewhere.
inline std::string Native(std::string message)
{
#ifdef _WIN32
    bool inPath = false;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\'' || c == '"' || c == '(' || c == ')')
            inPath = false;
        else if (c == '.' && i + 1 < message.size() && message[i + 1] == '/' && (i == 0 || !inPath))
            inPath = true;
        if (inPath && c == '/')
            message[i] = '\\';
    }
#endif
    return message;
}

// Text the program starts itself (a new settings file), whose lines end as
// the platform's do: "\r\n" on Windows.
inline std::string NativeLines(const std::string& text)
{
#ifdef _WIN32
    std::string lines;
    for (const char c : text) {
        if (c == '\n')
            lines += '\r';
        lines += c;
    }
    return lines;
#else
    return text;
#endif
}

} // namespace twtest
