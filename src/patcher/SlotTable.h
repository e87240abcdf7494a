#pragma once

#include "DataKind.h"
#include "IndexEntry.h"

#include "common/Progress.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tw {

// Where the bytes of a new data file go: runs copied from the client's data
// file, and blobs held in memory.
class DataSink {
public:
    virtual ~DataSink() = default;
    virtual void CopySource(std::uint64_t offset, std::uint64_t length) = 0;
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
};

// The patch engine's working table for one run: the source record of every
// slot and the blobs that patch lines put into slots. Source blobs are not
// held here; they stay in the client's data file and are copied from there
// when the new file is written, so memory grows with the patched blobs only.
class SlotTable {
public:
    // Slots 0 to source.size() - 1 start as the source records, the rest of the
    // kSlotCount slots as {0, 0, 0}; no slot holds a patched blob.
    explicit SlotTable(std::vector<IndexEntry> source);

    const IndexEntry& Entry(int slot) const { return m_entries[static_cast<std::size_t>(slot)]; }

    // The slot's blob becomes blob, its length the blob's size, its extra the
    // given word; a blob the slot held before is released. The offset column
    // keeps the source value. blob.size() must not pass 2^31 - 1.
    void SetBlob(int slot, std::vector<std::uint8_t> blob, std::int32_t extra);

    // Throws, naming shownData and the slot, when the blobs of slots 0 to
    // records - 1 together would pass 2^31 - 1 bytes. planned gives the new
    // length of slots whose blobs are yet to be read (and wins over a blob set).
    void CheckNewDataSize(int records, const std::string& shownData,
                          const std::map<int, std::uint64_t>& planned = {}) const;

    // Sends the blobs of slots 0 to records - 1 to sink back to back in slot
    // order and returns the bytes of the new index file. Source blobs that lie
    // one after another in the client's file go out as one copy of up to
    // kLargestRun bytes. Steps progress once per record. CheckNewDataSize first.
    std::vector<std::uint8_t> WriteNew(int records, DataSink& sink, Progress& progress) const;

    static constexpr std::uint64_t kLargestRun = 16u << 20;

private:
    std::vector<IndexEntry> m_entries;
    std::map<int, std::vector<std::uint8_t>> m_blobs;
};

} // namespace tw
