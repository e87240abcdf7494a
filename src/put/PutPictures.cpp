#include "PutPictures.h"

#include "codec/ClientPictures.h"
#include "codec/FinishedFile.h"
#include "codec/PatchCheck.h"
#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/JobDescriptor.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/ServiceSettings.h"
#include "common/WorkingFolder.h"
#include "common/WriteGuard.h"
#include "encoder/LocalEncode.h"
#include "patcher/IndexEntry.h"
#include "patcher/InputFile.h"
#include "patcher/NewPair.h"
#include "patcher/PatchEngine.h"
#include "patcher/PatchList.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace tw {

namespace fs = std::filesystem;

namespace {

// The first and the last slot a put from slot may use.
std::pair<int, int> RangeOf(DataKind kind, int slot)
{
    const int records = InfoOf(kind).records;
    if (kind != DataKind::Art)
        return {0, records - 1};
    const int firstItem = static_cast<int>(kFirstItemRecord);
    return slot < firstItem ? std::pair{0, firstItem - 1} : std::pair{firstItem, records - 1};
}

// The list's text as it is on disk, bounded as a patch run bounds it; empty
// when the list is missing.
std::string ReadListText(const fs::path& path, const std::string& shown)
{
    std::error_code ec;
    if (!fs::exists(path, ec))
        return {};
    const InputFile list(path, shown);
    if (list.Size() > kMaxPatchListSize)
        throw Error(shown + " is larger than " + std::to_string(kMaxPatchListSize >> 20) + " MiB").At(shown);
    const std::vector<std::uint8_t> bytes = list.ReadAll();
    return {bytes.begin(), bytes.end()};
}

// A line and the break that ends it ("" for the last line without one).
struct ListPiece {
    std::string line;
    std::string ending;
};

std::vector<ListPiece> Pieces(std::string_view text)
{
    std::vector<ListPiece> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        const std::size_t breakLength = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        pieces.push_back({std::string(text.substr(start, i - start)), std::string(text.substr(i, breakLength))});
        i += breakLength - 1;
        start = i + 1;
    }
    if (start < text.size())
        pieces.push_back({std::string(text.substr(start)), ""});
    return pieces;
}

// The slot a list line names, or nullopt; throws with the line's detail for a
// line the grammar cannot read.
std::optional<std::int64_t> SlotOfLine(const std::string& line, std::size_t number, const std::string& shown)
{
    try {
        const std::optional<PatchLine> parsed = ParsePatchLine(line);
        return parsed ? std::optional(parsed->id) : std::nullopt;
    } catch (Error& error) {
        TellLine(error, {number, shown, line});
        throw;
    }
}

// Which slots of the kind's index in mulfiles are free (offset word -1);
// slots past a short index count as free.
std::vector<bool> FreeInClient(const fs::path& root, DataKind kind)
{
    const std::string built = SourceIndexPath(kind);
    const InputFile index(ResolvePath(root, built), ShownPath(built));
    const auto records = static_cast<std::size_t>(InfoOf(kind).records);
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::min<std::uint64_t>(index.Size(), records * kIndexEntrySize)));
    index.ReadAt(0, bytes);
    std::vector<bool> free(records, true);
    LittleEndianReader reader(bytes);
    for (std::size_t slot = 0; slot < bytes.size() / kIndexEntrySize; ++slot)
        free[slot] = ReadIndexEntry(reader).offset == -1;
    return free;
}

// Throws what a patch run says of a list past the bound, for the list text
// would give: checked before anything changes, so a put never leaves a list
// that patch refuses.
void CheckListBound(const std::string& text, const std::string& shown)
{
    if (SplitPatchLines(text, kMaxPatchLines).size() > kMaxPatchLines)
        throw Error(shown + " holds more than " + std::to_string(kMaxPatchLines) + " lines").At(shown);
}

