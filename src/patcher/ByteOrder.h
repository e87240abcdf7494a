#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tw {

// Reads little-endian words from a span of bytes, byte by byte, so the layout
// does not depend on the host's byte order. The caller checks Remaining()
// before reading; reading past the end is a programming error.
class LittleEndianReader {
public:
    explicit LittleEndianReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t Remaining() const { return m_bytes.size() - m_position; }

    std::uint16_t U16()
    {
        const auto b = m_bytes.subspan(m_position, 2);
        m_position += 2;
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint32_t U32()
    {
        const auto b = m_bytes.subspan(m_position, 4);
        m_position += 4;
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8)
            | (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

// Writes little-endian words into a span of bytes, byte by byte.
class LittleEndianWriter {
public:
    explicit LittleEndianWriter(std::span<std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t Remaining() const { return m_bytes.size() - m_position; }

    void U32(std::uint32_t value)
    {
        auto b = m_bytes.subspan(m_position, 4);
        m_position += 4;
        b[0] = static_cast<std::uint8_t>(value);
        b[1] = static_cast<std::uint8_t>(value >> 8);
        b[2] = static_cast<std::uint8_t>(value >> 16);
        b[3] = static_cast<std::uint8_t>(value >> 24);
    }
    void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }

private:
    std::span<std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

} // namespace tw
