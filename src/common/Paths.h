#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

namespace fs = std::filesystem;

class Error;

// Turns a path as the program builds it (".\encoded\foo.item", "IMAGES\a.bmp",
// "patch/art.txt"; "/" and "\" both separate) into a real path under root. Each
// name that exists is matched without regard to case, so IMAGES, images and
// Images name one folder on a case-sensitive file system; a name that does not
// exist is kept as given.
fs::path ResolvePath(const fs::path& root, std::string_view built);
// As ResolvePath, for a caller that must not take a failed read for a
// missing file: throws "Cannot open file <folder>" when a folder on the way
// had to be listed to match a name and could not be.
fs::path ResolvePathChecked(const fs::path& root, std::string_view built);

// The path as built, in the platform's native form, for messages:
// "./encoded/foo.item" on Linux and macOS, ".\encoded\foo.item" on Windows.
std::string ShownPath(std::string_view built);

// Case-insensitive (ASCII) comparisons used for names and endings.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view tail);
// Ascending order without regard to case; ties broken by the exact bytes.
bool LessNoCase(std::string_view a, std::string_view b);

// A hidden file: on POSIX a name that starts with a dot; on Windows the hidden
// or system attribute.
bool IsHiddenEntry(const fs::directory_entry& entry);

// The bare names of the regular files directly in folder (resolved under root
// without regard to case), hidden files and names holding a "\" left out, in
// the order the file system gives them. A missing folder gives an empty list.
std::vector<std::string> ListPlainFiles(const fs::path& root, std::string_view folder);

// True when candidate exists and is the same file as input (through a link, a
// second name or another case of the same name), so writing it would destroy
// what is being read.
bool SameFile(const fs::path& candidate, const fs::path& input);

// The line that tells that one of the five folders of the working folder
// (IMAGES, ENCODED, mulfiles, newmulfiles, patch) is missing under root:
// "The folder ENCODED does not exist in /home/user/mods."; empty when it is there.
std::string FolderMissingLine(const fs::path& root, std::string_view folder);

// Adds FolderMissingLine of the folder error is about (Error::Folder) to its
// detail, once; nothing for an error about no folder or about one that is there.
void AddMissingFolderLine(const fs::path& root, Error& error);

} // namespace tw
