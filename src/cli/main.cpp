// tilewright-cli: the file tools of Tilewright for scripts and headless use.
#include "Commands.h"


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

int UsageError(const std::string& who, const std::string& problem)
{
    std::cerr << who << ": " << problem << "\nTry 'tilewright-cli --help'.\n";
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
                return UsageError("tilewright-cli", "-C needs a folder");
            context.root = argv[i];
            continue;
        }
        if (!arg.empty() && arg[0] == '-')
            return UsageError("tilewright-cli", "unknown option " + arg);
        break;
    }
    if (i >= argc)
        return UsageError("tilewright-cli", "no command given");
    const std::string name = argv[i++];
    const auto& commands = Commands();
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [&](const Command& c) { return name == c.name; });
    if (command == commands.end())
        return UsageError("tilewright-cli", "unknown command " + name);
    std::error_code ec;
    if (!std::filesystem::is_directory(context.root, ec)) {
        std::cerr << "tilewright-cli: " << context.root.string() << " is not a folder\n";
        return kExitError;
    }
    context.args.assign(argv + i, argv + argc);
    try {
        const int code = command->run(context);
        // Lines a script never got are no success.
        if (!std::cout.flush()) {
            std::cerr << "tilewright-cli: Unable to write to standard output\n";
            return kExitError;
        }
        return code;
    } catch (const std::exception& error) {
        std::cerr << "tilewright-cli: " << error.what() << '\n';
        return kExitError;
    }
}
