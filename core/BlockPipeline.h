#pragma once

#include <JuceHeader.h>

#include "core/ArpEngine.h"
#include "core/MidiMessageEx.h"
#include "core/PlayHeadTracker.h"

#include <cstdint>

class ArpPattern;

// One audio block from the host's MIDI buffer to the host's MIDI buffer:
// the pressed keys, the controllers the pattern plays itself, the engine's
// update, and the result clamped into the block. The processor runs every
// block through it, and so do the engine tests.
//
// Audio thread: no allocation, no lock. Everything it fills has its capacity
// reserved by prepare().
class BlockPipeline
{
public:
    BlockPipeline();

    // Reserves the lists (the engine's pressed keys too) and forgets the
    // transport. Call from prepareToPlay, never while a block runs.
    void prepare(ArpEngine& engine);

    // Runs one block of `engine`. `playHead` is the host's (it may be null);
    // `hostSampleRate` the host's rate as it stands.
    void process(ArpEngine& engine, juce::AudioPlayHead* playHead, double hostSampleRate, int numSamples,
                 juce::MidiBuffer& midi)
    {
        run(engine, playHead, hostSampleRate, numSamples, midi);
    }

    // The same with the position the host's play head reported.
    void process(ArpEngine& engine, const juce::Optional<juce::AudioPlayHead::PositionInfo>& hostPosition,
                 double hostSampleRate, int numSamples, juce::MidiBuffer& midi)
    {
        run(engine, hostPosition, hostSampleRate, numSamples, midi);
    }

    // A message longer than this does not fit juce::MidiMessage's own
    // storage (copying it would allocate): such messages (SysEx) pass
    // through from the buffer's bytes without reaching the engine.
    static constexpr int inlineMessageBytes = (int) sizeof(void*);

    // Events of one block that the engine takes in; any further ones pass
    // through untouched, like long messages, except what lets go of a
    // press: the first release of each key, a pedal-up and an
    // all-notes-off still reach the engine (at most this many more).
    static constexpr int maxInputEvents = 4096;
    static constexpr int maxReleasesPastCapacity = 128 + 2;
    static_assert(maxInputEvents + maxReleasesPastCapacity <= ArpEngine::eventsCapacity / 2,
                  "the engine's own output needs the rest of the event list");

    // Bytes reserved for the messages that pass through. A block passes on
    // the messages that fit and drops the rest whole, counting them in
    // ArpEngine::droppedPassThroughMessages; the releases of presses that
    // went out this way always fit.
    static constexpr int passThroughBytes = 64 * 1024;

    // Bytes a message takes in a juce::MidiBuffer: its time stamp, its size
    // and its data.
    static constexpr int storedSize(int numBytes) noexcept
    {
        return (int) (sizeof(std::int32_t) + sizeof(std::uint16_t)) + numBytes;
    }

    // Appends a message at the end of `buffer`, where the caller knows it
    // belongs (its time is not before the last one's).
    static void appendEvent(juce::MidiBuffer& buffer, const juce::uint8* bytes, int numBytes, int sample);

private:
    // Inline: the processor's block is mostly this, around the engine.
    template <typename HostPosition>
    void run(ArpEngine& engine, const HostPosition& host, double hostSampleRate, int numSamples,
             juce::MidiBuffer& midi)
    {
        // Most blocks bring no MIDI and send none: they skip the passes over
        // the buffers. (MidiBuffer's own isEmpty and clear are calls.)
        events.clearQuick();
        passThrough.data.clearQuick();
        if (!midi.data.isEmpty())
            readInput(engine, midi);

        // The host's rate rarely changes: its conversion is kept.
        if (hostSampleRate != convertedRateFrom)
        {
            convertedRateFrom = hostSampleRate;
            convertedRate = StepProcessor::toSampleRate(hostSampleRate);
        }

        engine.update(playHeadTracker.process(host, hostSampleRate, numSamples), convertedRate, numSamples, events);

        if (!events.isEmpty() || !passThrough.data.isEmpty())
            writeOutput(numSamples, midi);
        else
            midi.data.clearQuick();
    }

    void readInput(ArpEngine& engine, const juce::MidiBuffer& midi);

    // What a message means for the pairing of presses and releases. Only
    // three-byte channel messages are anything but `other`.
    enum class InputKind
    {
        other,
        noteOn,
        noteOff,
        pedalDown,
        pedalUp,
        allNotesOff
    };
    static InputKind classify(const juce::uint8* bytes, int numBytes) noexcept;
    // The per-key tables take nothing else (classify lets no other key by).
    static bool isKeyAndChannel(int key, int channel) noexcept
    {
        return key >= 0 && key < 128 && channel >= 0 && channel < 16;
    }
    bool releaseOfAPressPassedBy(InputKind kind, int channel, int key) noexcept;
    bool engineTakesPastCapacity(InputKind kind, int key) noexcept;
    void releasePressedKey(ArpEngine& engine, int note);
    void pressKey(ArpEngine& engine, const juce::MidiMessage& message);
    void writeOutput(int numSamples, juce::MidiBuffer& midi);
    void writeEventsInTimeOrder(int lastSample, juce::MidiBuffer& buffer);

    // The block's events (the engine's removal pass swaps their storage with
    // its own scratch list, which reserves as much).
    juce::Array<MidiMessageEx> events;

    // Messages that bypass the engine, as the host's buffer held them.
    juce::MidiBuffer passThrough;

    // The block's events in time order, before they merge with the
    // pass-through into the host's buffer. Every event the engine handles
    // fits a juce::MidiMessage's own storage.
    juce::MidiBuffer sortedEvents;
    static constexpr int sortedEventsBytes =
        ArpEngine::eventsCapacity * (int) (sizeof(std::int32_t) + sizeof(std::uint16_t) + sizeof(void*));

    // The block's events by time, then list index (writeEventsInTimeOrder).
    juce::Array<std::uint64_t> timeOrder;
    static constexpr int timeOrderCapacity = ArpEngine::eventsCapacity;

    // Presses that went out past the engine (their block was past its
    // capacity) and are not released yet: notes by channel and key, the
    // sustain pedal by channel. The engine never saw them and would take
    // their releases out of its output, so those go out whatever it does.
    std::uint8_t notesPassedBy[16][128] {};
    bool pedalsPassedBy[16] {};

    // Pass-through bytes held back for those releases: whatever else a block
    // brings, each of them still fits.
    static constexpr int releaseBytes = (int) (sizeof(std::int32_t) + sizeof(std::uint16_t)) + 3;
    int releaseBytesReserved = 0;

    // This block, past the capacity: the keys whose release reached the
    // engine, and whether a pedal-up and an all-notes-off did.
    std::uint64_t keysReleasedPastCapacity[2] {};
    bool pedalUpPastCapacity = false;
    bool allNotesOffPastCapacity = false;

    // Same capacity as the pressed keys; trades places with them when keys
    // are released.
    juce::Array<juce::MidiMessage> pressedKeysSpare;

    // Fills the blocks in which a format reports no position.
    PlayHeadTracker playHeadTracker;

    // The last host rate seen and what the engine takes it as.
    double convertedRateFrom = 0.0;
    int convertedRate = StepProcessor::toSampleRate(0.0);
};
