/*
 * Both helpers only read the song. findValueOutOfRange checks in a fixed order: song settings,
 * then each pattern's settings, rows, cells and controllers, then duplicate ids, then triggers. It
 * stops at the first failing value and says where that value is. describeSong writes the same
 * fields as text, one line for the song, one per pattern, one per row and one per trigger, so two
 * songs are compared with plain string equality.
 */
#pragma once

// Checks that every value of a song lies within the model's ranges and that
// each pattern has an id of its own (returns the first fault, or an empty
// string), and describes a song for comparing two. Shared by the song tests
// and the state fuzzer.

#include "core/ArpSong.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nubrix::test
{
inline juce::String findValueOutOfRange(const ArpSong& song)
{
    // Both bounds are inclusive: outside(16, 1, 16) is false.
    const auto outside = [](int v, int lo, int hi) { return v < lo || v > hi; };

    // The finite check comes first, because a NaN fails both comparisons and would otherwise pass.
    if (!std::isfinite(song.bpm.get()) || song.bpm.get() < ArpSong::minBpm || song.bpm.get() > ArpSong::maxBpm)
        return "bpm " + juce::String(song.bpm.get());

    const float speed = song.speed.get();
    // Exact float comparison works here because all four allowed speeds are exactly representable.
    if (speed != 0.5f && speed != 0.75f && speed != 1.0f && speed != 2.0f)
        return "speed " + juce::String(speed);

    if (outside(song.globalNotePriority, 1, 3) || outside(song.globalNoteNotFound, 1, 4)
        || outside(song.globalShuffle, 0, 100) || outside(song.globalGateAdjust, -100, 100)
        || outside(song.startPos, -1, 4) || outside(song.offlineDelaySteps, 0, ArpSong::maxOfflineDelay)
        || outside(song.windowWidth, 0, ArpSong::maxWindowSize) || outside(song.windowHeight, 0, ArpSong::maxWindowSize))
        return "song setting";

    const auto patterns = song.patterns.view();
    // A song must hold at least one pattern.
    if (patterns.isEmpty())
        return "no pattern";

    for (int p = 0; p < patterns.size(); ++p)
    {
        const auto& pattern = *patterns[p];
        const juce::String where = "pattern " + juce::String(p) + ": ";

        if (pattern.id.get().isEmpty())
            return where + "empty id";

        if (outside(pattern.steps, 1, 16) || outside(pattern.notePriority, 1, 3) || outside(pattern.noteNotFound, 1, 4)
            || outside(pattern.shuffle, 0, 100) || outside(pattern.gateAdjust, -100, 100) || outside(pattern.lastCC, 0, 127))
            return where + "setting";

        for (int r = 0; r < ArpPattern::numRows; ++r)
        {
            const auto& row = pattern.rows[(size_t) r];
            const juce::String at = where + "row " + juce::String(r) + " ";

            // Rows must point to the pattern that holds them; a copy that kept the source's
            // pointer fails here.
            if (row.pattern != &pattern)
                return at + "owner";
            if (outside(row.vel, 0, 127))
                return at + "vel " + juce::String(row.vel.get());
            if (outside(row.gate, 1, 1600))
                return at + "gate " + juce::String(row.gate.get());
            if (outside(row.startOffset, 0, 67))
                return at + "offset " + juce::String(row.startOffset.get());
            if (outside(row.repeat, 1, 3))
                return at + "repeat " + juce::String(row.repeat.get());

            for (const auto& col : row.cols)
            {
                if (outside(col.noteIndex, 0, 99) || outside(col.trans, -99, 99))
                    return at + "note " + col.getDisplay();
                // Note index 0 marks an empty cell, which must not carry a transposition.
                if (col.noteIndex.get() == 0 && col.trans.get() != 0)
                    return at + "transposed empty cell";
                // -1 means no fixed note; any other value must lie in 1..127, so 0 is rejected.
                if (col.fixedNote.get() != -1 && outside(col.fixedNote, 1, 127))
                    return at + "fixed note " + juce::String(col.fixedNote.get());
            }

            if (row.ccs.size() > ArpSong::maxCCsPerRow)
                return at + "too many controllers";

            for (const auto& cc : row.ccs.view())
                if (outside(cc.cc, 0, 127) || outside(cc.value, 0, 127))
                    return at + "cc " + juce::String(cc.cc) + "=" + juce::String(cc.value);
        }
    }

    // Triggers match ids ignoring letter case.
    std::vector<juce::String> ids;
    for (const auto* pattern : patterns)
        ids.push_back(pattern->id.get());
    // Sorting without case makes ids that differ only in case neighbours, so "AB" and "ab" are
    // reported as duplicates.
    std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.compareIgnoreCase(b) < 0; });
    // Starts at 1 and compares each id with the one before it; a single pattern needs no
    // comparison.
    for (size_t i = 1; i < ids.size(); ++i)
        if (ids[i].equalsIgnoreCase(ids[i - 1]))
            return "two patterns with the id " + ids[i];

    const auto triggers = song.triggers.view();
    for (int t = 0; t < triggers.size(); ++t)
    {
        const auto& trigger = *triggers[t];
        // -1 is allowed as a trigger's note and marks it as having none.
        if (outside(trigger.note, -1, 127))
            return "trigger " + juce::String(t) + " note " + juce::String(trigger.note.get());

        if (trigger.heldNotes.size() > ArpTrigger::maxHeldNotes)
            return "trigger " + juce::String(t) + " too many notes";

        for (const int stored : trigger.heldNotes.view())
            if (outside(stored, 0, 127))
                return "trigger " + juce::String(t) + " stored note " + juce::String(stored);
    }

    return {};
}

