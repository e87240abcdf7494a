#include "NewPair.h"

#include "ClientFiles.h"
#include "Platform.h"

#include "common/Error.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/WorkingFolder.h"

#include <fstream>
#include <optional>
#include <system_error>

namespace tw {

namespace fs = std::filesystem;

namespace {

// The commit record of the journal way, in newmulfiles: one line per file,
// "<temporary name>\t<target name>", names only.
constexpr const char* kRecordName = ".tilewright-commit";
constexpr std::uintmax_t kLongestRecord = 4096;

std::function<void(int)>& StepHook()
{
    static std::function<void(int)> hook;
    return hook;
}

void Step(int& step)
{
    ++step;
    if (StepHook())
        StepHook()(step);
}

// Every name of a pair file, of every kind: only these (and the record) are
// the program's own in newmulfiles.
bool IsPairName(const std::string& name)
{
    for (DataKind kind : {DataKind::Art, DataKind::Texture, DataKind::Gump}) {
        if (EqualsNoCase(name, InfoOf(kind).indexFile) || EqualsNoCase(name, InfoOf(kind).dataFile))
            return true;
    }
    return false;
}

// A temporary file that a writer of a pair file or of the record leaves when
// it is killed.
bool IsLeftover(const std::string& name)
{
    if (IsTemporaryNameFor(name, kRecordName))
        return true;
    for (DataKind kind : {DataKind::Art, DataKind::Texture, DataKind::Gump}) {
        if (IsTemporaryNameFor(name, std::string(InfoOf(kind).indexFile))
            || IsTemporaryNameFor(name, std::string(InfoOf(kind).dataFile)))
            return true;
    }
    return false;
}

fs::path ExchangePath(const fs::path& folder)
{
    return folder.parent_path() / platform::PathFromUtf8("." + platform::Utf8Of(folder.filename()) + ".new");
}

// The previous state a run stages before its commit point; the record makes
// it the previous state.
fs::path StagedStatePath(const fs::path& folder)
{
    return folder.parent_path() / platform::PathFromUtf8("." + platform::Utf8Of(folder.filename()) + ".previous.new");
}

// In a state folder: the list as it was, and the manifest naming which list
// the state covers ("list\t<name>").
constexpr const char* kStateList = "patch-list";
constexpr const char* kStateManifest = ".tilewright-state";
constexpr const char* kStagedPrefix = ".tilewright-staged.";

bool Exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The folders a commit record may change files in, all found from the working
// folder, so a record names files only.
struct UnitFolders {
    fs::path pair; // newmulfiles, links followed
    fs::path list; // the patch folder
    fs::path encoded;

