#include "PatchList.h"

#include "common/Numbers.h"

#include <algorithm>

namespace tw {

std::vector<std::string> SplitPatchLines(std::string_view text)
{
    if (const auto zero = text.find('\0'); zero != std::string_view::npos)
        text = text.substr(0, zero);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::optional<PatchLine> ParsePatchLine(std::string_view line)
{
    if (line.size() < 2 || line[0] == '/' || line[1] == '/')
        return std::nullopt;
    // substr clamps at the end of the line, so a short line gives a short field
    // and an empty name.
    if (line[0] == 'x')
        return PatchLine{HexStrToInt(line.substr(1, 5)), std::string(line.substr(std::min<std::size_t>(7, line.size())))};
    return PatchLine{IntFromText(line.substr(0, 5)), std::string(line.substr(std::min<std::size_t>(6, line.size())))};
}

} // namespace tw
