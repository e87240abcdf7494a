#include "Descramble.h"

namespace tw {

void Descramble(std::span<std::uint8_t> buffer, std::string_view key)
{
    const std::size_t position = buffer.size() % (key.size() + 1);
    const auto k = position < key.size() ? static_cast<std::uint8_t>(key[position]) : std::uint8_t{0};
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        // Only the low 8 bits of i*i + i matter, so 32-bit wrap-around is harmless.
        const auto j = static_cast<std::uint32_t>(i);
        buffer[i] = static_cast<std::uint8_t>(buffer[i] - static_cast<std::uint8_t>(j * j + j) - k);
    }
}

} // namespace tw
