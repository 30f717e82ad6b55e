// Cost of one full paint of the window (background and logo pictures,
// panels, every control and both pages' visible one) into an image, with
// the example song's first pattern and a chord held.
//
// BM_WindowPaint/<width>/<height>/<warm>: warm 1 draws the cached background
// and logo pictures; warm 0 renders them again in every pass, as after a
// theme or size change. Needs a display for the fonts (run it under
// tools/with-display).

#include <benchmark/benchmark.h>

#include "WindowRig.h"

#include <chrono>
#include <memory>

namespace
{
using nubrix::bench::PlayingWindow;

using Clock = std::chrono::steady_clock;

void BM_WindowPaint(benchmark::State& state)
{
    PlayingWindow window((int) state.range(0), (int) state.range(1));
    for (int i = 0; i < 40; ++i)
        window.runBlock(i == 0);
    // As the refresh leaves it once a resize is over.
    window.editor->resizePending = false;
    const bool warm = state.range(2) != 0;
    auto& editor = *window.editor;
    auto& cache = window.processor.settings.lookAndFeel.imageCache;
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);

    // One paint first, so that the warm passes find the pictures.
    {
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
    }

    for (auto _ : state)
    {
        if (!warm)
        {
            cache.background.id = {};
            cache.logo.id = {};
        }
        const auto start = Clock::now();
        {
            juce::Graphics g(image);
            editor.paintEntireComponent(g, true);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }

    state.counters["width"] = editor.getWidth();
    state.counters["height"] = editor.getHeight();
}
} // namespace

BENCHMARK(BM_WindowPaint)
    ->Args({ 730, 530, 1 })
    ->Args({ 730, 530, 0 })
    ->Args({ 1460, 1060, 1 })
    ->Args({ 1460, 1060, 0 })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