    fs::path Of(UnitArea area) const { return area == UnitArea::List ? list : encoded; }
};

UnitFolders FoldersOf(const fs::path& root, const fs::path& pairFolder)
{
    return {pairFolder, ResolvePath(root, PatchListPath(DataKind::Art)).parent_path(),
            ResolvePath(root, workfolder::kEncodedPatch)};
}

bool IsListName(const std::string& name)
{
    for (DataKind kind : {DataKind::Art, DataKind::Texture, DataKind::Gump}) {
        if (EqualsNoCase(name, InfoOf(kind).patchList))
            return true;
    }
    return false;
}

bool IsFinishedName(const std::string& name)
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

std::optional<UnitArea> AreaNamed(const std::string& word)
{
    if (word == "list")
        return UnitArea::List;
    if (word == "encoded")
        return UnitArea::Encoded;
    return std::nullopt;
}

const char* AreaWord(UnitArea area) { return area == UnitArea::List ? "list" : "encoded"; }

bool MayTarget(UnitArea area, const std::string& name)
{
    return area == UnitArea::List ? IsListName(name) : IsFinishedName(name);
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Makes the staged previous state the previous state.
bool Promote(const fs::path& folder)
{
    const fs::path staged = StagedStatePath(folder);
    if (!Exists(staged))
        return true;
    std::error_code ec;
    fs::remove_all(PreviousStatePath(folder), ec);
    if (ec)
        return false;
    fs::rename(staged, PreviousStatePath(folder), ec);
    return !ec;
}

// Completes a recorded commit. Its lines, each done only when its source is
// still there (or, for a removal, the file), so a record can be completed
// again after a kill:
//   <temporary>\t<pair name>          a pair file's temporary renamed over it
//   move\tpair\t<pair name>            the staged file renamed over it
//   remove\tpair\t<pair name>          the pair file removed
//   move\tlist|encoded\t<name>         a staged list or finished file renamed over it
//   remove\tlist\t<name>               the list removed
//   promote                            the staged previous state made the previous state
// Then the record is removed. False when a step fails (the record stays for
// the next try).
bool CompleteRecord(const UnitFolders& folders)
{
    const fs::path record = folders.pair / kRecordName;
    if (!Exists(record))
        return true;
    std::error_code ec;
    if (!fs::is_regular_file(record, ec) || fs::file_size(record, ec) > kLongestRecord || ec) {
        // Not one the program wrote (it writes a few short lines, whole or
        // not at all): it records nothing.
        fs::remove_all(record, ec);
        return !ec;
    }
    std::ifstream in(record, std::ios::binary);
    std::string line;
    const auto rename = [&](const fs::path& from, const fs::path& to) {
        if (!Exists(from))
            return true; // renamed before the kill
        if (platform::RenameOver(from, to) != platform::Replaced::Done)
            return false;
        // Two names of one file: rename leaves both.
        if (Exists(from))
            fs::remove(from, ec);
        return !ec;
    };
    const auto remove = [&](const fs::path& path) {
        fs::remove(path, ec);
        return !ec;
    };
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = Fields(line);
        // Names only, of the program's own files: a record cannot move
        // anything else, nor anything out of its folder.
        bool done = true;
        if (fields.size() == 1 && fields[0] == "promote") {
            done = Promote(folders.pair);
        } else if (fields.size() == 2) {
            if (IsPairName(fields[1]) && IsTemporaryNameFor(fields[0], fields[1]))
                done = rename(folders.pair / fields[0], folders.pair / fields[1]);
        } else if (fields.size() == 3 && (fields[0] == "move" || fields[0] == "remove")) {
            const bool move = fields[0] == "move";
            const std::string& name = fields[2];
            if (fields[1] == "pair") {
                if (IsPairName(name))
                    done = move ? rename(folders.pair / (kStagedPrefix + name), folders.pair / name)
                                : remove(folders.pair / name);
            } else if (const auto area = AreaNamed(fields[1]); area && MayTarget(*area, name)) {
                const fs::path folder = folders.Of(*area);
                done = move ? rename(folder / (kStagedPrefix + name), folder / name) : remove(folder / name);
            }
        }
        if (!done)
            return false;
    }
    in.close();
    fs::remove(record, ec);
    return !ec;
}

// Removes from folder what a killed run staged there.
void RemoveStaged(const fs::path& folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::Utf8Of(it->path().filename());
        // The staged file, or the temporary file of its writer.
        if (name.starts_with(kStagedPrefix) || name.starts_with(std::string(".") + kStagedPrefix)) {
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
}

// What killed runs left: a recorded commit is completed; temporary files of
// pair files and the record, staged files, a staged previous state and a
// folder built for an exchange are removed.
bool ClearLeftovers(const UnitFolders& folders)
{
    const fs::path& folder = folders.pair;
    if (!CompleteRecord(folders))
        return false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::Utf8Of(it->path().filename());
        if (IsLeftover(name)) {
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
    RemoveStaged(folder);
    RemoveStaged(folders.list);
    RemoveStaged(folders.encoded);
    fs::remove_all(ExchangePath(folder), ec);
    fs::remove_all(StagedStatePath(folder), ec);
    return true;
}

// A second name of from at to: a hard link where the file system allows (a
// symbolic link is linked as itself), else a copy. False when neither works.
bool LinkOrCopy(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(from, ec))) {
        fs::copy_symlink(from, to, ec);
        return !ec;
    }
    fs::create_hard_link(from, to, ec);
    if (!ec)
        return true;
    ec.clear();
    return fs::copy_file(from, to, ec) && !ec;
}

// The pair files of every kind in folder: their names as on disk (missing
// ones as the program spells them).
std::vector<std::string> PairNamesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (DataKind kind : {DataKind::Art, DataKind::Texture, DataKind::Gump}) {
        for (std::string_view file : {InfoOf(kind).indexFile, InfoOf(kind).dataFile})
            names.push_back(platform::Utf8Of(ResolvePath(folder, file).filename()));
    }
    return names;
}

// Builds a state folder at state: the pair files of folder as they are now,
// and, when list names a list, that list's current bytes (none when it is
// missing). False when a file cannot be made.
bool BuildState(const fs::path& folder, const fs::path& state, const std::optional<fs::path>& list)
{
    std::error_code ec;
    fs::remove_all(state, ec);
    if (!fs::create_directory(state, ec) || ec)
        return false;
    for (const std::string& name : PairNamesIn(folder)) {
        if (Exists(folder / name) && !LinkOrCopy(folder / name, state / name))
            return false;
    }
    std::string manifest;
    if (list) {
        manifest = "list\t" + platform::Utf8Of(list->filename()) + "\n";
        if (Exists(*list) && (!fs::copy_file(*list, state / kStateList, ec) || ec))
            return false;
    }
    std::ofstream out(state / kStateManifest, std::ios::binary | std::ios::trunc);
    out << manifest;
    out.close();
    return static_cast<bool>(out);
}

// The list a state folder covers (its name in the patch folder), or nullopt.
std::optional<std::string> StateList(const fs::path& state)
{
    std::ifstream in(state / kStateManifest, std::ios::binary);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    const std::vector<std::string> fields = Fields(line);
    if (fields.size() != 2 || fields[0] != "list" || !IsListName(fields[1]))
        return std::nullopt;
    return fields[1];
}

constexpr const char* kOnlyRead = "; the client's files in mulfiles are only read";

// Why a run must not touch folder (newmulfiles, links followed) for the sake
// of mulfiles under root: it is mulfiles, lies in it, or holds it (an exchange
// would move mulfiles too). Empty when they are apart.
std::string SourceFolderOverlap(const fs::path& root, const fs::path& folder)
{
    const std::string newShown = ShownPath(".\\" + std::string(workfolder::kNewClient));
    if (const auto client = SourceFolderWrittenBy(root, folder))
        return newShown + " is " + ShownPath(*client) + " or lies in it" + kOnlyRead;
    std::error_code ec;
    const fs::path client = fs::canonical(ResolvePath(root, workfolder::kClient), ec);
    const fs::path relative = client.lexically_relative(folder);
    if (!ec && !relative.empty() && *relative.begin() != "..")
        return newShown + " holds " + ShownPath(".\\" + std::string(workfolder::kClient)) + kOnlyRead;
    return {};
}

// The folder of kind's new pair (newmulfiles) under root with every link
// resolved, or nullopt when it is no folder or cannot be resolved.
// newmulfiles is the user's to make: a run never creates it.
std::optional<fs::path> NewPairFolder(const fs::path& root, DataKind kind)
{
    const fs::path folder = ResolvePath(root, NewIndexPath(kind)).parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return std::nullopt;
    fs::path real = fs::canonical(folder, ec);
    if (ec)
        return std::nullopt;
    return real;
}

// The folder's lock, its file shown as the program builds it where
// newmulfiles is the working folder's own, else as the path it has.
std::shared_ptr<FolderLock> LockFolder(const fs::path& root, const fs::path& folder)
{
    const fs::path lockPath = FolderLock::PathFor(folder);
    std::error_code ec;
    const std::string lockShown = lockPath.parent_path() == fs::canonical(root, ec)
        ? ShownPath(".\\" + platform::Utf8Of(lockPath.filename()))
        : platform::Utf8Of(lockPath);
    const std::string indexBuilt = NewIndexPath(DataKind::Art);
    return std::make_shared<FolderLock>(folder, ShownPath(indexBuilt.substr(0, indexBuilt.find_last_of('\\'))),
                                        lockShown);
}

} // namespace

