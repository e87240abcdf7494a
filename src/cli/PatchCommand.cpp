// tilewright-cli patch art|texture|gump: RunPatch for one kind.
#include "Commands.h"
#include "TerminalProgress.h"

#include "codec/PatchCheck.h"
#include "common/Paths.h"
#include "common/Settings.h"
#include "patcher/DataKind.h"

#include <iostream>

namespace tw::cli {

int RunPatchCommand(const Context& context)
{
    const DataKind kind = OneKindOperand(context);
    TerminalProgress progress;
    const std::string key = Settings::ReadForCommand(context.root).service.descrambleKey;
    if (!RunCheckedPatch(context.root, kind, key, progress, [](const std::vector<std::string>&) {})) {
        // The window stays silent here; to a script a run that did nothing failed.
        PrintError("no patch list " + ShownPath(PatchListPath(kind)) + ", nothing done");
        return kExitError;
    }
    return kExitOk;
}

} // namespace tw::cli
