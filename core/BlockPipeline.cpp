#include "core/BlockPipeline.h"

#include "core/ArpEngine.h"
#include "core/ArpSong.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

BlockPipeline::BlockPipeline()
{
    static_assert(storedSize(3) == releaseBytes, "a release is a three-byte message");
    events.ensureStorageAllocated(ArpEngine::eventsCapacity);
    pressedKeysSpare.ensureStorageAllocated(StepProcessor::pressedKeysCapacity);
    passThrough.ensureSize((size_t) passThroughBytes);
    sortedEvents.ensureSize((size_t) sortedEventsBytes);
    timeOrder.ensureStorageAllocated(timeOrderCapacity);
}

void BlockPipeline::prepare(ArpEngine& engine)
{
    events.ensureStorageAllocated(ArpEngine::eventsCapacity);
    engine.pressedKeys.ensureStorageAllocated(StepProcessor::pressedKeysCapacity);
    pressedKeysSpare.ensureStorageAllocated(StepProcessor::pressedKeysCapacity);
    passThrough.ensureSize((size_t) passThroughBytes);
    sortedEvents.ensureSize((size_t) sortedEventsBytes);
    timeOrder.ensureStorageAllocated(timeOrderCapacity);
    playHeadTracker.reset();
}

void BlockPipeline::readInput(ArpEngine& engine, const juce::MidiBuffer& midi)
{
    // Looked up at the block's first controller: most blocks carry none.
    const ArpPattern* pattern = nullptr;
    bool patternKnown = false;
    auto playingPattern = [&]() {
        if (!std::exchange(patternKnown, true))
            pattern = engine.getPlayingPattern();
        return pattern;
    };

    keysReleasedPastCapacity[0] = keysReleasedPastCapacity[1] = 0;
    pedalUpPastCapacity = allNotesOffPastCapacity = false;

    int dropped = 0;
    for (const auto metadata : midi)
    {
        const auto* bytes = metadata.data;
        const int numBytes = metadata.numBytes;
        const auto kind = classify(bytes, numBytes);
        const int channel = kind == InputKind::other ? 0 : (bytes[0] & 0x0F);
        const int key = kind == InputKind::other ? 0 : bytes[1];
        const bool engineHasRoom = numBytes <= inlineMessageBytes && events.size() < maxInputEvents;

        // Every release lets go of the key, whichever way it goes.
        if (kind == InputKind::noteOff)
            releasePressedKey(engine, key);

        if (releaseOfAPressPassedBy(kind, channel, key))
        {
            // In the event list it keeps its place among the block's notes;
            // kept in the output, it is no input to the engine. Otherwise
            // its bytes were held back for it.
            if (engineHasRoom)
            {
                MidiMessageEx record(metadata.getMessage());
                record.keepInOutput = true;
                events.add(record);
            }
            else
            {
                appendEvent(passThrough, bytes, numBytes, metadata.samplePosition);
            }
            continue;
        }

        if (engineHasRoom)
        {
            const auto message = metadata.getMessage();
            if (kind == InputKind::noteOn)
                pressKey(engine, message);
            else if (message.isController() && MidiMessageEx::isWholeThreeByteMessage(bytes, numBytes)
                     && playingPattern() != nullptr && pattern->usesCC(message.getControllerNumber()))
                continue; // the pattern plays this controller itself

            events.add(MidiMessageEx(message));
            continue;
        }

        // Past the capacity the engine still hears what lets go of a press it
        // may hold, or it would play it for ever.
        const bool patternPlaysIt = (kind == InputKind::pedalUp || kind == InputKind::allNotesOff)
                                    && playingPattern() != nullptr && pattern->usesCC(bytes[1]);
        if (numBytes <= inlineMessageBytes && !patternPlaysIt && engineTakesPastCapacity(kind, key))
        {
            events.add(MidiMessageEx(metadata.getMessage()));
            continue;
        }

        // Within the reserve, or not at all: growing it would allocate, and a
        // message cut short would be a different message. A press that goes
        // out holds back room for its release.
        const bool press = (kind == InputKind::noteOn && isKeyAndChannel(key, channel)
                            && notesPassedBy[channel][key] < 255)
                           || (kind == InputKind::pedalDown && !pedalsPassedBy[channel]);
        const int needed = storedSize(numBytes) + (press ? releaseBytes : 0);
        if ((kind == InputKind::noteOn && !press)
            || passThrough.data.size() + releaseBytesReserved + needed > passThroughBytes)
        {
            ++dropped;
            continue;
        }
        appendEvent(passThrough, bytes, numBytes, metadata.samplePosition);
        if (press)
        {
            if (kind == InputKind::noteOn)
                ++notesPassedBy[channel][key];
            else
                pedalsPassedBy[channel] = true;
            releaseBytesReserved += releaseBytes;
        }
    }

    // A running total for the life of the instance: it stops at the top.
    if (dropped > 0)
    {
        const int before = engine.droppedPassThroughMessages.get();
        engine.droppedPassThroughMessages = before > INT_MAX - dropped ? INT_MAX : before + dropped;
    }
}

