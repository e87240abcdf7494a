#include "Shrinker.h"

#include <algorithm>

namespace tw {

namespace {

// The first source line of target line i of n, out of size lines: blocks are
// [First(i), First(i + 1)), which never overlap and leave no line out, since
// n <= size.
int First(int i, int n, int size)
{
    return static_cast<int>(static_cast<std::int64_t>(i) * size / n);
}

} // namespace

Shrinker::Shrinker(int width, int height, int box) : m_width(width), m_height(height)
{
    const int side = std::max(width, height);
    if (width <= 0 || height <= 0 || box <= 0)
        return;
    if (side <= box) {
        m_out.width = width;
        m_out.height = height;
    } else {
        m_out.width = std::max(1, static_cast<int>(static_cast<std::int64_t>(width) * box / side));
        m_out.height = std::max(1, static_cast<int>(static_cast<std::int64_t>(height) * box / side));
    }
    m_out.pixels.assign(static_cast<std::size_t>(m_out.width) * static_cast<std::size_t>(m_out.height), 0u);
    m_columnOf.resize(static_cast<std::size_t>(width));
    for (int x = 0, column = 0; x < width; ++x) {
        while (column + 1 < m_out.width && First(column + 1, m_out.width, width) <= x)
            ++column;
        m_columnOf[static_cast<std::size_t>(x)] = column;
    }
    m_sums.assign(static_cast<std::size_t>(m_out.width), {});
}

void Shrinker::AddRow(const std::uint32_t* row)
{
    if (m_out.pixels.empty() || m_sourceRow >= m_height)
        return;
    for (int x = 0; x < m_width; ++x) {
        const std::uint32_t p = row[x];
        const std::uint32_t alpha = p >> 24;
        if (alpha == 0)
            continue; // adds nothing to any sum, and transparent pixels are common
        auto& sum = m_sums[static_cast<std::size_t>(m_columnOf[static_cast<std::size_t>(x)])];
        sum[0] += ((p >> 16) & 0xFFu) * alpha;
        sum[1] += ((p >> 8) & 0xFFu) * alpha;
        sum[2] += (p & 0xFFu) * alpha;
        sum[3] += alpha;
    }
    ++m_sourceRow;
    ++m_rowsInBand;
    if (m_sourceRow == First(m_targetRow + 1, m_out.height, m_height))
        FinishRow();
}

void Shrinker::FinishRow()
{
    std::uint32_t* const target = m_out.pixels.data() + static_cast<std::size_t>(m_targetRow) * m_out.width;
    for (int column = 0; column < m_out.width; ++column) {
        auto& sum = m_sums[static_cast<std::size_t>(column)];
        const std::uint64_t a = sum[3];
        if (a != 0) {
            const int columns = First(column + 1, m_out.width, m_width) - First(column, m_out.width, m_width);
            const auto n = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(m_rowsInBand);
            const auto channel = [a](std::uint64_t total) { return static_cast<std::uint32_t>((total + a / 2) / a); };
            const auto alpha = static_cast<std::uint32_t>((a + n / 2) / n);
            target[column] = (alpha << 24) | (channel(sum[0]) << 16) | (channel(sum[1]) << 8) | channel(sum[2]);
        }
        sum = {};
    }
    ++m_targetRow;
    m_rowsInBand = 0;
}

void Shrinker::Take(DecodedPicture& out)
{
    out = std::move(m_out);
    m_out = {};
}

DecodedPicture ScaleToFit(const DecodedPicture& picture, int box)
{
    DecodedPicture out;
    if (picture.width <= 0 || picture.height <= 0 || box <= 0)
        return out;
    if (std::max(picture.width, picture.height) <= box) {
        out = picture;
        return out;
    }
    Shrinker shrinker(picture.width, picture.height, box);
    for (int y = 0; y < picture.height; ++y)
        shrinker.AddRow(picture.pixels.data() + static_cast<std::size_t>(y) * picture.width);
    shrinker.Take(out);
    return out;
}

} // namespace tw
