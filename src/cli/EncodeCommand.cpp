// tilewright-cli encode: bitmaps into finished files in ENCODED, with the
// codec the window and the service use.
#include "ArgPaths.h"
#include "Commands.h"

#include "codec/Codec.h"
#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Numbers.h"
#include "common/ServiceSettings.h"
#include "encoder/LocalEncode.h"

#include <csignal>
#include <iostream>
#include <optional>

namespace tw::cli {

namespace {

constexpr char kName[] = "tilewright-cli encode"; // as usage errors name the command

struct Options {
    std::optional<PictureKind> kind;
    std::optional<ColourValue> transparent;
    std::vector<std::string> bitmaps;
};

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "#RRGGBB", or a colour value as a descriptor stores it (0x00BBGGRR in decimal).
std::optional<ColourValue> ParseColour(const std::string& text)
{
    if (!text.empty() && text[0] == '#') {
        if (text.size() != 7)
            return std::nullopt;
        for (std::size_t i = 1; i < 7; ++i)
            if (!IsHexDigit(text[i]))
                return std::nullopt;
        const std::uint32_t rgb = HexStrToInt(text.substr(1));
        return MakeColour(rgb >> 16, rgb >> 8, rgb);
    }
    const auto value = ParseIntText(text);
    if (!value || *value < 0 || *value > 0xFFFFFF)
        return std::nullopt;
    return static_cast<ColourValue>(*value);
}

// The folder part of a path as given ("IMAGES/" of "IMAGES/a.bmp"), and its last name.
std::pair<std::string, std::string> SplitName(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string Stem(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The kind and transparent colour of one bitmap: the options win, the job
// descriptor beside the bitmap gives the rest; with a kind and no colour from
// either, the colour is 0, as a new descriptor holds.
std::pair<PictureKind, ColourValue> JobOf(const Context& context, const Options& options, const std::string& bitmap)
{
    if (options.kind && options.transparent)
        return {*options.kind, *options.transparent};
    const auto [folder, name] = SplitName(bitmap);
    const std::string built = folder + Stem(name) + ".ini";
    const std::string shown = ShownPath(built);
    const std::filesystem::path path = ArgPath(context.root, built);
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    if (!exists && !options.kind)
        throw Error("The job descriptor " + shown + " of " + ShownPath(bitmap)
                    + " does not exist; give the kind with --kind");
    const IniFile ini = exists ? IniFile::Load(path, shown) : IniFile();
    PictureKind kind = PictureKind::item;
    if (options.kind) {
        kind = *options.kind;
    } else {
        const auto text = ini.Read("Info", "Type");
        if (!text)
            throw Error(shown + " has no Type in section Info; give the kind with --kind");
        const auto type = ParseIntText(*text);
        const auto named = type ? PictureKindFromType(*type) : std::nullopt;
        if (!named)
            throw Error("Type " + *text + " in " + shown + " is not 0 (item), 1 (land tile), 2 (texture) or 3 (gump)");
        kind = *named;
    }
    ColourValue transparent = kBlack;
    if (options.transparent) {
        transparent = *options.transparent;
    } else if (const auto text = ini.Read("Info", "TransparentColor")) {
        const auto value = ParseIntText(*text);
        if (!value || *value < 0 || *value > 0xFFFFFF)
            throw Error("TransparentColor " + *text + " in " + shown + " is not a colour value from 0 to 16777215");
        transparent = static_cast<ColourValue>(*value);
    }
    return {kind, transparent};
}

void EncodeOne(const Context& context, const Options& options, const std::string& key, const std::string& bitmap)
{
    const auto [kind, transparent] = JobOf(context, options, bitmap);
    const EncodedBitmap done = EncodeBitmapFile(context.root, ArgPath(context.root, bitmap), ShownPath(bitmap),
                                                SplitName(bitmap).second, kind, transparent, key);
    if (kind == PictureKind::item || kind == PictureKind::gump)
        std::cerr << "tilewright-cli: encode: " << done.shownTarget << ": " << BlackRuleNote(done.blackPixels) << "\n";
}

int RunEncode(const Context& context)
{
    Options options;
    bool onlyNames = false;
    for (std::size_t i = 0; i < context.args.size(); ++i) {
        const std::string& arg = context.args[i];
        std::optional<std::string> kindWord;
        std::optional<std::string> colourWord;
        if (onlyNames || arg.empty() || arg[0] != '-') {
            options.bitmaps.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyNames = true;
        } else if (arg == "--kind" || arg == "--transparent") {
            if (i + 1 >= context.args.size())
                return UsageError(kName, "'" + arg + "' needs a value");
            (arg == "--kind" ? kindWord : colourWord) = context.args[++i];
        } else if (arg.starts_with("--kind=")) {
            kindWord = arg.substr(7);
        } else if (arg.starts_with("--transparent=")) {
            colourWord = arg.substr(14);
        } else {
            return UsageError(kName, "unknown option '" + arg + "'");
        }
        if (kindWord) {
            options.kind = PictureKindFromWord(*kindWord);
            if (!options.kind)
                return UsageError(kName, "unknown kind '" + *kindWord + "' (item, tile, texture or gump)");
        }
        if (colourWord) {
            options.transparent = ParseColour(*colourWord);
            if (!options.transparent)
                return UsageError(kName, "'" + *colourWord + "' is not a colour (#RRGGBB, or a colour value from 0 to 16777215)");
        }
    }
    if (options.bitmaps.empty())
        return UsageError(kName, "no BITMAP given");
#ifdef SIGXFSZ
    // Past a file-size limit a write fails with "Unable to write to ..." and
    // leaves no temporary file, instead of the signal ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const std::string key = ServiceSettings::Load(context.root).descrambleKey;
    CheckDescrambleKey(key);
    for (const std::string& bitmap : options.bitmaps)
        EncodeOne(context, options, key, bitmap);
    return kExitOk;
}

const CommandRegistration registration({
    4,
    "encode",
    "  encode [--kind item|tile|texture|gump] [--transparent COLOUR] BITMAP...\n"
    "      Encodes each bitmap into the client's picture format and writes the\n"
    "      finished file ENCODED/<stem>.<item|tile|tex|gump>, scrambled with\n"
    "      DescrambleKey of tilewright.ini, ready for patch. BITMAP paths are\n"
    "      relative to the working folder, names matched without regard to case.\n"
    "      The kind and the transparent colour come from the job descriptor\n"
    "      <stem>.ini beside the bitmap (Type, TransparentColor); --kind and\n"
    "      --transparent win over it, and with --kind and no colour from either\n"
    "      the transparent colour is 0 (black). COLOUR is #RRGGBB or a colour value\n"
    "      as the descriptor stores it (decimal 0x00BBGGRR). Sizes: tile 44 x 44,\n"
    "      texture 64 x 64 or 128 x 128, item and gump sides 1 to 65,535 (at most\n"
    "      16,777,216 pixels). Items and gumps store colour 0 as 0,0,8; a note on\n"
    "      stderr counts those pixels. Bitmaps are done in the order given; the\n"
    "      first that fails stops the command, files written before it stay, and\n"
    "      no file is left half written.\n",
    RunEncode,
});

} // namespace

} // namespace tw::cli
