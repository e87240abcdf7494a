// tilewright-cli export: a client slot or a finished file as a PNG or BMP
// picture, transparent pixels with alpha 0.
#include "ArgPaths.h"
#include "Commands.h"
#include "TerminalProgress.h"

#include "codec/ClientPictures.h"
#include "common/Error.h"
#include "common/Numbers.h"
#include "common/ServiceSettings.h"
#include "common/WorkingFolder.h"
#include "encoder/Export.h"
#include "imaging/Picture.h"

#include <cctype>
#include <csignal>
#include <iostream>
#include <optional>

namespace tw::cli {

namespace {

constexpr char kName[] = "tilewright-cli export"; // as usage errors name the command

constexpr std::pair<std::string_view, ClientFolder> kFolders[] = {
    {workfolder::kClient, ClientFolder::mulfiles},
    {workfolder::kNewClient, ClientFolder::newmulfiles},
};

std::optional<PictureFile> PictureFileOf(const std::string& path)
{
    if (EndsWithNoCase(path, ".png"))
        return PictureFile::png;
    if (EndsWithNoCase(path, ".bmp"))
        return PictureFile::bmp;
    return std::nullopt;
}

struct Arguments {
    std::vector<std::string> words;
    std::optional<std::string> out;
    std::optional<std::string> all;
    std::optional<std::string> from;
};

int ExportSlot(const Context& context, DataKind kind, ClientFolder folder, std::int64_t id, const std::string& out,
               PictureFile format)
{
    tw::ExportSlot(context.root, kind, folder, id, format, ArgPath(context.root, out), ShownPath(out));
    return kExitOk;
}

int ExportAll(const Context& context, DataKind kind, ClientFolder folder, const std::string& dir)
{
    ExportAllResult result;
    {
        // The bar ends its line when it goes, before the summary is written.
        TerminalProgress progress;
        result = ExportAllSlots(context.root, kind, folder, ArgPath(context.root, dir), dir, progress,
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
        return UsageError(kName, "'" + finished + "' is neither art, texture, gump nor a finished file (.item, .tile, .tex, .gump)");
    const std::string key = ServiceSettings::Load(context.root).descrambleKey;
    CheckDescrambleKey(key);
    ExportFinishedFile(context.root, ArgPath(context.root, finished), ShownPath(finished), *kind, key, format,
                       ArgPath(context.root, out), ShownPath(out));
    return kExitOk;
}

int RunExport(const Context& context)
{
    Arguments args;
    for (std::size_t i = 0; i < context.args.size(); ++i) {
        const std::string& arg = context.args[i];
        if (arg.empty() || arg[0] != '-') {
            args.words.push_back(arg);
            continue;
        }
        std::optional<std::string>* option = nullptr;
        std::string value;
        bool inlineValue = false;
        for (const auto& [name, slot] : {std::pair<std::string, std::optional<std::string>*>{"-o", &args.out},
                                         {"--output", &args.out}, {"--all", &args.all}, {"--from", &args.from}}) {
            if (arg == name) {
                option = slot;
            } else if (name.starts_with("--") && arg.starts_with(name + "=")) {
                option = slot;
                value = arg.substr(name.size() + 1);
                inlineValue = true;
            }
        }
        if (!option)
            return UsageError(kName, "unknown option '" + arg + "'");
        if (!inlineValue) {
            if (i + 1 >= context.args.size())
                return UsageError(kName, "'" + arg + "' needs a value");
            value = context.args[++i];
        }
        *option = value;
    }
    if (args.words.empty())
        return UsageError(kName, "what to export: art, texture, gump or a finished file");

    std::optional<PictureFile> format;
    if (args.out) {
        format = PictureFileOf(*args.out);
        if (!format)
            return UsageError(kName, "'" + *args.out + "' does not end in .png or .bmp");
    }
    const auto kind = DataKindFromName(args.words[0]);
    if (!kind) {
        if (args.words.size() > 1)
            return UsageError(kName, "one finished file at a time, got '" + args.words[1] + "'");
        if (args.all || args.from)
            return UsageError(kName, std::string("'") + (args.all ? "--all" : "--from") + "' is for art, texture and gump");
        if (!args.out)
            return UsageError(kName, "'-o OUT' is missing");
        return ExportFinished(context, args.words[0], *args.out, *format);
    }
    ClientFolder folder = ClientFolder::mulfiles;
    if (args.from) {
        const auto named = ValueNamed(kFolders, *args.from);
        if (!named)
            return UsageError(kName, "unknown folder '" + *args.from + "' (mulfiles or newmulfiles)");
        folder = *named;
    }
    if (args.all) {
        if (args.words.size() > 1)
            return UsageError(kName, "'--all' takes no slot id, got '" + args.words[1] + "'");
        if (args.out)
            return UsageError(kName, "'--all' writes into its folder; '-o' does not go with it");
#ifdef SIGXFSZ
        std::signal(SIGXFSZ, SIG_IGN);
#endif
        return ExportAll(context, *kind, folder, *args.all);
    }
    if (args.words.size() < 2)
        return UsageError(kName, "which slot of " + args.words[0] + ": an id such as x04023 or 16419, or --all DIR");
    if (args.words.size() > 2)
        return UsageError(kName, "one slot at a time, got '" + args.words[2] + "'");
    const auto id = ParseSlotIdText(args.words[1]);
    if (!id)
        return UsageError(kName, "'" + args.words[1] + "' is not a slot id (x04023 or 16419)");
    if (!args.out)
        return UsageError(kName, "'-o OUT' is missing");
    return ExportSlot(context, *kind, folder, *id, *args.out, *format);
}

const CommandRegistration registration({
    5,
    "export",
    "  export art|texture|gump ID [--from mulfiles|newmulfiles] -o OUT\n"
    "  export art|texture|gump --all DIR [--from mulfiles|newmulfiles]\n"
    "  export FINISHED_FILE -o OUT\n"
    "      Decodes a picture of the client's files and writes it as PNG or BMP,\n"
    "      chosen by OUT's ending (.png or .bmp); transparent pixels get alpha 0 (a\n"
    "      BMP is 32 bits with alpha). ID is x04023 (hex) or 16419 (decimal); art\n"
    "      ids below x04000 are land tiles, the rest items. --from picks the pair\n"
    "      read (default mulfiles). --all writes every used slot as\n"
    "      DIR/<kind>-x<5 hex digits>.png (art-x04023.png); a broken one is named on\n"
    "      stderr and the rest go on (exit 1 at the end). FINISHED_FILE is an\n"
    "      encoded file (.item, .tile, .tex, .gump) descrambled with DescrambleKey.\n"
    "      Paths are relative to the working folder. A free slot, a broken blob or\n"
    "      OUT naming an input file: exit 1 and no file written.\n",
    RunExport,
});

} // namespace

} // namespace tw::cli
