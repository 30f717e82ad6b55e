#pragma once

// A host's audio thread for the stress tests: plays the processor block by
// block, with the transport running, until told to stop.

#include "core/NubrixAudioProcessor.h"
#include "support/EngineHarness.h"

#include <atomic>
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
} // namespace nubrix::test
