#include "JobOptions.h"

#include "Commands.h"

#include "common/Paths.h"

#include <charconv>

namespace tw::cli {

namespace {

constexpr std::pair<std::string_view, JobType> kKinds[] = {
    {"item", JobType::Item},
    {"tile", JobType::Tiles},
    {"texture", JobType::Texture},
    {"gump", JobType::Gump},
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string Quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

} // namespace

std::optional<JobType> KindNamed(std::string_view word) { return ValueNamed(kKinds, word); }

std::optional<ColourValue> ColourFromText(std::string_view text)
{
    if (text.size() == 7 && text[0] == '#') {
        unsigned channels[3] = {};
        for (int c = 0; c < 3; ++c) {
            const int high = HexDigit(text[1 + 2 * c]);
            const int low = HexDigit(text[2 + 2 * c]);
            if (high < 0 || low < 0)
                return std::nullopt;
            channels[c] = static_cast<unsigned>(high * 16 + low);
        }
        return MakeColour(channels[0], channels[1], channels[2]);
    }
    // Decimal digits only: no sign, no blanks, nothing after them.
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    ColourValue value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size() || text[0] == '-' || text[0] == '+'
        || value > 0xFFFFFF)
        return std::nullopt;
    return value;
}

int ParseJobOptions(const std::vector<std::string>& args, const std::string& who, JobOptions& options)
{
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::optional<std::string> kind;
        std::optional<std::string> colour;
        if (!optionsDone && arg == "--") {
            optionsDone = true;
            continue;
        }
        if (!optionsDone && (arg == "--kind" || arg == "--transparent")) {
            if (i + 1 >= args.size())
                return UsageError(who, arg == "--kind" ? "--kind needs item, tile, texture or gump"
                                                       : "--transparent needs a colour (#RRGGBB or 0 to 16777215)");
            (arg == "--kind" ? kind : colour) = args[++i];
        } else if (!optionsDone && arg.starts_with("--kind=")) {
            kind = arg.substr(7);
        } else if (!optionsDone && arg.starts_with("--transparent=")) {
            colour = arg.substr(14);
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            return UsageError(who, "unknown option " + Quoted(arg));
        } else {
            options.bitmaps.push_back(arg);
        }
        if (kind) {
            options.kind = KindNamed(*kind);
            if (!options.kind)
                return UsageError(who, "unknown kind " + Quoted(*kind) + " (item, tile, texture or gump)");
        }
        if (colour) {
            options.transparent = ColourFromText(*colour);
            if (!options.transparent)
                return UsageError(who, "bad colour " + Quoted(*colour)
                                           + " (#RRGGBB, or a colour value from 0 to 16777215 as 0x00BBGGRR)");
        }
    }
    if (options.bitmaps.empty())
        return UsageError(who, "which bitmaps: give at least one BITMAP");
    return kExitOk;
}

std::optional<BitmapArgument> LocateBitmap(const std::filesystem::path& root, const std::string& argument)
{
    if (argument.empty() || argument[0] == '/' || argument[0] == '\\' || std::filesystem::path(argument).is_absolute())
        return std::nullopt;
    const auto separator = argument.find_last_of("/\\");
    BitmapArgument bitmap;
    bitmap.folder = separator == std::string::npos ? std::string() : argument.substr(0, separator + 1);
    const std::string given = argument.substr(bitmap.folder.size());
    if (given.empty() || given == "." || given == "..")
        return std::nullopt;
    // The name the file has on disk: the job is sent under it, and its
    // descriptor is named after it, as the image list would show it.
    bitmap.name = ResolvePath(root, argument).filename().string();
    return bitmap;
}

JobChoice ChooseJob(const std::filesystem::path& root, const BitmapArgument& bitmap, const JobOptions& options)
{
    const JobDescriptorValues stored = ReadJobDescriptor(root, bitmap.folder, bitmap.name);
    return {options.kind.value_or(stored.type.value_or(JobType::Item)),
            options.transparent.value_or(stored.transparent.value_or(kBlack))};
}

} // namespace tw::cli
