#pragma once

// The client's index and data files as the tests build them: one builder for
// every suite that needs a client pair on disk.
#include "patcher/DataKind.h"
#include "patcher/IndexEntry.h"
#include "support/TempDir.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace twtest {

// The bytes of an index file holding entries.
inline std::string IndexBytes(const std::vector<tw::IndexEntry>& entries)
{
    std::string bytes(entries.size() * tw::kIndexEntrySize, '\0');
    tw::LittleEndianWriter writer({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    for (const tw::IndexEntry& entry : entries)
        tw::WriteIndexEntry(writer, entry);
    return bytes;
}

inline std::vector<tw::IndexEntry> FreeSlots(int count) { return std::vector<tw::IndexEntry>(count, {-1, -1, 0}); }

// count slots, each in use (ten bytes of its own in the data file) but those
// given as free.
inline std::vector<tw::IndexEntry> UsedSlots(int count, const std::vector<int>& freeSlots = {})
{
    std::vector<tw::IndexEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (int slot = 0; slot < count; ++slot)
        entries.push_back({slot * 10, 10, 0});
    for (int slot : freeSlots)
        entries[static_cast<std::size_t>(slot)] = {-1, -1, 0};
    return entries;
}

// Writes folder/<index file> and folder/<data file> of kind: every slot free
// but those in blobs, whose bytes lie back to back in slot order.
inline void WritePair(const TempDir& dir, const std::string& folder, tw::DataKind kind,
                      const std::map<int, std::string>& blobs, const std::map<int, std::int32_t>& extras = {})
{
    const tw::DataKindInfo& info = tw::InfoOf(kind);
    std::vector<tw::IndexEntry> index = FreeSlots(info.records);
    std::string data;
    for (const auto& [slot, blob] : blobs) {
        const auto extra = extras.count(slot) ? extras.at(slot) : 0;
        index[static_cast<std::size_t>(slot)] = {static_cast<std::int32_t>(data.size()),
                                                 static_cast<std::int32_t>(blob.size()), extra};
        data += blob;
    }
    dir.Write(folder + "/" + std::string(info.indexFile), IndexBytes(index));
    dir.Write(folder + "/" + std::string(info.dataFile), data);
}

} // namespace twtest