BlockPipeline::InputKind BlockPipeline::classify(const juce::uint8* bytes, int numBytes) noexcept
{
    // Damaged bytes make no note: the per-key tables below are indexed by
    // the key byte, and the engine reads such a message as no note either.
    if (!MidiMessageEx::isWholeThreeByteMessage(bytes, numBytes))
        return InputKind::other;
    switch (bytes[0] & 0xF0)
    {
        case 0x90:
            return bytes[2] > 0 ? InputKind::noteOn : InputKind::noteOff;
        case 0x80:
            return InputKind::noteOff;
        case 0xB0:
            if (bytes[1] == 64)
                return bytes[2] >= 64 ? InputKind::pedalDown : InputKind::pedalUp;
            return bytes[1] == 123 ? InputKind::allNotesOff : InputKind::other;
        default:
            return InputKind::other;
    }
}

bool BlockPipeline::releaseOfAPressPassedBy(InputKind kind, int channel, int key) noexcept
{
    if (!isKeyAndChannel(key, channel))
        return false;
    if (kind == InputKind::noteOff && notesPassedBy[channel][key] > 0)
        --notesPassedBy[channel][key];
    else if (kind == InputKind::pedalUp && pedalsPassedBy[channel])
        pedalsPassedBy[channel] = false;
    else
        return false;
    releaseBytesReserved -= releaseBytes;
    return true;
}

bool BlockPipeline::engineTakesPastCapacity(InputKind kind, int key) noexcept
{
    // One of each per block: a key released twice leaves with the first.
    switch (kind)
    {
        case InputKind::noteOff:
        {
            if (!isKeyAndChannel(key, 0))
                return false;
            auto& word = keysReleasedPastCapacity[key >> 6];
            const auto bit = std::uint64_t { 1 } << (key & 63);
            return (std::exchange(word, word | bit) & bit) == 0;
        }
        case InputKind::pedalUp:
            return !std::exchange(pedalUpPastCapacity, true);
        case InputKind::allNotesOff:
            return !std::exchange(allNotesOffPastCapacity, true);
        case InputKind::other:
        case InputKind::noteOn:
        case InputKind::pedalDown:
            break;
    }
    return false;
}

void BlockPipeline::appendEvent(juce::MidiBuffer& buffer, const juce::uint8* bytes, int numBytes, int sample)
{
    auto& data = buffer.data;
    const int start = data.size();
    data.insertMultiple(start, 0, storedSize(numBytes));
    auto* d = data.begin() + start;
    juce::writeUnaligned<std::int32_t>(d, sample);
    d += sizeof(std::int32_t);
    juce::writeUnaligned<std::uint16_t>(d, (std::uint16_t) numBytes);
    d += sizeof(std::uint16_t);
    std::memcpy(d, bytes, (size_t) numBytes);
}