// --- FolderLock

fs::path FolderLock::PathFor(const fs::path& folder)
{
    return folder.parent_path() / platform::PathFromUtf8("." + platform::Utf8Of(folder.filename()) + ".lock");
}

FolderLock::FolderLock(const fs::path& folder, const std::string& shown, const std::string& lockShown)
    : m_path(PathFor(folder))
{
    const std::string busy = shown + " is in use by another patch run; try again when it has finished";
    // Something else in the lock's place (a folder, a link) blocks every run
    // until it is gone, so the message names it and says so.
    const auto cannotCreate = [&] {
        Error error(CannotCreateFile(lockShown));
        error.At(lockShown);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(m_path, ec);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            const char* what = fs::is_symlink(status) ? "a link" : fs::is_directory(status) ? "a folder" : "no regular file";
            error.AddDetail(lockShown + " is not the lock file a patch run makes (" + what + "); remove it, then patch again");
        }
        return error;
    };
    switch (platform::LockFile(m_path, m_fd)) {
    case platform::LockOutcome::Held:
        return;
    case platform::LockOutcome::Busy:
        throw Error(busy).At(shown);
    case platform::LockOutcome::CannotCreate:
        break;
    }
    throw cannotCreate();
}

FolderLock::~FolderLock()
{
    // Removed while still held, so nobody can lock this file after us.
    platform::UnlockAndRemove(m_path, m_fd);
}

