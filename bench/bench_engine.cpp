// Cost of one audio block: NubrixAudioProcessor::processBlock with 64-sample
// blocks at 48 kHz, the host playing at 120 bpm, for the loads of BenchRig.h
// (heavy: eight keys held over a full pattern; idle: four keys over empty
// rows; churn: sixteen keys released and pressed again every beat, with the
// quantised input list empty or full of presses never released).
//
// Reported per block: the mean (Google Benchmark's time), the worst block seen
// and how many blocks took longer than 20 microseconds, in wall time; and the
// worst block in the thread's own CPU time, which leaves out the time the
// thread spent preempted on a busy machine. The median and 99th percentile of
// the blocks that sent something show the engine's heavier blocks, and the
// worst block without interruptions is the slowest block of the pattern's
// cycle when each is timed at its fastest over the whole run.
//
// BM_WorstTriggerStep times the worst input a song's triggers can give one
// step (below).
//
// BM_MachineNoise times a fixed sum of about a block's duration: compare the
// figures with it when the machine is not the same.

#include <benchmark/benchmark.h>

#include "BenchRig.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <vector>

namespace
{
using nubrix::bench::Load;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

void BM_ProcessBlock64(benchmark::State& state, Load load)
{
    nubrix::bench::Rig rig(load);
    rig.run(nubrix::bench::warmUpBlocks);
    auto& midi = rig.midi;

    using Clock = std::chrono::steady_clock;
    double worst = 0.0;
    double total = 0.0;
    std::int64_t blocks = 0;
    std::int64_t slowBlocks = 0;
    std::int64_t events = 0;
    double worstCpu = 0.0;

    // Blocks in which something was sent (a row fired, notes ended): the
    // engine's heaviest work. Their spread tells the engine's own worst case
    // apart from a busy machine's interruptions.
    std::vector<double> busyBlocks;
    busyBlocks.reserve(100000);

    // The pattern repeats every 16 steps, 1500 blocks: block b and block
    // b + 1500 do the same work. The fastest of each such set is the work
    // itself without interruptions; the slowest of those is the engine's
    // worst block.
    constexpr int blocksPerCycle = nubrix::bench::blocksPerCycle;
    std::vector<double> fastestByPhase((size_t) blocksPerCycle, 1.0);

    for (auto _ : state)
    {
        const double cpuStart = threadCpuSeconds();
        const auto start = Clock::now();
        rig.process();
        const auto end = Clock::now();
        worstCpu = std::max(worstCpu, threadCpuSeconds() - cpuStart);

        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
        total += seconds;
        ++blocks;
        if (seconds > 20.0e-6)
            ++slowBlocks;
        events += midi.getNumEvents();
        if (!midi.isEmpty() && busyBlocks.size() < busyBlocks.capacity())
            busyBlocks.push_back(seconds);
        auto& fastest = fastestByPhase[(size_t) (blocks % blocksPerCycle)];
        fastest = std::min(fastest, seconds);
        rig.advance();
    }

    state.counters["mean_us"] = blocks > 0 ? total / (double) blocks * 1.0e6 : 0.0;
    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["blocks_over_20us"] = (double) slowBlocks;
    state.counters["worst_cpu_us"] = worstCpu * 1.0e6;
    state.counters["events_per_block"] = blocks > 0 ? (double) events / (double) blocks : 0.0;

    state.counters["worst_block_without_interruptions_us"] =
        *std::max_element(fastestByPhase.begin(), fastestByPhase.end()) * 1.0e6;

    if (!busyBlocks.empty())
    {
        std::sort(busyBlocks.begin(), busyBlocks.end());
        auto percentile = [&](double p) { return busyBlocks[(size_t) (p * (double) (busyBlocks.size() - 1))] * 1.0e6; };
        state.counters["busy_median_us"] = percentile(0.5);
        state.counters["busy_p99_us"] = percentile(0.99);
    }
}

// The worst step's input a song can bring: the most triggers a song loads
// (4,096, each storing 128 notes; one on each key), their 128 keys pressed in
// one block and released in one block, 512 presses and releases of them in
// one block, and 1,023 releases whose notes key 127 (down) also stores.
// 512-sample blocks at 48 kHz (10.7 ms each), 120 bpm; every block from the
// input until its step has played is timed, and the time reported is the
// slowest of them (in the thread's CPU time).
enum class TriggerInput
{
    pressAll,
    releaseAll,
    pressAndReleaseMany,
    releasesWhoseNotesStay // key 127 down, 1,023 releases of the others
};

void BM_WorstTriggerStep(benchmark::State& state, TriggerInput input)
{
    constexpr int blockSize = 512;
    constexpr int keys = 128;
    NubrixAudioProcessor processor;
    nubrix::bench::PlayingHost host;
    processor.setRateAndBufferSizeDetails(nubrix::bench::sampleRate, blockSize);
    processor.prepareToPlay(nubrix::bench::sampleRate, blockSize);
    processor.setPlayHead(&host);
    nubrix::test::fillWithMostTriggers(processor.settings.song);
    processor.settings.song.startPos = 0;
    nubrix::test::fillHeavyPattern(*processor.settings.song.patterns[0]);

    juce::AudioBuffer<float> audio(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(256 * 1024);

    // Enough blocks for the input's step to come and play (a step is 6,000
    // samples).
    constexpr int blocksPerInput = 30;
    auto play = [&](const std::function<void(juce::MidiBuffer&)>& fill) {
        double worst = 0.0;
        for (int b = 0; b < blocksPerInput; ++b)
        {
            midi.clear();
            if (b == 0)
                fill(midi);
            const double start = threadCpuSeconds();
            processor.processBlock(audio, midi);
            worst = std::max(worst, threadCpuSeconds() - start);
            host.advance(blockSize);
        }
        return worst;
    };
    auto pressAll = [](juce::MidiBuffer& m) {
        for (int k = 0; k < keys; ++k)
            m.addEvent(juce::MidiMessage::noteOn(1, k, (juce::uint8) 100), k);
    };
    auto releaseAll = [](juce::MidiBuffer& m) {
        for (int k = 0; k < keys; ++k)
            m.addEvent(juce::MidiMessage::noteOff(1, k), 200 + k);
    };
    auto pressAndReleaseMany = [](juce::MidiBuffer& m) {
        for (int i = 0; i < 512; ++i)
        {
            m.addEvent(juce::MidiMessage::noteOn(1, i % keys, (juce::uint8) 100), i % blockSize);
            m.addEvent(juce::MidiMessage::noteOff(1, i % keys), i % blockSize);
        }
    };

    double worstOfAll = 0.0;
    for (auto _ : state)
    {
        double worst = 0.0;
        switch (input)
        {
            case TriggerInput::pressAll:
                worst = play(pressAll);
                play(releaseAll);
                break;
            case TriggerInput::releaseAll:
                play(pressAll);
                worst = play(releaseAll);
                break;
            case TriggerInput::pressAndReleaseMany:
                worst = play(pressAndReleaseMany);
                break;
            case TriggerInput::releasesWhoseNotesStay:
                play([](juce::MidiBuffer& m) { m.addEvent(juce::MidiMessage::noteOn(1, 127, (juce::uint8) 100), 0); });
                worst = play([](juce::MidiBuffer& m) {
                    for (int i = 0; i < 1023; ++i)
                        m.addEvent(juce::MidiMessage::noteOff(1, i % 127), i % blockSize);
                });
                play([](juce::MidiBuffer& m) { m.addEvent(juce::MidiMessage::noteOff(1, 127), 0); });
                break;
        }
        state.SetIterationTime(worst);
        worstOfAll = std::max(worstOfAll, worst);
    }
    state.counters["worst_block_us"] = worstOfAll * 1.0e6;
    state.counters["block_us"] = blockSize / nubrix::bench::sampleRate * 1.0e6;
    processor.setPlayHead(nullptr);
}

// The same measurement around a fixed sum of about the same duration as a
// block: the slow "blocks" it counts are the machine's own interruptions
// (other processes, a virtual machine's host), which no engine code avoids.
void BM_MachineNoise(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    double worst = 0.0;
    std::int64_t slowBlocks = 0;
    volatile double sink = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        for (int k = 0; k < 150; ++k)
            sink = sink + k * 0.5;
        const auto end = Clock::now();

        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
        if (seconds > 20.0e-6)
            ++slowBlocks;
    }

    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["blocks_over_20us"] = (double) slowBlocks;
}
} // namespace

BENCHMARK_CAPTURE(BM_ProcessBlock64, heavy, Load::heavy)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000000);
BENCHMARK_CAPTURE(BM_ProcessBlock64, idle, Load::idle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000000);
BENCHMARK_CAPTURE(BM_ProcessBlock64, churn, Load::churn)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200000);
BENCHMARK_CAPTURE(BM_ProcessBlock64, churnFullList, Load::churnFullList)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200000);
BENCHMARK_CAPTURE(BM_WorstTriggerStep, pressAll, TriggerInput::pressAll)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_WorstTriggerStep, releaseAll, TriggerInput::releaseAll)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_WorstTriggerStep, pressAndReleaseMany, TriggerInput::pressAndReleaseMany)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_WorstTriggerStep, releasesWhoseNotesStay, TriggerInput::releasesWhoseNotesStay)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);
BENCHMARK(BM_MachineNoise)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000000);

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
