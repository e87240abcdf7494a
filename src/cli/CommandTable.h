#pragma once

#include "CommandLine.h"
#include "Commands.h"

#include <ostream>
#include <span>
#include <string_view>

namespace tw::cli {

// One command of tilewright-cli: its name, its usage and its options, which
// the one parser applies before the body runs.
struct CommandEntry {
    std::string_view name;        // "patch"
    std::string_view synopsis;    // one line per form, after the program's name
    std::string_view description; // lines of at most 74 characters
    std::span<const CommandOption> options;
    int (*run)(const Context&);
    std::string_view note = {};   // a paragraph shared by neighbouring commands
    bool inFolder = true;         // needs the working folder (all but help)
};

// Every command, in the order the help lists them.
std::span<const CommandEntry> CommandTable();
// The command of that name, or nullptr.
const CommandEntry* FindCommand(std::string_view name);

// The program's help: global options, then every command.
void PrintHelp(std::ostream& out);
// One command's usage, as "COMMAND --help" and "help COMMAND" print it.
void PrintCommandHelp(std::ostream& out, const CommandEntry& command);

} // namespace tw::cli
