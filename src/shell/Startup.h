#pragma once

#include <filesystem>
#include <string>

namespace tw {

// The application's title: the caption of every error box.
inline constexpr const char* kApplicationTitle = "Tilewright";

// The text the standard error box shows for message: the message, followed by
// a full stop when its last character has a higher code than the full stop
// ("Cannot open file ./a.bmp" gets one, "... (OK)" and "Done." do not).
std::string ErrorBoxText(const std::string& message);

// The folder the desktop program works in: the process's current folder at
// start-up. Windows take it as a parameter so tests can give them a temporary one.
std::filesystem::path WorkingFolder();

} // namespace tw
