#pragma once

#include "Colour.h"
#include "PictureKind.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The job descriptor <stem>.ini beside a bitmap: section Info with BMPSize,
// TransparentColor and Type. tilewright-cli encode, encode-job and the window
// read it through this one reader, so a bad value reads the same everywhere.

// The descriptor's name: the bitmap's name with its extension (from the last
// ".") replaced by ".ini", or ".ini" appended when it has none.
std::string DescriptorName(std::string_view bitmapName);

// What a descriptor already holds: each value nullopt where the file or its
// key is missing; found is false when there is no such file.
struct JobDescriptorValues {
    bool found = false;
    std::optional<PictureKind> type;
    std::optional<ColourValue> transparent;
    // BMPSize as the file holds it: only a job sent to the encoding service
    // is held to it (CheckJobAsSent); the window rewrites it at every Encode.
    std::optional<std::string> bmpSize;
};

// Reads the descriptor at file (shown names it in messages). Throws "Cannot
// open file <shown>" when it exists but cannot be read, "Type 7 in <shown> is
// not 0 (item), 1 (land tile), 2 (texture) or 3 (gump)" and "TransparentColor
// <text> in <shown> is not a colour value from 0 to 16777215": no job could
// use such a value.
JobDescriptorValues ReadJobDescriptorFile(const std::filesystem::path& file, const std::string& shown);

// The rule of a job as the encoding service takes it, which has nothing but
// the descriptor to go by: the descriptor (values, read from shown) is there
// and holds Type and BMPSize, and BMPSize is the size in bytes of the bitmap
// that came with it (bitmapSize; shownBitmap names it). Throws "The job
// descriptor <shown> of <shownBitmap> does not exist", "<shown> has no Type in
// section Info", "<shown> has no BMPSize in section Info", "BMPSize <text> in
// <shown> is not a file size" and "BMPSize <n> is not the size of
// <shownBitmap>, <m> bytes".
// The first two of those: what is missing from a descriptor a job needs, for
// callers that go on to say how the user may do without it.
std::string NoDescriptorText(const std::string& shown, const std::string& shownBitmap);
std::string NoTypeText(const std::string& shown);

void CheckJobAsSent(const JobDescriptorValues& values, const std::string& shown, const std::string& shownBitmap,
                    std::uint64_t bitmapSize);

// The same for the descriptor beside the bitmap <folder><bitmapName> (folder
// as built, empty or ending in a separator), names matched without regard to case.
JobDescriptorValues ReadJobDescriptor(const std::filesystem::path& root, std::string_view folder,
                                      std::string_view bitmapName);

} // namespace tw
