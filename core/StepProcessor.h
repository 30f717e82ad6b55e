#pragma once

#include <JuceHeader.h>

#include "core/MidiMessageEx.h"
#include "core/QuantisedNoteList.h"
#include "core/StepInline.h"

#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

// The clock of the engine: turns host time into ticks (a tick is 1/100 of a
// step, a step a sixteenth note at tempo x speed) and keeps the list of input
// events snapped to steps. The arpeggiator derives from it and overrides the
// hooks.
//
// Threading: everything here belongs to the thread that runs the engine's
// update, except hasPressedNote(), which any thread may call (other threads
// read a copy published at the end of each block).
class StepProcessor
{
public:
    StepProcessor();
    virtual ~StepProcessor() = default;

    StepProcessor(const StepProcessor&) = delete;
    StepProcessor& operator=(const StepProcessor&) = delete;

    // Hooks, in the order the block calls them.
    virtual void onBeforeQuantiseNotes(juce::Array<MidiMessageEx>& events) { juce::ignoreUnused(events); }
    virtual void onAfterQuantiseNotes(juce::Array<MidiMessageEx>& events) { juce::ignoreUnused(events); }
    // Never called by the block; kept for subclasses that want it.
    virtual void onBeforeStep(std::int64_t step, int tick, int sampleOffset, juce::Array<MidiMessageEx>& events)
    {
        juce::ignoreUnused(step, tick, sampleOffset, events);
    }
    virtual void onStep(std::int64_t step, int tick, int sampleOffset, juce::Array<MidiMessageEx>& events)
    {
        juce::ignoreUnused(step, tick, sampleOffset, events);
    }
    virtual void quantisedNotesCountChanged(int oldCount, int newCount) { juce::ignoreUnused(oldCount, newCount); }
    // True when onStep would do nothing at this tick: the tick loop then skips
    // the call (and working out the tick's sample). Must never say true for
    // a tick that onStep would act on.
    virtual bool isIdleTick(std::int64_t step, int tick)
    {
        juce::ignoreUnused(step, tick);
        return false;
    }

    // The timing half of a block: tempo, start wait, block position, the
    // quantise pass and the tick loop. Runs inside ArpEngine::update only.
    void update(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int sampleRate, int numSamples,
                bool sustainRunsArpIn, double songBpm, double speed, juce::Array<MidiMessageEx>& events);

    // Back to "waiting for the first active block".
    void resetClock() noexcept;

    // Entries of the quantised list for one step: note-ons and pedal-downs
    // (noteOns), note-offs and pedal-ups (noteOffs), in list order. Pointers
    // into the list: valid until the list changes. Fills `result` (cleared
    // first) so that the caller can reuse its capacity.
    void getQuantisedNotes(std::int64_t step, bool noteOns, bool noteOffs, juce::Array<QuantisedNote*>& result);
    juce::Array<QuantisedNote*> getQuantisedNotes(std::int64_t step, bool noteOns, bool noteOffs);

    // Removes the entries that the step has used up: its releases and the
    // presses they end.
    void cleanupQuantisedNotes(std::int64_t step);

    // True while the quantised list says the key is down. On the engine's
    // thread (or in a turn of an idle engine) it reads the list; on any other
    // thread the copy published at the end of the last block.
    bool hasPressedNote(int note) const;

    // Empties the quantised list (all notes off, stop).
    void clearQuantisedNotes();

    //==========================================================================
    std::int32_t blockCounter = INT_MIN; // active blocks since reset; INT_MIN while reset
    double tempo = 0.0;                  // bpm x speed of this block
    double samplesPerMs = 0.0;
    double samplesPerStep = 0.0;
    double previousTempo = -2147483648.0; // -2147483648.0: none
    juce::Optional<juce::AudioPlayHead::PositionInfo> lastPosition;
    std::int32_t blockSize = 0;
    bool sustainRunsArp = false;
    double offlineDelay = 0.0; // hundredths of a step
    std::int32_t startPos = 0;
    double blockStartStep = -2147483648.0;
    double blockEndStep = -2147483648.0;
    std::int64_t sampleCounter = 0; // negative while the start is awaited
    // The last tick visited; steps are 64-bit so that long runs never wrap.
    static constexpr std::int64_t noStep = INT64_MIN;
    std::int64_t lastFiredStep = noStep; // noStep: none since the reset
    std::int32_t lastFiredTick = INT_MIN;
    QuantisedNoteList quantisedNotes;
    juce::Array<juce::MidiMessage> pressedKeys; // kept by the processor

