#include "HoleSeek.h"

#include "HoleLines.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "patcher/IndexEntry.h"
#include "patcher/InputFile.h"

#include <algorithm>
#include <system_error>

namespace tw {

namespace {

constexpr std::size_t kRecordSize = kIndexEntrySize;
// Records read from the disk at a time; the scan still looks at one 12-byte
// record after another.
constexpr std::uint32_t kRecordsPerChunk = 4096;

} // namespace

std::optional<HoleFinderResult> HoleSeek(const std::filesystem::path& root, std::string_view indexFile,
                                         std::uint32_t firstRecord, std::uint32_t count, HoleStyle style,
                                         Progress& progress, const std::function<void()>& beforeOpen)
{
    const std::filesystem::path file = ResolvePath(root, indexFile);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return std::nullopt;
    if (beforeOpen)
        beforeOpen();

    // Throws "Cannot open file" for a folder of that name as well.
    const InputFile in(file, ShownPath(indexFile));
    const std::uint64_t first = std::uint64_t{firstRecord} * kRecordSize;
    const std::uint64_t whole = in.Size() > first ? (in.Size() - first) / kRecordSize : 0;
    // Records past the end of a short file are neither listed nor counted; a
    // partial record at its end is not a record.
    const auto available = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, whole));

    progress.Start(static_cast<int>(count));
    HoleFinderResult result;
    std::vector<std::uint8_t> chunk(kRecordsPerChunk * kRecordSize);
    std::uint32_t done = 0;
    while (done < available) {
        const std::uint32_t records = std::min<std::uint32_t>(kRecordsPerChunk, available - done);
        const std::span<std::uint8_t> bytes(chunk.data(), records * kRecordSize);
        in.ReadAt(first + std::uint64_t{done} * kRecordSize, bytes);
        LittleEndianReader reader(bytes);
        for (std::uint32_t k = 0; k < records; ++k, ++done) {
            if (ReadIndexEntry(reader).offset == -1) {
                AppendHoleLines(result.lines, firstRecord + done, style);
                ++result.freeCount;
            }
            progress.Step();
        }
    }
    // The gauge ends full, as after any finished scan.
    for (; done < count; ++done)
        progress.Step();
    return result;
}

const std::array<HoleFinderRow, 4>& HoleFinders()
{
    static const std::array<HoleFinderRow, 4> rows{{
        {HoleFinder::Tile, "tile", DataKind::Art, SourceIndexPath(DataKind::Art), 0, 16384, false},
        {HoleFinder::Item, "item", DataKind::Art, SourceIndexPath(DataKind::Art), kFirstItemRecord, 16384, true},
        {HoleFinder::Texture, "texture", DataKind::Texture, SourceIndexPath(DataKind::Texture), 0, 4096, false},
        {HoleFinder::Gump, "gump", DataKind::Gump, SourceIndexPath(DataKind::Gump), 0, 65536, false},
    }};
    return rows;
}

const HoleFinderRow& HoleFinderFor(HoleFinder finder)
{
    return HoleFinders()[static_cast<std::size_t>(finder)];
}

HoleStyle HonouredStyle(const HoleFinderRow& row, HoleStyle chosen)
{
    if (row.allStyles || chosen == HoleStyle::HexValue)
        return chosen;
    return HoleStyle::DecValue;
}

std::string HoleStatusText(const HoleFinderRow& row, HoleStyle chosen, std::uint32_t freeCount)
{
    const HoleStyle style = HonouredStyle(row, chosen);
    if (style == HoleStyle::SphereItem || style == HoleStyle::WpItem)
        return "Status :";
    return "Status : " + std::to_string(freeCount) + " free Slots";
}

std::optional<HoleFinderResult> RunHoleFinder(const std::filesystem::path& root, const HoleFinderRow& row,
                                              HoleStyle chosen, Progress& progress,
                                              const std::function<void()>& beforeOpen)
{
    auto result = HoleSeek(root, row.indexFile, row.firstRecord, row.count, HonouredStyle(row, chosen), progress,
                           beforeOpen);
    if (result)
        result->status = HoleStatusText(row, chosen, result->freeCount);
    return result;
}

} // namespace tw
