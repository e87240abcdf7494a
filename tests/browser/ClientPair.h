#pragma once

// Client pairs for the browser's tests: index and data files built from
// blobs, pictures made with the real encoder.
#include "patcher/PatchFixture.h"

#include "codec/Codec.h"
#include "patcher/DataKind.h"

#include <map>
#include <string>
#include <vector>

namespace twtest {

// An item of one colour, w x h, encoded as the client stores it.
inline std::string ItemBlob(int width, int height, std::uint32_t colour)
{
    const std::vector<std::uint32_t> colours(static_cast<std::size_t>(width * height), colour);
    const tw::EncodedPicture encoded = tw::EncodePicture(tw::PictureKind::item, {width, height, colours}, 0xFF00FF, "test");
    return std::string(encoded.blob.begin(), encoded.blob.end());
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
