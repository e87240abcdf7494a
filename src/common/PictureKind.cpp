/*
 * Maps each picture kind to its descriptor word, file ending and title through one table. It also
 * maps back to a kind from a Type number, a word or a file name. NamesOf indexes the table by the
 * kind's value, so the table's order must follow the values 0 to 3 that PictureKindFromType
 * yields.
 */
#include "PictureKind.h"

#include "Paths.h"
#include "WorkingFolder.h"

#include <array>

namespace tw {

namespace {

struct KindNames {
    PictureKind kind;
    std::string_view word;
    std::string_view ending; // with the dot
    std::string_view title;
};

constexpr std::array<KindNames, 4> kKinds{{
    {PictureKind::Item, "item", workfolder::kItemEnding, "item"},
    {PictureKind::Tile, "tile", workfolder::kTileEnding, "land tile"},
    {PictureKind::Texture, "texture", workfolder::kTextureEnding, "texture"},
    {PictureKind::Gump, "gump", workfolder::kGumpEnding, "gump"},
}};

const KindNames& NamesOf(PictureKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

} // namespace

std::optional<PictureKind> PictureKindFromType(std::int64_t type)
{
    if (type < 0 || type > 3)
        return std::nullopt;
    return static_cast<PictureKind>(type);
}

std::string_view WordOf(PictureKind kind) { return NamesOf(kind).word; }
// The table keeps the dot for matching file names; this drops it.
std::string_view EndingOf(PictureKind kind) { return NamesOf(kind).ending.substr(1); }
std::string_view TitleOf(PictureKind kind) { return NamesOf(kind).title; }

std::optional<PictureKind> PictureKindFromWord(std::string_view word)
{
    for (const KindNames& names : kKinds)
        if (names.word == word)
            return names.kind;
    return std::nullopt;
}

std::optional<PictureKind> PictureKindFromFileName(std::string_view name)
{
    for (const KindNames& names : kKinds)
        if (name.size() > names.ending.size() && EndsWithNoCase(name, names.ending))
            return names.kind;
    return std::nullopt;
}

} // namespace tw
