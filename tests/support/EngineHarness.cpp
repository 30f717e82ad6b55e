/*
 * Implements the scripted host transport and the block-by-block driver. Tests queue MIDI by
 * absolute sample through send() and its note and controller wrappers. runBlock() moves each
 * queued event that falls before the block's end into the reused host buffer, runs the shared
 * BlockPipeline on the current target engine with the play head's position, records every output
 * event on the whole timeline, then advances the play head and the block counters. runUntil and
 * runBlocks only repeat runBlock, and the output filters read the accumulated record afterwards.
 */
#include "support/EngineHarness.h"

#include <algorithm>

namespace nubrix::test
{
// Gives an empty Optional while reportsPosition is false; otherwise each field is copied as set,
// so Optionals left empty, such as ppq, stay absent in what the pipeline sees.
juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    if (!reportsPosition)
        return {};

    PositionInfo info;
    info.setBpm(bpm);
    info.setIsPlaying(playing);
    info.setPpqPosition(ppq);
    info.setIsLooping(looping);
    info.setLoopPoints(loopPoints);
    info.setTimeSignature(timeSignature);
    info.setBarCount(barCount);
    info.setTimeInSamples(timeInSamples);
    return info;
}

void ScriptedPlayHead::advance(int numSamples, double sampleRate)
{
    // A stopped transport freezes both the sample time and the quarter-note position.
    if (!playing)
        return;
    timeInSamples += numSamples;
    // Quarter notes move by seconds times beats per second: 512 samples at 48000 Hz and 120 bpm
    // add 512 / 48000 * 2 ≈ 0.0213. Without ppq, without bpm, or at a rate of zero or below, only
    // the sample time moves.
    if (ppq.hasValue() && bpm.hasValue() && sampleRate > 0.0)
        ppq = *ppq + numSamples / sampleRate * *bpm / 60.0;
}

EngineHarness::EngineHarness() : appSettings(std::make_unique<AppSettings>())
{
    // The live engine of its own settings is driven until useEngine or useTickRecorder repoints
    // target.
    target = &appSettings->engine;
    buffer.ensureSize(65536);
    events.ensureStorageAllocated(ArpEngine::eventsCapacity);
    output.reserve(100000);
}

EngineHarness::~EngineHarness() = default;

void EngineHarness::useEngine(ArpEngine& engine)
{
    target = &engine;
}

TickRecordingEngine& EngineHarness::useTickRecorder(bool passTicksOn, bool offlineEngine)
{
    // A new recorder replaces and destroys any earlier one, and target is repointed in the same
    // call.
    recorder = std::make_unique<TickRecordingEngine>(appSettings.get(), offlineEngine);
    recorder->passTicksOn = passTicksOn;
    target = recorder.get();
    return *recorder;
}

void EngineHarness::send(std::int64_t atSample, const juce::MidiMessage& message)
{
    // After every event at the same sample or earlier, as a stable sort
    // would put it: blocks of thousands of events are sent one by one.
    const auto place = std::upper_bound(pending.begin(), pending.end(), atSample,
                                        [](std::int64_t sample, const Pending& p) { return sample < p.sample; });
    pending.insert(place, { atSample, message });
}

void EngineHarness::noteOn(std::int64_t atSample, int note, int velocity, int channel)
{
    send(atSample, juce::MidiMessage::noteOn(channel, note, (juce::uint8) velocity));
}

void EngineHarness::noteOff(std::int64_t atSample, int note, int channel)
{
    send(atSample, juce::MidiMessage::noteOff(channel, note, (juce::uint8) 0));
}

void EngineHarness::controller(std::int64_t atSample, int number, int value, int channel)
{
    send(atSample, juce::MidiMessage::controllerEvent(channel, number, value));
}

juce::MidiBuffer EngineHarness::runBlock()
{
    if (beforeBlock)
        beforeBlock(*this);

    // The host's buffer for this block.
    buffer.clear();
    // jmax keeps the block end from falling before its start when blockSize is negative.
    const std::int64_t blockEnd = blockStart + juce::jmax(0, blockSize);
    auto it = pending.begin();
    while (it != pending.end() && it->sample < blockEnd)
    {
        // An event already behind this block is clamped to offset 0 rather than dropped: with
        // blockStart 1024, an event at 1000 lands at 0.
        const int offset = (int) juce::jmax<std::int64_t>(0, it->sample - blockStart);
        // In time order: at the end (addEvent walks the buffer to find the place).
        BlockPipeline::appendEvent(buffer, it->message.getRawData(), it->message.getRawDataSize(), offset);
        ++it;
    }
    // pending is kept sorted by sample, so the events taken are a prefix and one erase removes
    // them.
    pending.erase(pending.begin(), it);

    // Only the recorder is told the block index and start, which it needs to give its ticks
    // absolute samples.
    if (recorder != nullptr && target == recorder.get())
    {
        recorder->currentBlock = blockIndex;
        recorder->blockStartSample = blockStart;
    }

    // What the processor does with it: the same pipeline.
    pipeline.process(*target, playHead.getPosition(), (double) sampleRate, blockSize, buffer);

    // absoluteSample is blockStart plus the position: position 100 in the block starting at 1024
    // gives 1124.
    for (const auto metadata : buffer)
        output.push_back({ metadata.getMessage(), blockIndex, metadata.samplePosition,
                           blockStart + metadata.samplePosition });

    playHead.advance(blockSize, sampleRate);
    blockStart = blockEnd;
    ++blockIndex;
    return buffer;
}

void EngineHarness::runUntil(std::int64_t sample)
{
    // Runs whole blocks, so the timeline may pass `sample`: with 512-sample blocks, runUntil(1000)
    // stops with blockStart at 1024.
    while (blockStart < sample)
        runBlock();
}

void EngineHarness::runBlocks(int count)
{
    for (int i = 0; i < count; ++i)
        runBlock();
}

std::vector<OutputEvent> EngineHarness::outputMatching(
    const std::function<bool(const juce::MidiMessage&)>& predicate) const
{
    std::vector<OutputEvent> result;
    for (const auto& e : output)
        if (predicate(e.message))
            result.push_back(e);
    return result;
}

std::vector<OutputEvent> EngineHarness::noteOnsOut() const
{
    return outputMatching([](const juce::MidiMessage& m) { return m.isNoteOn(false); });
}

std::vector<OutputEvent> EngineHarness::noteOffsOut() const
{
    // isNoteOff(true) also counts velocity-0 note-ons, which isNoteOn(false) rejects, so each such
    // event lands in the offs list only.
    return outputMatching([](const juce::MidiMessage& m) { return m.isNoteOff(true); });
}
} // namespace nubrix::test