bool HasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The transparent colour of a picture without alpha: the one given, else its
// job descriptor's, else black.
ColourValue TransparentOf(const PictureArgument& picture, std::optional<ColourValue> given)
{
    if (given)
        return *given;
    const fs::path descriptor = ResolvePath(picture.path.parent_path(), DescriptorName(picture.name));
    std::error_code ec;
    if (!fs::exists(descriptor, ec))
        return 0;
    return ReadJobDescriptorFile(descriptor, ShownPath(descriptor.string())).transparent.value_or(0);
}

// Refuses a target that is a link: put stages its file beside it and renames
// it in, which would replace the link rather than write through it.
ReplaceTarget CheckStagedTarget(const fs::path& target, const std::string& shown)
{
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec)))
        throw Error(CannotCreateFile(shown), shown + " is a link; put writes the file itself and follows no link").At(shown);
    return CheckReplaceTarget(target, shown);
}

void Stage(const fs::path& target, const std::string& shown, const void* bytes, std::size_t size)
{
    const ReplaceTarget old = CheckStagedTarget(target, shown);
    AtomicFile staged(target.parent_path() / StagedName(target.filename().string()), shown);
    if (old.exists)
        staged.KeepPermissionsOf(old);
    staged.Write(bytes, size);
    staged.Commit();
}

// A finished file a line of the list names, with the line.
struct ListedName {
    std::int64_t slot;
    std::string name;
    std::size_t number; // from 1
    std::string line;
};

// The first line naming name for a slot other than slot, or null.
const ListedName* NamedForAnotherSlot(const std::vector<ListedName>& listed, std::int64_t slot, std::string_view name)
{
    for (const ListedName& entry : listed) {
        if (entry.slot != slot && EqualsNoCase(entry.name, name))
            return &entry;
    }
    return nullptr;
}

// The first of "04023-sword.item", "04023-sword-2.item"... for the finished
// file name at slot that no line for another slot names, no other picture of
// this put takes (taken, in lower case), and that is not in ENCODED unless
// the slot's own line names it.
std::string FreeSlotName(const fs::path& root, const std::vector<ListedName>& listed,
                         const std::set<std::string>& taken, std::int64_t slot, const std::string& name)
{
    const auto dot = name.rfind('.');
    const std::string stem = name.substr(0, dot);
    const std::string ending = dot == std::string::npos ? "" : name.substr(dot);
    const std::string head = HexDigits(static_cast<std::uint32_t>(slot), 5) + "-" + stem;
    for (int n = 1; n <= 1000; ++n) {
        const std::string candidate = head + (n > 1 ? "-" + std::to_string(n) : "") + ending;
        std::string lower = candidate;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (taken.contains(lower) || NamedForAnotherSlot(listed, slot, candidate))
            continue;
        const bool ownLine = std::any_of(listed.begin(), listed.end(), [&](const ListedName& entry) {
            return entry.slot == slot && EqualsNoCase(entry.name, candidate);
        });
        std::error_code ec;
        if (ownLine || !fs::exists(fs::symlink_status(ResolvePath(root, std::string(workfolder::kEncodedBuilt) + candidate), ec)))
            return candidate;
    }
    throw Error("No free name for " + ShownPath(EncodedPath(name)) + " at " + SlotText(static_cast<int>(slot)));
}

} // namespace

