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
    for (DataKind kind : {DataKind::art, DataKind::texture, DataKind::gump}) {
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
    for (DataKind kind : {DataKind::art, DataKind::texture, DataKind::gump}) {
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

bool Exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Completes a recorded commit: renames each temporary file that is still
// there over its target, then removes the record. False when a rename fails
// (the record stays for the next try).
bool CompleteRecord(const fs::path& folder)
{
    const fs::path record = folder / kRecordName;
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
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string temporary = line.substr(0, tab);
        const std::string target = line.substr(tab + 1);
        // Names only, of the program's own files: a record cannot move
        // anything else, nor anything out of the folder.
        if (!IsPairName(target) || !IsTemporaryNameFor(temporary, target))
            continue;
        if (!Exists(folder / temporary))
            continue; // renamed before the kill
        if (platform::RenameOver(folder / temporary, folder / target) != platform::Replaced::done)
            return false;
    }
    in.close();
    fs::remove(record, ec);
    return !ec;
}

// What killed runs left: a recorded commit is completed; temporary files of
// pair files and the record, and a folder built for an exchange, are removed.
bool ClearLeftovers(const fs::path& folder)
{
    if (!CompleteRecord(folder))
        return false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::Utf8Of(it->path().filename());
        if (IsLeftover(name)) {
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
    fs::remove_all(ExchangePath(folder), ec);
    return true;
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
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(m_path, ec);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            const char* what = fs::is_symlink(status) ? "a link" : fs::is_directory(status) ? "a folder" : "no regular file";
            error.AddDetail(lockShown + " is not the lock file a patch run makes (" + what + "); remove it, then patch again");
        }
        return error;
    };
    switch (platform::LockFile(m_path, m_fd)) {
    case platform::LockOutcome::held:
        return;
    case platform::LockOutcome::busy:
        throw Error(busy);
    case platform::LockOutcome::cannotCreate:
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

NewPair::NewPair(const fs::path& root, DataKind kind, PairCommit method)
    : m_indexShown(ShownPath(NewIndexPath(kind))), m_dataShown(ShownPath(NewDataPath(kind)))
{
    const std::optional<fs::path> folder = NewPairFolder(root, kind);
    if (!folder)
        throw Error(CannotCreateFile(m_indexShown));
    m_folder = *folder;
    RefuseSourceFolder(root, kind);
    const std::string indexBuilt = NewIndexPath(kind);
    // The lock lies beside the folder: shown as the program builds it where
    // newmulfiles is the working folder's own, else as the path it has.
    const fs::path lockPath = FolderLock::PathFor(m_folder);
    std::error_code ec;
    const std::string lockShown = lockPath.parent_path() == fs::canonical(root, ec)
        ? ShownPath(".\\" + platform::Utf8Of(lockPath.filename()))
        : platform::Utf8Of(lockPath);
    m_lock = std::make_unique<FolderLock>(m_folder, ShownPath(indexBuilt.substr(0, indexBuilt.find_last_of('\\'))),
                                          lockShown);
    if (!ClearLeftovers(m_folder))
        throw Error(UnableToWrite(m_indexShown));

    m_indexName = platform::Utf8Of(ResolvePath(m_folder, InfoOf(kind).indexFile).filename());
    m_dataName = platform::Utf8Of(ResolvePath(m_folder, InfoOf(kind).dataFile).filename());
    m_indexOld = CheckReplaceTarget(m_folder / m_indexName, m_indexShown);
    m_dataOld = CheckReplaceTarget(m_folder / m_dataName, m_dataShown);
    // A pair file another program holds open cannot be replaced (Windows): say
    // so now rather than after the whole run.
    RefuseHeldOpen();

    if (method == PairCommit::best)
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
        throw Error(CannotCreateFile(m_indexShown), why);
    for (const auto& [file, shown] : {std::pair{InfoOf(kind).indexFile, m_indexShown}, std::pair{InfoOf(kind).dataFile, m_dataShown}}) {
        if (const auto written = SourceFolderWrittenBy(root, ResolvePath(m_folder, file)))
            throw Error(CannotCreateFile(shown), shown + " is " + ShownPath(*written) + " or leads to it" + kOnlyRead);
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
    m_lock.reset();
}

void NewPair::RefuseHeldOpen() const
{
    for (const auto& [old, shown] : {std::pair{&m_indexOld, &m_indexShown}, std::pair{&m_dataOld, &m_dataShown}}) {
        if (old->exists && platform::HeldOpenElsewhere(old->path))
            throw Error(UnableToWrite(*shown), HeldOpenLine(*shown));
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

void NewPair::Commit()
{
    m_index->Close();
    m_data->Close();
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
        CommitByExchange();
        return;
    }
    std::vector<std::pair<fs::path, std::string>> renames;
    if (!m_indexDirect)
        renames.emplace_back(m_index->TemporaryPath(), m_indexName);
    if (!m_dataDirect)
        renames.emplace_back(m_data->TemporaryPath(), m_dataName);
    CommitByRecord(renames);
}

void NewPair::CommitByExchange()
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
    Step(step);
    if (!platform::ExchangeFolders(m_exchange, m_folder))
        throw Error(UnableToWrite(m_indexShown));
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
    fs::remove_all(m_exchange, ec);
    m_exchange.clear();
}

void NewPair::CommitByRecord(const std::vector<std::pair<fs::path, std::string>>& renames)
{
    if (renames.empty())
        return;
    int step = 20;
    std::string text;
    for (const auto& [temporary, target] : renames)
        text += platform::Utf8Of(temporary.filename()) + "\t" + target + "\n";
    // Checked again just before the commit point: past it, a pair file held
    // open would leave the commit waiting for the next run.
    RefuseHeldOpen();
    Step(step);
    // The commit point: once the record is in place the new pair is decided,
    // and a run killed from here on is completed by the next one.
    try {
        WriteFileAtomically(m_folder / kRecordName, m_indexShown, text);
    } catch (const Error&) {
        throw Error(UnableToWrite(m_indexShown));
    }
    m_index->Release();
    m_data->Release();
    for (const auto& [temporary, target] : renames) {
        Step(step);
        // On failure the record stays: the next run completes it.
        const std::string& shown = target == m_indexName ? m_indexShown : m_dataShown;
        switch (platform::RenameOver(temporary, m_folder / target)) {
        case platform::Replaced::done:
            break;
        case platform::Replaced::heldOpen:
            throw Error(UnableToWrite(shown), HeldOpenLine(shown));
        case platform::Replaced::failed:
            throw Error(UnableToWrite(m_indexShown));
        }
    }
    Step(step);
    std::error_code ec;
    fs::remove(m_folder / kRecordName, ec);
}

void CompleteInterruptedPatchRuns(const fs::path& root)
{
    try {
        const std::optional<fs::path> folder = NewPairFolder(root, DataKind::art);
        if (!folder || !SourceFolderOverlap(root, *folder).empty())
            return;
        const std::string shown(workfolder::kNewClient);
        const FolderLock lock(*folder, shown, shown);
        ClearLeftovers(*folder);
    } catch (...) {
        // A run holds the folder (it clears up itself), or nothing can be
        // done now: the next run tries again and reports what it finds.
    }
}

} // namespace tw
