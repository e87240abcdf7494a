#include "CommitRecord.h"

#include "DataKind.h"
#include "KeptState.h"

#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/WorkingFolder.h"
#include "common/WriteGuard.h"

#include <system_error>

namespace tw {

namespace fs = std::filesystem;

namespace {

// A record lists a few short lines; anything longer is none of the program's.
constexpr std::uint64_t kLongestRecord = 4096;
constexpr const char* kStagedPrefix = ".tilewright-staged.";

bool IsListName(const std::string& name)
{
    for (DataKind kind : {DataKind::Art, DataKind::Texture, DataKind::Gump}) {
        if (EqualsNoCase(name, InfoOf(kind).patchList))
            return true;
    }
    return false;
}

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

const char* AreaWord(CommitRecord::Area area)
{
    switch (area) {
    case CommitRecord::Area::Pair:
        return "pair";
    case CommitRecord::Area::List:
        return "list";
    case CommitRecord::Area::Encoded:
        return "encoded";
    }
    return "";
}

std::optional<CommitRecord::Area> AreaNamed(const std::string& word)
{
    for (const auto area : {CommitRecord::Area::Pair, CommitRecord::Area::List, CommitRecord::Area::Encoded}) {
        if (word == AreaWord(area))
            return area;
    }
    return std::nullopt;
}

// Whether name may be changed in area: only the program's own files.
bool MayTarget(CommitRecord::Area area, const std::string& name)
{
    switch (area) {
    case CommitRecord::Area::Pair:
        return IsPairName(name);
    case CommitRecord::Area::List:
        return IsListName(name);
    case CommitRecord::Area::Encoded:
        return IsFinishedFileName(name);
    }
    return false;
}

std::vector<std::string> Fields(std::string_view line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
        fields.emplace_back(line.substr(start, tab - start));
    fields.emplace_back(line.substr(start));
    return fields;
}

const fs::path& FolderOf(const UnitFolders& folders, CommitRecord::Area area)
{
    switch (area) {
    case CommitRecord::Area::List:
        return folders.list;
    case CommitRecord::Area::Encoded:
        return folders.encoded;
    case CommitRecord::Area::Pair:
        break;
    }
    return folders.pair;
}

std::string ShownOf(const fs::path& path) { return platform::Utf8Of(path); }

// Renames from over to unless from is gone (renamed before a kill).
void RenameIfThere(const fs::path& from, const fs::path& to)
{
    if (!ExistsChecked(from))
        return;
    if (platform::RenameOver(from, to) != platform::Replaced::Done)
        throw Error(UnableToWrite(ShownOf(to))).At(ShownOf(to));
    // Two names of one file: a rename leaves both.
    if (ExistsChecked(from)) {
        std::error_code ec;
        fs::remove(from, ec);
        if (ec)
            throw Error(UnableToWrite(ShownOf(from))).At(ShownOf(from));
    }
}

} // namespace

bool IsFinishedFileName(const std::string& name)
{
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
        return false;
    for (DataKind kind : {DataKind::Art, DataKind::Texture, DataKind::Gump}) {
        for (std::string_view ending : InfoOf(kind).endings) {
            if (name.size() > ending.size() && EqualsNoCase(std::string_view(name).substr(name.size() - ending.size()), ending))
                return true;
        }
    }
    return false;
}

bool ExistsChecked(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec && status.type() != fs::file_type::not_found)
        throw Error(CannotOpenFile(ShownOf(path))).At(ShownOf(path));
    return fs::exists(status);
}

UnitFolders FoldersOf(const fs::path& root, const fs::path& pairFolder)
{
    return {root, pairFolder, ResolvePathChecked(root, PatchListPath(DataKind::Art)).parent_path(),
            ResolvePathChecked(root, workfolder::kEncodedPatch)};
}

std::string CommitRecord::Shown() { return ShownPath(workfolder::BuiltPath(workfolder::kNewClient, kFileName)); }

void CommitRecord::RenameTemporary(std::string temporary, std::string pairName)
{
    m_steps.push_back({Step::Kind::Rename, Area::Pair, std::move(pairName), std::move(temporary)});
}

void CommitRecord::Through(std::string pairName, std::string temporary)
{
    m_steps.push_back({Step::Kind::Through, Area::Pair, std::move(pairName), std::move(temporary)});
}

void CommitRecord::Move(Area area, std::string name) { m_steps.push_back({Step::Kind::Move, area, std::move(name), {}}); }

void CommitRecord::Remove(Area area, std::string name)
{
    m_steps.push_back({Step::Kind::Remove, area, std::move(name), {}});
}

void CommitRecord::Promote() { m_steps.push_back({Step::Kind::Promote, Area::Pair, {}, {}}); }

