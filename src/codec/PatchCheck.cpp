#include "PatchCheck.h"

#include "ClientPictures.h"

namespace tw {

void CheckSlotBlob(DataKind kind, int slot, std::span<const std::uint8_t> blob, std::int32_t extra,
                   const std::string& name)
{
    if (blob.empty())
        return;
    CheckPicture(PictureKindOfSlot(kind, slot), blob, extra, name);
}

bool RunCheckedPatch(const std::filesystem::path& root, DataKind kind, const std::string& key, Progress& progress,
                     const std::function<void(const std::vector<std::string>&)>& showList, PairCommit commit)
{
    return RunPatch(root, kind, key, progress, showList, CheckSlotBlob, commit);
}

} // namespace tw
