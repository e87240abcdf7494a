#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tw {

// Turns the bytes of a whole encoded file into plain bytes, in place. buffer is
// the whole file (a gump's header included). The key is the 22-character
// DescrambleKey; its terminating zero counts as a 23rd byte, so a file whose
// size leaves 22 when divided by 23 loses no key byte.
void Descramble(std::span<std::uint8_t> buffer, std::string_view key);

// The same for the first prefix.size() bytes of a file of fileSize bytes: the
// key byte follows the whole file's size, each byte only its own position, so a
// reader that needs only the start of a long file descrambles only that.
void DescramblePrefix(std::span<std::uint8_t> prefix, std::uint64_t fileSize, std::string_view key);

// The exact inverse of Descramble: what a finished file holds for plain bytes.
// Descramble(Scramble(b)) and Scramble(Descramble(b)) give b back for any bytes.
void Scramble(std::span<std::uint8_t> buffer, std::string_view key);

} // namespace tw
