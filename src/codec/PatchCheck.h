#pragma once

#include "Codec.h"

#include "patcher/DataKind.h"
#include "patcher/PatchEngine.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tw {

// The check a patch run makes of each line's blob (a BlobCheck): the blob must
// be a picture of the kind the client keeps in slot (a land tile or an item
// for art, by the slot; a texture; a gump with extra as its sides), by the
// decoder's own rules, so it accepts exactly the blobs DecodePicture decodes,
// whoever encoded them. An empty blob is taken as it is: it leaves the slot
// empty, which readers treat as holding no picture. Throws the decoder's
// "<name> is not a valid <kind> picture: <why>".
void CheckSlotBlob(DataKind kind, int slot, std::span<const std::uint8_t> blob, std::int32_t extra,
                   const std::string& name);

// RunPatch with CheckSlotBlob: the one patch run of the window's Patch
// buttons and of tilewright-cli patch.
bool RunCheckedPatch(const std::filesystem::path& root, DataKind kind, const std::string& key, Progress& progress,
                     const std::function<void(const std::vector<std::string>&)>& showList,
                     PairCommit commit = PairCommit::Best);

} // namespace tw
