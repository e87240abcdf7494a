#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tw::cli {

// What every command gets: the working folder (-C DIR, else the current one)
// and its own arguments after the command's name.
struct Context {
    std::filesystem::path root;
    std::vector<std::string> args;
};

// Each returns the process exit code: 0 done, 1 error (message on stderr),
// 2 usage error. Usage texts are printed by --help.
int PatchCommand(const Context& context);
int HolesCommand(const Context& context);
int ConfigCommand(const Context& context);

extern const char* const kPatchUsage;
extern const char* const kHolesUsage;
extern const char* const kConfigUsage;

} // namespace tw::cli
