#pragma once

#include "CommandLine.h"

#include "patcher/DataKind.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tw::cli {

// What every command gets: the working folder (-C DIR, else the current one)
// and its own arguments after the command's name, already parsed by the
// command's options (CommandTable.cpp).
struct Context {
    std::filesystem::path root;
    Arguments args;
    // The program's own argument vector (argv[0] first, null at the end),
    // for a command that the Qt program runs (QtCommands.cpp).
    char* const* argv = nullptr;
};

// Exit codes of the program, the same for every command.
constexpr int kExitOk = 0;
constexpr int kExitError = 1; // the message went to stderr
constexpr int kExitUsage = 2;

// Writes text on stderr, each of its lines after "tilewright-cli: ".
void PrintError(const std::string& text);

// This program's own file; empty when the system does not say.
std::filesystem::path OwnProgram();

// The kind (art, texture or gump) a command's first operand names; throws
// UsageProblem for none or another word.
DataKind KindOperand(const Context& context);
// The one kind a command's operands must be: as KindOperand, and throws
// UsageProblem for more than one word.
DataKind OneKindOperand(const Context& context);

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

// The commands' bodies, one per command of the table; each reads its parsed
// arguments from the context, throws UsageProblem for a word it cannot take
// and tw::Error for a failure, and returns an exit code.
int RunPatchCommand(const Context& context);
int RunHoles(const Context& context);
int RunConfig(const Context& context);
int RunEncode(const Context& context);
int RunExport(const Context& context);
int RunVerify(const Context& context);
int RunPut(const Context& context);
int RunUndo(const Context& context);
int RunEncodeJob(const Context& context);
int RunFinished(const Context& context);
int RunFetch(const Context& context);
int RunDemo(const Context& context);
int RunService(const Context& context);

} // namespace tw::cli
