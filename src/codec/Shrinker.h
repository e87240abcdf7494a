#pragma once

#include "Codec.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tw {

// Cuts a picture down to fit a box of side box (never up), taking its rows
// one at a time, top first: each target pixel is the alpha-weighted mean of
// the block of source pixels it covers, its alpha the mean alpha of the block
// (ScaleToFit's rule). Holds the fitted picture and one row of sums, whatever
// the source's size. Pixels as DecodedPicture holds them (0xAABBGGRR).
class Shrinker {
public:
    Shrinker(int width, int height, int box);

    // The next source row: width pixels.
    void AddRow(const std::uint32_t* row);
    // The fitted picture, once every source row was added.
    void Take(DecodedPicture& out);

private:
    void FinishRow();

    int m_width;
    int m_height;
    DecodedPicture m_out;
    std::vector<int> m_columnOf;                       // target column of each source column
    std::vector<std::array<std::uint64_t, 4>> m_sums; // b, g, r weighted by alpha, and alpha
    int m_sourceRow = 0;                               // rows added so far
    int m_targetRow = 0;                               // the row m_sums adds up
    int m_rowsInBand = 0;
};

} // namespace tw
