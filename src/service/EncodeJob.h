#pragma once

#include "common/Colour.h"
#include "common/JobDescriptor.h"
#include "common/WorkingFolder.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// PictureKind, DescriptorName and ReadJobDescriptor: common/JobDescriptor.h.

// The size of the bitmap <folder><bitmapName> (folder as built, empty or ending
// in a separator), the descriptor's BMPSize. Throws "Cannot open file <bitmap>"
// when it cannot be opened for reading or is a folder.
std::uint64_t JobBitmapSize(const std::filesystem::path& root, std::string_view folder, const std::string& bitmapName);

// Writes the job descriptor beside the bitmap <folder><bitmapName> (folder as
// built, empty or ending in a separator): section Info with BMPSize (the
// bitmap's size now), TransparentColor (as a signed 32-bit integer) and Type,
// set in place in an existing file, every other line kept. Returns the
// descriptor's name. Throws "Cannot open file <bitmap>" when the bitmap cannot
// be opened (and writes nothing), "Unable to write to <descriptor>" when the
// descriptor cannot be written.
std::string WriteJobDescriptor(const std::filesystem::path& root, std::string_view folder,
                               const std::string& bitmapName, ColourValue transparent, PictureKind type);

// The same for a bitmap of the image list, in ".\images\".
inline std::string WriteJobDescriptor(const std::filesystem::path& root, const std::string& bitmapName,
                                      ColourValue transparent, PictureKind type)
{
    return WriteJobDescriptor(root, workfolder::kImagesBuilt, bitmapName, transparent, type);
}

} // namespace tw
