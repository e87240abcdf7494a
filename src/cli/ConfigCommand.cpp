// tilewright-cli config: the config builder's four build buttons.
#include "Commands.h"

#include "common/Paths.h"
#include "common/WorkingFolder.h"
#include "slots/ConfigBuilder.h"

#include <iostream>
#include <optional>

namespace tw::cli {

namespace {

constexpr char kName[] = "tilewright-cli config"; // as usage errors name the command

constexpr std::pair<std::string_view, ConfigIdSource> kSources[] = {
    {"hexname", ConfigIdSource::HexName},
    {"decname", ConfigIdSource::DecName},
    {"hexid", ConfigIdSource::HexId},
    {"decid", ConfigIdSource::DecId},
};

int RunConfig(const Context& context)
{
    std::optional<ConfigIdSource> source;
    std::string start = "16384";
    std::vector<std::string> wanted;
    bool optionsDone = false;
    for (std::size_t i = 0; i < context.args.size(); ++i) {
        const std::string& arg = context.args[i];
        if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && arg == "--start") {
            // Taken as it stands, so "-1" and texts with blanks are start texts too.
            if (i + 1 >= context.args.size())
                return UsageError(kName, "'--start' needs a text");
            start = context.args[++i];
        } else if (!optionsDone && arg.starts_with("--start=")) {
            start = arg.substr(8);
        } else if (!optionsDone && arg.starts_with("-")) {
            return UsageError(kName, "unknown option '" + arg + "'");
        } else if (!source) {
            source = ValueNamed(kSources, arg);
            if (!source)
                return UsageError(kName, "unknown id source '" + arg + "' (hexname, decname, hexid or decid)");
        } else {
            wanted.push_back(arg);
        }
    }
    if (!source)
        return UsageError(kName, "which id source: hexname, decname, hexid or decid");

    // Like selecting entries of the list: the lines follow the list's order,
    // whatever the order of the NAMEs. A NAME picks the entry spelled the same,
    // else the entries equal to it without regard to case.
    const std::vector<std::string> listed = FindEncodedFiles(context.root);
    // An empty list from a missing folder is no error (exit as for an empty
    // folder), but the user learns why nothing was printed.
    if (const std::string folder = FolderMissingLine(context.root, workfolder::kEncoded); !folder.empty())
        PrintError(folder);
    std::vector<std::string> names;
    if (wanted.empty()) {
        names = listed;
    } else {
        std::vector<bool> selected(listed.size(), false);
        const auto select = [&](auto matches) {
            bool any = false;
            for (std::size_t k = 0; k < listed.size(); ++k) {
                if (matches(listed[k]))
                    selected[k] = any = true;
            }
            return any;
        };
        for (const std::string& name : wanted) {
            const bool found = select([&](const std::string& entry) { return entry == name; })
                || select([&](const std::string& entry) { return EqualsNoCase(entry, name); });
            if (!found) {
                PrintError("config: '" + name + "' is not an encoded file in " + ShownPath(workfolder::kEncoded));
                return kExitError;
            }
        }
        for (std::size_t k = 0; k < listed.size(); ++k) {
            if (selected[k])
                names.push_back(listed[k]);
        }
    }

    const ConfigLines built = BuildConfigLines(names, *source, start);
    for (const std::string& line : built.lines)
        std::cout << line << '\n';
    std::cout.flush();
    if (*source == ConfigIdSource::HexId || *source == ConfigIdSource::DecId)
        std::cerr << "next id: " << built.counterText << '\n';
    return kExitOk;
}

const CommandRegistration registration({
    3,
    "config",
    "  config hexname|decname|hexid|decid [--start TEXT] [NAME...]\n"
    "      Prints one patch-list line (id, blank, name) per encoded file in ENCODED\n"
    "      (.item, .tex, .tile, .gump), in the list's order, as the config builder\n"
    "      does; with NAMEs, for those files only (a NAME not listed is an error).\n"
    "      hexname: the first five characters of the name read as hex, printed in\n"
    "      decimal; decname: read as a number (0 if not one); hexid and decid: a\n"
    "      running id from --start TEXT (default 16384; decimal, or hex after $, x\n"
    "      or 0x; not a number counts as 0), printed as x04000 or 16384. For hexid\n"
    "      and decid the last stderr line is \"next id: \" and the next start text.\n",
    RunConfig,
});

} // namespace

} // namespace tw::cli
