#include "DataKind.h"

#include "common/WorkingFolder.h"

#include <array>

namespace tw {

namespace {

constexpr std::array<std::string_view, 2> kArtEndings{workfolder::kItemEnding, workfolder::kTileEnding};
constexpr std::array<std::string_view, 1> kTextureEndings{workfolder::kTextureEnding};
constexpr std::array<std::string_view, 1> kGumpEndings{workfolder::kGumpEnding};

const std::array<DataKindInfo, 3> kKinds{{
    {DataKind::Art, "art", workfolder::kArtIndex, workfolder::kArtData, 0x10000, "art.txt", kArtEndings},
    {DataKind::Texture, "texture", workfolder::kTextureIndex, workfolder::kTextureData, 0x1000, "texture.txt", kTextureEndings},
    {DataKind::Gump, "gump", workfolder::kGumpIndex, workfolder::kGumpData, 0x10000, "gump.txt", kGumpEndings},
}};

} // namespace

const DataKindInfo& InfoOf(DataKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

std::optional<DataKind> DataKindFromName(std::string_view word)
{
    for (const DataKindInfo& info : kKinds)
        if (info.name == word)
            return info.kind;
    return std::nullopt;
}

std::optional<std::string> SlotIdOutsideKind(DataKind kind, std::int64_t id)
{
    const DataKindInfo& info = InfoOf(kind);
    if (id >= 0 && id < info.records)
        return std::nullopt;
    return "Slot id " + std::to_string(id) + " is outside 0 to " + std::to_string(info.records - 1) + " for "
           + std::string(info.name);
}

std::string SourceIndexPath(DataKind kind) { return workfolder::BuiltPath(workfolder::kClient, InfoOf(kind).indexFile); }
std::string SourceDataPath(DataKind kind) { return workfolder::BuiltPath(workfolder::kClient, InfoOf(kind).dataFile); }
std::string NewIndexPath(DataKind kind) { return workfolder::BuiltPath(workfolder::kNewClient, InfoOf(kind).indexFile); }
std::string NewDataPath(DataKind kind) { return workfolder::BuiltPath(workfolder::kNewClient, InfoOf(kind).dataFile); }
std::string PatchListPath(DataKind kind) { return workfolder::BuiltPath(workfolder::kPatch, InfoOf(kind).patchList); }
std::string EncodedPath(std::string_view name) { return workfolder::BuiltPath(workfolder::kEncodedPatch, name); }

} // namespace tw