// --- NewPair

void NewPair::SetStepHook(std::function<void(int)> hook) { StepHook() = std::move(hook); }

NewPair::NewPair(const fs::path& root, DataKind kind, PairCommit method, PatchUnit unit)
    : m_indexShown(ShownPath(NewIndexPath(kind))), m_dataShown(ShownPath(NewDataPath(kind))), m_root(root),
      m_unit(std::move(unit))
{
    const std::optional<fs::path> folder = NewPairFolder(root, kind);
    if (!folder)
        throw Error(CannotCreateFile(m_indexShown)).At(m_indexShown);
    m_folder = *folder;
    RefuseSourceFolder(root, kind);
    if (m_unit.lock) {
        // The caller locked the folder and cleared it before it staged its files.
        m_lock = m_unit.lock;
    } else {
        m_lock = LockFolder(root, m_folder);
        if (!ClearLeftovers(FoldersOf(root, m_folder)))
            throw Error(UnableToWrite(m_indexShown)).At(m_indexShown);
    }

    m_indexName = platform::Utf8Of(ResolvePath(m_folder, InfoOf(kind).indexFile).filename());
    m_dataName = platform::Utf8Of(ResolvePath(m_folder, InfoOf(kind).dataFile).filename());
    m_indexOld = CheckReplaceTarget(m_folder / m_indexName, m_indexShown);
    m_dataOld = CheckReplaceTarget(m_folder / m_dataName, m_dataShown);
    // A pair file another program holds open cannot be replaced (Windows): say
    // so now rather than after the whole run.
    RefuseHeldOpen();

    if (method == PairCommit::Best)
        BuildExchangeFolder();
    // A pair file that is a link is written through it. Where it leads into
    // newmulfiles, the file there is written in the exchange folder and so
    // changes with the unit; elsewhere it is replaced first, on its own.
    const auto open = [&](const std::string& name, const ReplaceTarget& old, const std::string& shown, bool& direct) {
        const bool linked = old.path != m_folder / name;
        if (!m_exchange.empty()) {
            const fs::path inside = linked ? InsideFolder(old.path) : fs::path(name);
            if (!inside.empty()) {
                direct = false;
                auto file = std::make_unique<AtomicFile>(m_exchange / inside, shown);
                file->KeepPermissionsOf(old);
                return file;
            }
        }
        direct = linked;
        return std::make_unique<AtomicFile>(m_folder / name, shown);
    };
    m_index = open(m_indexName, m_indexOld, m_indexShown, m_indexDirect);
    m_data = open(m_dataName, m_dataOld, m_dataShown, m_dataDirect);
}

void NewPair::RefuseSourceFolder(const fs::path& root, DataKind kind) const
{
    if (const std::string why = SourceFolderOverlap(root, m_folder); !why.empty())
        throw Error(CannotCreateFile(m_indexShown), why).At(m_indexShown);
    for (const auto& [file, shown] : {std::pair{InfoOf(kind).indexFile, m_indexShown}, std::pair{InfoOf(kind).dataFile, m_dataShown}}) {
        if (const auto written = SourceFolderWrittenBy(root, ResolvePath(m_folder, file)))
            throw Error(CannotCreateFile(shown), shown + " is " + ShownPath(*written) + " or leads to it" + kOnlyRead).At(shown);
    }
}

