#pragma once

#include <string>
#include <string_view>

// The working folder's layout, said once. Paths are spelled as the program
// builds them (backslashes, a leading ".\" where the path has one); ResolvePath
// finds them without regard to case and ShownPath turns them into the form
// messages show, so the spelling here is what users read in messages.
namespace tw::workfolder {

// Folder names.
inline constexpr std::string_view kImages = "IMAGES";         // the bitmaps to encode
inline constexpr std::string_view kEncoded = "ENCODED";       // finished files
inline constexpr std::string_view kClient = "mulfiles";       // the client's files, read only
inline constexpr std::string_view kNewClient = "newmulfiles"; // the patched copies
inline constexpr std::string_view kPatch = "patch";           // the patch lists

// Prefixes as the commands build them.
inline constexpr std::string_view kImagesListed = "IMAGES\\";    // a listed bitmap as Show selection loads it
inline constexpr std::string_view kImagesBuilt = ".\\images\\";  // a bitmap as Save and the encoding commands build it
inline constexpr std::string_view kEncodedBuilt = ".\\ENCODED\\"; // a finished file as encode and download write it
inline constexpr std::string_view kEncodedPatch = "encoded";      // the folder as a patch line's name is read from

// The client's index and data files, per kind.
inline constexpr std::string_view kArtIndex = "artidx.mul";
inline constexpr std::string_view kArtData = "art.mul";
inline constexpr std::string_view kTextureIndex = "texidx.mul";
inline constexpr std::string_view kTextureData = "texmaps.mul";
inline constexpr std::string_view kGumpIndex = "gumpidx.mul";
inline constexpr std::string_view kGumpData = "gumpart.mul";

// Endings of finished files.
inline constexpr std::string_view kItemEnding = ".item";
inline constexpr std::string_view kTileEnding = ".tile";
inline constexpr std::string_view kTextureEnding = ".tex";
inline constexpr std::string_view kGumpEnding = ".gump";

// ".\<folder>\<file>", a file in one of the folders as built.
inline std::string BuiltPath(std::string_view folder, std::string_view file)
{
    std::string path = ".\\";
    path += folder;
    path += '\\';
    path += file;
    return path;
}

// The settings file.
inline constexpr std::string_view kSettingsName = "tilewright.ini";
inline constexpr std::string_view kSettingsBuilt = ".\\tilewright.ini";

} // namespace tw::workfolder
