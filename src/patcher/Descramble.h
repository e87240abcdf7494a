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

} // namespace tw
