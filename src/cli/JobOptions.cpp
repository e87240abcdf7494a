#include "JobOptions.h"

#include "Commands.h"

#include "common/Numbers.h"
#include "common/Paths.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tw::cli {

namespace {

constexpr char kColourForms[] = "(#RRGGBB, or a colour value from 0 to 16777215)";

} // namespace

std::optional<PictureKind> KindNamed(std::string_view word) { return PictureKindFromWord(word); }

std::optional<ColourValue> ColourFromText(std::string_view text)
{
    if (!text.empty() && text[0] == '#') {
        const std::string_view digits = text.substr(1);
        if (digits.size() != 6
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return std::nullopt;
        const std::uint32_t rgb = HexStrToInt(digits);
        return MakeColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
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

JobOptions JobOptionsOf(const Arguments& args)
{
    JobOptions options;
    if (const auto kind = args.Value("--kind")) {
        options.kind = KindNamed(*kind);
        if (!options.kind)
            throw UsageProblem("unknown kind " + Quoted(*kind) + " (item, tile, texture or gump)");
    }
    if (const auto colour = args.Value("--transparent")) {
        options.transparent = ColourFromText(*colour);
        if (!options.transparent)
            throw UsageProblem(Quoted(*colour) + " is not a colour " + kColourForms);
    }
    options.bitmaps = args.operands;
    if (options.bitmaps.empty())
        throw UsageProblem("no BITMAP given");
    return options;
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
    return MergeJob(options, ReadJobDescriptor(root, bitmap.folder, bitmap.name));
}

JobChoice MergeJob(const JobOptions& options, const JobDescriptorValues& stored)
{
    return {options.kind.value_or(stored.type.value_or(PictureKind::Item)),
            options.transparent.value_or(stored.transparent.value_or(kBlack))};
}

} // namespace tw::cli
