// Cost of drawing the pattern page, with the example song's first pattern.
//
// BM_PatternPagePaint: one full paint of the page (grid, captions, menu
// button) into an image, with the window at 730 x 530 and at twice that.
// BM_PatternPageRefresh: one pass of the window's 25 ms refresh while the
// engine plays a held chord, plus painting what it asked to repaint, in a
// window on the desktop. Each timed pass follows one step of audio, so the
// playing row has moved: only the old and the new playing row repaint.
// Needs a display (run it under tools/with-display); skipped without one.

#include <benchmark/benchmark.h>

#include "WindowRig.h"

#include <chrono>
#include <memory>

namespace
{
using nubrix::bench::PlayingWindow;
constexpr double sampleRate = nubrix::bench::sampleRate;
constexpr int blockSize = PlayingWindow::windowBlockSize;

using Clock = std::chrono::steady_clock;

void BM_PatternPagePaint(benchmark::State& state)
{
    PlayingWindow window((int) state.range(0), (int) state.range(1));
    auto& page = window.editor->patternPage;
    juce::Image image(juce::Image::ARGB, page.getWidth(), page.getHeight(), true);

    for (auto _ : state)
    {
        const auto start = Clock::now();
        {
            juce::Graphics g(image);
            page.paintEntireComponent(g, true);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }

    state.counters["page_width"] = page.getWidth();
    state.counters["page_height"] = page.getHeight();
}

void BM_PatternPageRefresh(benchmark::State& state)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError("no display");
        return;
    }

    PlayingWindow window(LookAndFeel1::designWidth, LookAndFeel1::designHeight);
    auto& editor = *window.editor;
    editor.addToDesktop(0);
    editor.setVisible(true);
    auto* peer = editor.getPeer();

    // The first pass after opening redraws everything; leave it out.
    window.runBlock(true);
    editor.refreshUI();
    peer->performAnyPendingRepaintsNow();

    const int blocksPerStep = (int) (sampleRate * 0.125 / blockSize) + 1; // a step at 120 bpm
    auto& options = window.processor.settings.refreshOptions;
    int rowMoves = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < blocksPerStep; ++i)
            window.runBlock();

        const int rowBefore = options.playingRow.load();
        const auto start = Clock::now();
        editor.refreshUI();
        peer->performAnyPendingRepaintsNow();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        rowMoves += options.playingRow.load() != rowBefore ? 1 : 0;
    }

    state.counters["passes_with_row_move"] = rowMoves;
}
} // namespace

BENCHMARK(BM_PatternPagePaint)->Args({ 730, 530 })->Args({ 1460, 1060 })->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternPageRefresh)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);
