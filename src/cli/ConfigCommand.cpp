// tilewright-cli config: the config builder's four build buttons.
#include "Commands.h"

#include "common/Paths.h"
#include "common/WorkingFolder.h"
#include "slots/ConfigBuilder.h"

#include <iostream>
#include <optional>

namespace tw::cli {

namespace {

constexpr std::pair<std::string_view, ConfigIdSource> kSources[] = {
    {"hexname", ConfigIdSource::HexName},
    {"decname", ConfigIdSource::DecName},
    {"hexid", ConfigIdSource::HexId},
    {"decid", ConfigIdSource::DecId},
};

} // namespace

int RunConfig(const Context& context)
{
    std::optional<ConfigIdSource> source;
    // Taken as it stands, so "-1" and texts with blanks are start texts too.
    const std::string start = context.args.Value("--start").value_or("16384");
    std::vector<std::string> wanted;
    for (const std::string& word : context.args.operands) {
        if (!source) {
            source = ValueNamed(kSources, word);
            if (!source)
                throw UsageProblem("unknown id source " + Quoted(word) + " (hexname, decname, hexid or decid)");
        } else {
            wanted.push_back(word);
        }
    }
    if (!source)
        throw UsageProblem("which id source: hexname, decname, hexid or decid");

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

} // namespace tw::cli