// Every field the song's format carries, as text, for comparing two songs.
inline juce::String describeSong(const ArpSong& s)
{
    // A stream, not a string: appending to a string of megabytes costs its
    // length each time.
    juce::MemoryOutputStream d;
    // The current pattern goes through getCurrentPatternIndex, so a stored index outside the list
    // is described as 0.
    d << s.id.get() << "|" << s.name.get() << "|" << s.bpm.get() << "|" << s.speed.get() << "|" << (int) s.holdMode
      << (int) s.globalPatternSettings << (int) s.globalMoveLeft << "|" << s.globalNotePriority.get() << ","
      << s.globalNoteNotFound.get() << "," << s.globalGateAdjust.get() << "," << s.globalShuffle.get() << ","
      << s.windowWidth.get() << "," << s.windowHeight.get() << "," << s.offlineDelaySteps.get() << ","
      << s.startPos.get() << "," << s.getCurrentPatternIndex() << "\n";

    for (const auto* p : s.patterns.view())
    {
        // Each pattern line holds its id, name and settings, and its rows follow as indented
        // lines.
        d << p->id.get() << "|" << p->name.get() << "|" << p->steps.get() << (int) p->moveLeftWhenNoteReleased
          << p->noteNotFound.get() << p->notePriority.get() << "," << p->shuffle.get() << "," << p->gateAdjust.get()
          << (int) p->adjustNoteLengthForOffsets << (int) p->chainAfterPreviousPattern << "," << p->lastCC.get() << "\n";

        for (const auto& r : p->rows)
        {
            d << "  " << r.vel.get() << "," << r.gate.get() << "," << r.startOffset.get() << "," << r.repeat.get();
            for (const auto& c : r.cols)
                d << " " << c.noteIndex.get() << "/" << c.trans.get() << "/" << c.fixedNote.get();
            // Controllers are written in list order, so songs whose controllers match but are
            // stored in a different order describe differently.
            for (const auto& cc : r.ccs.view())
                d << " cc" << cc.cc << "=" << cc.value;
            d << "\n";
        }
    }

    for (const auto* t : s.triggers.view())
    {
        d << "T" << t->note.get() << "|" << t->patternId.get();
        for (const int n : t->heldNotes.view())
            d << " " << n;
        d << "\n";
    }

    return d.toString();
}
} // namespace nubrix::test
