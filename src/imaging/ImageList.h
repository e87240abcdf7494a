#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tw {

// The bare names of the bitmaps in IMAGES under root (the folder found without
// regard to case): regular files whose name ends in ".bmp" in any case, with
// the case of their names kept. Folders and hidden files (on Windows also
// system files) are left out; read-only files are listed. A missing folder
// gives an empty list. The order is the file system's; sort with LessNoCase.
std::vector<std::string> FindBitmaps(const std::filesystem::path& root);

} // namespace tw
