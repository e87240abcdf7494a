// The commands that need Qt (pictures through QImage, the session through
// QtNetwork and the credential store) live in a second program, so that the
// others start without loading Qt and the dozens of libraries behind it. In
// tilewright-cli each of them hands the whole command line over to that
// program, which runs it in this process's place: the same arguments, working
// folder, streams and exit code. Its options were checked here already, so a
// usage error or --help never starts it.
#include "Commands.h"

#include "common/Error.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace tw::cli {

namespace {

// Where the program of the Qt commands is: in the installed tree its folder
// relative to the one of tilewright-cli, in the build tree beside it.
std::vector<std::filesystem::path> QtProgramPlaces()
{
    const std::filesystem::path self = OwnProgram();
    if (self.empty())
        return {};
    const std::filesystem::path folder = self.parent_path();
    return {(folder / TILEWRIGHT_QT_PROGRAM_DIR / TILEWRIGHT_QT_PROGRAM).lexically_normal(),
            folder / TILEWRIGHT_QT_PROGRAM};
}

[[noreturn]] void RunInQtProgram(const Context& context)
{
    std::vector<char*> argv;
    for (char* const* word = context.argv; *word; ++word)
        argv.push_back(*word);
    argv.push_back(nullptr);
    std::cout.flush();
    std::cerr.flush();
    int failure = ENOENT;
    for (const std::filesystem::path& place : QtProgramPlaces()) {
        std::string path = place.string();
        argv[0] = path.data();
        ::execv(path.c_str(), argv.data());
        if (errno != ENOENT)
            failure = errno;
    }
    throw Error("Cannot run " + std::string(TILEWRIGHT_QT_PROGRAM) + ", which runs this command: "
                + std::strerror(failure));
}

} // namespace

int RunEncode(const Context& context) { RunInQtProgram(context); }
int RunExport(const Context& context) { RunInQtProgram(context); }
int RunEncodeJob(const Context& context) { RunInQtProgram(context); }
int RunFinished(const Context& context) { RunInQtProgram(context); }
int RunFetch(const Context& context) { RunInQtProgram(context); }
int RunPut(const Context& context) { RunInQtProgram(context); }
int RunUndo(const Context& context) { RunInQtProgram(context); }
int RunDemo(const Context& context) { RunInQtProgram(context); }

} // namespace tw::cli
