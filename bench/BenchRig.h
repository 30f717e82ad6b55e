#pragma once

// The loads the benchmarks measure, on a processor driven the way a host
// drives it: 64-sample blocks at 48 kHz, the transport playing at 120 bpm.
//
//  - idle: the fresh song (its rows are empty), four keys held; the clock runs
//    but nothing is ever played.
//  - heavy: eight keys held over a pattern whose 16 rows each play all eight
//    notes with repeats, controller values and shuffle.
//  - churn: the heavy pattern played by 16 keys, each released and pressed
//    again on every beat.
//  - churnFullList: the same churn after a host has pressed keys it never
//    releases until the engine's quantised input list is full (1024 presses
//    of four other keys).

#include "core/NubrixAudioProcessor.h"
#include "support/EngineLoads.h"

namespace nubrix::bench
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

enum class Load
{
    idle,
    heavy,
    churn,
    churnFullList
};

constexpr int churnKeys = 16;
constexpr int blocksPerBeat = 375; // 120 bpm
constexpr int stalePressesPerBlock = 8;
constexpr int staleBlocks = 1024 / stalePressesPerBlock;
inline int staleKey(int index) { return 120 + index % 4; }

// A host transport that plays on, block by block.
class PlayingHost : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setIsPlaying(true);
        info.setPpqPosition(ppq);
        info.setTimeInSamples(samples);
        return info;
    }

    void advance(int numSamples = blockSize)
    {
        samples += numSamples;
        ppq += numSamples / sampleRate * 2.0;
    }

    double ppq = 0.0;
    juce::int64 samples = 0;
};

class Rig
{
public:
    explicit Rig(Load loadIn) : load(loadIn)
    {
        processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
        processor.setPlayHead(&host);
        processor.settings.song.startPos = 0;
        if (load != Load::idle)
            nubrix::test::fillHeavyPattern(*processor.settings.song.patterns[0]);

        midi.ensureSize(65536);
        const int keys = load == Load::idle ? 4 : load == Load::heavy ? 8 : churnKeys;
        for (int n = 0; n < keys; ++n)
            midi.addEvent(juce::MidiMessage::noteOn(1, nubrix::test::heldKey(n), (juce::uint8) 100), 0);
    }

    ~Rig() { processor.setPlayHead(nullptr); }

    // The keys go down in the first block and stay down.
    void process() { processor.processBlock(audio, midi); }

    // Between two blocks: what went out is not the next block's input.
    void advance()
    {
        midi.clear();
        host.advance();
        ++block;
        if (load == Load::churn || load == Load::churnFullList)
            addChurnInput();
    }

    // The next block's input under the churn loads.
    void addChurnInput()
    {
        if (load == Load::churnFullList && block <= staleBlocks)
            for (int i = 0; i < stalePressesPerBlock; ++i)
                midi.addEvent(juce::MidiMessage::noteOn(1, staleKey(i), (juce::uint8) 90), i);

        if (block % blocksPerBeat == 0)
        {
            for (int n = 0; n < churnKeys; ++n)
            {
                const int key = nubrix::test::heldKey(n);
                midi.addEvent(juce::MidiMessage::noteOff(1, key), 2 * n);
                midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 2 * n + 1);
            }
        }
    }

    void run(int numBlocks)
    {
        for (int b = 0; b < numBlocks; ++b)
        {
            process();
            advance();
        }
    }

    const Load load;
    int block = 0;
    NubrixAudioProcessor processor;
    PlayingHost host;
    juce::AudioBuffer<float> audio { 2, blockSize };
    juce::MidiBuffer midi;
};

// Blocks that start the clock and fill every list once before measuring.
constexpr int warmUpBlocks = 2000;

// The heavy pattern repeats every 16 steps, 1500 blocks.
constexpr int blocksPerCycle = 16 * 6000 / blockSize;
} // namespace nubrix::bench
