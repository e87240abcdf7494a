// tilewright-cli patch art|texture|gump: RunPatch for one kind.
#include "Commands.h"
#include "TerminalProgress.h"

#include "codec/PatchCheck.h"
#include "common/Paths.h"
#include "patcher/DataKind.h"

#include <iostream>

namespace tw::cli {

int RunPatchCommand(const Context& context)
{
    const auto& words = context.args.operands;
    if (words.empty())
        throw UsageProblem("which kind: art, texture or gump");
    if (words.size() > 1)
        throw UsageProblem("one kind only, got " + Quoted(words[1]));
    const auto kind = DataKindFromName(words[0]);
    if (!kind)
        throw UsageProblem("unknown kind " + Quoted(words[0]) + " (art, texture or gump)");
    TerminalProgress progress;
    if (!RunCheckedPatch(context.root, *kind, progress, [](const std::vector<std::string>&) {})) {
        // The window stays silent here; to a script a run that did nothing failed.
        PrintError("no patch list " + ShownPath(PatchListPath(*kind)) + ", nothing done");
        return kExitError;
    }
    return kExitOk;
}

} // namespace tw::cli
