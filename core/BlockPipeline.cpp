#include "core/BlockPipeline.h"

#include "core/ArpEngine.h"
#include "core/ArpSong.h"

#include <utility>

BlockPipeline::BlockPipeline()
{
    events.ensureStorageAllocated(ArpEngine::eventsCapacity);
    pressedKeysSpare.ensureStorageAllocated(StepProcessor::pressedKeysCapacity);
    passThrough.ensureSize((size_t) passThroughBytes);
}

void BlockPipeline::prepare(ArpEngine& engine)
{
    events.ensureStorageAllocated(ArpEngine::eventsCapacity);
    engine.pressedKeys.ensureStorageAllocated(StepProcessor::pressedKeysCapacity);
    pressedKeysSpare.ensureStorageAllocated(StepProcessor::pressedKeysCapacity);
    passThrough.ensureSize((size_t) passThroughBytes);
    playHeadTracker.reset();
}

void BlockPipeline::readInput(ArpEngine& engine, const juce::MidiBuffer& midi)
{
    // Looked up at the block's first controller: most blocks carry none.
    const ArpPattern* pattern = nullptr;
    bool patternKnown = false;

    int dropped = 0;
    for (const auto metadata : midi)
    {
        if (metadata.numBytes > inlineMessageBytes || events.size() >= maxInputEvents)
        {
            // Within the reserve, or not at all: growing it would allocate,
            // and a message cut short would be a different message.
            if (passThrough.data.size() + storedSize(metadata.numBytes) <= passThroughBytes)
                passThrough.addEvent(metadata.data, metadata.numBytes, metadata.samplePosition);
            else
                ++dropped;
            continue;
        }

        const auto message = metadata.getMessage();

        if (message.isNoteOff(true))
            releasePressedKey(engine, message.getNoteNumber());
        else if (message.isNoteOn(false))
            pressKey(engine, message);
        else if (message.isController())
        {
            if (!std::exchange(patternKnown, true))
                pattern = engine.getPlayingPattern();
            if (pattern != nullptr && pattern->usesCC(message.getControllerNumber()))
                continue; // the pattern plays this controller itself
        }

        events.add(MidiMessageEx(message));
    }

    if (dropped > 0)
        engine.droppedPassThroughMessages = engine.droppedPassThroughMessages.get() + dropped;
}

void BlockPipeline::writeOutput(int numSamples, juce::MidiBuffer& midi) const
{
    // The host never gets an event outside the block.
    const int lastSample = juce::jmax(0, numSamples - 1);
    midi.clear();
    for (const auto& e : events)
        midi.addEvent(e.message, juce::jlimit(0, lastSample, e.samplePosition));
    for (const auto metadata : passThrough)
        midi.addEvent(metadata.data, metadata.numBytes, juce::jlimit(0, lastSample, metadata.samplePosition));
}

void BlockPipeline::pressKey(ArpEngine& engine, const juce::MidiMessage& message)
{
    auto& pressedKeys = engine.pressedKeys;
    // The list never grows past its reserve: when a host has sent that many
    // presses without releases, the oldest entry is the stale one.
    if (pressedKeys.size() >= StepProcessor::pressedKeysCapacity)
        ArrayHelper::removeKeepingCapacity(pressedKeys, pressedKeysSpare,
                                           [first = true](const juce::MidiMessage&) mutable {
                                               return std::exchange(first, false);
                                           });
    pressedKeys.add(message);
}

void BlockPipeline::releasePressedKey(ArpEngine& engine, int note)
{
    // Every entry of the key goes, whatever its channel: a key pressed twice
    // leaves with one release.
    ArrayHelper::removeKeepingCapacity(engine.pressedKeys, pressedKeysSpare, [note](const juce::MidiMessage& key) {
        return key.isNoteOn(false) && key.getNoteNumber() == note;
    });
}
