// Cost of one audio block: NubrixAudioProcessor::processBlock with 64-sample
// blocks at 48 kHz, eight keys held and a full pattern (16 rows, eight note
// columns each, repeats and controller values), the host playing at 120 bpm.
//
// Reported per block: the mean (Google Benchmark's time), the worst block seen
// and how many blocks took longer than 20 microseconds, in wall time; and the
// worst block in the thread's own CPU time, which leaves out the time the
// thread spent preempted on a busy machine. The median and 99th percentile of
// the blocks that sent something show the engine's heavier blocks, and the
// worst block without interruptions is the slowest block of the pattern's
// cycle when each is timed at its fastest over the whole run.

#include <benchmark/benchmark.h>

#include "core/NubrixAudioProcessor.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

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

    void advance()
    {
        samples += blockSize;
        ppq += blockSize / sampleRate * 2.0;
    }

    double ppq = 0.0;
    juce::int64 samples = 0;
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

void fillPattern(NubrixAudioProcessor& processor)
{
    auto* pattern = processor.settings.song.patterns[0];
    for (int r = 0; r < ArpPattern::numRows; ++r)
    {
        auto& row = pattern->rows[(size_t) r];
        for (int c = 0; c < ArpRow::numCols; ++c)
        {
            row.cols[(size_t) c].noteIndex = c + 1;
            row.cols[(size_t) c].trans = (r % 4) * 12;
        }
        row.repeat = 1 + r % 3;
        row.gate = 40 + 10 * r;
        row.vel = 80 + r;
        row.ccs.set({ { 1, r * 8 }, { 74, 127 - r }, { 11, 100 } }, nullptr);
    }
    processor.settings.song.startPos = 0;
}

void BM_ProcessBlock64(benchmark::State& state)
{
    NubrixAudioProcessor processor;
    PlayingHost host;
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
    processor.setPlayHead(&host);
    fillPattern(processor);

    juce::AudioBuffer<float> audio(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(65536);

    // Eight keys go down in the first block and stay down.
    for (int n = 0; n < 8; ++n)
        midi.addEvent(juce::MidiMessage::noteOn(1, 48 + 3 * n, (juce::uint8) 100), 0);

    // Warm-up: the first blocks start the clock and fill every list once.
    for (int b = 0; b < 2000; ++b)
    {
        processor.processBlock(audio, midi);
        midi.clear(); // what went out is not the next block's input
        host.advance();
    }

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
    constexpr int blocksPerCycle = 16 * 6000 / blockSize;
    std::vector<double> fastestByPhase((size_t) blocksPerCycle, 1.0);

    for (auto _ : state)
    {
        const double cpuStart = threadCpuSeconds();
        const auto start = Clock::now();
        processor.processBlock(audio, midi);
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
        midi.clear();
        host.advance();
    }

    processor.setPlayHead(nullptr);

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

BENCHMARK(BM_ProcessBlock64)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000000);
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
