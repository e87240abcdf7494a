#pragma once

#include "common/Colour.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tw {

// The kind of client picture an encode job asks for, as the descriptor's Type.
enum class JobType { Item = 0, Tiles = 1, Texture = 2, Gump = 3 };

// The descriptor's name: the bitmap's name with its extension (from the last
// ".") replaced by ".ini", or ".ini" appended when it has none.
std::string DescriptorName(std::string_view bitmapName);

// Writes the job descriptor beside the bitmap ".\images\<bitmapName>": section
// Info with BMPSize (the bitmap's size now), TransparentColor (as a signed
// 32-bit integer) and Type, set in place in an existing file, every other line
// kept. Returns the descriptor's name. Throws "Cannot open file <bitmap>" when
// the bitmap cannot be opened (and writes nothing), "Unable to write to
// <descriptor>" when the descriptor cannot be written.
std::string WriteJobDescriptor(const std::filesystem::path& root, const std::string& bitmapName,
                               ColourValue transparent, JobType type);

// ".\images\<name>", the path as built, for the bitmap and its descriptor.
std::string ImagesPath(std::string_view name);

} // namespace tw
