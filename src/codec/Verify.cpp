#include "Verify.h"

#include "common/Error.h"

namespace tw {

VerifyResult VerifySlots(const std::filesystem::path& root, DataKind kind, ClientFolder folder, Progress& progress,
                         const std::function<void(const std::string&)>& broken)
{
    ClientPictures pictures(root, kind, folder);
    const std::vector<IndexEntry> entries = pictures.Entries();
    VerifyResult result;
    progress.Start(static_cast<int>(entries.size()));
    for (int slot = 0; slot < static_cast<int>(entries.size()); ++slot) {
        progress.Step();
        const IndexEntry& entry = entries[static_cast<std::size_t>(slot)];
        if (!ClientPictures::Used(entry))
            continue;
        ++result.used;
        try {
            pictures.Check(slot, entry);
        } catch (const Error& error) {
            ++result.broken;
            broken(error.what());
        }
    }
    return result;
}

} // namespace tw
