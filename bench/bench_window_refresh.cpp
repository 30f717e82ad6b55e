// Cost of one pass of the window's 25 ms refresh, the pass alone (the
// repaints it asks for are painted later and not counted), in a window of
// 730 x 530 on the desktop.
//
// BM_WindowRefreshPlaying: the engine plays the dense pattern with eight
// keys held; before each pass 25 ms of audio run and the benchmark waits
// until 25 ms have passed since the last pass, as the timer would, so each
// pass takes the playing-row and slot records that came due meanwhile and
// redraws the slot labels. (400 passes take 10 s.)
// BM_WindowRefreshAllRaised: the same, with every flag raised before the
// pass, as after opening, a settings poll or a pattern switch.
// Needs a display (run it under tools/with-display); skipped without one.

#include <benchmark/benchmark.h>

#include "WindowRig.h"

#include <chrono>
#include <memory>
#include <thread>

namespace
{
constexpr double passMs = 25.0;

// The window's rig over the dense pattern, on the desktop.
struct PlayingDenseWindow
{
    PlayingDenseWindow()
    {
        auto& song = rig.processor.settings.song;
        song.startPos = 0;
        nubrix::test::fillHeavyPattern(*song.getCurrentPattern());
        rig.editor->addToDesktop(0);
        rig.editor->setVisible(true);
    }

    // 25 ms of audio, and then the rest of the 25 ms; eight keys go down in
    // the first block.
    void playSlice()
    {
        const auto due = lastSlice + std::chrono::microseconds((int) (passMs * 1000.0));
        const int blockSize = nubrix::bench::PlayingWindow::windowBlockSize;
        const int blocks = (int) (nubrix::bench::sampleRate * passMs / 1000.0 / blockSize) + 1;
        for (int i = 0; i < blocks; ++i)
        {
            juce::MidiBuffer midi;
            if (!keysDown)
                for (int n = 0; n < 8; ++n)
                    midi.addEvent(juce::MidiMessage::noteOn(1, nubrix::test::heldKey(n), (juce::uint8) 100), 0);
            keysDown = true;
            rig.processor.processBlock(audio, midi);
            rig.transport.advance(blockSize);
        }
        std::this_thread::sleep_until(due);
        lastSlice = std::chrono::steady_clock::now();
    }

    nubrix::bench::PlayingWindow rig { LookAndFeel1::designWidth, LookAndFeel1::designHeight };
    juce::AudioBuffer<float> audio { 2, nubrix::bench::PlayingWindow::windowBlockSize };
    std::chrono::steady_clock::time_point lastSlice = std::chrono::steady_clock::now();
    bool keysDown = false;
};

using Clock = std::chrono::steady_clock;

void runPasses(benchmark::State& state, bool raiseAll)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError("no display");
        return;
    }

    PlayingDenseWindow window;
    auto& editor = *window.rig.editor;
    auto& options = window.rig.processor.settings.refreshOptions;

    // The first pass after opening sets everything; leave it out.
    window.playSlice();
    editor.refreshUI();

    int waiting = 0, taken = 0;
    for (auto _ : state)
    {
        window.playSlice();
        if (raiseAll)
            options.raiseAll();
        const int before = options.getNumQueuedAreas();
        waiting += before;

        const auto start = Clock::now();
        editor.refreshUI();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        taken += before - options.getNumQueuedAreas();
    }
    state.counters["records_waiting"] = benchmark::Counter((double) waiting / (double) state.iterations());
    state.counters["records_taken"] = benchmark::Counter((double) taken / (double) state.iterations());
}

void BM_WindowRefreshPlaying(benchmark::State& state) { runPasses(state, false); }
void BM_WindowRefreshAllRaised(benchmark::State& state) { runPasses(state, true); }
} // namespace

BENCHMARK(BM_WindowRefreshPlaying)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_WindowRefreshAllRaised)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);
