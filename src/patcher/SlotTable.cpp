#include "SlotTable.h"

#include "common/Error.h"

#include <limits>

namespace tw {

namespace {

constexpr std::uint64_t kLargestDataFile = std::numeric_limits<std::int32_t>::max();

// Collects source blobs that follow one another into one copy.
class RunCollector {
public:
    explicit RunCollector(DataSink& sink) : m_sink(sink) {}

    void Add(std::uint64_t offset, std::uint64_t length)
    {
        if (length == 0)
            return;
        if (m_length > 0 && m_offset + m_length == offset && m_length + length <= SlotTable::kLargestRun) {
            m_length += length;
            return;
        }
        Flush();
        m_offset = offset;
        m_length = length;
    }

    void Flush()
    {
        if (m_length > 0)
            m_sink.CopySource(m_offset, m_length);
        m_length = 0;
    }

private:
    DataSink& m_sink;
    std::uint64_t m_offset = 0;
    std::uint64_t m_length = 0;
};

} // namespace

SlotTable::SlotTable(std::vector<IndexEntry> source) : m_entries(std::move(source))
{
    m_entries.resize(kSlotCount);
}

void SlotTable::SetBlob(int slot, std::vector<std::uint8_t> blob, std::int32_t extra)
{
    IndexEntry& entry = m_entries[static_cast<std::size_t>(slot)];
    entry.length = static_cast<std::int32_t>(blob.size());
    entry.extra = extra;
    m_blobs[slot] = std::move(blob);
}

void SlotTable::CheckNewDataSize(int records, const std::string& shownData,
                                 const std::map<int, std::uint64_t>& planned) const
{
    std::uint64_t size = 0;
    for (int slot = 0; slot < records; ++slot) {
        const IndexEntry& entry = m_entries[static_cast<std::size_t>(slot)];
        if (const auto it = planned.find(slot); it != planned.end())
            size += it->second;
        else if (m_blobs.count(slot) != 0 || entry.HasBlob())
            size += static_cast<std::uint32_t>(entry.length);
        else
            continue;
        if (size > kLargestDataFile)
            throw Error(shownData + " would pass " + std::to_string(kLargestDataFile) + " bytes at slot "
                        + std::to_string(slot))
                .At(shownData);
    }
}

std::vector<std::uint8_t> SlotTable::WriteNew(int records, DataSink& sink, Progress& progress) const
{
    std::vector<std::uint8_t> index(static_cast<std::size_t>(records) * kIndexEntrySize);
    LittleEndianWriter writer(index);
    RunCollector runs(sink);
    std::int64_t position = 0;
    for (int slot = 0; slot < records; ++slot) {
        const IndexEntry& entry = m_entries[static_cast<std::size_t>(slot)];
        if (const auto patched = m_blobs.find(slot); patched != m_blobs.end()) {
            runs.Flush();
            sink.Write(patched->second);
            WriteIndexEntry(writer, {static_cast<std::int32_t>(position), entry.length, entry.extra});
            position += entry.length;
        } else if (entry.HasBlob()) {
            runs.Add(static_cast<std::uint32_t>(entry.offset), static_cast<std::uint32_t>(entry.length));
            WriteIndexEntry(writer, {static_cast<std::int32_t>(position), entry.length, entry.extra});
            position += entry.length;
        } else {
            WriteIndexEntry(writer, {-1, -1, entry.extra});
        }
        progress.Step();
    }
    runs.Flush();
    return index;
}

} // namespace tw
