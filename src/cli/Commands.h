#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Writes "tilewright-cli: [COMMAND: ]<problem>" (who is "tilewright-cli" or
// "tilewright-cli COMMAND") and the pointer to --help on stderr; returns
// kExitUsage. The problem names the word it refuses in single quotes.
int UsageError(const std::string& who, const std::string& problem);

// Writes text on stderr, each of its lines after "tilewright-cli: ".
void PrintError(const std::string& text);

// The value that a command-line word names in table, or nullopt.
template <typename T, std::size_t N>
std::optional<T> ValueNamed(const std::pair<std::string_view, T> (&table)[N], std::string_view word)
{
    for (const auto& [name, value] : table) {
        if (name == word)
            return value;
    }
    return std::nullopt;
}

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
