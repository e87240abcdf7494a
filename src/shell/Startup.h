#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// The application's title: the caption of every error box.
inline constexpr const char* kApplicationTitle = "Tilewright";

// The text the standard error box shows for message: the message, followed by
// a full stop when its last character has a higher code than the full stop
// ("Cannot open file ./a.bmp" gets one, "... (OK)" and "Done." do not).
std::string ErrorBoxText(const std::string& message);

// The folder the desktop program works in, from its command-line arguments
// after the program's name: the one folder named there, or the process's
// current folder when none is. A name that is no folder, or a folder that
// cannot be read, throws Error "Cannot open folder %s" with the name as given;
// more than one name throws the usage line. The result is absolute, so a later
// change of the current folder does not move it. Windows take the folder as a
// parameter so tests can give them a temporary one.
std::filesystem::path WorkingFolder(const std::vector<std::string>& arguments);

// The usage error in the desktop program's arguments once Qt has taken its own
// options out, nullopt when there is none: a word starting with "-" before a
// "--" that ends the options ("-" alone is a name) is an option this program
// does not know ("unknown option '--frobnicate'"), and a second name is one
// too many ("one folder only, got 'b'"). The program prints it on stderr and
// exits with 2, before any window is shown.
std::optional<std::string> StartupUsageError(const std::vector<std::string>& arguments);

// The words that name the working folder: arguments without the "--" that
// ends the options (the first one only).
std::vector<std::string> FolderWords(const std::vector<std::string>& arguments);

// What the desktop program prints on stdout and exits with 0, before any
// window or display is touched: the usage line and what the program takes and
// offers for "--help" or "-h", the name
// and version for "--version"; nullopt for any other arguments, which name the
// working folder ("./--help" and "-- --help" name a folder called --help).
std::optional<std::string> StartupAnswer(const std::vector<std::string>& arguments);

} // namespace tw
