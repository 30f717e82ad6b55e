#pragma once

// A song of three patterns, A, B and C, each with settings of its own, for
// the tests of what a host hands back: the parameters they go through, each
// pattern's value of them and one no pattern has.

#include <JuceHeader.h>

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "core/NubrixAudioProcessor.h"
#include "engine/test_playback_support.h"

namespace nubrix::test::echoes
{
// The parameters the table goes through, by their plain values (a choice's
// index).
enum class Param
{
    steps,    // an int
    moveLeft, // a bool
    notFound, // a choice
    gate,
    shuffle
};

inline const char* nameOf(Param p)
{
    switch (p)
    {
        case Param::steps: return "steps";
        case Param::moveLeft: return "move-left";
        case Param::notFound: return "not found";
        case Param::gate: return "gate";
        case Param::shuffle: return "shuffle";
    }
    return "?";
}

// Each pattern's own value, and one that no pattern has (for the bool, the
// other state).
struct Values
{
    int a, b, c, other;
};

inline Values valuesOf(Param p)
{
    switch (p)
    {
        case Param::steps: return { 12, 5, 9, 7 };
        case Param::moveLeft: return { 1, 0, 1, 1 };
        case Param::notFound: return { 0, 1, 2, 3 };
        case Param::gate: return { -20, 40, 10, -55 };
        case Param::shuffle: return { 10, 70, 35, 50 };
    }
    return {};
}

inline constexpr Param allParams[] = { Param::steps, Param::moveLeft, Param::notFound, Param::gate, Param::shuffle };

inline juce::RangedAudioParameter& parameterOf(NubrixAudioProcessor& processor, Param p)
{
    switch (p)
    {
        case Param::steps: return *processor.stepsParameter;
        case Param::moveLeft: return *processor.moveNotesLeftParameter;
        case Param::notFound: return *processor.notFoundParameter;
        case Param::gate: return *processor.gateAdjustParameter;
        case Param::shuffle: return *processor.shuffleParameter;
    }
    return *processor.stepsParameter;
}

inline int plainOf(juce::RangedAudioParameter& parameter)
{
    return juce::roundToInt(parameter.convertFrom0to1(parameter.getValue()));
}

// A pattern's own value, as a plain value.
inline int ownValue(const ArpPattern& pattern, Param p)
{
    switch (p)
    {
        case Param::steps: return pattern.steps.get();
        case Param::moveLeft: return pattern.moveLeftWhenNoteReleased.get() ? 1 : 0;
        case Param::notFound: return NubrixAudioProcessor::indexForNotFoundCode(pattern.noteNotFound.get());
        case Param::gate: return pattern.gateAdjust.get();
        case Param::shuffle: return pattern.shuffle.get();
    }
    return 0;
}

// The value that counts (the song-wide one while the patterns share them).
inline int effectiveValue(const ArpPattern& pattern, Param p)
{
    switch (p)
    {
        case Param::steps: return pattern.steps.get();
        case Param::moveLeft: return pattern.getEffectiveMoveLeft() ? 1 : 0;
        case Param::notFound: return NubrixAudioProcessor::indexForNotFoundCode(pattern.getEffectiveNoteNotFound());
        case Param::gate: return pattern.getEffectiveGateAdjust();
        case Param::shuffle: return pattern.getEffectiveShuffle();
    }
    return 0;
}

inline void setOwn(ArpPattern& pattern, Param p, int plain)
{
    switch (p)
    {
        case Param::steps: pattern.steps = plain; break;
        case Param::moveLeft: pattern.moveLeftWhenNoteReleased = plain != 0; break;
        case Param::notFound: pattern.noteNotFound = NubrixAudioProcessor::notFoundCodeForIndex(plain); break;
        case Param::gate: pattern.gateAdjust = plain; break;
        case Param::shuffle: pattern.shuffle = plain; break;
    }
}

inline constexpr int keyForA = 36, keyForB = 38, keyForC = 40;

// Patterns A, B and C, each with settings of its own ("Low to high", so
// move-left stays as set), B chained after A, a trigger key for each, A
// current; saved as a host would save it.
inline juce::MemoryBlock songState(int currentIndex = 0)
{
    AppSettings source;
    nubrix::test::buildSong(source, 3);
    auto& song = source.song;
    song.globalPatternSettings = false;
    for (int i = 0; i < 3; ++i)
    {
        auto& pattern = nubrix::test::patternAt(source, i);
        pattern.notePriority = 1;
        for (const auto p : allParams)
        {
            const auto v = valuesOf(p);
            setOwn(pattern, p, i == 0 ? v.a : i == 1 ? v.b : v.c);
        }
        for (int r = 0; r < ArpPattern::numRows; ++r)
            nubrix::test::setColumn(pattern.rows[(size_t) r], 0, 1, i * 12);
    }
    nubrix::test::patternAt(source, 1).chainAfterPreviousPattern = true;
    nubrix::test::addTrigger(source, keyForA, 0);
    nubrix::test::addTrigger(source, keyForB, 1);
    nubrix::test::addTrigger(source, keyForC, 2);
    source.engine.currentPattern = currentIndex;
    juce::MemoryBlock state;
    song.writeState(state);
    return state;
}

} // namespace nubrix::test::echoes
