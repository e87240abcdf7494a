#include "PatchEngine.h"

#include "DataFileWriter.h"
#include "Descramble.h"
#include "InputFile.h"
#include "IndexEntry.h"
#include "NewPair.h"
#include "PatchList.h"
#include "SlotTable.h"

#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/Paths.h"
#include "common/ServiceSettings.h"

#include <algorithm>
#include <limits>
#include <map>
#include <system_error>

namespace tw {

namespace {

constexpr std::uint64_t kLargestBlob = std::numeric_limits<std::int32_t>::max();

// The line as a message names it: "line 3 (x04023 sword.item)".
std::string LineText(const PatchListLine& line)
{
    return "line " + std::to_string(line.number) + " (" + line.text + ")";
}

// One line that names a slot and a finished file, as measured before any
// finished file is read.
struct PlannedLine {
    std::size_t lineIndex;
    int slot;
    std::string built;  // ".\encoded\" + name
    std::filesystem::path path; // where it is read
    std::uint64_t size; // the finished file's size when it was measured
    bool inPair;        // the slot is one the new pair holds (a texture line from 4096 on is not)
    bool written;       // inPair, and no later line names the slot
};

// The list's lines, read without waiting and bounded before they are split,
// so a huge or endless list costs neither memory nor time.
std::vector<std::string> ReadPatchList(const std::filesystem::path& path, const std::string& shown)
{
    const InputFile list(path, shown);
    if (list.Size() > kMaxPatchListSize)
        throw Error(shown + " is larger than " + std::to_string(kMaxPatchListSize >> 20) + " MiB").At(shown);
    const std::vector<std::uint8_t> text = list.ReadAll();
    std::vector<std::string> lines = SplitPatchLines(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), kMaxPatchLines);
    if (lines.size() > kMaxPatchLines)
        throw Error(shown + " holds more than " + std::to_string(kMaxPatchLines) + " lines").At(shown);
    return lines;
}

// Opens the finished file of a parsed line and checks what its size alone
// tells: a gump file holds its header, and no blob passes what a data file
// can hold. Nothing is read.
PlannedLine Measure(const std::filesystem::path& root, DataKind kind, std::size_t lineIndex, const PatchListLine& line,
                    const PatchLine& parsed, const PatchInputs& inputs)
{
    const int slot = static_cast<int>(parsed.id);
    const std::string built = EncodedPath(parsed.name);
    std::optional<std::filesystem::path> staged;
    if (inputs.finished)
        staged = inputs.finished(parsed.name);
    const std::filesystem::path path = staged ? *staged : ResolvePath(root, built);
    const InputFile encoded(path, ShownPath(built));
    const std::size_t header = kind == DataKind::Gump ? kGumpHeaderSize : 0;
    const std::uint64_t size = encoded.Size();
    if (size < header)
        throw Error(encoded.Shown() + " holds " + std::to_string(size) + " bytes, fewer than the "
                    + std::to_string(header) + " of a gump header (" + LineText(line) + ", slot "
                    + std::to_string(slot) + ")")
            .At(encoded.Shown())
            .OnLine(line);
    if (size - header > kLargestBlob) {
        const std::string newData = ShownPath(NewDataPath(kind));
        throw Error(newData + " would pass " + std::to_string(kLargestBlob) + " bytes at slot " + std::to_string(slot)
                    + ": " + encoded.Shown() + " holds " + std::to_string(size) + " bytes")
            .At(newData);
    }
    const bool inPair = slot < InfoOf(kind).records;
    return {lineIndex, slot, built, path, size, inPair, inPair};
}

// Reads and descrambles the finished file of a planned line, checks its blob
// with check and, when the line is written, puts it into its slot. A line
// whose slot the new pair does not hold has no effect and is not read.
void Apply(const std::filesystem::path& root, DataKind kind, const std::string& key, const PlannedLine& planned,
           const PatchListLine& line, const BlobCheck& check, SlotTable& table)
{
    if (!planned.inPair)
        return;
    (void)root;
    const InputFile encoded(planned.path, ShownPath(planned.built));
    // The total was checked on the sizes measured; a file that changed since
    // is not read.
    if (encoded.Size() != planned.size)
        throw Error(encoded.Shown() + " changed while the patch run read it").At(encoded.Shown());
    std::vector<std::uint8_t> buffer = encoded.ReadAll();
    Descramble(buffer, key);
    std::int32_t extra = table.Entry(planned.slot).extra;
    if (kind == DataKind::Gump) {
        // The gump header's two little-endian 16-bit words, first | second << 16,
        // are the same four bytes read as one 32-bit word.
        LittleEndianReader reader(buffer);
        extra = reader.I32();
        buffer.erase(buffer.begin(), buffer.begin() + kGumpHeaderSize);
    }
    try {
        check(kind, planned.slot, buffer, extra, encoded.Shown());
    } catch (const Error& error) {
        // The line leads the message, so it is not told again below it.
        throw Error(PatchLineDetail(line) + ": " + error.what(), error).OnLine(line);
    }
    if (planned.written)
        table.SetBlob(planned.slot, std::move(buffer), extra);
}

} // namespace

namespace {

void RunLines(const std::filesystem::path& root, DataKind kind, const std::string& key, Progress& progress,
              const BlobCheck& check, const std::vector<std::string>& lines, const std::string& listShown,
              const PatchInputs& inputs, PairCommit commit);

} // namespace

