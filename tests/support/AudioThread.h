#pragma once

// A host's audio thread for the stress tests: plays the processor block by
// block, with the transport running, until told to stop.

#include "core/NubrixAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/EngineHarness.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace nubrix::test
{
// Starts the thread. Each block n: the MIDI buffer is emptied, then
// `block(n, midi, process)` fills it and calls `process()` to run the block
// (around whatever the test checks); the play head then moves on and
// `blocks` counts the block. `ppq` false: the host gives no musical position.
template <typename Block>
std::thread startAudioThread(NubrixAudioProcessor& processor, double bpm, int blockSize, double sampleRate,
                             const std::atomic<bool>& stop, std::atomic<int>& blocks, Block block, bool ppq = true)
{
    return std::thread([&processor, bpm, blockSize, sampleRate, &stop, &blocks, block, ppq]() mutable {
        ScriptedPlayHead playHead;
        playHead.bpm = bpm;
        playHead.playing = true;
        if (ppq)
            playHead.ppq = 0.0;
        processor.setPlayHead(&playHead);
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        for (int n = 0; !stop; ++n)
        {
            midi.clear();
            block(n, midi, [&] { processor.processBlock(buffer, midi); });
            playHead.advance(blockSize, sampleRate);
            ++blocks;
        }
        processor.setPlayHead(nullptr);
    });
}

// Block n's input for a player of the example song: a chord of three keys
// that moves every 40 blocks, and a trigger key (notes 0 to 11, channel 2)
// pressed every `triggerEvery` blocks and held for `triggerHeld` of them.
inline void addChordsAndTriggerKeys(int n, juce::MidiBuffer& midi, int triggerEvery = 7, int triggerHeld = 4)
{
    if (n % 40 == 0)
        for (const int key : { 48, 52, 55 })
            midi.addEvent(juce::MidiMessage::noteOn(1, key + (n / 40) % 5, (juce::uint8) 100), 0);
    if (n % 40 == 30)
        for (const int key : { 48, 52, 55 })
            midi.addEvent(juce::MidiMessage::noteOff(1, key + (n / 40) % 5), 1);
    if (n % triggerEvery == 0)
        midi.addEvent(juce::MidiMessage::noteOn(2, (n / triggerEvery) % 12, (juce::uint8) 90), 2);
    if (n % triggerEvery == triggerHeld)
        midi.addEvent(juce::MidiMessage::noteOff(2, (n / triggerEvery) % 12), 3);
}

// The audio thread's heap traffic from its third block on (the first blocks
// may settle what the host set up). Written by the audio thread; read the
// description after it has ended.
struct AudioHeapWatch
{
    template <typename Process>
    void run(int n, Process&& process)
    {
        if (n < 2)
        {
            process();
            return;
        }
        AllocationCounter counter;
        process();
        const auto counts = counter.counts();
        if (counts.allocations > 0 && firstAllocation.empty())
            firstAllocation = counter.describeFirstAllocation();
        allocations += counts.allocations;
    }

    std::atomic<std::int64_t> allocations { 0 };
    std::string firstAllocation;
};
} // namespace nubrix::test
