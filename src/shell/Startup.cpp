#include "Startup.h"

#include "common/Error.h"

#include <algorithm>
#include <system_error>

namespace tw {

namespace {
constexpr char kUsage[] = "Usage: tilewright [FOLDER]";
// The rest of --help. The manual page tilewright(1) is checked against it, so
// an option or key named here must be named there too.
constexpr char kHelp[] =
    "\n"
    "Tilewright, for people who add their own pictures to the client files of\n"
    "an online role-playing game. It works in FOLDER, or in the current folder\n"
    "without one, which holds IMAGES, ENCODED, mulfiles, newmulfiles, patch\n"
    "and tilewright.ini.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help and exit, without opening a window\n"
    "  --version   show the name and version and exit\n"
    "Qt's own options, such as -platform NAME, are taken as Qt takes them.\n"
    "\n"
    "In the main window F3 opens the slot browser: every slot of the client's\n"
    "art, texture or gump files as thumbnails, from mulfiles or newmulfiles.\n";
} // namespace

std::string ErrorBoxText(const std::string& message)
{
    // Compared as bytes: the last byte of a multi-byte UTF-8 character is above
    // 0x7F, which gives the same answer as comparing the character's code.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

std::filesystem::path WorkingFolder(const std::vector<std::string>& arguments)
{
    namespace fs = std::filesystem;
    if (arguments.empty())
        return fs::current_path();
    if (arguments.size() > 1)
        throw Error(kUsage);

    const std::string& name = arguments.front();
    const Error cannotOpen("Cannot open folder " + name);
    if (name.empty())
        throw cannotOpen;
    std::error_code ec;
    const fs::path folder = fs::absolute(fs::path(name), ec);
    // Listing it proves both that it is a folder and that it can be read: the
    // program's first command would otherwise fail with a less direct message.
    if (ec || !fs::is_directory(folder, ec))
        throw cannotOpen;
    fs::directory_iterator listing(folder, ec);
    if (ec)
        throw cannotOpen;
    return folder;
}

std::optional<std::string> StartupUsageError(const std::vector<std::string>& arguments)
{
    bool options = true;
    for (const std::string& argument : arguments) {
        if (options && argument == "--") {
            options = false;
            continue;
        }
        if (options && argument.size() > 1 && argument[0] == '-')
            return "unknown option '" + argument + "'";
    }
    const std::vector<std::string> names = FolderWords(arguments);
    if (names.size() > 1)
        return "one folder only, got '" + names[1] + "'";
    return std::nullopt;
}

std::vector<std::string> FolderWords(const std::vector<std::string>& arguments)
{
    std::vector<std::string> names;
    bool options = true;
    for (const std::string& argument : arguments) {
        if (options && argument == "--") {
            options = false;
            continue;
        }
        names.push_back(argument);
    }
    return names;
}

std::optional<std::string> StartupAnswer(const std::vector<std::string>& arguments)
{
    // Options end at "--": what follows names a folder.
    const auto end = std::find(arguments.begin(), arguments.end(), std::string("--"));
    for (auto argument = arguments.begin(); argument != end; ++argument)
        if (*argument == "--help" || *argument == "-h")
            return std::string(kUsage) + "\n" + kHelp;
    for (auto argument = arguments.begin(); argument != end; ++argument)
        if (*argument == "--version")
            return std::string(kApplicationTitle) + " " + TILEWRIGHT_VERSION + "\n";
    return std::nullopt;
}

} // namespace tw
