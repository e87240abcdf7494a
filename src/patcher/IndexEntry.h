#pragma once

#include "common/ByteOrder.h"
#include "common/Progress.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tw {

// One 12-byte index record; its position in the file is the slot id.
struct IndexEntry {
    std::int32_t offset = 0; // -1: no blob
    std::int32_t length = 0; // -1: no blob
    std::int32_t extra = 0;  // copied through for art and texture; the gump header for gump

    // A slot has a blob only when neither offset nor length is -1; a length of 0 is an empty blob.
    bool HasBlob() const { return offset != -1 && length != -1; }

    friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

inline constexpr std::size_t kIndexEntrySize = 12;
// An encoded gump file starts with its slot's extra word, in these bytes;
// the blob follows.
inline constexpr std::size_t kGumpHeaderSize = 4;

IndexEntry ReadIndexEntry(LittleEndianReader& reader);
void WriteIndexEntry(LittleEndianWriter& writer, const IndexEntry& entry);

// Reads the first `records` entries of a client's index file and checks each
// slot with a blob against the data file's size. Throws tw::Error naming the
// file and the slot when the index is shorter than `records` entries, when an
// offset or length is negative but not -1, or when a blob reaches past
// dataSize. A free slot ({-1, 5}, {-1, -7}, {100, -1}) is never an error.
// Steps progress once per record.
std::vector<IndexEntry> ReadSourceIndex(std::span<const std::uint8_t> bytes, int records, std::uint64_t dataSize,
                                        const std::string& shownIndex, const std::string& shownData,
                                        Progress& progress);

} // namespace tw
