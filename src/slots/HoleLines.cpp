#include "HoleLines.h"

#include "common/Numbers.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace tw {

namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllOf(std::string_view text, bool (*test)(char))
{
    return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The text between prefix and suffix when text is exactly prefix + inner + suffix.
std::optional<std::string_view> Between(std::string_view text, std::string_view prefix, std::string_view suffix)
{
    if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix))
        return std::nullopt;
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

} // namespace

void AppendHoleLines(std::vector<std::string>& lines, std::uint32_t record, HoleStyle style)
{
    const std::uint32_t item = record - kFirstItemRecord;
    switch (style) {
    case HoleStyle::HexValue:
        lines.push_back("x" + HexDigits(record, 5));
        break;
    case HoleStyle::DecValue:
        lines.push_back(DecDigits(record));
        break;
    case HoleStyle::SphereItem:
        lines.push_back("[ITEMDEF " + HexDigits(item, 5) + "]");
        lines.emplace_back();
        break;
    case HoleStyle::WpItem:
        lines.push_back("<item id=\"" + HexDigits(item, 5) + "\">");
        lines.push_back("<id>0x" + HexDigits(item, 4) + "</id>");
        lines.emplace_back("</item>");
        lines.emplace_back();
        break;
    }
}

std::optional<SlotTarget> SlotOfHoleLine(std::string_view line, HoleFinder finder)
{
    line = Trimmed(line);
    if (line.size() == 6 && line.front() == 'x' && AllOf(line.substr(1), IsHex))
        return SlotTarget{HoleFinderFor(finder).kind, HexStrToInt(line.substr(1))};
    if (line.size() >= 5 && AllOf(line, IsDigit) && line.size() <= 9)
        return SlotTarget{HoleFinderFor(finder).kind, std::stoll(std::string(line))};
    // The item stubs name the item id; the art record is 0x4000 above it.
    for (const auto& [prefix, suffix] : {std::pair<std::string_view, std::string_view>{"[ITEMDEF ", "]"},
                                         {"<item id=\"", "\">"},
                                         {"<id>0x", "</id>"}}) {
        const auto digits = Between(line, prefix, suffix);
        if (digits && digits->size() <= 5 && AllOf(*digits, IsHex))
            return SlotTarget{DataKind::Art, std::int64_t{kFirstItemRecord} + HexStrToInt(*digits)};
    }
    return std::nullopt;
}

} // namespace tw
