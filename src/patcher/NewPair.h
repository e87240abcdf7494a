#pragma once

#include "CommitRecord.h"
#include "DataKind.h"
#include "FolderLock.h"
#include "KeptState.h"

#include "common/AtomicFile.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// How the new pair replaces the old one in newmulfiles.
enum class PairCommit {
    // The folder exchange where the platform and the file system have one,
    // else the commit record.
    Best,
    // The commit record only (what platforms without the exchange use).
    Record,
};

// A file that changes together with a run's new pair, in the same unit: its
// new bytes lie in StagedName(target) in its folder until the unit commits.
enum class UnitArea { List, Encoded }; // the patch folder, ENCODED
struct StagedFile {
    UnitArea area;
    std::string target; // the file's name in its folder, as it is on disk
};

// The name a staged file has until its unit commits. Only the program makes
// such names, so a run may clear what a killed one staged.
std::string StagedName(const std::string& target);

// What a run puts in place with its new pair, beyond the pair itself.
struct PatchUnit {
    // The lock of newmulfiles, taken by the caller with LockNewClientFolder
    // before it staged anything; without one the run takes its own.
    std::shared_ptr<FolderLock> lock;
    std::vector<StagedFile> staged;
    // The kind whose patch list the previous state keeps as it was.
    std::optional<DataKind> list;
};

// Locks newmulfiles under root as a run does and clears what killed runs left.
// Throws what NewPair throws for a missing or refused folder, and the
// FolderLock's message when another run holds it.
// Messages name kind's new index file.
std::shared_ptr<FolderLock> LockNewClientFolder(const std::filesystem::path& root, DataKind kind = DataKind::Art);

// For a caller that holds the lock (LockNewClientFolder) after its run
// failed: completes a commit that was decided, else removes what it staged.
// Never throws.
void SettleStagedFiles(const std::filesystem::path& root);

// Puts the previous state of newmulfiles under root back, and keeps the state
// it replaces as the new previous state (so a second call redoes), as one unit
// through the commit record: a kill at any moment leaves the one state or the
// other, whole. Throws kNothingToUndo when there is none, and the messages of
// LockNewClientFolder.
// For a reader of newmulfiles (verify, export, the slot browser), before it
// reads: completes a commit that a killed run or undo decided, under the
// folder's lock, so no reader sees a mixed pair. Returns the line that says
// so when it completed one. Throws the lock's "in use" while another run holds
// the folder, and "A patch run was interrupted in ./newmulfiles ..." with how
// to finish it where the commit cannot be completed here (a folder this user
// may not write).
std::optional<std::string> SettleForReading(const std::filesystem::path& root);
// Whether newmulfiles under root holds a commit record still to complete; a
// reader that must not touch the folder otherwise (one that watches it) asks
// this first.
bool CommitPending(const std::filesystem::path& root);

// An undo that finds an undo killed before it finished completes that one
// and does no more (FinishedInterrupted, or FinishedInterruptedRedo when that
// one was a redo): the user asked for one undo. An undo whose previous state
// an undo kept puts back what that undo undid (Redone).
enum class UndoOutcome { Undone, Redone, FinishedInterrupted, FinishedInterruptedRedo };
UndoOutcome RestorePreviousState(const std::filesystem::path& root);
// What RestorePreviousState would do now, decided as it decides (a pending
// record read first), without changing anything: Undone also when there is
// nothing to undo or something cannot be read (undo then says why). Never
// throws.
UndoOutcome NextUndo(const std::filesystem::path& root);
inline constexpr char kNothingToUndo[] = "Nothing to undo: no patch run has kept the newmulfiles it replaced";

