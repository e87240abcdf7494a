#pragma once

#include "common/Paths.h"

#include <filesystem>
#include <string>

namespace tw::cli {

// A path from the command line: relative to the working folder (or absolute),
// each name matched without regard to case as the program's own paths are.
inline std::filesystem::path ArgPath(const std::filesystem::path& root, const std::string& arg)
{
    const std::filesystem::path given(arg);
    if (given.is_absolute())
        return ResolvePath(given.root_path(), arg);
    return ResolvePath(root, arg);
}

} // namespace tw::cli
