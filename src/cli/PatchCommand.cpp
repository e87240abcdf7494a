// tilewright-cli patch art|texture|gump: RunPatch for one kind.
#include "Commands.h"
#include "TerminalProgress.h"

#include "codec/PatchCheck.h"
#include "common/Paths.h"
#include "patcher/DataKind.h"

#include <csignal>
#include <iostream>

namespace tw::cli {

namespace {

constexpr char kName[] = "tilewright-cli patch"; // as usage errors name the command

int RunPatchCommand(const Context& context)
{
    if (context.args.empty())
        return UsageError(kName, "which kind: art, texture or gump");
    if (context.args.size() > 1)
        return UsageError(kName, "one kind only, got '" + context.args[1] + "'");
    const auto kind = DataKindFromName(context.args[0]);
    if (!kind)
        return UsageError(kName, "unknown kind '" + context.args[0] + "' (art, texture or gump)");
#ifdef SIGXFSZ
    // Past a file-size limit a write then fails with an error the run reports
    // ("Unable to write to ..."), instead of the signal ending the process and
    // leaving its temporary files behind.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    TerminalProgress progress;
    if (!RunCheckedPatch(context.root, *kind, progress, [](const std::vector<std::string>&) {}))
        PrintError("no patch list " + ShownPath(PatchListPath(*kind)) + ", nothing done");
    return kExitOk;
}

const CommandRegistration registration{{
    1,
    "patch",
    "  patch art|texture|gump\n"
    "      Writes the encoded files that patch/<kind>.txt names (from ENCODED) into\n"
    "      new copies of the kind's index and data file: reads mulfiles, writes\n"
    "      newmulfiles (whole or not at all). Lines of the patch list:\n"
    "        xHHHHH NAME   slot id in five hex digits, then the encoded file's name\n"
    "        DDDDD NAME    slot id in five decimal places, then the name\n"
    "        // note      ignored (so is any line with \"/\" as character 1 or 2)\n"
    "      Without the patch list nothing is done. Uses DescrambleKey of section\n"
    "      Service in tilewright.ini.\n",
    RunPatchCommand,
}};

} // namespace

} // namespace tw::cli
