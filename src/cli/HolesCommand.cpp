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

constexpr std::pair<std::string_view, HoleStyle> kStyles[] = {
    {"hex", HoleStyle::HexValue},
    {"dec", HoleStyle::DecValue},
    {"sphere", HoleStyle::SphereItem},
    {"wp", HoleStyle::WpItem},
};

} // namespace

int RunHoles(const Context& context)
{
    const HoleFinderRow* row = nullptr;
    HoleStyle style = HoleStyle::HexValue;
    if (const auto styleName = context.args.Value("--style")) {
        const auto named = ValueNamed(kStyles, *styleName);
        if (!named)
            throw UsageProblem("unknown style " + Quoted(*styleName) + " (hex, dec, sphere or wp)");
        style = *named;
    }
    for (const std::string& word : context.args.operands) {
        if (row)
            throw UsageProblem("one kind only, got " + Quoted(word));
        for (const HoleFinderRow& candidate : HoleFinders()) {
            if (word == candidate.name)
                row = &candidate;
        }
        if (!row)
            throw UsageProblem("unknown kind " + Quoted(word) + " (tile, item, texture or gump)");
    }
    if (!row)
        throw UsageProblem("which index: tile, item, texture or gump");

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
        return kExitError;
    }
    for (const std::string& line : result->lines)
        std::cout << line << '\n';
    std::cout.flush();
    std::cerr << result->status << '\n';
    return kExitOk;
}

} // namespace tw::cli