// The new index and data file of one kind, written into newmulfiles as one
// unit: after a failure, or a kill at any moment, newmulfiles holds the old
// pair or the new one, whole.
//
// On Linux the run builds a new folder beside newmulfiles (".<folder>.new"),
// carries every other file of newmulfiles over into it by hard link (the other
// kinds' pairs and the user's own files stay, without a copy), writes the new
// pair there and swaps the two folders in one step with
// renameat2(RENAME_EXCHANGE); then it removes the old folder. Any reader sees
// the whole old folder or the whole new one.
//
// Where there is no exchange (another platform, a file system without it) or
// no hard links, it works as a database's journal does: the new files are
// written as temporary files beside the old ones, then a commit record
// (".tilewright-commit" in newmulfiles) that names them is put in place by a
// rename, then the files are renamed over the old ones and the record is
// removed. A run killed after the record was in place is completed by the next
// run or the next start of the program (CompleteInterruptedPatchRuns); one
// killed before it leaves the old pair, and its temporary files are removed.
//
// mulfiles is only read: a run whose pair would be written to, through or over
// anything of it (links, second names of its files, the folder itself) is
// refused before anything is written. Every run holds the folder's FolderLock
// and first clears what killed runs left. newmulfiles itself is never created: a missing one is "Cannot create
// file <new index>". A newmulfiles that is a symbolic link is replaced at the
// folder it leads to. A pair file that is a link is written through it by the
// replace policy of AtomicFile, in the same unit: the commit record renames
// its temporary over the file it leads to, and the previous state keeps that
// file's bytes.
class NewPair {
public:
    // Checks and locks newmulfiles and clears what killed runs left; throws
    // "Cannot create file ..." as the replace policy says for either file.
    // unit: what changes with the pair (a lock held by the caller included).
    NewPair(const std::filesystem::path& root, DataKind kind, PairCommit method = PairCommit::Best,
            PatchUnit unit = {});
    // Without Commit, nothing of the run stays.
    ~NewPair();
    NewPair(const NewPair&) = delete;
    NewPair& operator=(const NewPair&) = delete;

    AtomicFile& Index() { return *m_index; }
    AtomicFile& Data() { return *m_data; }

    // Closes both files and puts the pair in place as one unit; throws
    // "Unable to write to <new index>" when that fails before the commit
    // point. A failure after it (the unit decided, its rest left for the next
    // run to complete) is no failure of the run: its message comes back as a
    // warning to show.
    std::optional<std::string> Commit();

    // For tests: called with a step number before each rename or exchange of
    // a commit and before the old folder is removed, so a test can stop the
    // process at each one.
    static void SetStepHook(std::function<void(int)> hook);

private:
    // Throws "Cannot create file ..." when the run would write to, through or
    // over anything of mulfiles: newmulfiles is mulfiles, lies in it or holds
    // it, or a pair file is (or leads to) a file there.
    void RefuseSourceFolder(const std::filesystem::path& root, DataKind kind) const;
    // Throws "Unable to write to ..." with HeldOpenLine when another program
    // holds an old pair file open so that it cannot be replaced.
    void RefuseHeldOpen() const;
    void BuildExchangeFolder();
    void CommitByExchange(const CommitRecord& record);
    // The path under the exchange folder of a file that lies in newmulfiles; empty otherwise.
    std::filesystem::path InsideFolder(const std::filesystem::path& file) const;
    void CommitByRecord(const CommitRecord& record);
    void CompleteByRecord(const CommitRecord& record);
    // Runs finish, a part past the commit point; keeps its failure as the
    // warning Commit returns.
    void FinishDecided(const std::function<void()>& finish);
    // The previous state staged beside the folder.
    void StageUnit();


    std::string m_indexShown;
    std::string m_dataShown;
    std::filesystem::path m_root;
    PatchUnit m_unit;
    std::filesystem::path m_stagedState; // the staged previous state, until the record owns it
    std::filesystem::path m_folder;   // newmulfiles, links followed
    std::filesystem::path m_exchange; // the folder built beside it, or empty
    std::string m_indexName;          // the pair's names in the folder
    std::string m_dataName;
    ReplaceTarget m_indexOld;
    ReplaceTarget m_dataOld;
    std::shared_ptr<FolderLock> m_lock;
    std::unique_ptr<AtomicFile> m_index;
    std::unique_ptr<AtomicFile> m_data;
    std::optional<std::string> m_afterCommit; // a failure past the commit point
    bool m_indexDirect = false; // written through a link to outside the unit
    bool m_dataDirect = false;
};

// Completes a commit that a killed run recorded and removes what killed runs
// left in and beside newmulfiles, unless a run holds the folder now. Called at
// the start of the program; never throws.
void CompleteInterruptedPatchRuns(const std::filesystem::path& root);

} // namespace tw