fs::path NewPair::InsideFolder(const fs::path& file) const
{
    std::error_code ec;
    const fs::path parent = fs::weakly_canonical(file.parent_path(), ec);
    if (ec)
        return {};
    const fs::path relative = parent.lexically_relative(m_folder);
    if (relative.empty() || *relative.begin() == "..")
        return {};
    return (relative == "." ? fs::path() : relative) / file.filename();
}

NewPair::~NewPair()
{
    m_index.reset();
    m_data.reset();
    if (!m_exchange.empty()) {
        std::error_code ec;
        fs::remove_all(m_exchange, ec);
    }
    if (!m_stagedState.empty()) {
        std::error_code ec;
        fs::remove_all(m_stagedState, ec);
    }
    m_lock.reset();
}

void NewPair::RefuseHeldOpen() const
{
    for (const auto& [old, shown] : {std::pair{&m_indexOld, &m_indexShown}, std::pair{&m_dataOld, &m_dataShown}}) {
        if (old->exists && platform::HeldOpenElsewhere(old->path))
            throw Error(UnableToWrite(*shown), HeldOpenLine(*shown)).At(*shown);
    }
}

void NewPair::BuildExchangeFolder()
{
    // The exchange moves newmulfiles itself: a mount point (or a folder on
    // another mount than its parent) cannot be moved, so its pair goes in by
    // the commit record, as everywhere without an exchange.
    if (!platform::ExchangeableFolder(m_folder))
        return;
    const fs::path exchange = ExchangePath(m_folder);
    if (!platform::MakePrivateFolder(exchange))
        return;
    // Whether this file system can exchange two folders: asked once on two
    // empty ones beside newmulfiles, before anything is written.
    const fs::path a = exchange / ".a";
    const fs::path b = exchange / ".b";
    const bool exchanges = platform::MakePrivateFolder(a) && platform::MakePrivateFolder(b)
        && platform::ExchangeFolders(a, b);
    std::error_code ec;
    fs::remove(a, ec);
    fs::remove(b, ec);
    if (!exchanges) {
        fs::remove(exchange, ec);
        return;
    }
    const auto skip = [this](const std::string& name) {
        // The pair itself is written anew, unless it is a link (carried over
        // as a link and written through). Leftovers were cleared before.
        if (name == m_indexName && m_indexOld.path == m_folder / name)
            return true;
        if (name == m_dataName && m_dataOld.path == m_folder / name)
            return true;
        return IsLeftover(name) || name == kRecordName;
    };
    if (!platform::LinkTree(m_folder, exchange, skip)) {
        // No hard links here (or they ran out): the commit record takes over.
        fs::remove_all(exchange, ec);
        return;
    }
    m_exchange = exchange;
}

std::string NewPair::StageUnit()
{
    const UnitFolders folders = FoldersOf(m_root, m_folder);
    std::optional<fs::path> list;
    if (m_unit.list)
        list = ResolvePath(m_root, PatchListPath(*m_unit.list));
    m_stagedState = StagedStatePath(m_folder);
    if (!BuildState(m_folder, m_stagedState, list))
        throw Error(UnableToWrite(m_indexShown)).At(m_indexShown);
    std::string lines;
    for (const StagedFile& file : m_unit.staged)
        lines += std::string("move\t") + AreaWord(file.area) + "\t" + file.target + "\n";
    return lines + "promote\n";
}

void NewPair::Commit()
{
    m_index->Close();
    m_data->Close();
    const std::string unitLines = StageUnit();
    int step = 0;
    // Files written through links to outside the unit go first, on their own.
    if (m_indexDirect) {
        Step(step);
        m_index->Commit();
    }
    if (m_dataDirect) {
        Step(step);
        m_data->Commit();
    }
    if (!m_exchange.empty()) {
        CommitByExchange(unitLines);
        return;
    }
    std::vector<std::pair<fs::path, std::string>> renames;
    if (!m_indexDirect)
        renames.emplace_back(m_index->TemporaryPath(), m_indexName);
    if (!m_dataDirect)
        renames.emplace_back(m_data->TemporaryPath(), m_dataName);
    CommitByRecord(renames, unitLines);
}

