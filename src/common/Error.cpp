#include "Error.h"

namespace tw {

std::string CannotOpenFile(const std::string& shownPath) { return "Cannot open file " + shownPath; }
std::string CannotCreateFile(const std::string& shownPath) { return "Cannot create file " + shownPath; }
std::string UnableToWrite(const std::string& shownPath) { return "Unable to write to " + shownPath; }

} // namespace tw
