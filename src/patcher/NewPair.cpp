#include "NewPair.h"

#include "ClientFiles.h"
#include "CommitRecord.h"
#include "Platform.h"

#include "common/Error.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/WorkingFolder.h"
#include "common/WriteGuard.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <tuple>

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordName = CommitRecord::kFileName;
constexpr const char* kStagedPrefix = ".tilewright-staged.";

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

bool IsSymlink(const fs::path& path)
{
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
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

// The temporary files that killed runs left beside the files pair files of
// folder lead to (written through their links).
void RemoveThroughLeftovers(const fs::path& folder)
{
    for (const std::string& name : PairNamesIn(folder)) {
        if (!IsSymlink(folder / name))
            continue;
        const auto target = FollowLinks(folder / name);
        if (!target)
            continue;
        const std::string targetName = platform::Utf8Of(target->filename());
        std::error_code ec;
        for (fs::directory_iterator it(target->parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
            if (IsTemporaryNameFor(platform::Utf8Of(it->path().filename()), targetName)) {
                std::error_code removeError;
                fs::remove(it->path(), removeError);
            }
        }
    }
}

// What a settling of the folder found.
enum class Settled { Nothing, Run, Undo };

// What killed runs left: a recorded commit is completed; temporary files of
// pair files and the record, staged files, a staged previous state and a
// folder built for an exchange are removed. After a completed exchange the
// folder beside newmulfiles is the old one: what the user saved into it
// meanwhile is moved across first. Throws when the record cannot be read or
// completed (it stays for the next try).
Settled ClearLeftovers(const UnitFolders& folders)
{
    const fs::path& folder = folders.pair;
    const std::optional<CommitRecord> record = CommitRecord::Read(folder);
    if (record)
        record->Complete(folders);
    const fs::path exchange = ExchangePath(folder);
    std::error_code ec;
    if (record && !record->undo && ExistsChecked(exchange)) {
        for (fs::directory_iterator it(exchange, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = platform::Utf8Of(it->path().filename());
            if (IsPairName(name) || IsLeftover(name) || name == kRecordName || ExistsChecked(folder / name))
                continue;
            std::error_code moveError;
            fs::rename(it->path(), folder / name, moveError);
        }
    }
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
    RemoveThroughLeftovers(folder);
    fs::remove_all(exchange, ec);
    fs::remove_all(StagedStatePath(folder), ec);
    return !record ? Settled::Nothing : record->undo ? Settled::Undo : Settled::Run;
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
    // Holding it, seen by identity as the guard sees mulfiles: each folder
    // mulfiles lies in, up to the top.
    std::error_code ec;
    const auto identity = platform::IdentityOf(folder);
    fs::path above = fs::canonical(ResolvePath(root, workfolder::kClient), ec);
    if (ec || !identity)
        return {};
    for (; !above.empty(); above = above.parent_path()) {
        if (const auto id = platform::IdentityOf(above); id && *id == *identity)
            return newShown + " holds " + ShownPath(".\\" + std::string(workfolder::kClient)) + kOnlyRead;
        if (above == above.parent_path())
            break;
    }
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
        ClearLeftovers(FoldersOf(root, m_folder));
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
    // newmulfiles, the file there is written in the exchange folder; elsewhere
    // its temporary lies beside the file it leads to, and the commit record
    // renames it there: either way it changes with the unit.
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


void NewPair::StageUnit()
{
    std::optional<fs::path> list;
    if (m_unit.list)
        list = ResolvePathChecked(m_root, PatchListPath(*m_unit.list));
    // The finished files the unit replaces are kept with the state, so undo
    // gives them back; those it makes are not, and stay.
    std::vector<std::string> finished;
    for (const StagedFile& file : m_unit.staged) {
        if (file.area == UnitArea::Encoded)
            finished.push_back(file.target);
    }
    m_stagedState = StagedStatePath(m_folder);
    BuildKeptState(m_folder, m_stagedState, list, m_indexShown,
                   finished.empty() ? fs::path() : FoldersOf(m_root, m_folder).encoded, finished);
}

std::optional<std::string> NewPair::Commit()
{
    m_index->Close();
    m_data->Close();
    StageUnit();
    CommitRecord record;
    // Files written through links to outside the folder change with the
    // unit as well: the record renames them once it decides.
    for (const auto& [file, name, direct] : {std::tuple{m_index.get(), &m_indexName, m_indexDirect},
                                             std::tuple{m_data.get(), &m_dataName, m_dataDirect}}) {
        if (direct)
            record.Through(*name, platform::Utf8Of(file->TemporaryPath().filename()));
        else if (m_exchange.empty())
            record.RenameTemporary(platform::Utf8Of(file->TemporaryPath().filename()), *name);
    }
    for (const StagedFile& file : m_unit.staged)
        record.Move(file.area == UnitArea::List ? CommitRecord::Area::List : CommitRecord::Area::Encoded, file.target);
    record.Promote();
    if (!m_exchange.empty())
        CommitByExchange(record);
    else
        CommitByRecord(record);
    return m_afterCommit;
}

void NewPair::FinishDecided(const std::function<void()>& finish)
{
    // Past the commit point the unit is decided: a failure now leaves the
    // record, whose rest the next run completes, and the run is done.
    try {
        finish();
    } catch (const Error& error) {
        m_afterCommit = std::string(error.what())
            + ": the new files are in place, and the next run of the program finishes the rest";
    }
}

void NewPair::CommitByExchange(const CommitRecord& record)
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
    record.Write(m_exchange, m_indexShown);
    Step(step);
    if (!platform::ExchangeFolders(m_exchange, m_folder))
        throw Error(UnableToWrite(m_indexShown)).At(m_indexShown);
    m_index->Release();
    m_data->Release();
    m_stagedState.clear();
    FinishDecided([&] {
        // The exchange folder now holds the old files. What the user put into
        // newmulfiles while the run worked is moved across, not lost.
        std::error_code ec;
        for (fs::directory_iterator it(m_exchange, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = platform::Utf8Of(it->path().filename());
            if (name == m_indexName || name == m_dataName || IsLeftover(name) || ExistsChecked(m_folder / name))
                continue;
            std::error_code moveError;
            fs::rename(it->path(), m_folder / name, moveError);
        }
        Step(step);
        record.Complete(FoldersOf(m_root, m_folder));
        fs::remove_all(m_exchange, ec);
        m_exchange.clear();
    });
}

void NewPair::CommitByRecord(const CommitRecord& record)
{
    int step = 20;
    // Checked again just before the commit point: past it, a pair file held
    // open would leave the commit waiting for the next run.
    RefuseHeldOpen();
    Step(step);
    // The commit point: once the record is in place the new pair is decided,
    // and a run killed from here on is completed by the next one.
    record.Write(m_folder, m_indexShown);
    m_index->Release();
    m_data->Release();
    m_stagedState.clear();
    FinishDecided([&] { CompleteByRecord(record); });
}

void NewPair::CompleteByRecord(const CommitRecord& record)
{
    int step = 21;
    const UnitFolders folders = FoldersOf(m_root, m_folder);
    for (const CommitRecord::Step& one : record.Steps()) {
        if (one.kind != CommitRecord::Step::Kind::Rename && one.kind != CommitRecord::Step::Kind::Through)
            continue;
        Step(step);
        // On failure the record stays: the next run completes it.
        if (one.kind == CommitRecord::Step::Kind::Rename) {
            const std::string& shown = one.name == m_indexName ? m_indexShown : m_dataShown;
            switch (platform::RenameOver(m_folder / one.temporary, m_folder / one.name)) {
            case platform::Replaced::Done:
                break;
            case platform::Replaced::HeldOpen:
                throw Error(UnableToWrite(shown), HeldOpenLine(shown)).At(shown);
            case platform::Replaced::Failed:
                throw Error(UnableToWrite(m_indexShown)).At(m_indexShown);
            }
        }
    }
    Step(step);
    // The rest of the unit (links written through among it), and the record's removal.
    record.Complete(folders);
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

namespace {

struct LockedFolder {
    std::shared_ptr<FolderLock> lock;
    fs::path folder;
    Settled settled = Settled::Nothing;
};

LockedFolder LockAndSettle(const fs::path& root, DataKind kind)
{
    const std::string shown = ShownPath(NewIndexPath(kind));
    const std::optional<fs::path> folder = NewPairFolder(root, kind);
    if (!folder)
        throw Error(CannotCreateFile(shown)).At(shown);
    if (const std::string why = SourceFolderOverlap(root, *folder); !why.empty())
        throw Error(CannotCreateFile(shown), why).At(shown);
    LockedFolder locked{LockFolder(root, *folder), *folder};
    locked.settled = ClearLeftovers(FoldersOf(root, *folder));
    return locked;
}

// Copies from into a new AtomicFile for target (written through target's
// links); the caller commits or releases it.
std::unique_ptr<AtomicFile> CopiedFor(const fs::path& from, const fs::path& target, const std::string& shown)
{
    auto file = std::make_unique<AtomicFile>(target, shown);
    std::ifstream in(from, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0)
            file->Write(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad() || !in.eof())
        throw Error(CannotOpenFile(platform::Utf8Of(from))).At(platform::Utf8Of(from));
    file->Close();
    return file;
}

// What an interrupted undo did, told by the state it kept (state): a redo
// keeps a state whose return undoes.
UndoOutcome FinishedOutcome(const fs::path& state)
{
    try {
        if (ExistsChecked(state) && !ReadKeptManifest(state).redoes)
            return UndoOutcome::FinishedInterruptedRedo;
    } catch (const Error&) {
        // Undo reports what it cannot read when it is next asked.
    }
    return UndoOutcome::FinishedInterrupted;
}

} // namespace

std::shared_ptr<FolderLock> LockNewClientFolder(const fs::path& root, DataKind kind)
{
    return LockAndSettle(root, kind).lock;
}

bool CommitPending(const fs::path& root)
{
    const std::optional<fs::path> folder = NewPairFolder(root, DataKind::Art);
    return folder && ExistsChecked(*folder / kRecordName);
}

std::optional<std::string> SettleForReading(const fs::path& root)
{
    const std::optional<fs::path> folder = NewPairFolder(root, DataKind::Art);
    if (!folder || !SourceFolderOverlap(root, *folder).empty())
        return std::nullopt;
    const std::string folderShown = ShownPath(".\\" + std::string(workfolder::kNewClient));
    const auto interrupted = [&] {
        return Error("A patch run was interrupted in " + folderShown + ": its new files are not all in place",
                     "Finish it as a user who may write " + folderShown
                         + " and the folder it lies in: tilewright-cli verify art --from newmulfiles finishes it first")
            .At(folderShown);
    };
    const bool pending = ExistsChecked(*folder / kRecordName);
    std::shared_ptr<FolderLock> lock;
    try {
        lock = LockFolder(root, *folder);
    } catch (const Error& error) {
        if (error.what() == FolderLock::InUse(folderShown))
            throw;
        if (pending)
            throw interrupted();
        return std::nullopt; // a folder this user only reads, with nothing pending
    }
    Settled settled = Settled::Nothing;
    try {
        settled = ClearLeftovers(FoldersOf(root, *folder));
    } catch (Error& error) {
        if (!pending)
            return std::nullopt; // only leftovers, which the next run clears
        // Why it could not be finished, and how to.
        const Error why = interrupted();
        error.AddDetail(why.what());
        error.AddDetail(why.Detail());
        throw;
    }
    if (settled == Settled::Nothing)
        return std::nullopt;
    return std::string(settled == Settled::Undo ? "An undo" : "A patch run") + " that was interrupted is finished in "
        + folderShown;
}

void SettleStagedFiles(const fs::path& root)
{
    try {
        if (const std::optional<fs::path> folder = NewPairFolder(root, DataKind::Art))
            ClearLeftovers(FoldersOf(root, *folder));
    } catch (...) {
        // The record stays for the next run, which reports what it finds.
    }
}

UndoOutcome RestorePreviousState(const fs::path& root)
{
    const LockedFolder locked = LockAndSettle(root, DataKind::Art);
    // An undo killed before it finished is what this one was asked to do:
    // finishing it is the whole undo.
    const fs::path& folder = locked.folder;
    if (locked.settled == Settled::Undo)
        return FinishedOutcome(PreviousStatePath(folder));
    const UnitFolders folders = FoldersOf(root, folder);
    const fs::path previous = PreviousStatePath(folder);
    std::error_code ec;
    if (!ExistsChecked(previous) || !fs::is_directory(fs::symlink_status(previous, ec)))
        throw Error(kNothingToUndo);
    const std::string shown = ShownPath(NewIndexPath(DataKind::Art));
    const std::string folderShown = ShownPath(shown.substr(0, shown.find_last_of("/\\")));

    // The state undone becomes the previous state, so an undo can be undone.
    const KeptManifest manifest = ReadKeptManifest(previous);
    const std::optional<std::string>& listName = manifest.list;
    std::optional<fs::path> list;
    if (listName)
        list = ResolvePathChecked(folders.list, *listName);
    const fs::path staged = StagedStatePath(folder);
    struct Cleanup {
        fs::path state;
        std::vector<fs::path> files;
        std::vector<std::unique_ptr<AtomicFile>> through;
        bool done = false;
        ~Cleanup()
        {
            if (done)
                return;
            through.clear();
            std::error_code ec;
            fs::remove_all(state, ec);
            for (const fs::path& file : files)
                fs::remove(file, ec);
        }
    } cleanup{staged, {}, {}};
    // The finished files the previous state kept are kept as they are now,
    // so a redo gives them back. Putting this state back redoes what this
    // undo undoes, or undoes again what this redo puts back.
    BuildKeptState(folder, staged, list, folderShown, folders.encoded, manifest.finished, !manifest.redoes);

    CommitRecord record;
    record.undo = true;
    for (const std::string& name : PairNamesIn(folder)) {
        // The previous state spells the names as the folder did then.
        const fs::path from = ResolvePathChecked(previous, name);
        const fs::path current = folder / name;
        const std::string pairShown = ShownPath(workfolder::BuiltPath(workfolder::kNewClient, name));
        const bool kept = ExistsChecked(from);
        // A kept state holds the program's own copies: anything else was put
        // there by someone else and is not taken.
        if (kept)
            CheckKeptFile(manifest, from, name);
        if (kept && ExistsChecked(current) && fs::equivalent(from, current, ec)) {
            continue; // the same file in both states
        } else if (kept && IsSymlink(current)) {
            // Written through the link, as the run wrote it.
            RefuseClientFolder(root, current, pairShown);
            cleanup.through.push_back(CopiedFor(from, current, pairShown));
            record.Through(name, platform::Utf8Of(cleanup.through.back()->TemporaryPath().filename()));
        } else if (kept) {
            const fs::path to = folder / StagedName(name);
            cleanup.files.push_back(to);
            fs::create_hard_link(from, to, ec);
            if (ec) {
                ec.clear();
                if (!fs::copy_file(from, to, ec) || ec)
                    throw Error(UnableToWrite(pairShown)).At(pairShown);
            }
            record.Move(CommitRecord::Area::Pair, name);
        } else if (ExistsChecked(current)) {
            record.Remove(CommitRecord::Area::Pair, name);
        }
    }
    if (list) {
        const std::string name = platform::Utf8Of(list->filename());
        const std::string listShown = ShownPath(workfolder::BuiltPath(workfolder::kPatch, name));
        if (ExistsChecked(KeptListFile(previous))) {
            CheckKeptFile(manifest, KeptListFile(previous), KeptListFile(previous).filename().string());
            const fs::path to = folders.list / StagedName(name);
            cleanup.files.push_back(to);
            if (!fs::copy_file(KeptListFile(previous), to, ec) || ec)
                throw Error(CannotCreateFile(listShown)).At(listShown);
            record.Move(CommitRecord::Area::List, name);
        } else if (ExistsChecked(*list)) {
            record.Remove(CommitRecord::Area::List, name);
        }
    }
    // The finished files the undone unit replaced go back into ENCODED, by
    // the replace policy and the guard of mulfiles as put wrote them.
    for (const std::string& name : manifest.finished) {
        const fs::path from = KeptFinishedFile(previous, name);
        if (!ExistsChecked(from))
            continue;
        CheckKeptFile(manifest, from, KeptFinishedKey(name));
        const fs::path target = folders.encoded / platform::PathFromUtf8(name);
        const std::string finishedShown = ShownPath(EncodedPath(name));
        if (ExistsChecked(target) && fs::equivalent(from, target, ec))
            continue;
        RefuseClientFolder(root, target, finishedShown);
        if (IsSymlink(target))
            throw Error(CannotCreateFile(finishedShown),
                        finishedShown + " is a link; undo writes the file itself and follows no link")
                .At(finishedShown);
        const ReplaceTarget old = CheckReplaceTarget(target, finishedShown);
        std::ifstream in(from, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad())
            throw Error(CannotOpenFile(platform::Utf8Of(from))).At(platform::Utf8Of(from));
        fs::create_directories(folders.encoded, ec);
        const fs::path to = folders.encoded / platform::PathFromUtf8(StagedName(name));
        cleanup.files.push_back(to);
        AtomicFile file(to, finishedShown);
        if (old.exists)
            file.KeepPermissionsOf(old);
        file.Write(bytes.data(), bytes.size());
        file.Commit();
        record.Move(CommitRecord::Area::Encoded, name);
    }
    record.Promote();
    int step = 30;
    Step(step);
    // The commit point, as a run's: from here on the undo is decided.
    record.Write(folder, folderShown);
    for (const auto& file : cleanup.through)
        file->Release();
    cleanup.done = true;
    Step(step);
    record.Complete(folders); // on failure the record stays: the next run completes it
    return manifest.redoes ? UndoOutcome::Redone : UndoOutcome::Undone;
}

UndoOutcome NextUndo(const fs::path& root)
{
    try {
        const std::optional<fs::path> folder = NewPairFolder(root, DataKind::Art);
        if (!folder)
            return UndoOutcome::Undone;
        // A pending record is completed first: an undo's is then the whole
        // undo; after a run's, its state is the previous one.
        if (const std::optional<CommitRecord> record = CommitRecord::Read(*folder)) {
            if (!record->undo)
                return UndoOutcome::Undone;
            // The state it kept is staged still, or already promoted.
            const fs::path staged = StagedStatePath(*folder);
            return FinishedOutcome(ExistsChecked(staged) ? staged : PreviousStatePath(*folder));
        }
        const fs::path previous = PreviousStatePath(*folder);
        if (!ExistsChecked(previous))
            return UndoOutcome::Undone;
        return ReadKeptManifest(previous).redoes ? UndoOutcome::Redone : UndoOutcome::Undone;
    } catch (...) {
        return UndoOutcome::Undone; // what cannot be read, undo itself reports
    }
}

} // namespace tw
