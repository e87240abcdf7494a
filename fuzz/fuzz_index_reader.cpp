// Feeds any bytes to the index reader as a client's index file, then writes
// the new pair the streaming way into memory and compares it with the simple
// algorithm that holds every blob. Input layout:
//   byte 0: record count - 1 (1 to 256)
//   bytes 1-2: size of the client's data file (little-endian)
//   byte 3: number of patched slots
//   then the index bytes (as many as the records need, fewer if the input ends)
//   then, per patched slot: slot byte, blob size byte, blob bytes.
#include "common/Error.h"
#include "patcher/SlotTable.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::uint8_t DataByte(std::uint64_t position) { return static_cast<std::uint8_t>(position * 131 + 7); }

// Builds the new data file in memory from a data file of dataSize bytes.
class MemorySink final : public tw::DataSink {
public:
    explicit MemorySink(std::uint64_t dataSize) : m_dataSize(dataSize) {}
    void CopySource(std::uint64_t offset, std::uint64_t length) override
    {
        Check(length > 0 && offset + length <= m_dataSize && length <= tw::SlotTable::kLargestRun);
        for (std::uint64_t i = 0; i < length; ++i)
            bytes.push_back(DataByte(offset + i));
    }
    void Write(std::span<const std::uint8_t> blob) override { bytes.insert(bytes.end(), blob.begin(), blob.end()); }
    std::vector<std::uint8_t> bytes;

private:
    std::uint64_t m_dataSize;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const int records = data[0] + 1;
    const std::uint64_t dataSize = data[1] | (data[2] << 8);
    int patches = data[3];
    std::span<const std::uint8_t> rest(data + 4, size - 4);
    const std::size_t indexSize = std::min<std::size_t>(rest.size(), static_cast<std::size_t>(records) * tw::kIndexEntrySize);
    const auto indexBytes = rest.first(indexSize);
    rest = rest.subspan(indexSize);

    std::vector<tw::IndexEntry> entries;
    tw::NullProgress progress;
    try {
        entries = tw::ReadSourceIndex(indexBytes, records, dataSize, "index", "data", progress);
    } catch (const tw::Error&) {
        return 0;
    }
    Check(entries.size() == static_cast<std::size_t>(records));

    tw::SlotTable table(entries);
    std::map<int, std::pair<std::vector<std::uint8_t>, std::int32_t>> patched;
    for (; patches > 0 && rest.size() >= 2; --patches) {
        const int slot = rest[0] % records;
        const std::size_t blobSize = std::min<std::size_t>(rest[1], rest.size() - 2);
        std::vector<std::uint8_t> blob(rest.begin() + 2, rest.begin() + 2 + static_cast<std::ptrdiff_t>(blobSize));
        rest = rest.subspan(2 + blobSize);
        const std::int32_t extra = slot * 3;
        patched[slot] = {blob, extra};
        table.SetBlob(slot, std::move(blob), extra);
    }

    table.CheckNewDataSize(records, "new data"); // at most 256 blobs of 64 KiB: never too large
    MemorySink sink(dataSize);
    const std::vector<std::uint8_t> index = table.WriteNew(records, sink, progress);

    // The simple algorithm.
    std::vector<std::uint8_t> expectedData;
    tw::LittleEndianReader reader(index);
    Check(index.size() == static_cast<std::size_t>(records) * tw::kIndexEntrySize);
    for (int slot = 0; slot < records; ++slot) {
        const tw::IndexEntry written = tw::ReadIndexEntry(reader);
        const tw::IndexEntry& source = entries[static_cast<std::size_t>(slot)];
        if (const auto p = patched.find(slot); p != patched.end()) {
            Check(written == (tw::IndexEntry{static_cast<std::int32_t>(expectedData.size()),
                                             static_cast<std::int32_t>(p->second.first.size()), p->second.second}));
            expectedData.insert(expectedData.end(), p->second.first.begin(), p->second.first.end());
        } else if (source.HasBlob()) {
            Check(written == (tw::IndexEntry{static_cast<std::int32_t>(expectedData.size()), source.length, source.extra}));
            for (std::int32_t i = 0; i < source.length; ++i)
                expectedData.push_back(DataByte(static_cast<std::uint64_t>(source.offset) + static_cast<std::uint64_t>(i)));
        } else {
            Check(written == (tw::IndexEntry{-1, -1, source.extra}));
        }
    }
    Check(sink.bytes == expectedData);
    return 0;
}
