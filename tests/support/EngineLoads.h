#pragma once

// Loads for the engine, shared by the tests and the benchmarks so that they
// measure and check the same work.

#include "core/ArpSong.h"
#include "core/NubrixAudioProcessor.h"

#include <vector>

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

// The most triggers a song loads (or `count` of them, at least 128), each
// storing the most notes a trigger loads (0 to 127): first the ones that no
// key plays, then one on each key from 0 to 127. Every lookup by key passes
// the whole list.
inline void fillWithMostTriggers(ArpSong& song, int count = ArpSong::maxLoadedTriggers)
{
    std::vector<int> everyNote;
    for (int n = 0; n < ArpTrigger::maxHeldNotes; ++n)
        everyNote.push_back(n);
    song.clear();
    while (song.triggers.size() > 0)
        song.triggers.remove(0, nullptr);
    const int unkeyed = count - 128;
    for (int i = 0; i < count; ++i)
    {
        auto* trigger = new ArpTrigger(&song);
        trigger->note = i < unkeyed ? -1 : i - unkeyed;
        trigger->heldNotes.set(everyNote, nullptr);
        song.triggers.add(trigger, nullptr);
    }
}

// The keys a player holds for the loads: `count` notes three semitones apart
// from C3.
inline int heldKey(int index) { return 48 + 3 * index; }

// A host's automation, block by block: hold mode, shuffle, note priority and
// steps at their own intervals, and a program change every 200 blocks.
// `automate(parameter, plainValue)` is the host's way of setting a value.
template <typename Automate>
void automateHostParameters(NubrixAudioProcessor& processor, int block, Automate&& automate)
{
    if (block % 150 == 10)
        automate(*processor.holdModeParameter, (block / 150) % 2 == 0 ? 1.0f : 0.0f);
    if (block % 37 == 0)
        automate(*processor.shuffleParameter, (float) (block % 60));
    if (block % 53 == 0)
        automate(*processor.notePriorityParameter, (float) (block % 3));
    if (block % 71 == 0)
        automate(*processor.stepsParameter, (float) (1 + block % 16));
    if (block % 200 == 100)
        processor.setCurrentProgram((block / 200) % processor.getNumPrograms());
}
} // namespace nubrix::test
