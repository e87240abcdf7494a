/*
 * Tests how patch list text is split into lines and how each line becomes an id and a name. It
 * also covers which lines are skipped and which make ParsePatchLine throw an Error with the field
 * quoted.
 */
#include "patcher/PatchList.h"

#include "common/Error.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitPatchLines, BreaksAndZeroByte)
{
    using namespace std::string_literals;
    // \n, \r and \r\n each end a line, so "\n\r" gives an empty line between. A break at the very
    // end adds no empty line, blanks are kept, and a zero byte ends the text, so nothing after it
    // is returned.
    const std::pair<std::string, Lines> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r\nc\n\rd", {"a", "b", "c", "", "d"}},
        {"\r\n", {""}},
        {"\n\n", {"", ""}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"  x04000 foo bar.item  \r\n", {"  x04000 foo bar.item  "}},
        {"a\nb\0c\nd"s, {"a", "b"}},
        {"\0a"s, {}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(SplitPatchLines(text), lines) << testing::PrintToString(text);
}

TEST(ParsePatchLine, Grammar)
{
    struct Case {
        const char* line;
        std::optional<std::int64_t> id; // nullopt: ignored
        const char* name;
    };
    // After a lowercase 'x' the hex field is five characters and the name starts at the eighth, so
    // "x0AB foo.item" yields "o.item". Otherwise the first five characters are the number and the
    // name starts at the seventh. A '/' in the first two characters, or a line shorter than two,
    // is ignored.
    const Case cases[] = {
        {"x04000 foo.item", 0x4000, "foo.item"},
        {"01234 foo.gump", 1234, "foo.gump"},
        {"  123 foo.tex", 123, "foo.tex"},
        {"x0AB foo.item", 43791, "o.item"},
        {"xFFFFF big.item", 0xFFFFF, "big.item"},
        {"x0ffff low case.item", 0xFFFF, "low case.item"},
        {"x04000\tfoo.item", 0x4000, "foo.item"}, // any separator
        {"-0001 neg.item", -1, "neg.item"},
        {"+0012 plus.item", 12, "plus.item"},
        {"$00FF dollar.item", 255, "dollar.item"},
        {"0x0FF hex.item", 255, "hex.item"},
        {"00042 name with  blanks ", 42, "name with  blanks "},
        {"x00001", 1, ""},
        {"x0000", 0, ""},
        {"00001", 1, ""},
        {"00001 ", 1, ""},
        {"X0001 upper.item", 1, "upper.item"}, // a capital X is a hex prefix of the decimal grammar
        {"X04000 foo.item", 0x400, " foo.item"}, // ... with its fixed five-character field
        {"// a note", std::nullopt, ""},
        {"/x", std::nullopt, ""},
        {"x/", std::nullopt, ""},
        {"a", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"0/123 foo", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto parsed = ParsePatchLine(c.line);
        // ASSERT stops this case on a mismatch, so *c.id below is never read from an empty
        // optional.
        ASSERT_EQ(parsed.has_value(), c.id.has_value()) << c.line;
        if (parsed) {
            EXPECT_EQ(parsed->id, *c.id) << c.line;
            EXPECT_EQ(parsed->name, c.name) << c.line;
        }
    }
}

TEST(ParsePatchLine, DecimalFieldThatDoesNotConvert)
{
    // The message quotes the five-character field, or the whole line when it is shorter, so "123
    // foo.item" reports '123 f'.
    const std::pair<const char*, const char*> cases[] = {
        {"123 foo.item", "'123 f' is not a valid integer value"},
        {"1x", "'1x' is not a valid integer value"}, // fewer than five characters: the field is shorter
        {"ab", "'ab' is not a valid integer value"},
        {"0004 x", "'0004 ' is not a valid integer value"},
    };
    for (const auto& [line, message] : cases) {
        // ADD_FAILURE is reached only if the call returns; a thrown Error of another message fails
        // at EXPECT_STREQ instead.
        try {
            ParsePatchLine(line);
            ADD_FAILURE() << "no error for " << line;
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
}

} // namespace
} // namespace tw
