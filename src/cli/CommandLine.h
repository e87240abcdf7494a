#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::cli {

// "'word'": how a usage error names the word it refuses.
std::string Quoted(std::string_view word);

// The one option grammar of every command:
// - "--" ends the options: every word after it is an operand, even "-x";
// - an option with a value takes it as "--name=value" or as the next word,
//   whatever that word is ("--start -1", "--transparent #FF00FF");
// - "-o" style short options take their value as the next word, or after
//   "=" ("-o=x.png" is "-o x.png");
// - options and operands may come in any order;
// - "-h" or "--help" before a "--" asks for the command's usage, and wins
//   over any word the command cannot take;
// - any other word that starts with "-" (and is not "-" alone) before a "--"
//   is an unknown option.
// Arguments are kept as the bytes given, so a file name that is no valid
// text in the user's encoding still reaches the file system unchanged.

// A word the command line cannot take: main writes "tilewright-cli: COMMAND:
// <what>" and the pointer to the command's help, and exits 2. what names the
// word it refuses in single quotes.
class UsageProblem : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One option of a command.
struct CommandOption {
    std::string_view name;     // "--kind", "-o"
    std::string_view alias;    // another spelling ("--output" of "-o"), or empty
    std::string_view needs;    // empty for a flag; else what the value is, for
                               // "'--kind' needs item, tile, texture or gump"
};

// A command's words sorted by its options.
class Arguments {
public:
    std::vector<std::string> operands;
    bool help = false; // -h or --help was given

    // Whether the option (by its name, not its alias) was given.
    bool Has(std::string_view name) const;
    // The value it was last given, or nullopt.
    std::optional<std::string> Value(std::string_view name) const;
    // Every value it was given, in order.
    std::vector<std::string> Values(std::string_view name) const;

    // Filled by ParseArguments: each option given, by name, with its value.
    std::vector<std::pair<std::string, std::string>> given;
};

// Sorts words by options; throws UsageProblem ("unknown option '--fast'",
// "'--kind' needs ...", "'--all' takes no value").
Arguments ParseArguments(std::span<const std::string> words, std::span<const CommandOption> options);

} // namespace tw::cli
