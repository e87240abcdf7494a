#include "DataKind.h"

#include <array>

namespace tw {

namespace {

constexpr std::array<std::string_view, 2> kArtEndings{".item", ".tile"};
constexpr std::array<std::string_view, 1> kTextureEndings{".tex"};
constexpr std::array<std::string_view, 1> kGumpEndings{".gump"};

const std::array<DataKindInfo, 3> kKinds{{
    {DataKind::art, "art", "artidx.mul", "art.mul", 0x10000, "art.txt", kArtEndings},
    {DataKind::texture, "texture", "texidx.mul", "texmaps.mul", 0x1000, "texture.txt", kTextureEndings},
    {DataKind::gump, "gump", "gumpidx.mul", "gumpart.mul", 0x10000, "gump.txt", kGumpEndings},
}};

std::string Built(std::string_view folder, std::string_view file)
{
    std::string path = ".\\";
    path += folder;
    path += '\\';
    path += file;
    return path;
}

} // namespace

const DataKindInfo& InfoOf(DataKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

std::optional<DataKind> DataKindFromName(std::string_view word)
{
    for (const DataKindInfo& info : kKinds)
        if (info.name == word)
            return info.kind;
    return std::nullopt;
}

std::string SourceIndexPath(DataKind kind) { return Built("mulfiles", InfoOf(kind).indexFile); }
std::string SourceDataPath(DataKind kind) { return Built("mulfiles", InfoOf(kind).dataFile); }
std::string NewIndexPath(DataKind kind) { return Built("newmulfiles", InfoOf(kind).indexFile); }
std::string NewDataPath(DataKind kind) { return Built("newmulfiles", InfoOf(kind).dataFile); }
std::string PatchListPath(DataKind kind) { return Built("patch", InfoOf(kind).patchList); }
std::string EncodedPath(std::string_view name) { return Built("encoded", name); }

} // namespace tw
