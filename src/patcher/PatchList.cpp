/*
 * Turns a patch list into lines, reads each line's fixed-width slot id and file name, and formats
 * a line for the messages of errors it causes. SplitPatchLines can stop one line past its limit,
 * which is how a caller spots an oversized list; ParsePatchLine returns nullopt for comment and
 * short lines; PatchLineDetail is the text TellLine adds below an error. EnsurePatchList creates
 * an empty list only where none exists.
 */
#include "PatchList.h"

#include "common/Error.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/WriteGuard.h"

#include <fstream>
#include <system_error>

#include <algorithm>

namespace tw {

std::vector<std::string> SplitPatchLines(std::string_view text, std::size_t limit)
{
    if (const auto zero = text.find('\0'); zero != std::string_view::npos)
        text = text.substr(0, zero);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Checking the count before each line lets exactly limit + 1 lines through: with limit 2,
    // "a\nb\nc\nd" gives "a", "b", "c", and the tail "d" is dropped below.
    for (std::size_t i = 0; i < text.size() && lines.size() <= limit; ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        // A CR directly followed by LF is one break, so "a\r\n\nb" gives "a", "", "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size() && lines.size() <= limit)
        lines.emplace_back(text.substr(start));
    return lines;
}

std::optional<PatchLine> ParsePatchLine(std::string_view line)
{
    // A slash as the second character also makes a comment, so " // note" is ignored like "//
    // note".
    if (line.size() < 2 || line[0] == '/' || line[1] == '/')
        return std::nullopt;
    // substr clamps at the end of the line, so a short line gives a short field
    // and an empty name.
    if (line[0] == 'x')
        return PatchLine{HexStrToInt(line.substr(1, 5)), std::string(line.substr(std::min<std::size_t>(7, line.size())))};
    // Character 6 is skipped as the separator between the id and the name.
    return PatchLine{IntFromText(line.substr(0, 5)), std::string(line.substr(std::min<std::size_t>(6, line.size())))};
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void AppendVisible(std::string& out, char c)
{
    out += c == ' ' ? "\u00B7" : "\u2192";
}

} // namespace

std::string PatchLineDetail(const PatchListLine& listLine)
{
    const std::string_view line = listLine.text;
    std::size_t first = 0;
    while (first < line.size() && IsBlank(line[first]))
        ++first;
    std::size_t last = line.size();
    // Stopping at first means an all-blank line such as "  " is shown entirely through the leading
    // loop, with nothing counted twice.
    while (last > first && IsBlank(line[last - 1]))
        --last;
    std::string shown;
    for (std::size_t i = 0; i < first; ++i)
        AppendVisible(shown, line[i]);
    shown += line.substr(first, last - first);
    for (std::size_t i = last; i < line.size(); ++i)
        AppendVisible(shown, line[i]);
    return "Line " + std::to_string(listLine.number) + " of " + listLine.list + ": " + shown;
}

void TellLine(Error& error, const PatchListLine& line)
{
    error.OnLine(line);
    error.AddDetail(PatchLineDetail(line));
}

std::string EnsurePatchList(const std::filesystem::path& root, DataKind kind)
{
    const std::string built = PatchListPath(kind);
    const std::filesystem::path list = ResolvePath(root, built);
    std::error_code ec;
    if (std::filesystem::exists(list, ec))
        return built;
    RefuseClientFolder(root, list, ShownPath(built));
    std::filesystem::create_directories(list.parent_path(), ec);
    // Appending never empties a list that appeared meanwhile.
    std::ofstream file(list, std::ios::binary | std::ios::app);
    file.close();
    // Checked after close, so a failed open, including one whose folder could not be created
    // above, is reported here.
    if (file.fail())
        throw Error(CannotCreateFile(ShownPath(built))).At(ShownPath(built));
    return built;
}

} // namespace tw
