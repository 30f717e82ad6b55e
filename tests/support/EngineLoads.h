#pragma once

// Patterns that load the engine, shared by the reference-output test and the
// benchmarks so that they measure and check the same work.

#include "core/ArpSong.h"

namespace nubrix::test
{
// The heaviest ordinary pattern: 16 rows, each playing all eight held notes
// (transposed by whole octaves), repeats 1 to 3, three controller values per
// row, and shuffle on the odd rows.
inline void fillHeavyPattern(ArpPattern& pattern)
{
    for (int r = 0; r < ArpPattern::numRows; ++r)
    {
        auto& row = pattern.rows[(size_t) r];
        for (int c = 0; c < ArpRow::numCols; ++c)
        {
            row.cols[(size_t) c].noteIndex = c + 1;
            row.cols[(size_t) c].trans = (r % 4) * 12;
        }
        row.repeat = 1 + r % 3;
        row.gate = 40 + 10 * r;
        row.vel = 80 + r;
        row.ccs.set({ { 1, r * 8 }, { 74, 127 - r }, { 11, 100 } }, nullptr);
    }
    pattern.setShuffle(30);
}

// The keys a player holds for the loads: `count` notes three semitones apart
// from C3.
inline int heldKey(int index) { return 48 + 3 * index; }
} // namespace nubrix::test
