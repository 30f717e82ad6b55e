// Cost of one full paint of the window (background and logo pictures,
// panels, every control and both pages' visible one) into an image, with
// the example song's first pattern and a chord held.
//
// BM_WindowPaint/<width>/<height>/<warm>: warm 1 draws the cached background
// and logo pictures; warm 0 renders them again in every pass, as after a
// theme or size change. Needs a display for the fonts (run it under
// tools/with-display).

#include <benchmark/benchmark.h>

#include "BenchRig.h"
#include "core/NubrixAudioProcessor.h"
#include "ui/editor/NubrixAudioProcessorEditor.h"

#include <chrono>
#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct WindowWithChord
{
    WindowWithChord(int width, int height)
    {
        processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
        processor.setPlayHead(&transport);
        const auto song = ArpSong::getDemoSongXml();
        processor.settings.song.loadFromXml(song.get());
        processor.settings.song.windowWidth = width;
        processor.settings.song.windowHeight = height;

        editor.reset(dynamic_cast<NubrixAudioProcessorEditor*>(processor.createEditorIfNeeded()));
        for (int i = 0; i < 40; ++i)
            runBlock(i == 0);
        // As the refresh leaves it once a resize is over.
        editor->resizePending = false;
    }

    ~WindowWithChord()
    {
        processor.editorBeingDeleted(editor.get());
        editor.reset();
        processor.setPlayHead(nullptr);
    }

    void runBlock(bool pressChord)
    {
        juce::AudioBuffer<float> audio(2, blockSize);
        juce::MidiBuffer midi;
        if (pressChord)
            for (int note : { 60, 64, 67 })
                midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
        processor.processBlock(audio, midi);
        transport.advance(blockSize);
    }

    NubrixAudioProcessor processor;
    nubrix::bench::PlayingHost transport;
    std::unique_ptr<NubrixAudioProcessorEditor> editor;
};

using Clock = std::chrono::steady_clock;

void BM_WindowPaint(benchmark::State& state)
{
    WindowWithChord window((int) state.range(0), (int) state.range(1));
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
