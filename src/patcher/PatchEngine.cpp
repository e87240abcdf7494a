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
#include <system_error>

namespace tw {

namespace {

std::string LineText(std::size_t lineIndex, const std::string& line)
{
    return "line " + std::to_string(lineIndex + 1) + " (" + line + ")";
}

// Reads, checks and descrambles the encoded file of one patch line and puts
// it into its slot.
void ApplyLine(const std::filesystem::path& root, DataKind kind, const std::string& key, std::size_t lineIndex,
               const std::string& line, const PatchLine& parsed, SlotTable& table)
{
    const int records = InfoOf(kind).records;
    const int slot = static_cast<int>(parsed.id);
    const std::string built = EncodedPath(parsed.name);
    InputFile encoded(ResolvePath(root, built), ShownPath(built));

    const std::size_t header = kind == DataKind::gump ? kGumpHeaderSize : 0;
    const std::uint64_t size = encoded.Size();
    if (size < header)
        throw Error(encoded.Shown() + " holds " + std::to_string(size) + " bytes, fewer than the "
                    + std::to_string(header) + " of a gump header (" + LineText(lineIndex, line) + ", slot "
                    + std::to_string(slot) + ")");
    // Checked before the buffer is allocated: no data file can take such a blob.
    if (size - header > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw Error(ShownPath(NewDataPath(kind)) + " would pass " + std::to_string(std::numeric_limits<std::int32_t>::max())
                    + " bytes at slot " + std::to_string(slot) + ": " + encoded.Shown() + " holds "
                    + std::to_string(size) + " bytes");

    std::vector<std::uint8_t> buffer = encoded.ReadAll();
    Descramble(buffer, key);
    if (slot >= records)
        return; // a texture id from 4096 on: the slot exists but is never written

    if (kind != DataKind::gump) {
        const std::int32_t extra = table.Entry(slot).extra;
        table.SetBlob(slot, std::move(buffer), extra);
        return;
    }
    // The gump header's two little-endian 16-bit words, first | second << 16,
    // are the same four bytes read as one 32-bit word.
    LittleEndianReader reader(buffer);
    const std::int32_t extra = reader.I32();
    buffer.erase(buffer.begin(), buffer.begin() + kGumpHeaderSize);
    table.SetBlob(slot, std::move(buffer), extra);
}

} // namespace

bool RunPatch(const std::filesystem::path& root, DataKind kind, Progress& progress,
              const std::function<void(const std::vector<std::string>&)>& showList, PairCommit commit)
{
    const DataKindInfo& info = InfoOf(kind);
    const std::string listBuilt = PatchListPath(kind);
    const std::filesystem::path listPath = ResolvePath(root, listBuilt);
    std::error_code ec;
    if (!std::filesystem::exists(listPath, ec) || std::filesystem::is_directory(listPath, ec))
        return false;

    std::vector<std::string> lines;
    {
        const InputFile list(listPath, ShownPath(listBuilt));
        const std::vector<std::uint8_t> text = list.ReadAll();
        lines = SplitPatchLines(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    }
    showList(lines);

    const std::string key = ServiceSettings::Load(root).descrambleKey;
    CheckDescrambleKey(key);

    const std::string indexBuilt = SourceIndexPath(kind);
    const std::string dataBuilt = SourceDataPath(kind);
    InputFile sourceIndex(ResolvePath(root, indexBuilt), ShownPath(indexBuilt));
    InputFile sourceData(ResolvePath(root, dataBuilt), ShownPath(dataBuilt));
    NewPair pair(root, kind, commit);
    AtomicFile& newIndex = pair.Index();
    AtomicFile& newData = pair.Data();

    // Read phase: only the index is read; source blobs stay in the data file
    // until they are copied in the write phase.
    progress.Start(info.records);
    std::vector<std::uint8_t> indexBytes(static_cast<std::size_t>(
        std::min<std::uint64_t>(sourceIndex.Size(), static_cast<std::uint64_t>(info.records) * kIndexEntrySize)));
    sourceIndex.ReadAt(0, indexBytes);
    SlotTable table(ReadSourceIndex(indexBytes, info.records, sourceData.Size(), sourceIndex.Shown(),
                                    sourceData.Shown(), progress));
    indexBytes = {};

    // Patch phase: lines from top to bottom, a later line winning.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        try {
            const auto parsed = ParsePatchLine(lines[i]);
            if (!parsed)
                continue;
            if (parsed->id < 0 || parsed->id >= kSlotCount)
                throw Error("Slot id " + std::to_string(parsed->id) + " on " + LineText(i, lines[i]) + " of "
                            + ShownPath(listBuilt) + " is outside 0 to " + std::to_string(kSlotCount - 1));
            ApplyLine(root, kind, key, i, lines[i], *parsed, table);
        } catch (Error& error) {
            // The message stays as it is; where it does not say which line
            // of the list it came from, a second line does.
            if (std::string_view(error.what()).find(LineText(i, lines[i])) == std::string_view::npos)
                error.AddDetail(PatchLineDetail(i + 1, ShownPath(listBuilt), lines[i]));
            throw;
        }
    }

    // Write phase.
    table.CheckNewDataSize(info.records, newData.Shown());
    progress.Start(info.records);
    DataFileWriter writer(sourceData, newData);
    const std::vector<std::uint8_t> newIndexBytes = table.WriteNew(info.records, writer, progress);
    writer.Finish();
    newIndex.Write(newIndexBytes.data(), newIndexBytes.size());
    pair.Commit();
    return true;
}

} // namespace tw
