#include "Descramble.h"

namespace tw {

namespace {

// What byte i of a file of fileSize bytes loses when descrambled (and gains
// when scrambled) is (i*i + i) + K, K chosen by the file's size.
std::uint8_t KeyByte(std::uint64_t fileSize, std::string_view key)
{
    const std::uint64_t position = fileSize % (key.size() + 1);
    return position < key.size() ? static_cast<std::uint8_t>(key[position]) : std::uint8_t{0};
}

// Only the low 8 bits of i*i + i matter, so 32-bit wrap-around is harmless.
std::uint8_t Amount(std::size_t i, std::uint8_t k)
{
    const auto j = static_cast<std::uint32_t>(i);
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(j * j + j) + k);
}

} // namespace

void Descramble(std::span<std::uint8_t> buffer, std::string_view key)
{
    DescramblePrefix(buffer, buffer.size(), key);
}

void DescramblePrefix(std::span<std::uint8_t> prefix, std::uint64_t fileSize, std::string_view key)
{
    const std::uint8_t k = KeyByte(fileSize, key);
    for (std::size_t i = 0; i < prefix.size(); ++i)
        prefix[i] = static_cast<std::uint8_t>(prefix[i] - Amount(i, k));
}

void Scramble(std::span<std::uint8_t> buffer, std::string_view key)
{
    const std::uint8_t k = KeyByte(buffer.size(), key);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>(buffer[i] + Amount(i, k));
}

} // namespace tw
