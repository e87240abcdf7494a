#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tw {

// Little-endian words put together and taken apart byte by byte, so a layout
// does not depend on the host's byte order. These four touch 2 or 4 bytes from
// `at`; the caller makes sure they are there.
inline std::uint16_t LoadU16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }
inline std::uint32_t LoadU32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8)
         | (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}
inline void StoreU16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void StoreU32(std::uint8_t* at, std::uint32_t value)
{
    StoreU16(at, static_cast<std::uint16_t>(value));
    StoreU16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

// Reads words one after the other from a span of bytes. The caller checks
// Remaining() before reading; reading past the end is a programming error.
class LittleEndianReader {
public:
    explicit LittleEndianReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t Remaining() const { return m_bytes.size() - m_position; }

    std::uint16_t U16() { return LoadU16(Next(2)); }
    std::uint32_t U32() { return LoadU32(Next(4)); }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }

private:
    const std::uint8_t* Next(std::size_t size)
    {
        const auto bytes = m_bytes.subspan(m_position, size);
        m_position += size;
        return bytes.data();
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

// Reads words at byte offsets of a span, for headers whose fields sit at fixed
// places. A read that does not fit gives 0 and clears ok, so one check after a
// run of reads covers every field of it.
class LittleEndianFields {
public:
    explicit LittleEndianFields(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::uint8_t U8(std::size_t at)
    {
        const std::uint8_t* p = Fit(at, 1);
        return p ? *p : 0;
    }
    std::uint16_t U16(std::size_t at)
    {
        const std::uint8_t* p = Fit(at, 2);
        return p ? LoadU16(p) : 0;
    }
    std::uint32_t U32(std::size_t at)
    {
        const std::uint8_t* p = Fit(at, 4);
        return p ? LoadU32(p) : 0;
    }

    bool ok = true;

private:
    const std::uint8_t* Fit(std::size_t at, std::size_t size)
    {
        if (at > m_bytes.size() || size > m_bytes.size() - at) {
            ok = false;
            return nullptr;
        }
        return m_bytes.data() + at;
    }

    std::span<const std::uint8_t> m_bytes;
};

// Writes words one after the other into a span of bytes; the caller checks
// Remaining() as with the reader.
class LittleEndianWriter {
public:
    explicit LittleEndianWriter(std::span<std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t Remaining() const { return m_bytes.size() - m_position; }

    void U32(std::uint32_t value)
    {
        const auto bytes = m_bytes.subspan(m_position, 4);
        m_position += 4;
        StoreU32(bytes.data(), value);
    }
    void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }

private:
    std::span<std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

// Appends words to a growing byte string: std::string, std::vector<std::uint8_t>
// or any container of bytes with push_back (a QByteArray too).
template <class Bytes>
void AppendU16(Bytes& bytes, std::uint16_t value)
{
    using Byte = typename Bytes::value_type;
    bytes.push_back(static_cast<Byte>(value & 0xFF));
    bytes.push_back(static_cast<Byte>(value >> 8));
}
template <class Bytes>
void AppendU32(Bytes& bytes, std::uint32_t value)
{
    AppendU16(bytes, static_cast<std::uint16_t>(value));
    AppendU16(bytes, static_cast<std::uint16_t>(value >> 16));
}

} // namespace tw
