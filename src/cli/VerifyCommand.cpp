// tilewright-cli verify: every used slot of a client pair through the
// decoder's check, each broken one listed.
#include "Commands.h"
#include "TerminalProgress.h"

#include "codec/Verify.h"
#include "common/WorkingFolder.h"
#include "patcher/NewPair.h"

#include <iostream>

namespace tw::cli {

namespace {

constexpr std::pair<std::string_view, ClientFolder> kFolders[] = {
    {workfolder::kClient, ClientFolder::MulFiles},
    {workfolder::kNewClient, ClientFolder::NewMulFiles},
};

} // namespace

int RunVerify(const Context& context)
{
    const DataKind kind = OneKindOperand(context);
    ClientFolder folder = ClientFolder::MulFiles;
    if (const auto from = context.args.Value("--from")) {
        const auto named = ValueNamed(kFolders, *from);
        if (!named)
            throw UsageProblem("unknown folder " + Quoted(*from) + " (mulfiles or newmulfiles)");
        folder = *named;
    }
    if (folder == ClientFolder::NewMulFiles) {
        if (const auto note = SettleForReading(context.root))
            PrintError("verify: " + *note);
    }
    VerifyResult result;
    {
        // The bar ends its line when it goes, before the summary is written.
        TerminalProgress progress;
        result = VerifySlots(context.root, kind, folder, progress,
                             [&progress](const std::string& line) { progress.Output(line); });
    }
    const std::string counted = std::to_string(result.used) + (result.used == 1 ? " picture" : " pictures");
    if (result.broken > 0) {
        PrintError("verify: " + std::to_string(result.broken) + " of " + counted + " broken");
        return kExitError;
    }
    std::cerr << "verify: " << counted << ", none broken\n";
    return kExitOk;
}

} // namespace tw::cli
