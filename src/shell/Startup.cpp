#include "Startup.h"

namespace tw {

std::string ErrorBoxText(const std::string& message)
{
    // Compared as bytes: the last byte of a multi-byte UTF-8 character is above
    // 0x7F, which gives the same answer as comparing the character's code.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

std::filesystem::path WorkingFolder()
{
    return std::filesystem::current_path();
}

} // namespace tw