void NewPair::CommitByExchange(const std::string& unitLines)
{
    int step = 10;
    for (auto* file : {m_index.get(), m_data.get()}) {
        if (file == m_index.get() ? m_indexDirect : m_dataDirect)
            continue;
        Step(step);
        file->Commit();
    }
    // The new folder takes the old one's bits (and owner, where allowed).
    platform::TakeOwnerAndMode(m_folder, m_exchange);
    // The rest of the unit is recorded in the new folder, so the exchange
    // decides it as well: a run killed after it is completed by the next one.
    try {
        WriteFileAtomically(m_exchange / kRecordName, m_indexShown, unitLines);
    } catch (const Error&) {
        throw Error(UnableToWrite(m_indexShown)).At(m_indexShown);
    }
    Step(step);
    if (!platform::ExchangeFolders(m_exchange, m_folder))
        throw Error(UnableToWrite(m_indexShown)).At(m_indexShown);
    m_stagedState.clear();
    // The exchange folder now holds the old files. What the user put into
    // newmulfiles while the run worked is moved across, not lost.
    std::error_code ec;
    for (fs::directory_iterator it(m_exchange, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::Utf8Of(it->path().filename());
        if (name == m_indexName || name == m_dataName || IsLeftover(name) || Exists(m_folder / name))
            continue;
        std::error_code moveError;
        fs::rename(it->path(), m_folder / name, moveError);
    }
    Step(step);
    const bool completed = CompleteRecord(FoldersOf(m_root, m_folder));
    fs::remove_all(m_exchange, ec);
    m_exchange.clear();
    if (!completed)
        throw Error(UnableToWrite(m_indexShown)).At(m_indexShown); // the record stays: the next run completes it
}

void NewPair::CommitByRecord(const std::vector<std::pair<fs::path, std::string>>& renames,
                             const std::string& unitLines)
{
    int step = 20;
    std::string text;
    for (const auto& [temporary, target] : renames)
        text += platform::Utf8Of(temporary.filename()) + "\t" + target + "\n";
    // Checked again just before the commit point: past it, a pair file held
    // open would leave the commit waiting for the next run.
    RefuseHeldOpen();
    text += unitLines;
    Step(step);
    // The commit point: once the record is in place the new pair is decided,
    // and a run killed from here on is completed by the next one.
    try {
        WriteFileAtomically(m_folder / kRecordName, m_indexShown, text);
    } catch (const Error&) {
        throw Error(UnableToWrite(m_indexShown)).At(m_indexShown);
    }
    m_index->Release();
    m_data->Release();
    m_stagedState.clear();
    for (const auto& [temporary, target] : renames) {
        Step(step);
        // On failure the record stays: the next run completes it.
        const std::string& shown = target == m_indexName ? m_indexShown : m_dataShown;
        switch (platform::RenameOver(temporary, m_folder / target)) {
        case platform::Replaced::Done:
            break;
        case platform::Replaced::HeldOpen:
            throw Error(UnableToWrite(shown), HeldOpenLine(shown)).At(shown);
        case platform::Replaced::Failed:
            throw Error(UnableToWrite(m_indexShown)).At(m_indexShown);
        }
    }
    Step(step);
    // The rest of the unit, and the record's removal.
    if (!CompleteRecord(FoldersOf(m_root, m_folder)))
        throw Error(UnableToWrite(m_indexShown)).At(m_indexShown);
}

void CompleteInterruptedPatchRuns(const fs::path& root)
{
    try {
        const std::optional<fs::path> folder = NewPairFolder(root, DataKind::Art);
        if (!folder || !SourceFolderOverlap(root, *folder).empty())
            return;
        const std::string shown(workfolder::kNewClient);
        const FolderLock lock(*folder, shown, shown);
        ClearLeftovers(FoldersOf(root, *folder));
    } catch (...) {
        // A run holds the folder (it clears up itself), or nothing can be
        // done now: the next run tries again and reports what it finds.
    }
}

std::string StagedName(const std::string& target) { return kStagedPrefix + target; }

fs::path PreviousStatePath(const fs::path& folder)
{
    return folder.parent_path() / platform::PathFromUtf8("." + platform::Utf8Of(folder.filename()) + ".previous");
}

std::shared_ptr<FolderLock> LockNewClientFolder(const fs::path& root)
{
    const std::string shown = ShownPath(NewIndexPath(DataKind::Art));
    const std::optional<fs::path> folder = NewPairFolder(root, DataKind::Art);
    if (!folder)
        throw Error(CannotCreateFile(shown)).At(shown);
    if (const std::string why = SourceFolderOverlap(root, *folder); !why.empty())
        throw Error(CannotCreateFile(shown), why).At(shown);
    std::shared_ptr<FolderLock> lock = LockFolder(root, *folder);
    if (!ClearLeftovers(FoldersOf(root, *folder)))
        throw Error(UnableToWrite(shown)).At(shown);
    return lock;
}

void SettleStagedFiles(const fs::path& root)
{
    if (const std::optional<fs::path> folder = NewPairFolder(root, DataKind::Art))
        ClearLeftovers(FoldersOf(root, *folder));
}

void RestorePreviousState(const fs::path& root)
{
    const std::shared_ptr<FolderLock> lock = LockNewClientFolder(root);
    const fs::path folder = *NewPairFolder(root, DataKind::Art);
    const UnitFolders folders = FoldersOf(root, folder);
    const fs::path previous = PreviousStatePath(folder);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(previous, ec)))
        throw Error(kNothingToUndo);
    const std::string shown = ShownPath(NewIndexPath(DataKind::Art));
    const std::string folderShown = ShownPath(shown.substr(0, shown.find_last_of("/\\")));

    // The state undone becomes the previous state, so an undo can be undone.
    const std::optional<std::string> listName = StateList(previous);
    std::optional<fs::path> list;
    if (listName)
        list = ResolvePath(folders.list, *listName);
    const fs::path staged = StagedStatePath(folder);
    struct Cleanup {
        fs::path state;
        std::vector<fs::path> files;
        bool done = false;
        ~Cleanup()
        {
            if (done)
                return;
            std::error_code ec;
            fs::remove_all(state, ec);
            for (const fs::path& file : files)
                fs::remove(file, ec);
        }
    } cleanup{staged, {}};
    if (!BuildState(folder, staged, list))
        throw Error(UnableToWrite(folderShown)).At(folderShown);

    std::string lines;
    const std::vector<std::string> current = PairNamesIn(folder);
    for (const std::string& name : current) {
        // The previous state spells the names as the folder did then.
        const fs::path from = ResolvePath(previous, name);
        if (Exists(from) && Exists(folder / name) && fs::equivalent(from, folder / name, ec)) {
            continue; // the same file in both states
        } else if (Exists(from)) {
            const fs::path to = folder / StagedName(name);
            cleanup.files.push_back(to);
            if (!LinkOrCopy(from, to)) {
                const std::string shown = ShownPath(workfolder::BuiltPath(workfolder::kNewClient, name));
                throw Error(UnableToWrite(shown)).At(shown);
            }
            lines += "move\tpair\t" + name + "\n";
        } else if (Exists(folder / name)) {
            lines += "remove\tpair\t" + name + "\n";
        }
    }
    if (list) {
        const std::string name = platform::Utf8Of(list->filename());
        const std::string listShown = ShownPath(workfolder::BuiltPath(workfolder::kPatch, name));
        if (Exists(previous / kStateList)) {
            const fs::path to = folders.list / StagedName(name);
            cleanup.files.push_back(to);
            if (!fs::copy_file(previous / kStateList, to, ec) || ec)
                throw Error(CannotCreateFile(listShown)).At(listShown);
            lines += "move\tlist\t" + name + "\n";
        } else if (Exists(*list)) {
            lines += "remove\tlist\t" + name + "\n";
        }
    }
    lines += "promote\n";
    int step = 30;
    Step(step);
    // The commit point, as a run's: from here on the undo is decided.
    try {
        WriteFileAtomically(folder / kRecordName, shown, lines);
    } catch (const Error&) {
        throw Error(UnableToWrite(folderShown)).At(folderShown);
    }
    cleanup.done = true;
    Step(step);
    if (!CompleteRecord(folders))
        throw Error(UnableToWrite(folderShown)).At(folderShown); // the record stays: the next run completes it
}

} // namespace tw
