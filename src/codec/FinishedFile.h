#pragma once

#include "Codec.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The bytes of a finished file, as the encoding service delivers it and a
// local encoder writes it into ENCODED: the blob (for a gump its 4-byte header
// first: height, then width, so the pair reads as the slot's extra word), the
// whole file scrambled with key, so the patch engine reads it as any other.
struct FinishedFile {
    std::vector<std::uint8_t> bytes;
    std::int64_t blackPixels = 0; // as EncodePicture counts them
};

// Encodes picture as kind and makes the finished file. Throws what
// EncodePicture throws.
FinishedFile MakeFinishedFile(PictureKind kind, const ColourPicture& picture, ColourValue transparent,
                              std::string_view key, std::string_view name);

// The one writer of finished files: encodes, scrambles and writes the file
// over target whole or not at all (through AtomicFile). shown names target in
// messages, name the picture. Returns the black rule's count. Nothing is
// written when encoding fails.
std::int64_t WriteFinishedFile(const std::filesystem::path& target, const std::string& shown, PictureKind kind,
                               const ColourPicture& picture, ColourValue transparent, std::string_view key,
                               std::string_view name);

// Reads, descrambles and decodes the finished file at path (shown names it in
// messages). Reads no more than a decoder looks at. Throws "Cannot open file
// <shown>", "Unable to read from <shown>", or the decoder's error naming shown.
void DecodeFinishedFile(const std::filesystem::path& path, const std::string& shown, PictureKind kind,
                        std::string_view key, DecodedPicture& out);
// The same for a picture shown in a box of side box: out holds it cut down to
// fit (DecodePictureToFit); returns the picture's own size.
PictureSize DecodeFinishedFileToFit(const std::filesystem::path& path, const std::string& shown, PictureKind kind,
                                    std::string_view key, int box, DecodedPicture& out);

} // namespace tw
