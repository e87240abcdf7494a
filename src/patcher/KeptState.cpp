#include "KeptState.h"

#include "CommitRecord.h"
#include "DataKind.h"

#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "common/Platform.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateList = "patch-list";
constexpr const char* kStateManifest = ".tilewright-state";
constexpr const char* kStateFinished = "encoded";
// A line for each kept file: a put of many pictures keeps many finished files.
constexpr std::uint64_t kLongestManifest = 1u << 20;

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

std::optional<std::uint64_t> ParseDecimal(const std::string& text)
{
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(text);
}

std::optional<std::uint64_t> ParseHex(const std::string& text)
{
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return std::stoull(text, nullptr, 16);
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

fs::path KeptFinishedFile(const fs::path& state, const std::string& name)
{
    return state / kStateFinished / platform::PathFromUtf8(name);
}

std::string KeptFinishedKey(const std::string& name) { return std::string(kStateFinished) + "/" + name; }

void BuildKeptState(const fs::path& folder, const fs::path& state, const std::optional<fs::path>& list,
                    const std::string& shown, const fs::path& encodedFolder, const std::vector<std::string>& finished,
                    bool redoes)
{
    std::error_code ec;
    fs::remove_all(state, ec);
    if (!fs::create_directory(state, ec) || ec)
        throw Error(UnableToWrite(shown)).At(shown);
    std::string manifest;
    if (list)
        manifest = "list\t" + platform::Utf8Of(list->filename()) + "\n";
    if (redoes)
        manifest += "redo\n";
    const auto keep = [&](const std::string& name, const fs::path& kept) {
        const std::uint64_t size = fs::file_size(kept, ec);
        if (ec)
            throw Error(UnableToWrite(shown)).At(shown);
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx",
                      static_cast<unsigned long long>(KeptHashOf(kept, platform::Utf8Of(kept))));
        manifest += name + "\t" + std::to_string(size) + "\t" + hash + "\n";
    };
    for (const std::string& name : PairNamesIn(folder)) {
        if (!ExistsChecked(folder / name))
            continue;
        if (!LinkOrCopy(folder / name, state / name))
            throw Error(UnableToWrite(shown)).At(shown);
        keep("file\t" + name, state / name);
    }
    if (list && ExistsChecked(*list)) {
        if (!fs::copy_file(*list, state / kStateList, ec) || ec)
            throw Error(UnableToWrite(shown)).At(shown);
        keep(std::string("file\t") + kStateList, state / kStateList);
    }
    // Finished files are copied, not linked: ENCODED is the user's folder, and
    // a file changed there in place must not change what undo puts back.
    std::vector<std::string> kept;
    for (const std::string& name : finished) {
        const fs::path from = encodedFolder / platform::PathFromUtf8(name);
        if (!IsFinishedFileName(name) || !ExistsChecked(from))
            continue;
        if (std::find_if(kept.begin(), kept.end(), [&](const std::string& k) { return EqualsNoCase(k, name); }) != kept.end())
            continue;
        if (kept.empty() && (!fs::create_directory(state / kStateFinished, ec) || ec))
            throw Error(UnableToWrite(shown)).At(shown);
        if (!fs::copy_file(from, KeptFinishedFile(state, name), ec) || ec)
            throw Error(UnableToWrite(shown)).At(shown);
        keep(std::string(kStateFinished) + "\t" + name, KeptFinishedFile(state, name));
        kept.push_back(name);
    }
    WriteFileAtomically(state / kStateManifest, shown, manifest);
}

std::uint64_t KeptHashOf(const fs::path& file, const std::string& shown)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Error(CannotOpenFile(shown)).At(shown);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::vector<char> buffer(1u << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 0x100000001b3ull;
        }
    }
    if (in.bad() || !in.eof())
        throw Error(CannotOpenFile(shown)).At(shown);
    return hash;
}

KeptManifest ReadKeptManifest(const fs::path& state)
{
    const std::string shown = platform::Utf8Of(state / kStateManifest);
    const auto notOurs = [&] {
        return Error(CannotOpenFile(shown), shown + " is not the manifest a patch run writes; the kept state is left as it is")
            .At(shown);
    };
    const platform::SmallFile read = platform::ReadSmallFile(state / kStateManifest, kLongestManifest);
    KeptManifest manifest;
    switch (read.outcome) {
    case platform::SmallFile::Outcome::Read:
        break;
    case platform::SmallFile::Outcome::Missing:
        return manifest; // a state that covers no list
    case platform::SmallFile::Outcome::Unreadable:
        throw Error(CannotOpenFile(shown)).At(shown);
    case platform::SmallFile::Outcome::NotRegular:
    case platform::SmallFile::Outcome::TooLarge:
        throw notOurs();
    }
    std::string_view text = read.bytes;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            throw notOurs();
        std::vector<std::string> fields;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
            fields.emplace_back(line.substr(start, tab - start));
        fields.emplace_back(line.substr(start));
        if (first && fields.size() == 2 && fields[0] == "list" && IsListName(fields[1])) {
            manifest.list = fields[1];
        } else if (fields.size() == 1 && fields[0] == "redo" && !manifest.redoes && manifest.files.empty()) {
            manifest.redoes = true;
        } else if (fields.size() == 4 && fields[0] == "file" && (IsPairName(fields[1]) || fields[1] == kStateList)) {
            const auto size = ParseDecimal(fields[2]);
            const auto hash = ParseHex(fields[3]);
            if (!size || !hash)
                throw notOurs();
            manifest.files[fields[1]] = {*size, *hash};
        } else if (fields.size() == 4 && fields[0] == kStateFinished && IsFinishedFileName(fields[1])) {
            const auto size = ParseDecimal(fields[2]);
            const auto hash = ParseHex(fields[3]);
            if (!size || !hash)
                throw notOurs();
            manifest.files[KeptFinishedKey(fields[1])] = {*size, *hash};
            manifest.finished.push_back(fields[1]);
        } else {
            throw notOurs();
        }
        first = false;
    }
    return manifest;
}

void CheckKeptFile(const KeptManifest& manifest, const fs::path& file, const std::string& name)
{
    const std::string shown = platform::Utf8Of(file);
    const auto refuse = [&](const std::string& why) {
        return Error(CannotOpenFile(shown),
                     shown + " " + why + "; undo takes only the files a patch run kept, and nothing was undone")
            .At(shown);
    };
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    if (ec)
        throw Error(CannotOpenFile(shown)).At(shown);
    if (!fs::is_regular_file(status))
        throw refuse(fs::is_symlink(status) ? "is a link" : "is no regular file");
    if (manifest.files.empty())
        return; // kept before sizes and hashes were written
    const auto listed = manifest.files.find(name);
    if (listed == manifest.files.end())
        throw refuse("is not listed in the kept state's manifest");
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec)
        throw Error(CannotOpenFile(shown)).At(shown);
    if (size != listed->second.size || KeptHashOf(file, shown) != listed->second.hash)
        throw refuse("is not the file that was kept (its size or hash differs)");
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