std::vector<PutLine> PlanPut(const fs::path& root, DataKind kind, std::int64_t slot,
                             const std::vector<PictureArgument>& pictures)
{
    if (const auto outside = SlotIdOutsideKind(kind, slot))
        throw Error(*outside);
    const std::string listBuilt = PatchListPath(kind);
    const std::string listShown = ShownPath(listBuilt);
    const std::string text = ReadListText(ResolvePath(root, listBuilt), listShown);
    std::set<std::int64_t> named;
    const std::vector<std::string> lines = SplitPatchLines(text, kMaxPatchLines);
    std::vector<ListedName> listed;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto id = SlotOfLine(lines[i], i + 1, listShown)) {
            named.insert(*id);
            listed.push_back({*id, ParsePatchLine(lines[i])->name, i + 1, lines[i]});
        }
    }
    const std::vector<bool> free = FreeInClient(root, kind);
    const auto [first, last] = RangeOf(kind, static_cast<int>(slot));

    std::vector<PutLine> plan;
    std::set<std::string> names;
    int next = static_cast<int>(slot);
    for (const PictureArgument& picture : pictures) {
        if (!plan.empty()) {
            ++next;
            while (next <= last && (!free[static_cast<std::size_t>(next)] || named.contains(next)))
                ++next;
            if (next > last)
                throw Error("No free slot after " + SlotText(plan.back().slot) + " up to " + SlotText(last) + " for "
                            + picture.shown);
        }
        (void)first;
        PutLine line;
        line.picture = picture;
        line.slot = next;
        line.kind = PictureKindOfSlot(kind, next);
        const std::string built = FinishedFileBuilt(picture.name, line.kind);
        line.finishedName = built.substr(workfolder::kEncodedBuilt.size());
        if (HasControlCharacter(line.finishedName))
            throw Error(picture.shown + ": its name holds a control character, which a patch list cannot hold")
                .At(picture.shown);
        // Staged files bear this prefix until their unit commits; a run
        // removes such names as what a killed run left.
        const std::string staged = StagedName("");
        for (const std::string& prefix : {staged, "." + staged}) {
            if (line.finishedName.size() >= prefix.size() && EqualsNoCase(line.finishedName.substr(0, prefix.size()), prefix))
                throw Error(picture.shown + ": a name starting with " + staged
                            + " is kept for the program's own files; rename the picture")
                    .At(picture.shown);
        }
        if (const ListedName* other = NamedForAnotherSlot(listed, next, line.finishedName)) {
            const std::string kept = ShownPath(EncodedPath(line.finishedName));
            line.finishedName = FreeSlotName(root, listed, names, next, line.finishedName);
            line.note = kept + " is kept for line " + std::to_string(other->number) + " of " + listShown
                + " (" + other->line + "); " + picture.shown + " goes into "
                + ShownPath(EncodedPath(line.finishedName));
        }
        std::string lower = line.finishedName;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!names.insert(lower).second)
            throw Error(picture.shown + " would be " + ShownPath(built) + ", as another picture of this put would")
                .At(picture.shown);
        line.line = "x" + HexDigits(static_cast<std::uint32_t>(next), 5) + " " + line.finishedName;
        plan.push_back(std::move(line));
    }
    CheckListBound(ListWithLines(text, plan), listShown);
    return plan;
}

std::string ListWithLines(const std::string& text, const std::vector<PutLine>& plan)
{
    const std::size_t zero = std::min(text.find('\0'), text.size());
    std::vector<ListPiece> pieces = Pieces(std::string_view(text).substr(0, zero));
    std::vector<bool> placed(plan.size(), false);
    std::vector<ListPiece> kept;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto id = SlotOfLine(pieces[i].line, i + 1, "the patch list");
        const auto at = std::find_if(plan.begin(), plan.end(), [&](const PutLine& line) { return id && *id == line.slot; });
        if (at == plan.end()) {
            kept.push_back(std::move(pieces[i]));
            continue;
        }
        const auto which = static_cast<std::size_t>(at - plan.begin());
        if (placed[which])
            continue; // a later line for the slot would win over the new one
        placed[which] = true;
        kept.push_back({at->line, pieces[i].ending});
    }
    std::string ending = "\n";
    for (const ListPiece& piece : kept) {
        if (!piece.ending.empty()) {
            ending = piece.ending;
            break;
        }
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (placed[i])
            continue;
        if (!kept.empty() && kept.back().ending.empty())
            kept.back().ending = ending;
        kept.push_back({plan[i].line, ending});
    }
    std::string out;
    for (const ListPiece& piece : kept)
        out += piece.line + piece.ending;
    // What followed a zero byte (which ends the list for every reader) stays after it.
    return out + text.substr(zero);
}

