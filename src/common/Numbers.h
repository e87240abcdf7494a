#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Reads text as hexadecimal from its last character to its first; a character
// that is not a hex digit weighs as a zero digit but keeps its place. Never fails;
// the result wraps to 32 bits. "0x1A" gives 26, "1A " gives 416, "" gives 0.
std::uint32_t HexStrToInt(std::string_view text);

// The whole text as a signed 32-bit integer: leading blanks, then either an
// optional sign and decimal digits, or "$", "x", "X", "0x", "0X" and at most eight
// significant hex digits read as a 32-bit pattern. Nothing may follow.
std::optional<std::int32_t> ParseIntText(std::string_view text);

// Strict form: throws tw::Error "'%s' is not a valid integer value".
std::int32_t IntFromText(std::string_view text);

// Lenient form: fallback when the text is not a number.
std::int32_t IntFromText(std::string_view text, std::int32_t fallback);

// The patch list's notations of a slot id: "x" and one to five hex digits, or
// what IntFromText reads (16419, $4023, 0x4023). Blanks around it are allowed.
// nullopt for any other text. The value is not checked against a range.
std::optional<std::int64_t> ParseSlotIdText(std::string_view text);

// Upper-case hex, zero-padded to at least width digits, no prefix.
std::string HexDigits(std::uint32_t value, int width);

// Unsigned decimal, zero-padded to at least five digits.
std::string DecDigits(std::uint32_t value);

} // namespace tw
