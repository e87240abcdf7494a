#pragma once

#include "CommandLine.h"

#include "common/Colour.h"
#include "common/JobDescriptor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::cli {

// The kind a --kind word names: item, tile, texture or gump.
std::optional<PictureKind> KindNamed(std::string_view word);

// A COLOUR of --transparent: "#RRGGBB" (hex digits of either case), or a colour
// value as a job descriptor stores it, decimal 0x00BBGGRR from 0 to 16777215
// ("16711935" is magenta, as "#FF00FF").
std::optional<ColourValue> ColourFromText(std::string_view text);

// [--kind KIND] [--transparent COLOUR] BITMAP..., as the command's options
// sorted them.
struct JobOptions {
    std::optional<PictureKind> kind;
    std::optional<ColourValue> transparent;
    std::vector<std::string> bitmaps;
};

// The job options of parsed arguments; throws UsageProblem for a kind or a
// colour it cannot take, and when no BITMAP is given.
JobOptions JobOptionsOf(const Arguments& args);

// A BITMAP argument: a path relative to the working folder, "/" or "\"
// separating its folders, each name matched without regard to case.
struct BitmapArgument {
    std::string folder; // as built: the argument up to its last separator, inclusive ("images/")
    std::string name;   // the file's name as it stands on disk where it exists, else as given
};

// Splits a BITMAP argument; nullopt for an absolute path or one that ends in a
// separator (no file name).
std::optional<BitmapArgument> LocateBitmap(const std::filesystem::path& root, const std::string& argument);

// The kind and colour of one job: the options first, then the descriptor
// already beside the bitmap, then Item and 0 (black), as a new descriptor holds.
// Throws what ReadJobDescriptor throws.
struct JobChoice {
    PictureKind kind;
    ColourValue transparent;
};
JobChoice ChooseJob(const std::filesystem::path& root, const BitmapArgument& bitmap, const JobOptions& options);

// The same order over values already read from a descriptor.
JobChoice MergeJob(const JobOptions& options, const JobDescriptorValues& stored);

} // namespace tw::cli
