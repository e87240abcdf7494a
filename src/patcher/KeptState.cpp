#include "KeptState.h"

#include "CommitRecord.h"
#include "DataKind.h"

#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "common/Platform.h"

#include <system_error>

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateList = "patch-list";
constexpr const char* kStateManifest = ".tilewright-state";
constexpr std::uint64_t kLongestManifest = 4096;

constexpr DataKind kKinds[] = {DataKind::Art, DataKind::Texture, DataKind::Gump};

bool IsListName(const std::string& name)
{
    for (DataKind kind : kKinds) {
        if (EqualsNoCase(name, InfoOf(kind).patchList))
            return true;
    }
    return false;
}

// A second name of from at to: a hard link where the file system allows, else
// a copy. A link is followed: the state keeps the bytes it leads to. False
// when neither works.
bool LinkOrCopy(const fs::path& from, const fs::path& to)
{
    const auto followed = FollowLinks(from);
    if (!followed)
        return false;
    std::error_code ec;
    fs::create_hard_link(*followed, to, ec);
    if (!ec)
        return true;
    ec.clear();
    return fs::copy_file(*followed, to, ec) && !ec;
}

} // namespace

fs::path PreviousStatePath(const fs::path& folder)
{
    return folder.parent_path() / platform::PathFromUtf8("." + platform::Utf8Of(folder.filename()) + ".previous");
}

fs::path StagedStatePath(const fs::path& folder)
{
    return folder.parent_path() / platform::PathFromUtf8("." + platform::Utf8Of(folder.filename()) + ".previous.new");
}

bool IsPairName(const std::string& name)
{
    for (DataKind kind : kKinds) {
        if (EqualsNoCase(name, InfoOf(kind).indexFile) || EqualsNoCase(name, InfoOf(kind).dataFile))
            return true;
    }
    return false;
}

std::vector<std::string> PairNamesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (DataKind kind : kKinds) {
        for (std::string_view file : {InfoOf(kind).indexFile, InfoOf(kind).dataFile})
            names.push_back(platform::Utf8Of(ResolvePathChecked(folder, file).filename()));
    }
    return names;
}

void BuildKeptState(const fs::path& folder, const fs::path& state, const std::optional<fs::path>& list,
                    const std::string& shown)
{
    std::error_code ec;
    fs::remove_all(state, ec);
    if (!fs::create_directory(state, ec) || ec)
        throw Error(UnableToWrite(shown)).At(shown);
    for (const std::string& name : PairNamesIn(folder)) {
        if (ExistsChecked(folder / name) && !LinkOrCopy(folder / name, state / name))
            throw Error(UnableToWrite(shown)).At(shown);
    }
    std::string manifest;
    if (list) {
        manifest = "list\t" + platform::Utf8Of(list->filename()) + "\n";
        if (ExistsChecked(*list) && (!fs::copy_file(*list, state / kStateList, ec) || ec))
            throw Error(UnableToWrite(shown)).At(shown);
    }
    WriteFileAtomically(state / kStateManifest, shown, manifest);
}

std::optional<std::string> KeptStateList(const fs::path& state)
{
    const std::string shown = platform::Utf8Of(state / kStateManifest);
    const platform::SmallFile read = platform::ReadSmallFile(state / kStateManifest, kLongestManifest);
    switch (read.outcome) {
    case platform::SmallFile::Outcome::Read:
        break;
    case platform::SmallFile::Outcome::Missing:
        return std::nullopt; // a state that covers no list
    case platform::SmallFile::Outcome::Unreadable:
        throw Error(CannotOpenFile(shown)).At(shown);
    case platform::SmallFile::Outcome::NotRegular:
    case platform::SmallFile::Outcome::TooLarge:
        throw Error(CannotOpenFile(shown), shown + " is not the manifest a patch run writes; the kept state is left as it is")
            .At(shown);
    }
    const std::string& text = read.bytes;
    if (text.empty())
        return std::nullopt;
    const std::string line = text.substr(0, text.find('\n'));
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.substr(0, tab) != "list" || !IsListName(line.substr(tab + 1)))
        throw Error(CannotOpenFile(shown), shown + " is not the manifest a patch run writes; the kept state is left as it is")
            .At(shown);
    return line.substr(tab + 1);
}

fs::path KeptListFile(const fs::path& state) { return state / kStateList; }

void PromoteStagedState(const fs::path& folder)
{
    const fs::path staged = StagedStatePath(folder);
    if (!ExistsChecked(staged))
        return;
    const std::string shown = platform::Utf8Of(PreviousStatePath(folder));
    std::error_code ec;
    fs::remove_all(PreviousStatePath(folder), ec);
    if (ec)
        throw Error(UnableToWrite(shown)).At(shown);
    fs::rename(staged, PreviousStatePath(folder), ec);
    if (ec)
        throw Error(UnableToWrite(shown)).At(shown);
}

} // namespace tw
