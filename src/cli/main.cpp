// tilewright-cli: the file tools of Tilewright for scripts and headless use.
#include "Commands.h"

#include "common/Error.h"
#include "common/Paths.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace tw::cli {

std::vector<Command>& Commands()
{
    static std::vector<Command> commands;
    return commands;
}

namespace {

void PrintHelp(std::ostream& out)
{
    out << "Usage: tilewright-cli [-C DIR] COMMAND [ARGS...]\n"
           "\n"
           "Runs one of Tilewright's file tools, or a session with the encoding\n"
           "service, in the working folder, which holds mulfiles, newmulfiles, patch,\n"
           "images, ENCODED and tilewright.ini.\n"
           "\n"
           "Options:\n"
           "  -C DIR      work in DIR instead of the current folder\n"
           "  -h, --help  show this help\n"
           "\n"
           "Commands:\n";
    auto commands = Commands();
    std::sort(commands.begin(), commands.end(), [](const Command& a, const Command& b) { return a.order < b.order; });
    for (const Command& command : commands)
        out << command.usage << '\n';
    out << "Exit codes: 0 done, 1 error (message on stderr), 2 usage error.\n";
}

} // namespace

void PrintError(const std::string& text)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        std::cerr << "tilewright-cli: " << text.substr(start, end - start) << '\n';
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

int UsageError(const std::string& who, const std::string& problem)
{
    // who is "tilewright-cli" or "tilewright-cli COMMAND": the line names the
    // command after the program's own prefix.
    constexpr std::string_view kProgram = "tilewright-cli";
    std::string command = who.size() > kProgram.size() ? who.substr(kProgram.size() + 1) + ": " : std::string();
    PrintError(command + problem);
    std::cerr << "Try 'tilewright-cli --help'.\n";
    return kExitUsage;
}

} // namespace tw::cli

int main(int argc, char** argv)
{
    using namespace tw::cli;
    Context context;
    context.root = ".";
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            PrintHelp(std::cout);
            return kExitOk;
        }
        if (arg == "-C") {
            if (++i >= argc)
                return UsageError("tilewright-cli", "'-C' needs a folder");
            context.root = argv[i];
            continue;
        }
        if (!arg.empty() && arg[0] == '-')
            return UsageError("tilewright-cli", "unknown option '" + arg + "'");
        break;
    }
    if (i >= argc)
        return UsageError("tilewright-cli", "no command given");
    const std::string name = argv[i++];
    const auto& commands = Commands();
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [&](const Command& c) { return name == c.name; });
    if (command == commands.end())
        return UsageError("tilewright-cli", "unknown command '" + name + "'");
    std::error_code ec;
    if (!std::filesystem::is_directory(context.root, ec)) {
        PrintError(context.root.string() + " is not a folder");
        return kExitError;
    }
    context.args.assign(argv + i, argv + argc);
    try {
        const int code = command->run(context);
        // Lines a script never got are no success.
        if (!std::cout.flush()) {
            PrintError("Unable to write to standard output");
            return kExitError;
        }
        return code;
    } catch (tw::Error& error) {
        // The message as the window's error box gives it, line for line.
        tw::AddMissingFolderLine(context.root, error);
        std::string text = error.what();
        if (!error.Detail().empty())
            text += "\n" + error.Detail();
        PrintError(text);
        return kExitError;
    } catch (const std::exception& error) {
        PrintError(error.what());
        return kExitError;
    }
}
