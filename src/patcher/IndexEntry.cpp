#include "IndexEntry.h"

#include "common/Error.h"

namespace tw {

IndexEntry ReadIndexEntry(LittleEndianReader& reader)
{
    IndexEntry entry;
    entry.offset = reader.I32();
    entry.length = reader.I32();
    entry.extra = reader.I32();
    return entry;
}

void WriteIndexEntry(LittleEndianWriter& writer, const IndexEntry& entry)
{
    writer.I32(entry.offset);
    writer.I32(entry.length);
    writer.I32(entry.extra);
}

std::vector<IndexEntry> ReadSourceIndex(std::span<const std::uint8_t> bytes, int records, std::uint64_t dataSize,
                                        const std::string& shownIndex, const std::string& shownData,
                                        Progress& progress)
{
    std::vector<IndexEntry> entries;
    entries.reserve(static_cast<std::size_t>(records));
    LittleEndianReader reader(bytes);
    for (int slot = 0; slot < records; ++slot) {
        if (reader.Remaining() < kIndexEntrySize)
            throw Error(shownIndex + " is too short: it holds " + std::to_string(bytes.size()) + " bytes, "
                        + std::to_string(records) + " records need "
                        + std::to_string(static_cast<std::uint64_t>(records) * kIndexEntrySize)
                        + "; slot " + std::to_string(slot) + " is missing")
                .At(shownIndex);
        const IndexEntry entry = ReadIndexEntry(reader);
        if (entry.HasBlob()) {
            if (entry.offset < 0 || entry.length < 0)
                throw Error("Slot " + std::to_string(slot) + " of " + shownIndex + " is not valid: offset "
                            + std::to_string(entry.offset) + ", length " + std::to_string(entry.length))
                    .At(shownIndex);
            const auto end = static_cast<std::uint64_t>(entry.offset) + static_cast<std::uint64_t>(entry.length);
            // An empty blob reads nothing, so its offset cannot reach past the end.
            if (entry.length > 0 && end > dataSize)
                throw Error("Slot " + std::to_string(slot) + " of " + shownIndex + " reaches past the end of "
                            + shownData + ": offset " + std::to_string(entry.offset) + ", length "
                            + std::to_string(entry.length) + ", file size " + std::to_string(dataSize))
                    .At(shownIndex);
        }
        entries.push_back(entry);
        progress.Step();
    }
    return entries;
}

} // namespace tw
