#pragma once

#include "common/Paths.h"

#include <filesystem>
#include <string>
#include <system_error>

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

// True when candidate exists and is the same file as input (through a link, a
// second name or another case of the same name), so writing it would destroy
// what is being read.
inline bool SameFile(const std::filesystem::path& candidate, const std::filesystem::path& input)
{
    std::error_code ec;
    return std::filesystem::exists(candidate, ec) && std::filesystem::equivalent(candidate, input, ec) && !ec;
}

} // namespace tw::cli
