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

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitError = 1; // the message went to stderr
constexpr int kExitUsage = 2;

// Writes "<who>: <problem>" and the pointer to --help on stderr; returns kExitUsage.
int UsageError(const std::string& who, const std::string& problem);

struct Command {
    int order;         // place in the help text
    const char* name;  // "patch"
    const char* usage; // the command's part of --help, lines ending in "\n"
    int (*run)(const Context&);
};

// The commands, filled by the CommandRegistration objects in each command's file.
std::vector<Command>& Commands();

struct CommandRegistration {
    explicit CommandRegistration(const Command& command) { Commands().push_back(command); }
};

} // namespace tw::cli
