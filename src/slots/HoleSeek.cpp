#include "HoleSeek.h"

#include "common/Error.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "patcher/IndexEntry.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace tw {

namespace {

constexpr std::size_t kRecordSize = kIndexEntrySize;
// Records read from the disk at a time; the scan still looks at one 12-byte
// record after another.
constexpr std::size_t kRecordsPerChunk = 4096;

void AppendLines(std::vector<std::string>& lines, std::uint32_t record, HoleStyle style)
{
    const std::uint32_t item = record - kFirstItemRecord;
    switch (style) {
    case HoleStyle::HexValue:
        lines.push_back("x" + HexDigits(record, 5));
        break;
    case HoleStyle::DecValue:
        lines.push_back(DecDigits(record));
        break;
    case HoleStyle::SphereItem:
        lines.push_back("[ITEMDEF " + HexDigits(item, 5) + "]");
        lines.emplace_back();
        break;
    case HoleStyle::WpItem:
        lines.push_back("<item id=\"" + HexDigits(item, 5) + "\">");
        lines.push_back("<id>0x" + HexDigits(item, 4) + "</id>");
        lines.emplace_back("</item>");
        lines.emplace_back();
        break;
    }
}

} // namespace

std::optional<HoleSeekResult> HoleSeek(const std::filesystem::path& root, std::string_view indexFile,
                                       std::uint32_t firstRecord, std::uint32_t count, HoleStyle style,
                                       Progress& progress, const std::function<void()>& beforeOpen)
{
    const std::filesystem::path file = ResolvePath(root, indexFile);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return std::nullopt;
    if (beforeOpen)
        beforeOpen();

    const std::string shown = ShownPath(indexFile);
    // Some systems open a folder for reading without complaint and fail only on
    // the first read; a folder is never an index file.
    std::ifstream in;
    if (!std::filesystem::is_directory(file, ec))
        in.open(file, std::ios::binary);
    if (!in.is_open())
        throw Error(CannotOpenFile(shown));
    in.seekg(static_cast<std::streamoff>(firstRecord) * static_cast<std::streamoff>(kRecordSize));

    progress.Start(static_cast<int>(count));
    HoleSeekResult result;
    std::vector<unsigned char> chunk(kRecordsPerChunk * kRecordSize);
    std::uint32_t done = 0;
    bool atEnd = !in.good();
    while (done < count && !atEnd) {
        const std::size_t wanted = std::min<std::size_t>(kRecordsPerChunk, count - done) * kRecordSize;
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(wanted));
        if (in.bad())
            throw Error("Cannot read file " + shown);
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        atEnd = got < wanted;
        // A partial record at the end of the file is not a record.
        for (std::size_t at = 0; at + kRecordSize <= got; at += kRecordSize, ++done) {
            LittleEndianReader reader(std::span<const std::uint8_t>(chunk.data() + at, kRecordSize));
            if (ReadIndexEntry(reader).offset == -1) {
                AppendLines(result.lines, firstRecord + done, style);
                ++result.freeCount;
            }
            progress.Step();
        }
    }
    // Records past the end of a short file are not scanned, but the gauge ends
    // full as after any finished scan.
    for (; done < count; ++done)
        progress.Step();
    return result;
}

const std::array<HoleFinderRow, 4>& HoleFinders()
{
    static const std::array<HoleFinderRow, 4> rows{{
        {HoleFinder::Tile, "tile", "Button25", ".\\mulfiles\\artidx.mul", 0, 16384, false},
        {HoleFinder::Item, "item", "Button26", ".\\mulfiles\\artidx.mul", kFirstItemRecord, 16384, true},
        {HoleFinder::Texture, "texture", "Button27", ".\\mulfiles\\texidx.mul", 0, 4096, false},
        {HoleFinder::Gump, "gump", "Button28", ".\\mulfiles\\gumpidx.mul", 0, 65536, false},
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
    auto scan = HoleSeek(root, row.indexFile, row.firstRecord, row.count, HonouredStyle(row, chosen), progress,
                         beforeOpen);
    if (!scan)
        return std::nullopt;
    HoleFinderResult result;
    result.lines = std::move(scan->lines);
    result.freeCount = scan->freeCount;
    result.status = HoleStatusText(row, chosen, result.freeCount);
    return result;
}

} // namespace tw
