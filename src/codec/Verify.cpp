#include "Verify.h"

#include "common/Error.h"

namespace tw {

VerifyResult VerifySlots(const std::filesystem::path& root, DataKind kind, ClientFolder folder, Progress& progress,
                         const std::function<void(const std::string&)>& broken)
{
    ClientPictures pictures(root, kind, folder);
    VerifyResult result;
    ClientPictures::ForEachUsed(pictures.Entries(), progress, [&](int slot, const IndexEntry& entry) {
        ++result.used;
        try {
            pictures.Check(slot, entry);
        } catch (const Error& error) {
            ++result.broken;
            broken(error.what());
        }
        return true;
    });
    return result;
}

} // namespace tw
