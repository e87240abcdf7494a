#pragma once

#include "common/Colour.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The kind of client picture an encode job asks for, as the descriptor's Type.
enum class JobType { Item = 0, Tiles = 1, Texture = 2, Gump = 3 };

// The images folder as built, where the image list's bitmaps and their
// descriptors lie.
inline constexpr std::string_view kImagesFolder = ".\\images\\";

// The descriptor's name: the bitmap's name with its extension (from the last
// ".") replaced by ".ini", or ".ini" appended when it has none.
std::string DescriptorName(std::string_view bitmapName);

// Writes the job descriptor beside the bitmap <folder><bitmapName> (folder as
// built, empty or ending in a separator): section Info with BMPSize (the
// bitmap's size now), TransparentColor (as a signed 32-bit integer) and Type,
// set in place in an existing file, every other line kept. Returns the
// descriptor's name. Throws "Cannot open file <bitmap>" when the bitmap cannot
// be opened (and writes nothing), "Unable to write to <descriptor>" when the
// descriptor cannot be written.
std::string WriteJobDescriptor(const std::filesystem::path& root, std::string_view folder,
                               const std::string& bitmapName, ColourValue transparent, JobType type);

// The same for a bitmap of the image list, in ".\images\".
inline std::string WriteJobDescriptor(const std::filesystem::path& root, const std::string& bitmapName,
                                      ColourValue transparent, JobType type)
{
    return WriteJobDescriptor(root, kImagesFolder, bitmapName, transparent, type);
}

// What a descriptor already holds: each value nullopt where the file or its
// key is missing.
struct JobDescriptorValues {
    std::optional<JobType> type;
    std::optional<ColourValue> transparent;
};

// Reads the descriptor beside the bitmap <folder><bitmapName>. Throws "Cannot
// open file <descriptor>" when it exists but cannot be read, and an error
// naming the key and the file when Type is not 0 to 3 or TransparentColor is
// not a colour value (0 to 16777215): the service could not do such a job.
JobDescriptorValues ReadJobDescriptor(const std::filesystem::path& root, std::string_view folder,
                                      std::string_view bitmapName);

// ".\images\<name>", the path as built, for the bitmap and its descriptor.
std::string ImagesPath(std::string_view name);

} // namespace tw
