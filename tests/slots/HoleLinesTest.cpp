// The lines of the free-slot list: what each style writes for a free record,
// and the slot a line (as written or edited by hand) names.
#include "slots/HoleLines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tw {
namespace {

TEST(HoleLines, LinesInEveryStyleNameTheirSlot)
{
    struct Case {
        const char* line;
        HoleFinder finder;
        std::optional<DataKind> kind; // nullopt: names no slot
        std::int64_t id;
    };
    const Case cases[] = {
        {"x04023", HoleFinder::Item, DataKind::Art, 0x4023},
        {"x0000A", HoleFinder::Tile, DataKind::Art, 10},
        {"x000AB", HoleFinder::Gump, DataKind::Gump, 0xAB},
        {"x00FFF", HoleFinder::Texture, DataKind::Texture, 0xFFF},
        {"16419", HoleFinder::Item, DataKind::Art, 16419},
        {"00010", HoleFinder::Tile, DataKind::Art, 10},
        {"65535", HoleFinder::Gump, DataKind::Gump, 65535},
        {"  16419 ", HoleFinder::Item, DataKind::Art, 16419}, // edited by hand
        {"[ITEMDEF 00023]", HoleFinder::Item, DataKind::Art, 0x4023},
        {"<item id=\"03FFF\">", HoleFinder::Item, DataKind::Art, 0x7FFF},
        {"<id>0x0023</id>", HoleFinder::Item, DataKind::Art, 0x4023},
        {"[ITEMDEF FFFFF]", HoleFinder::Item, DataKind::Art, 0x4000 + 0xFFFFF}, // out of range, told by the caller
        {"</item>", HoleFinder::Item, std::nullopt, 0},
        {"", HoleFinder::Item, std::nullopt, 0},
        {"x0402", HoleFinder::Item, std::nullopt, 0},
        {"x0402G", HoleFinder::Item, std::nullopt, 0},
        {"1234", HoleFinder::Item, std::nullopt, 0},
        {"Status : 3 free Slots", HoleFinder::Item, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto target = SlotOfHoleLine(c.line, c.finder);
        ASSERT_EQ(target.has_value(), c.kind.has_value()) << c.line;
        if (target) {
            EXPECT_EQ(target->kind, *c.kind) << c.line;
            EXPECT_EQ(target->id, c.id) << c.line;
        }
    }
}

// Every line written for a free record names that record, in the finder's
// kind (the item stubs in art's), and no other line of the stub names a slot.
TEST(HoleLines, WrittenLinesReadBackAsTheirRecord)
{
    struct Case {
        HoleFinder finder;
        HoleStyle style;
        std::uint32_t record;
        std::vector<std::string> lines;
        int naming; // how many of the lines name the record
    };
    const Case cases[] = {
        {HoleFinder::Item, HoleStyle::HexValue, 0x4023, {"x04023"}, 1},
        {HoleFinder::Tile, HoleStyle::HexValue, 0, {"x00000"}, 1},
        {HoleFinder::Gump, HoleStyle::HexValue, 0xFFFF, {"x0FFFF"}, 1},
        {HoleFinder::Texture, HoleStyle::HexValue, 0xFFF, {"x00FFF"}, 1},
        {HoleFinder::Item, HoleStyle::DecValue, 16419, {"16419"}, 1},
        {HoleFinder::Tile, HoleStyle::DecValue, 10, {"00010"}, 1},
        {HoleFinder::Gump, HoleStyle::DecValue, 65535, {"65535"}, 1},
        {HoleFinder::Texture, HoleStyle::DecValue, 0, {"00000"}, 1},
        {HoleFinder::Item, HoleStyle::SphereItem, 0x4023, {"[ITEMDEF 00023]", ""}, 1},
        {HoleFinder::Item, HoleStyle::SphereItem, 0xFFFF, {"[ITEMDEF 0BFFF]", ""}, 1},
        {HoleFinder::Item, HoleStyle::WpItem, 0x4023, {"<item id=\"00023\">", "<id>0x0023</id>", "</item>", ""}, 2},
        {HoleFinder::Item, HoleStyle::WpItem, 0xFFFF, {"<item id=\"0BFFF\">", "<id>0xBFFF</id>", "</item>", ""}, 2},
    };
    for (const Case& c : cases) {
        const std::string what = c.lines.front();
        std::vector<std::string> lines{"kept"};
        AppendHoleLines(lines, c.record, c.style);
        ASSERT_EQ(lines.front(), "kept") << what;
        lines.erase(lines.begin());
        EXPECT_EQ(lines, c.lines) << what;

        const DataKind kind = c.style == HoleStyle::SphereItem || c.style == HoleStyle::WpItem
                                  ? DataKind::Art
                                  : HoleFinderFor(c.finder).kind;
        int naming = 0;
        for (const std::string& line : lines) {
            const auto target = SlotOfHoleLine(line, c.finder);
            if (!target)
                continue;
            ++naming;
            EXPECT_EQ(target->kind, kind) << line;
            EXPECT_EQ(target->id, std::int64_t{c.record}) << line;
        }
        EXPECT_EQ(naming, c.naming) << what;
    }
}

} // namespace
} // namespace tw
