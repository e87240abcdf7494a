// The patch list as put rewrites it: lines for the planned slots replaced or
// added, every other line and its line ending kept.
#include "put/PutPictures.h"

#include "common/Error.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

std::vector<tw::PutLine> Plan(std::initializer_list<std::pair<int, const char*>> lines)
{
    std::vector<tw::PutLine> plan;
    for (const auto& [slot, text] : lines) {
        tw::PutLine line;
        line.slot = slot;
        line.line = text;
        plan.push_back(line);
    }
    return plan;
}

TEST(ListWithLines, KeepsEveryOtherLineAndItsEnding)
{
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    const auto plan = Plan({{0x4000, "x04000 a.item"}, {0x4004, "x04004 b.item"}});
    const Case cases[] = {
        {"a missing list", "", "x04000 a.item\nx04004 b.item\n"},
        {"CR LF kept, a line of the slot replaced in place", "// n\r\nx04000 old.item\r\n16385 c.item\r\n",
         "// n\r\nx04000 a.item\r\n16385 c.item\r\nx04004 b.item\r\n"},
        {"the slot in decimal notation", "16384 old.item\n", "x04000 a.item\nx04004 b.item\n"},
        {"a last line without its break gets the list's", "// n\rx04001 c.item",
         "// n\rx04001 c.item\rx04000 a.item\rx04004 b.item\r"},
        {"a later line of the slot would win, so it goes", "x04004 one.item\nx04004 two.item\n// end\n",
         "x04004 b.item\n// end\nx04000 a.item\n"},
        {"what follows a zero byte stays after it", "x04001 c.item\n\0junk"s,
         "x04001 c.item\nx04000 a.item\nx04004 b.item\n\0junk"s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tw::ListWithLines(c.before, plan), c.after) << c.what;
}

TEST(ListWithLines, ALineTheGrammarCannotReadIsNamed)
{
    try {
        tw::ListWithLines("// n\nabcde x.item\n", Plan({{1, "x00001 a.item"}}));
        FAIL() << "no error";
    } catch (const tw::Error& error) {
        EXPECT_EQ(error.Detail(), "Line 2 of the patch list: abcde x.item");
    }
}

} // namespace
