#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw {

// The one guard of every file the program writes: mulfiles holds the user's
// only copy of the client's files, and nothing of it is ever written,
// replaced or created. A target is refused when it is, or leads to, mulfiles
// or anything in or below it: through symbolic links, as a second (hard) name
// of one of its files, as another spelling of its name, or through a bind
// mount. Paths alone cannot tell all of these, so the guard compares the
// identity of files and folders (device and inode, on Windows volume and file
// index): the target's own, and that of every folder it lies in, with mulfiles
// and its files.

// The built path (".\mulfiles\art.mul") of what of mulfiles under root writing
// target would write, replace or create; nullopt when target stays clear of it
// or there is no mulfiles.
std::optional<std::string> ClientFolderReachedBy(const std::filesystem::path& root, const std::filesystem::path& target);

// The line that says why: "<shown> is <reached> or leads to it; the client's
// files in mulfiles are only read".
std::string ClientFolderLine(const std::string& shown, const std::string& reached);

// Throws "Cannot create file <shown>" with ClientFolderLine when target
// reaches mulfiles under root.
void RefuseClientFolder(const std::filesystem::path& root, const std::filesystem::path& target, const std::string& shown);

// The working folder whose mulfiles every AtomicFile of this process refuses
// (set once by the top of the program: tilewright-cli for its -C folder, the
// window for its working folder). Empty: none.
void GuardWorkingFolder(const std::filesystem::path& root);
std::filesystem::path GuardedWorkingFolder();

} // namespace tw
