// tilewright-cli encode: bitmaps into finished files in ENCODED, with the
// codec the window and the service use.
#include "ArgPaths.h"
#include "Commands.h"
#include "JobOptions.h"

#include "codec/Codec.h"
#include "common/Error.h"
#include "common/JobDescriptor.h"
#include "common/ServiceSettings.h"
#include "encoder/LocalEncode.h"

#include <csignal>
#include <iostream>
#include <optional>

namespace tw::cli {

namespace {

constexpr char kName[] = "tilewright-cli encode"; // as usage errors name the command

// The folder part of a path as given ("IMAGES/" of "IMAGES/a.bmp"), and its last name.
std::pair<std::string, std::string> SplitName(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The kind and transparent colour of one bitmap: the options win, the job
// descriptor beside the bitmap gives the rest; with a kind and no colour from
// either, the colour is 0, as a new descriptor holds.
std::pair<PictureKind, ColourValue> JobOf(const Context& context, const JobOptions& options, const std::string& bitmap)
{
    JobDescriptorValues stored;
    if (!options.kind || !options.transparent) {
        const auto [folder, name] = SplitName(bitmap);
        const std::string built = folder + DescriptorName(name);
        const std::string shown = ShownPath(built);
        stored = ReadJobDescriptorFile(ArgPath(context.root, built), shown);
        if (!stored.found && !options.kind)
            throw Error("The job descriptor " + shown + " of " + ShownPath(bitmap)
                        + " does not exist; give the kind with --kind");
        if (!stored.type && !options.kind)
            throw Error(shown + " has no Type in section Info; give the kind with --kind");
    }
    const JobChoice job = MergeJob(options, stored);
    return {*PictureKindFromType(static_cast<int>(job.kind)), job.transparent};
}

void EncodeOne(const Context& context, const JobOptions& options, const std::string& key, const std::string& bitmap)
{
    const auto [kind, transparent] = JobOf(context, options, bitmap);
    const EncodedBitmap done = EncodeBitmapFile(context.root, ArgPath(context.root, bitmap), ShownPath(bitmap),
                                                SplitName(bitmap).second, kind, transparent, key);
    if (kind == PictureKind::item || kind == PictureKind::gump)
        std::cerr << "tilewright-cli: encode: " << done.shownTarget << ": " << BlackRuleNote(done.blackPixels) << "\n";
}

int RunEncode(const Context& context)
{
    JobOptions options;
    if (const int usage = ParseJobOptions(context.args, kName, options); usage != kExitOk)
        return usage;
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
