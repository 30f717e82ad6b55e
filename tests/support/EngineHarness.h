#pragma once

#include <JuceHeader.h>

#include "core/AppSettings.h"
#include "core/ArpEngine.h"
#include "core/BlockPipeline.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nubrix::test
{
// A host transport driven by the test: tempo, playing or stopped, quarter-note
// position, loop points, and whether it reports anything at all. While it
// plays, advance() moves the position on by the block just processed.
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    // Moves time (and the quarter-note position, while playing) on by one
    // block.
    void advance(int numSamples, double sampleRate);

    bool reportsPosition = true;  // false: getPosition() gives nothing
    juce::Optional<double> bpm { 120.0 };
    bool playing = false;
    juce::Optional<double> ppq;   // quarter notes; empty: no musical position
    bool looping = false;
    juce::Optional<LoopPoints> loopPoints;
    juce::Optional<TimeSignature> timeSignature;
    juce::Optional<int64_t> barCount;
    int64_t timeInSamples = 0;
};

// One MIDI event that left a block, with its place on the whole timeline.
struct OutputEvent
{
    juce::MidiMessage message;
    int block = 0;               // index of the block that produced it
    int samplePosition = 0;      // within that block
    std::int64_t absoluteSample = 0;
};

// One tick that the clock visited.
struct FiredTick
{
    std::int64_t step = 0;
    int tick = 0;
    int sampleOffset = 0;
    int block = 0;
    std::int64_t absoluteSample = 0;
    int blockSize = 0;

    std::int64_t t() const { return step * 100 + tick; }
};

// An engine that records every tick of the clock, idle ones included. With
// passTicksOn it also plays them (the real step playback).
class TickRecordingEngine : public ArpEngine
{
public:
    TickRecordingEngine(AppSettings* s, bool offlineEngine) : ArpEngine(s, offlineEngine) { ticks.reserve(100000); }

    bool isIdleTick(std::int64_t, int) override { return false; }

    void onStep(std::int64_t step, int tick, int sampleOffset, juce::Array<MidiMessageEx>& events) override
    {
        ticks.push_back({ step, tick, sampleOffset, currentBlock, blockStartSample + sampleOffset, blockSize });
        if (passTicksOn)
            ArpEngine::onStep(step, tick, sampleOffset, events);
    }

    bool passTicksOn = false;
    std::vector<FiredTick> ticks;
    int currentBlock = 0;
    std::int64_t blockStartSample = 0;
};

// Drives an engine block by block through the processor's own pipeline: the
// block's MIDI in a real juce::MidiBuffer, the scripted host position, and
// the result as the host would get it back.
//
// By default it drives the live engine of its own AppSettings; useEngine()
// points it at another one (a TickRecordingEngine, an offline engine).
class EngineHarness
{
public:
    EngineHarness();
    ~EngineHarness();

    AppSettings& settings() { return *appSettings; }
    ArpEngine& engine() { return *target; }

    // Drives `engine` instead of the live one (not owned).
    void useEngine(ArpEngine& engine);

    // A TickRecordingEngine on these settings, driven from now on.
    TickRecordingEngine& useTickRecorder(bool passTicksOn = false, bool offlineEngine = false);

    // Input for a future block, by absolute sample position on the harness's
    // timeline (it goes into the block that holds that sample).
    void noteOn(std::int64_t atSample, int note, int velocity = 100, int channel = 1);
    void noteOff(std::int64_t atSample, int note, int channel = 1);
    void controller(std::int64_t atSample, int number, int value, int channel = 1);
    void send(std::int64_t atSample, const juce::MidiMessage& message);

    // Runs one block of blockSize samples and returns its output buffer.
    juce::MidiBuffer runBlock();

    // Runs blocks until the timeline has reached `sample` (whole blocks).
    void runUntil(std::int64_t sample);
    void runBlocks(int count);

    // Everything sent out so far, in order.
    std::vector<OutputEvent> output;
    std::vector<OutputEvent> outputMatching(const std::function<bool(const juce::MidiMessage&)>& predicate) const;
    std::vector<OutputEvent> noteOnsOut() const;
    std::vector<OutputEvent> noteOffsOut() const;

    ScriptedPlayHead playHead;
    int sampleRate = 48000;
    int blockSize = 512;
    std::int64_t blockStart = 0; // absolute sample of the next block's first sample
    int blockIndex = 0;

    // Called before each block; lets a test change things at a given block.
    std::function<void(EngineHarness&)> beforeBlock;

    // For tests that call the engine's update themselves.
    juce::Array<MidiMessageEx> events;

private:
    struct Pending
    {
        std::int64_t sample;
        juce::MidiMessage message;
    };

    std::unique_ptr<AppSettings> appSettings;
    std::unique_ptr<TickRecordingEngine> recorder;
    ArpEngine* target = nullptr;
    std::vector<Pending> pending;
    juce::MidiBuffer buffer;
    BlockPipeline pipeline;
};
} // namespace nubrix::test
