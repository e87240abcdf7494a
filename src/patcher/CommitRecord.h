#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The folders a unit changes files in, all found from the working folder, so
// a commit record names files only.
struct UnitFolders {
    std::filesystem::path root;
    std::filesystem::path pair;    // newmulfiles, links followed
    std::filesystem::path list;    // the patch folder
    std::filesystem::path encoded; // ENCODED
};

// The unit folders of root whose newmulfiles is pairFolder. Throws "Cannot
// open file <folder>" when a folder on the way cannot be listed: a failed read
// is never taken for a missing folder.
UnitFolders FoldersOf(const std::filesystem::path& root, const std::filesystem::path& pairFolder);

// The commit record: the one file that decides a unit (a run's new pair with
// the files it stages, or an undo). Once it is in place in newmulfiles the
// unit is decided, and whoever takes the folder's lock next completes it; a
// unit whose record never got there changed nothing.
//
// One line per step, fields split by tabs, names only (never a path), each
// step done only while its source is still there, so a record can be
// completed again after a kill:
//   undo                            first line: the unit is an undo
//   <temporary>\t<pair name>        a pair file's temporary renamed over it
//   through\t<pair name>\t<temp>    a pair file that is a link: the temporary
//                                   beside the file it leads to renamed over
//                                   that file
//   move\tpair|list|encoded\t<name> the staged file renamed over name
//   remove\tpair|list\t<name>       the file removed
//   promote                         the staged previous state made the
//                                   previous state
// Records written before "undo" and "through" existed read the same way.
class CommitRecord {
public:
    enum class Area { Pair, List, Encoded };
    struct Step {
        enum class Kind { Rename, Through, Move, Remove, Promote } kind = Kind::Promote;
        Area area = Area::Pair;
        std::string name;      // the file the step changes
        std::string temporary; // Rename and Through: the file renamed over it
    };

    static constexpr const char* kFileName = ".tilewright-commit";
    // The record's name as messages show it.
    static std::string Shown();

    bool undo = false;

    void RenameTemporary(std::string temporary, std::string pairName);
    void Through(std::string pairName, std::string temporary);
    void Move(Area area, std::string name);
    void Remove(Area area, std::string name);
    void Promote();
    const std::vector<Step>& Steps() const { return m_steps; }

    // The record's text, in the grammar above.
    std::string Text() const;
    // nullopt for text outside the grammar (a line no writer makes, a name
    // that is not the program's own file of its area).
    static std::optional<CommitRecord> Parse(std::string_view text);

    // The record in pairFolder; nullopt when there is none. Throws "Cannot
    // open file <record>" when it cannot be read, and refuses one that is not
    // a record of this program by name; nothing is deleted then.
    static std::optional<CommitRecord> Read(const std::filesystem::path& pairFolder);
    // Puts the record in place in folder whole (the commit point); throws
    // "Unable to write to <shown>".
    void Write(const std::filesystem::path& folder, const std::string& shown) const;

    // Does every step that is still to do, then removes the record from
    // folders.pair. Throws when a step fails or a file cannot be looked at;
    // the record then stays for the next try.
    void Complete(const UnitFolders& folders) const;

private:
    std::vector<Step> m_steps;
};

// Whether name is a plain name (no folder) of a finished file of any kind:
// the only names a unit changes in ENCODED.
bool IsFinishedFileName(const std::string& name);

// Whether path exists (a dangling link exists); throws "Cannot open file
// <path>" when that cannot be told (a folder on the way that may not be
// searched, an I/O error), so a failed look is never taken for a missing file.
bool ExistsChecked(const std::filesystem::path& path);

} // namespace tw
