#pragma once

#include <JuceHeader.h>

#include <new>
#include <type_traits>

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

    // One block: asks the host's play head (none: no position) for the
    // block's position, given the sample rate and the block length. Returns
    // the position to hand to the engine (valid until the next call).
    const juce::Optional<Position>& process(juce::AudioPlayHead* playHead, double sampleRate, int numSamples)
    {
        // Built where it stays, with no copy of the whole position: a plain
        // object, so the old one in that place needs no destructor call.
        static_assert(std::is_trivially_destructible_v<juce::Optional<Position>>);
        const int incoming = 1 - lastIndex;
        auto* position = new (&positions[incoming])
            juce::Optional<Position>(playHead != nullptr ? playHead->getPosition() : juce::Optional<Position>());
        return settle(*position, incoming, sampleRate, numSamples);
    }

    // The same for a position at hand.
    const juce::Optional<Position>& process(const juce::Optional<Position>& hostPosition, double sampleRate,
                                            int numSamples)
    {
        const int incoming = 1 - lastIndex;
        positions[incoming] = hostPosition;
        return settle(positions[incoming], incoming, sampleRate, numSamples);
    }

    // Forgets everything (the next block starts from the host's word alone).
    void reset();

private:
    // Turns the host's position for this block (in the slot after the last
    // one, `positions[incoming]`) into the engine's and makes it the last.
    const juce::Optional<Position>& settle(juce::Optional<Position>& position, int incoming, double sampleRate,
                                           int numSamples)
    {
        // Most formats give a quarter-note position in every block: it
        // passes through as it is.
        if (!position.hasValue() || !position->getPpqPosition().hasValue())
            fillGaps(position);

        lastIndex = incoming;
        lastSampleRate = sampleRate;
        lastNumSamples = numSamples;
        return position;
    }

    // Fills in what the host left out of `position`, or all of it.
    void fillGaps(juce::Optional<Position>& position) const;

    // The position expected at the start of the block that follows the last.
    juce::Optional<Position> expectedNext() const;

    // The last block's position and the one the host gives for the coming
    // block, taking turns: the host's goes straight into its slot, and most
    // blocks (a quarter-note position given) need nothing more. The position
    // expected next is worked out from the last one and its block's length
    // only in a block that needs it.
    juce::Optional<Position> positions[2];
    int lastIndex = 0;
    double lastSampleRate = 0.0;
    int lastNumSamples = 0;
};
