// tilewright-cli: the file tools of Tilewright for scripts and headless use.
#include "CommandTable.h"

#include "common/Error.h"
#include "common/Paths.h"
#include "common/WriteGuard.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

namespace tw::cli {

std::filesystem::path OwnProgram()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self;
}

DataKind KindOperand(const Context& context)
{
    const auto& words = context.args.operands;
    if (words.empty())
        throw UsageProblem("which kind: art, texture or gump");
    const auto kind = DataKindFromName(words[0]);
    if (!kind)
        throw UsageProblem("unknown kind " + Quoted(words[0]) + " (art, texture or gump)");
    return *kind;
}

DataKind OneKindOperand(const Context& context)
{
    const auto& words = context.args.operands;
    if (words.size() > 1)
        throw UsageProblem("one kind only, got " + Quoted(words[1]));
    return KindOperand(context);
}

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

namespace {

// A file that cannot be opened under the folder -C names but that the current
// folder has: the user meant the one here. The line says how paths are read
// and gives the file's full path.
void AddRelativeToFolderLine(const std::filesystem::path& root, tw::Error& error)
{
    if (!error.Path() || error.Folder() || error.what() != tw::CannotOpenFile(*error.Path()))
        return;
    const std::filesystem::path given(*error.Path());
    std::error_code ec;
    if (given.is_absolute() || !std::filesystem::exists(given, ec))
        return;
    error.AddDetail("With -C " + root.string() + ", paths are taken relative to " + root.string() + "; the "
                    + *error.Path() + " of the current folder is " + std::filesystem::absolute(given, ec).string());
}

// "tilewright-cli: [COMMAND: ]<problem>" and where to read the usage; exit 2.
int UsageError(const CommandEntry* command, const std::string& problem)
{
    if (command) {
        PrintError(std::string(command->name) + ": " + problem);
        std::cerr << "Try 'tilewright-cli " << command->name << " --help'.\n";
    } else {
        PrintError(problem);
        std::cerr << "Try 'tilewright-cli --help'.\n";
    }
    return kExitUsage;
}

int Run(const std::vector<std::string>& words, char* const* argv)
{
    Context context;
    context.root = ".";
    context.argv = argv;
    bool folderGiven = false;
    std::size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "-h" || word == "--help") {
            PrintHelp(std::cout);
            return kExitOk;
        }
        if (word == "--version") {
            if (i + 1 < words.size())
                return UsageError(nullptr, "'--version' takes no words, got " + Quoted(words[i + 1]));
            std::cout << "tilewright-cli " << TILEWRIGHT_VERSION << '\n';
            return kExitOk;
        }
        if (word == "-C") {
            if (++i >= words.size())
                return UsageError(nullptr, "'-C' needs a folder");
            context.root = words[i];
            folderGiven = true;
            continue;
        }
        if (word.size() > 1 && word[0] == '-')
            return UsageError(nullptr, "unknown option " + Quoted(word.substr(0, word.find('='))));
        break;
    }
    if (i >= words.size())
        return UsageError(nullptr, "no command given");
    const CommandEntry* command = FindCommand(words[i]);
    if (!command)
        return UsageError(nullptr, "unknown command " + Quoted(words[i]));
    try {
        context.args = ParseArguments(std::span(words).subspan(i + 1), command->options);
        if (context.args.help) {
            PrintCommandHelp(std::cout, *command);
            return kExitOk;
        }
        std::error_code ec;
        if (command->inFolder && !std::filesystem::is_directory(context.root, ec)) {
            PrintError(context.root.string() + " is not a folder");
            return kExitError;
        }
        // Every file a command writes goes through the guard of this
        // folder's mulfiles (demo makes its own, new folder).
        tw::GuardWorkingFolder(context.root);
        return command->run(context);
    } catch (const UsageProblem& problem) {
        return UsageError(command, problem.what());
    } catch (tw::Error& error) {
        // The message as the window's error box gives it, line for line.
        tw::AddMissingFolderLine(context.root, error);
        if (folderGiven)
            AddRelativeToFolderLine(context.root, error);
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

} // namespace

} // namespace tw::cli

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // Past a file-size limit (ulimit -f) a write fails with EFBIG, which every
    // command reports ("Unable to write to ...") after removing its temporary
    // file, instead of the signal ending the process with the file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const int code = tw::cli::Run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), argv);
    // Lines a script never got are no success.
    if (!std::cout.flush()) {
        tw::cli::PrintError("Unable to write to standard output");
        return tw::cli::kExitError;
    }
    return code;
}
