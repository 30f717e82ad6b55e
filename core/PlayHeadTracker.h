#pragma once

#include <JuceHeader.h>

// Fills the gaps in what some plug-in formats report about the host's
// transport, so that the engine sees a playing host as playing in every block.
//
// JUCE's LV2 wrapper reports a position only in the blocks in which the host
// sent one (hosts send it when the transport changes), and never a quarter-
// note position: hosts send the bar and the beat within it, and the wrapper
// passes on only the bar number and the time signature. The tracker keeps the
// last position seen, advances it by each block's length at its tempo while
// the transport plays, and derives the quarter-note position from the bar and
// the time signature when the host gives none.
//
// A position that carries a quarter-note position (VST3 and most other
// formats, every block) passes through unchanged.
//
// Runs on the audio thread: no allocation, no lock.
class PlayHeadTracker
{
public:
    using Position = juce::AudioPlayHead::PositionInfo;

    // One block: what the host's play head returned for it, the sample rate
    // and the block length. Returns the position to hand to the engine (valid
    // until the next call).
    const juce::Optional<Position>& process(const juce::Optional<Position>& hostPosition, double sampleRate, int numSamples);

    // Forgets everything (the next block starts from the host's word alone).
    void reset();

private:
    // The position expected at the start of the block that follows `last`.
    juce::Optional<Position> expectedNext() const;

    // The last block's position and length. The position expected next is
    // worked out from them only in a block that needs it (the host gave no
    // quarter-note position): most hosts give one in every block.
    juce::Optional<Position> last;
    double lastSampleRate = 0.0;
    int lastNumSamples = 0;
};
