#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw {

// Guards for writers near the client's files. Both follow target's symbolic
// links as the replace policy does (AtomicFile writes through them) and look
// at the file found: where it lies, and which file it already is (a hard link
// is another name of the same file). Names match without regard to case.

// The built path (".\newmulfiles\art.mul") of the index or data file, of any
// kind, in mulfiles or newmulfiles under root that writing target would write
// over; nullopt when it is none of them.
std::optional<std::string> ClientFileWrittenBy(const std::filesystem::path& root, const std::filesystem::path& target);

// The built path of the file or folder of mulfiles under root that writing
// target would write, replace or create (anything in or below mulfiles, or a
// second name of one of its files); nullopt when target stays clear of it.
// mulfiles is only ever read.
std::optional<std::string> SourceFolderWrittenBy(const std::filesystem::path& root, const std::filesystem::path& target);

} // namespace tw

namespace tw {

// The status line for a working folder whose mulfiles holds none of the
// client's index and data files: where to put them, and the demo to try
// instead; nullopt when any of them is there.
std::optional<std::string> MissingClientFilesNote(const std::filesystem::path& root);

} // namespace tw