bool RunPatch(const std::filesystem::path& root, DataKind kind, const std::string& key, Progress& progress,
              const std::function<void(const std::vector<std::string>&)>& showList, const BlobCheck& check,
              PairCommit commit)
{
    const std::string listBuilt = PatchListPath(kind);
    const std::string listShown = ShownPath(listBuilt);
    const std::filesystem::path listPath = ResolvePath(root, listBuilt);
    std::error_code ec;
    if (!std::filesystem::exists(listPath, ec) || std::filesystem::is_directory(listPath, ec))
        return false;

    // Locked before any input is read: an undo or put meanwhile must not
    // change what this run reads or replaces.
    PatchInputs inputs;
    inputs.unit.lock = LockNewClientFolder(root, kind);
    const std::vector<std::string> lines = ReadPatchList(listPath, listShown);
    showList(lines);
    RunLines(root, kind, key, progress, check, lines, listShown, inputs, commit);
    return true;
}

void RunPatch(const std::filesystem::path& root, DataKind kind, const std::string& key, Progress& progress,
              const BlobCheck& check, PatchInputs inputs, PairCommit commit)
{
    const std::vector<std::string> lines = std::move(inputs.lines);
    RunLines(root, kind, key, progress, check, lines, ShownPath(PatchListPath(kind)), inputs, commit);
}

namespace {

void RunLines(const std::filesystem::path& root, DataKind kind, const std::string& key, Progress& progress,
              const BlobCheck& check, const std::vector<std::string>& lines, const std::string& listShown,
              const PatchInputs& inputs, PairCommit commit)
{
    const DataKindInfo& info = InfoOf(kind);
    CheckDescrambleKey(key);

    const std::string indexBuilt = SourceIndexPath(kind);
    const std::string dataBuilt = SourceDataPath(kind);
    InputFile sourceIndex(ResolvePath(root, indexBuilt), ShownPath(indexBuilt));
    InputFile sourceData(ResolvePath(root, dataBuilt), ShownPath(dataBuilt));

    // Read phase: only the index is read; source blobs stay in the data file
    // until they are copied in the write phase.
    progress.Start(info.records);
    std::vector<std::uint8_t> indexBytes(static_cast<std::size_t>(
        std::min<std::uint64_t>(sourceIndex.Size(), static_cast<std::uint64_t>(info.records) * kIndexEntrySize)));
    sourceIndex.ReadAt(0, indexBytes);
    SlotTable table(ReadSourceIndex(indexBytes, info.records, sourceData.Size(), sourceIndex.Shown(),
                                    sourceData.Shown(), progress));
    indexBytes = {};

    const auto lineAt = [&](std::size_t i) { return PatchListLine{i + 1, listShown, lines[i]}; };
    // Every error of a line names the line: an error that is not about a line
    // already gets the line below its message.
    const auto forLine = [&](std::size_t i, const auto& step) {
        try {
            return step();
        } catch (Error& error) {
            if (!error.Line())
                TellLine(error, lineAt(i));
            throw;
        }
    };

    // Patch phase, in two passes so that nothing is read whole before the
    // sizes alone have been checked. First every line is parsed and its
    // finished file measured; lines apply from top to bottom, a later line
    // winning its slot.
    std::vector<PlannedLine> planned;
    std::map<int, std::uint64_t> newLengths;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        forLine(i, [&] {
            const auto parsed = ParsePatchLine(lines[i]);
            if (!parsed)
                return;
            if (parsed->id < 0 || parsed->id >= kSlotCount)
                throw Error("Slot id " + std::to_string(parsed->id) + " on " + LineText(lineAt(i)) + " of "
                            + listShown + " is outside 0 to " + std::to_string(kSlotCount - 1))
                    .At(listShown)
                    .OnLine(lineAt(i));
            planned.push_back(Measure(root, kind, i, lineAt(i), *parsed, inputs));
        });
    }
    for (auto it = planned.rbegin(); it != planned.rend(); ++it) {
        if (!it->written)
            continue;
        const std::size_t header = kind == DataKind::Gump ? kGumpHeaderSize : 0;
        if (!newLengths.emplace(it->slot, it->size - header).second)
            it->written = false; // a later line names the slot
    }
    table.CheckNewDataSize(info.records, ShownPath(NewDataPath(kind)), newLengths);

    // Then each file is read and its blob checked against the slot's kind;
    // only the blobs that are written stay in memory.
    for (const PlannedLine& line : planned) {
        forLine(line.lineIndex, [&] {
            Apply(root, kind, key, line, lineAt(line.lineIndex), check, table);
        });
    }

    // Write phase: only now is newmulfiles touched.
    NewPair pair(root, kind, commit, inputs.unit);
    AtomicFile& newIndex = pair.Index();
    AtomicFile& newData = pair.Data();
    table.CheckNewDataSize(info.records, newData.Shown());
    progress.Start(info.records);
    DataFileWriter writer(sourceData, newData);
    const std::vector<std::uint8_t> newIndexBytes = table.WriteNew(info.records, writer, progress);
    writer.Finish();
    newIndex.Write(newIndexBytes.data(), newIndexBytes.size());
    if (const auto warning = pair.Commit()) {
        if (!inputs.warn)
            throw Error(*warning);
        inputs.warn(*warning);
    }
}

} // namespace

} // namespace tw
