// tilewright-cli holes: the four "Hole Seek" buttons.
#include "Commands.h"
#include "TerminalProgress.h"

#include "common/Paths.h"
#include "common/WorkingFolder.h"
#include "slots/HoleSeek.h"

#include <iostream>
#include <optional>

namespace tw::cli {

namespace {

constexpr char kName[] = "tilewright-cli holes"; // as usage errors name the command

constexpr std::pair<std::string_view, HoleStyle> kStyles[] = {
    {"hex", HoleStyle::HexValue},
    {"dec", HoleStyle::DecValue},
    {"sphere", HoleStyle::SphereItem},
    {"wp", HoleStyle::WpItem},
};

int RunHoles(const Context& context)
{
    const HoleFinderRow* row = nullptr;
    HoleStyle style = HoleStyle::HexValue;
    for (std::size_t i = 0; i < context.args.size(); ++i) {
        const std::string& arg = context.args[i];
        std::optional<std::string> styleName;
        if (arg == "--style") {
            if (i + 1 >= context.args.size())
                return UsageError(kName, "'--style' needs hex, dec, sphere or wp");
            styleName = context.args[++i];
        } else if (arg.starts_with("--style=")) {
            styleName = arg.substr(8);
        } else if (arg.starts_with("-")) {
            return UsageError(kName, "unknown option '" + arg + "'");
        } else if (row) {
            return UsageError(kName, "one kind only, got '" + arg + "'");
        } else {
            for (const HoleFinderRow& candidate : HoleFinders()) {
                if (arg == candidate.name)
                    row = &candidate;
            }
            if (!row)
                return UsageError(kName, "unknown kind '" + arg + "' (tile, item, texture or gump)");
        }
        if (styleName) {
            const auto named = ValueNamed(kStyles, *styleName);
            if (!named)
                return UsageError(kName, "unknown style '" + *styleName + "' (hex, dec, sphere or wp)");
            style = *named;
        }
    }
    if (!row)
        return UsageError(kName, "which index: tile, item, texture or gump");

    std::optional<HoleFinderResult> result;
    {
        // The bar ends its line when it goes, before the status is written.
        TerminalProgress progress;
        result = RunHoleFinder(context.root, *row, style, progress);
    }
    if (!result) {
        std::string note = "holes: " + ShownPath(row->indexFile) + " does not exist; nothing done";
        if (const std::string folder = FolderMissingLine(context.root, workfolder::kClient); !folder.empty())
            note += "\n" + folder;
        PrintError(note);
        return kExitOk;
    }
    for (const std::string& line : result->lines)
        std::cout << line << '\n';
    std::cout.flush();
    std::cerr << result->status << '\n';
    return kExitOk;
}

const CommandRegistration registration({
    2,
    "holes",
    "  holes tile|item|texture|gump [--style hex|dec|sphere|wp]\n"
    "      Lists the free slots of an unpatched index file in mulfiles, one per line\n"
    "      on stdout, as the \"Hole Seek\" buttons do: tile = artidx.mul records 0 to\n"
    "      16383, item = artidx.mul 16384 to 32767, texture = texidx.mul 0 to 4095,\n"
    "      gump = gumpidx.mul 0 to 65535. --style (default hex): hex prints x04023,\n"
    "      dec 16419; sphere and wp print item-definition stubs and apply to item\n"
    "      only (the others then print dec). The last stderr line is the status,\n"
    "      e.g. \"Status : 17 free Slots\". A missing index file is noted on stderr\n"
    "      and prints nothing.\n",
    RunHoles,
});

} // namespace

} // namespace tw::cli