    // Usable step lengths in samples (see update).
    static constexpr double minSamplesPerStep = 10.0;
    static constexpr double maxSamplesPerStep = 1.0e11;

    // Capacities reserved up front so that blocks never allocate.
    static constexpr int quantisedNotesCapacity = QuantisedNoteList::capacity;
    static constexpr int pressedKeysCapacity = 256;

    // A host's sample rate as the clock takes it: 0 (the clock waits) for a
    // rate that is not set, not finite or beyond any real device.
    static int toSampleRate(double hostRate) noexcept
    {
        return std::isfinite(hostRate) && hostRate >= 1.0 && hostRate <= 10000000.0 ? (int) hostRate : 0;
    }

protected:
    // The block's input: events before this index that are not marked
    // keepInOutput. Events the engine appends later (its own output, the
    // note-offs of a stop) are never taken for input.
    int inputEventsEnd = 0;
    static bool isInputEvent(const juce::Array<MidiMessageEx>& events, int index, int inputEnd) noexcept
    {
        return index < inputEnd && !events.getReference(index).keepInOutput;
    }

    // Snapping of the block's events (between the two quantise hooks).
    void quantiseEvents(juce::Array<MidiMessageEx>& events);

    // The quantise pass runs when the block holds a note event, or a pedal
    // controller while the pedal runs the arpeggiator.
    bool blockNeedsQuantisePass(const juce::Array<MidiMessageEx>& events) const;

    // Publishes the pressed keys for other threads (end of each block).
    void publishPressedNotes() noexcept;

    // Whether the calling thread may touch the engine's lists directly.
    // The engine decides (the thread that runs update, or any thread for an
    // offline engine).
    virtual bool isEngineThread() const { return true; }
    // For hasPressedNote off the engine's thread: true when the engine could
    // look at its list itself (an idle engine lends the caller a turn), with
    // the answer in `pressed`.
    virtual bool readPressedNoteWhileIdle(int note, bool& pressed) const
    {
        juce::ignoreUnused(note, pressed);
        return false;
    }

    // Where the last tick loop left the clock when the tempo was unusable:
    // the step position does not move until it is usable again.
    bool clockUsable = false;

    // The clock `steps` whole steps on, as if it had run them with no input
    // (for ArpEngine::moveClockOn: tests only). Exact when a step is a whole
    // number of samples.
    void moveStepClockOn(std::int64_t steps) noexcept;

private:
    // The steps of update(), in their order; the ones marked NUBRIX_STEP are
    // kept in line (defined where update() is, and called only there).
    NUBRIX_STEP bool readTempo(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int sampleRate, double songBpm,
                   double speed); // false: the clock cannot run this block
    void holdClockStill(juce::Array<MidiMessageEx>& events);
    void placeStart(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, double speed);
    NUBRIX_STEP double placeBlock(int numSamples); // returns the block's first sample on the clock
    void runQuantisePass(juce::Array<MidiMessageEx>& events);
    NUBRIX_STEP void runTicks(double blockStartSample, int numSamples, juce::Array<MidiMessageEx>& events);

    // What readTempo worked out last, and from what.
    struct TempoRead
    {
        double tempo = std::numeric_limits<double>::quiet_NaN(); // never equal: the first read computes
        int sampleRate = 0;
        double samplesPerStep = 0.0;
        double samplesPerMs = 0.0;
        bool usable = false;
    };
    TempoRead lastTempoRead;

    std::array<std::atomic<std::uint32_t>, 4> pressedBits {};
};
