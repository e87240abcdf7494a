#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw {

// The client's four picture formats: what a job asks for and what a finished
// file holds. The values are the job descriptor's Type.
enum class PictureKind { Item = 0, Tile = 1, Texture = 2, Gump = 3 };

// The kind whose descriptor Type is type, or nullopt outside 0 to 3.
std::optional<PictureKind> PictureKindFromType(std::int64_t type);
// The command line's word: "item", "tile", "texture", "gump".
std::string_view WordOf(PictureKind kind);
// The kind whose command-line word is word (exactly), or nullopt.
std::optional<PictureKind> PictureKindFromWord(std::string_view word);
// The ending of its finished files, without the dot: "item", "tile", "tex", "gump".
std::string_view EndingOf(PictureKind kind);
// The kind a file name's ending names (".item", ".TILE"...), without regard to case.
std::optional<PictureKind> PictureKindFromFileName(std::string_view name);
// As messages name it: "item", "land tile", "texture", "gump".
std::string_view TitleOf(PictureKind kind);

} // namespace tw