void BlockPipeline::writeEventsInTimeOrder(int lastSample, juce::MidiBuffer& buffer)
{
    // Equal times keep their list order, as the buffer's own addEvent would
    // have them; but addEvent walks every event before the new one, which
    // costs the square of the list when one early event is late in the block.
    // Each event's time and index in one key, sorted in place: no allocation,
    // n log n whatever the order.
    buffer.data.clearQuick();
    bool inOrder = true;
    int previous = 0;
    for (const auto& e : events)
    {
        const int sample = juce::jlimit(0, lastSample, e.samplePosition);
        if (sample < previous)
        {
            inOrder = false;
            break;
        }
        previous = sample;
    }
    if (inOrder) // the usual block: appended as they are
    {
        for (const auto& e : events)
            appendEvent(buffer, e.message.getRawData(), e.message.getRawDataSize(),
                        juce::jlimit(0, lastSample, e.samplePosition));
        return;
    }

    timeOrder.clearQuick();
    for (int i = 0; i < events.size() && timeOrder.size() < timeOrderCapacity; ++i)
    {
        const int sample = juce::jlimit(0, lastSample, events.getReference(i).samplePosition);
        timeOrder.add(((std::uint64_t) (std::uint32_t) sample << 32) | (std::uint32_t) i);
    }
    std::sort(timeOrder.begin(), timeOrder.end());

    for (const auto key : timeOrder)
    {
        const auto& e = events.getReference((int) (key & 0xffffffffu));
        appendEvent(buffer, e.message.getRawData(), e.message.getRawDataSize(), (int) (key >> 32));
    }

    // The engine never makes more events than its reserve; were there more,
    // they would still go out in their place.
    for (int i = timeOrder.size(); i < events.size(); ++i)
    {
        const auto& e = events.getReference(i);
        buffer.addEvent(e.message, juce::jlimit(0, lastSample, e.samplePosition));
    }
}

void BlockPipeline::writeOutput(int numSamples, juce::MidiBuffer& midi)
{
    // The host never gets an event outside the block.
    const int lastSample = juce::jmax(0, numSamples - 1);
    if (passThrough.data.isEmpty())
    {
        writeEventsInTimeOrder(lastSample, midi);
        return;
    }

    // Merged with what passed the engine by, which is in time order already;
    // at equal times the engine's events go first.
    writeEventsInTimeOrder(lastSample, sortedEvents);
    midi.data.clearQuick();
    auto engineEvent = sortedEvents.cbegin();
    auto passedEvent = passThrough.cbegin();
    while (engineEvent != sortedEvents.cend() || passedEvent != passThrough.cend())
    {
        const bool takePassed = engineEvent == sortedEvents.cend()
                                || (passedEvent != passThrough.cend()
                                    && juce::jlimit(0, lastSample, (*passedEvent).samplePosition)
                                           < (*engineEvent).samplePosition);
        const auto metadata = takePassed ? *passedEvent++ : *engineEvent++;
        appendEvent(midi, metadata.data, metadata.numBytes, juce::jlimit(0, lastSample, metadata.samplePosition));
    }
}

void BlockPipeline::pressKey(ArpEngine& engine, const juce::MidiMessage& message)
{
    auto& pressedKeys = engine.pressedKeys;
    // The list never grows past its reserve: when a host has sent that many
    // presses without releases, the oldest entry is the stale one. It goes
    // in place: a full list is more than half its storage, which the
    // removal therefore keeps.
    static_assert(StepProcessor::pressedKeysCapacity > 2);
    if (pressedKeys.size() >= StepProcessor::pressedKeysCapacity)
        pressedKeys.remove(0);
    pressedKeys.add(message);
}

void BlockPipeline::releasePressedKey(ArpEngine& engine, int note)
{
    // Every entry of the key goes, whatever its channel: a key pressed twice
    // leaves with one release. Only note-ons are ever listed.
    auto isEntryOf = [note](const juce::MidiMessage& key) noexcept {
        const auto* bytes = key.getRawData();
        return key.getRawDataSize() >= 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0 && bytes[1] == note;
    };

    auto& keys = engine.pressedKeys;
    int kept = 0;
    while (kept < keys.size() && !isEntryOf(keys.getReference(kept)))
        ++kept;
    if (kept == keys.size())
        return;

    // The rest close up in place.
    for (int i = kept + 1; i < keys.size(); ++i)
        if (!isEntryOf(keys.getReference(i)))
            keys.getReference(kept++) = std::move(keys.getReference(i));

    // juce::Array gives storage back when less than half of it stays, and
    // growing again would allocate: then the few kept entries move to the
    // spare list, whose storage is swapped in. (Asked to reserve n elements,
    // juce::Array makes room for n + n / 2 + 8.)
    constexpr int reservedStorage = StepProcessor::pressedKeysCapacity * 3 / 2 + 8;
    if (kept * 2 >= reservedStorage)
    {
        keys.removeLast(keys.size() - kept);
        return;
    }
    pressedKeysSpare.clearQuick();
    for (int i = 0; i < kept; ++i)
        pressedKeysSpare.add(std::move(keys.getReference(i)));
    keys.swapWith(pressedKeysSpare);
    pressedKeysSpare.clearQuick();
}
