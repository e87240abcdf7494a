// tilewright-cli export: a client slot or a finished file as a PNG or BMP
// picture, transparent pixels with alpha 0.
#include "ArgPaths.h"
#include "Commands.h"
#include "TerminalProgress.h"

#include "codec/ClientPictures.h"
#include "common/Error.h"
#include "common/Numbers.h"
#include "common/Settings.h"
#include "common/WorkingFolder.h"
#include "encoder/Export.h"
#include "imaging/Picture.h"
#include "patcher/NewPair.h"

#include <cctype>
#include <iostream>
#include <optional>

namespace tw::cli {

namespace {

constexpr std::pair<std::string_view, ClientFolder> kFolders[] = {
    {workfolder::kClient, ClientFolder::MulFiles},
    {workfolder::kNewClient, ClientFolder::NewMulFiles},
};

std::optional<PictureFile> PictureFileOf(const std::string& path)
{
    if (EndsWithNoCase(path, ".png"))
        return PictureFile::Png;
    if (EndsWithNoCase(path, ".bmp"))
        return PictureFile::Bmp;
    return std::nullopt;
}

// The words and options of one export.
struct ExportArguments {
    std::vector<std::string> words;
    std::optional<std::string> out;
    std::optional<std::string> all;
    std::optional<std::string> from;
    std::optional<std::string> format;
};

constexpr std::pair<std::string_view, PictureFile> kFormats[] = {
    {"png", PictureFile::Png},
    {"bmp", PictureFile::Bmp},
};

int ExportSlot(const Context& context, DataKind kind, ClientFolder folder, std::int64_t id, const std::string& out,
               PictureFile format)
{
    tw::ExportSlot(context.root, kind, folder, id, format, ArgPath(context.root, out), ShownPath(out));
    return kExitOk;
}

int ExportAll(const Context& context, DataKind kind, ClientFolder folder, const std::string& dir, PictureFile format)
{
    ExportAllResult result;
    {
        // The bar ends its line when it goes, before the summary is written.
        TerminalProgress progress;
        result = ExportAllSlots(context.root, kind, folder, ArgPath(context.root, dir), dir, format, progress,
                                [&progress](const std::string& line) { progress.Note("tilewright-cli: " + line); });
    }
    if (result.failed > 0) {
        PrintError("export: " + std::to_string(result.failed) + " of " + std::to_string(result.used)
                   + " pictures could not be exported");
        return kExitError;
    }
    return kExitOk;
}

int ExportFinished(const Context& context, const std::string& finished, const std::string& out, PictureFile format)
{
    const auto kind = PictureKindFromFileName(finished);
    if (!kind)
        throw UsageProblem(Quoted(finished) + " is neither art, texture, gump nor a finished file (.item, .tile, .tex, .gump)");
    const std::string key = Settings::Read(context.root).service.descrambleKey;
    CheckDescrambleKey(key);
    ExportFinishedFile(context.root, ArgPath(context.root, finished), ShownPath(finished), *kind, key, format,
                       ArgPath(context.root, out), ShownPath(out));
    return kExitOk;
}

} // namespace

int RunExport(const Context& context)
{
    const ExportArguments args{context.args.operands, context.args.Value("-o"), context.args.Value("--all"),
                               context.args.Value("--from"), context.args.Value("--format")};
    if (args.words.empty())
        throw UsageProblem("what to export: art, texture, gump or a finished file");

    std::optional<PictureFile> format;
    if (args.out) {
        format = PictureFileOf(*args.out);
        if (!format)
            throw UsageProblem("'" + *args.out + "' does not end in .png or .bmp");
    }
    if (args.format && !args.all)
        throw UsageProblem("'--format' is for '--all'; with '-o' the ending of OUT chooses");
    const auto kind = DataKindFromName(args.words[0]);
    if (!kind) {
        if (args.words.size() > 1)
            throw UsageProblem("one finished file at a time, got '" + args.words[1] + "'");
        if (args.all || args.from)
            throw UsageProblem(std::string("'") + (args.all ? "--all" : "--from") + "' is for art, texture and gump");
        if (!args.out)
            throw UsageProblem("'-o OUT' is missing");
        return ExportFinished(context, args.words[0], *args.out, *format);
    }
    ClientFolder folder = ClientFolder::MulFiles;
    if (args.from) {
        const auto named = ValueNamed(kFolders, *args.from);
        if (!named)
            throw UsageProblem("unknown folder '" + *args.from + "' (mulfiles or newmulfiles)");
        folder = *named;
    }
    if (folder == ClientFolder::NewMulFiles) {
        if (const auto note = SettleForReading(context.root))
            PrintError("export: " + *note);
    }
    if (args.all) {
        if (args.words.size() > 1)
            throw UsageProblem("'--all' takes no slot id, got '" + args.words[1] + "'");
        if (args.out)
            throw UsageProblem("'--all' writes into its folder; '-o' does not go with it");
        PictureFile allFormat = PictureFile::Png;
        if (args.format) {
            const auto named = ValueNamed(kFormats, *args.format);
            if (!named)
                throw UsageProblem("unknown format " + Quoted(*args.format) + " (png or bmp)");
            allFormat = *named;
        }
        return ExportAll(context, *kind, folder, *args.all, allFormat);
    }
    if (args.words.size() < 2)
        throw UsageProblem("which slot of " + args.words[0] + ": an id such as x04023 or 16419, or --all DIR");
    if (args.words.size() > 2)
        throw UsageProblem("one slot at a time, got '" + args.words[2] + "'");
    const auto id = ParseSlotIdText(args.words[1]);
    if (!id)
        throw UsageProblem("'" + args.words[1] + "' is not a slot id (x04023 or 16419)");
    if (!args.out)
        throw UsageProblem("'-o OUT' is missing");
    return ExportSlot(context, *kind, folder, *id, *args.out, *format);
}

} // namespace tw::cli
