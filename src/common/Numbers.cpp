/*
 * Converts between text and 32-bit integers for descriptors and the patch list. ParseIntText is
 * the strict parser that the other readers build on. IntFromText throws or falls back on its
 * result. ParseSlotIdText adds the patch list's short "x" form and hands other text to it.
 * HexStrToInt is a lenient reader that never fails, and HexDigits and DecDigits format values with
 * snprintf.
 */
#include "Numbers.h"

#include "Error.h"

#include <cstdio>

namespace tw {

namespace {

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::uint32_t HexStrToInt(std::string_view text)
{
    std::uint32_t value = 0;
    std::uint32_t weight = 1; // 16^k, wrapping to 0 from k = 8 on
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        const int digit = HexDigitValue(*it);
        // A zero digit adds nothing and a non-digit gives -1, so both are skipped while weight
        // still moves on one place.
        if (digit > 0)
            value += static_cast<std::uint32_t>(digit) * weight;
        weight *= 16u;
    }
    return value;
}

std::optional<std::int32_t> ParseIntText(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    text.remove_prefix(i);
    if (text.empty())
        return std::nullopt;

    bool hex = false;
    if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') {
        hex = true;
        text.remove_prefix(1);
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hex = true;
        text.remove_prefix(2);
    }

    if (hex) {
        if (text.empty())
            return std::nullopt;
        std::uint32_t value = 0;
        int significant = 0;
        for (char c : text) {
            const int digit = HexDigitValue(c);
            if (digit < 0)
                return std::nullopt;
            // Leading zeros do not count, so "$000000001234ABCD" is accepted while nine
            // significant digits are refused; with at most eight no overflow is possible, and
            // "FFFFFFFF" returns -1.
            if (significant > 0 || digit != 0)
                ++significant;
            if (significant > 8)
                return std::nullopt;
            value = value * 16u + static_cast<std::uint32_t>(digit);
        }
        return static_cast<std::int32_t>(value);
    }

    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Stopping just past 2147483648 keeps the 64-bit sum small on long digit strings yet lets
        // "-2147483648" through; the check after negation refuses a positive 2147483648.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t IntFromText(std::string_view text)
{
    if (auto value = ParseIntText(text))
        return *value;
    throw Error("'" + std::string(text) + "' is not a valid integer value");
}

std::int32_t IntFromText(std::string_view text, std::int32_t fallback)
{
    return ParseIntText(text).value_or(fallback);
}

std::string HexDigits(std::uint32_t value, int width)
{
    char buffer[16];
    // %0*X takes the width from the arguments: HexDigits(0x1A, 4) gives "001A".
    std::snprintf(buffer, sizeof buffer, "%0*X", width, value);
    return buffer;
}

std::string DecDigits(std::uint32_t value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%05u", value);
    return buffer;
}

std::optional<std::int64_t> ParseSlotIdText(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == 'x') {
        const std::string_view digits = text.substr(1);
        // Only a lower-case x starts this form, and more than five digits is refused here rather
        // than passed on, so xFFFFF (1048575) is the largest; digits are checked first because
        // HexStrToInt would skip bad ones.
        if (digits.empty() || digits.size() > 5)
            return std::nullopt;
        for (char c : digits)
            if (HexDigitValue(c) < 0)
                return std::nullopt;
        return static_cast<std::int64_t>(HexStrToInt(digits));
    }
    return ParseIntText(text);
}

} // namespace tw
