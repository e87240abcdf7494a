#include "Codec.h"

#include "common/Paths.h"

#include <array>

namespace tw {

namespace {

struct KindNames {
    PictureKind kind;
    std::string_view word;
    std::string_view ending;
    std::string_view title;
};

constexpr std::array<KindNames, 4> kKinds{{
    {PictureKind::item, "item", "item", "item"},
    {PictureKind::tile, "tile", "tile", "land tile"},
    {PictureKind::texture, "texture", "tex", "texture"},
    {PictureKind::gump, "gump", "gump", "gump"},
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
std::string_view EndingOf(PictureKind kind) { return NamesOf(kind).ending; }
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
    for (const KindNames& names : kKinds) {
        const std::string ending = "." + std::string(names.ending);
        if (name.size() > ending.size() && EndsWithNoCase(name, ending))
            return names.kind;
    }
    return std::nullopt;
}

} // namespace tw