std::string CommitRecord::Text() const
{
    std::string text = undo ? "undo\n" : "";
    for (const Step& step : m_steps) {
        switch (step.kind) {
        case Step::Kind::Rename:
            text += step.temporary + "\t" + step.name + "\n";
            break;
        case Step::Kind::Through:
            text += "through\t" + step.name + "\t" + step.temporary + "\n";
            break;
        case Step::Kind::Move:
            text += std::string("move\t") + AreaWord(step.area) + "\t" + step.name + "\n";
            break;
        case Step::Kind::Remove:
            text += std::string("remove\t") + AreaWord(step.area) + "\t" + step.name + "\n";
            break;
        case Step::Kind::Promote:
            text += "promote\n";
            break;
        }
    }
    return text;
}

std::optional<CommitRecord> CommitRecord::Parse(std::string_view text)
{
    CommitRecord record;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt; // every line a writer makes ends
        const std::vector<std::string> fields = Fields(text.substr(0, end));
        text.remove_prefix(end + 1);
        const bool wasFirst = first;
        first = false;
        if (fields.size() == 1 && fields[0] == "undo" && wasFirst) {
            record.undo = true;
        } else if (fields.size() == 1 && fields[0] == "promote") {
            record.Promote();
        } else if (fields.size() == 2) {
            if (!IsPairName(fields[1]) || !IsTemporaryNameFor(fields[0], fields[1]))
                return std::nullopt;
            record.RenameTemporary(fields[0], fields[1]);
        } else if (fields.size() == 3 && fields[0] == "through") {
            if (!IsPairName(fields[1]) || !IsPlainName(fields[2]) || fields[2].front() != '.'
                || !fields[2].ends_with(".tmp"))
                return std::nullopt;
            record.Through(fields[1], fields[2]);
        } else if (fields.size() == 3 && (fields[0] == "move" || fields[0] == "remove")) {
            const auto area = AreaNamed(fields[1]);
            if (!area || !MayTarget(*area, fields[2]) || (fields[0] == "remove" && *area == Area::Encoded))
                return std::nullopt;
            if (fields[0] == "move")
                record.Move(*area, fields[2]);
            else
                record.Remove(*area, fields[2]);
        } else {
            return std::nullopt;
        }
    }
    return record;
}

std::optional<CommitRecord> CommitRecord::Read(const fs::path& pairFolder)
{
    const std::string shown = Shown();
    const platform::SmallFile read = platform::ReadSmallFile(pairFolder / kFileName, kLongestRecord);
    const auto notOurs = [&] {
        return Error(CannotOpenFile(shown), shown + " is not a commit record this program wrote; move it out of "
                                                + ShownPath(".\\" + std::string(workfolder::kNewClient))
                                                + ", then try again")
            .At(shown);
    };
    switch (read.outcome) {
    case platform::SmallFile::Outcome::Missing:
        return std::nullopt;
    case platform::SmallFile::Outcome::Unreadable:
        throw Error(CannotOpenFile(shown)).At(shown);
    case platform::SmallFile::Outcome::NotRegular:
    case platform::SmallFile::Outcome::TooLarge:
        throw notOurs();
    case platform::SmallFile::Outcome::Read:
        break;
    }
    auto record = Parse(read.bytes);
    if (!record)
        throw notOurs();
    return record;
}

void CommitRecord::Write(const fs::path& folder, const std::string& shown) const
{
    try {
        WriteFileAtomically(folder / kFileName, shown, Text());
    } catch (const Error&) {
        throw Error(UnableToWrite(shown)).At(shown);
    }
}

void CommitRecord::Complete(const UnitFolders& folders) const
{
    for (const Step& step : m_steps) {
        const fs::path& folder = FolderOf(folders, step.area);
        switch (step.kind) {
        case Step::Kind::Rename:
            RenameIfThere(folders.pair / step.temporary, folders.pair / step.name);
            break;
        case Step::Kind::Through: {
            // The file the pair file's link leads to now, checked by the guard
            // as every write is; its temporary lies beside it.
            const fs::path link = folders.pair / step.name;
            const auto target = FollowLinks(link);
            if (!target)
                throw Error(UnableToWrite(ShownOf(link))).At(ShownOf(link));
            RefuseClientFolder(folders.root, *target, ShownOf(link));
            const fs::path temporary = target->parent_path() / step.temporary;
            if (!IsTemporaryNameFor(step.temporary, platform::Utf8Of(target->filename())))
                throw Error(UnableToWrite(ShownOf(link))).At(ShownOf(link));
            RenameIfThere(temporary, *target);
            break;
        }
        case Step::Kind::Move:
            RenameIfThere(folder / (kStagedPrefix + step.name), folder / step.name);
            break;
        case Step::Kind::Remove: {
            std::error_code ec;
            fs::remove(folder / step.name, ec);
            if (ec)
                throw Error(UnableToWrite(ShownOf(folder / step.name))).At(ShownOf(folder / step.name));
            break;
        }
        case Step::Kind::Promote:
            PromoteStagedState(folders.pair);
            break;
        }
    }
    std::error_code ec;
    fs::remove(folders.pair / kFileName, ec);
    if (ec)
        throw Error(UnableToWrite(Shown())).At(Shown());
}

} // namespace tw
