/*
 * Tests the number conversions, each test running a table of cases. HexStrToInt weighs every
 * character as one hexadecimal place. IntFromText and ParseIntText take decimal or prefixed
 * hexadecimal text and refuse anything else, either by giving no value, by returning a fallback or
 * by throwing Error. HexDigits and DecDigits write numbers padded to a width.
 */
#include "common/Error.h"
#include "common/Numbers.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// A character that is not a hex digit still takes a place and weighs zero, so "1A " reads as 1, A,
// 0 and gives 0x1A0. The empty string gives 0.
TEST(HexStrToInt, ReadsEveryCharacterAsADigitPlace)
{
    const struct {
        const char* text;
        std::uint32_t value;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"0x1A", 26},            // x weighs as a zero digit in its place
        {"1A ", 0x1A0},          // a trailing blank is a zero digit
        {"04000", 0x4000},
        {"0AB f", 0x0AB0F},      // the blank between takes its place
        {"FFFFF", 0xFFFFF},
        {"ffff", 0xFFFF},
        {"4000.", 0x40000},      // "4000.item" read over five characters
        {"123456789", 0x23456789}, // the ninth digit from the end weighs 16^8 = 0 mod 2^32
        {"FFFFFFFF", 0xFFFFFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexStrToInt(c.text), c.value) << c.text;
}

// Hex text may use $, x or 0x in either case. Eight hex digits wrap into the signed range, so
// xFFFFFFFF gives -1. Leading zeros do not count against the width: "$000000010" is accepted,
// while x123456789 is refused below.
TEST(IntFromText, AcceptsDecimalAndPrefixedHex)
{
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"0", 0},        {"01234", 1234},  {"  123", 123},      {"+7", 7},
        {"-1", -1},      {"$10", 16},      {"0x10", 16},        {"0X10", 16},
        {"x4000", 16384}, {"X4000", 16384}, {"xFFFFFFFF", -1}, {"$000000010", 16},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntFromText(c.text), c.value) << c.text;
}

TEST(IntFromText, RejectsWhatIsNotAWholeNumber)
{
    // Trailing blanks, a sign before a hex prefix, a bare prefix, fractions and values one past
    // either end of the 32-bit range are all refused.
    const char* cases[] = {"", " ", "16384 ", "123 f", "tree.", "abc", "-", "+", "0x", "$",
                           "-$10", "+0x10", "2147483648", "-2147483649", "x123456789", "1.5", "12a"};
    for (const char* text : cases) {
        EXPECT_FALSE(ParseIntText(text).has_value()) << '"' << text << '"';
        // With a fallback, IntFromText returns it instead of throwing.
        EXPECT_EQ(IntFromText(text, 77), 77) << '"' << text << '"';
    }
    try {
        IntFromText("123 f");
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "'123 f' is not a valid integer value");
    }
}

TEST(Notations, PadToTheirWidths)
{
    EXPECT_EQ(HexDigits(0x4023, 5), "04023");
    EXPECT_EQ(HexDigits(171, 5), "000AB");
    EXPECT_EQ(HexDigits(0x23, 4), "0023");
    EXPECT_EQ(HexDigits(0xFFFF, 5), "0FFFF");
    // The width is a minimum, not a cut: all eight digits of 0xFFFFFFFF are kept although the
    // width is 5.
    EXPECT_EQ(HexDigits(static_cast<std::uint32_t>(-1), 5), "FFFFFFFF");
    // Without a width, DecDigits pads to five digits. Longer numbers, as in the next three lines,
    // are kept whole.
    EXPECT_EQ(DecDigits(7), "00007");
    EXPECT_EQ(DecDigits(65535), "65535");
    EXPECT_EQ(DecDigits(262144), "262144");
    EXPECT_EQ(DecDigits(static_cast<std::uint32_t>(-1)), "4294967295");
}

} // namespace
} // namespace tw