PutResult RunPut(const fs::path& root, DataKind kind, const std::string& key, const std::vector<PutLine>& plan,
                 std::optional<ColourValue> transparent, Progress& progress,
                 const std::function<void(const std::vector<std::string>&)>& showList)
{
    // Held from before anything is read until the unit is in place: a second
    // run at the same time fails here, with nothing changed.
    const std::shared_ptr<FolderLock> lock = LockNewClientFolder(root);
    CheckDescrambleKey(key);

    PutResult result;
    std::vector<FinishedFile> finished;
    progress.Start(static_cast<int>(plan.size()));
    for (const PutLine& line : plan) {
        const PictureToEncode picture = ReadPictureFile(line.picture.path, line.picture.shown, line.kind);
        const ColourValue colour = picture.alphaDecides ? 0 : TransparentOf(line.picture, transparent);
        finished.push_back(MakeFinishedFile(line.kind, picture.View(), colour, key, line.picture.shown));
        if (HasTransparency(line.kind)) {
            result.notes.push_back(line.picture.shown + ": " + BlackRuleNote(finished.back().blackPixels));
            if (picture.alphaDecides)
                result.notes.push_back(line.picture.shown + ": " + PartlyTransparentNote(picture));
            if (picture.alphaDecides && transparent)
                result.notes.push_back("--transparent is not used for " + line.picture.shown
                                       + ": its alpha channel decides transparency");
        }
        progress.Step();
    }

    const std::string listBuilt = PatchListPath(kind);
    const std::string listShown = ShownPath(listBuilt);
    const fs::path listPath = ResolvePath(root, listBuilt);
    const std::string listText = ListWithLines(ReadListText(listPath, listShown), plan);
    CheckListBound(listText, listShown);

    PatchInputs inputs;
    inputs.unit.lock = lock;
    inputs.unit.list = kind;
    // Past the commit point the put is done: a retry would put the pictures
    // again in later slots, so a late failure is a note, not the outcome.
    inputs.warn = [&result](const std::string& warning) { result.notes.push_back(warning); };
    try {
        // Nothing of the unit goes into mulfiles: checked before a folder is made.
        for (const PutLine& line : plan) {
            const std::string built = FinishedFileBuilt(line.picture.name, line.kind);
            RefuseClientFolder(root, ResolvePath(root, built), ShownPath(built));
        }
        RefuseClientFolder(root, listPath, listShown);
        std::error_code ec;
        fs::create_directories(ResolvePath(root, workfolder::kEncoded), ec);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const std::string built = std::string(workfolder::kEncodedBuilt) + plan[i].finishedName;
            const fs::path target = ResolvePath(root, built);
            if (SameFile(target, plan[i].picture.path))
                throw Error(ShownPath(built) + " is the picture " + plan[i].picture.shown + " itself; it is not written over")
                    .At(ShownPath(built));
            Stage(target, ShownPath(built), finished[i].bytes.data(), finished[i].bytes.size());
            inputs.unit.staged.push_back({UnitArea::Encoded, target.filename().string()});
        }
        finished.clear();
        fs::create_directories(listPath.parent_path(), ec);
        Stage(listPath, listShown, listText.data(), listText.size());
        inputs.unit.staged.push_back({UnitArea::List, listPath.filename().string()});

        const fs::path encodedFolder = ResolvePath(root, workfolder::kEncoded);
        inputs.finished = [&](const std::string& name) -> std::optional<fs::path> {
            for (const StagedFile& file : inputs.unit.staged) {
                if (file.area == UnitArea::Encoded && EqualsNoCase(file.target, name))
                    return encodedFolder / StagedName(file.target);
            }
            return std::nullopt;
        };
        inputs.lines = SplitPatchLines(listText, kMaxPatchLines);
        if (showList)
            showList(inputs.lines);
        RunPatch(root, kind, key, progress, CheckSlotBlob, inputs);
    } catch (...) {
        // Decided commits are completed, the rest of what was staged removed.
        SettleStagedFiles(root);
        throw;
    }
    for (const PutLine& line : plan)
        result.lines.push_back(line.line);
    return result;
}

UndoOutcome UndoLastPatch(const fs::path& root) { return RestorePreviousState(root); }

UndoOutcome NextUndoOf(const fs::path& root) { return NextUndo(root); }

} // namespace tw
