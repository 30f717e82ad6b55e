// Cost of a MIDI export on the message thread (the window waits for it):
// a chain of four 16-step patterns (64 steps) whose rows play all eight
// columns with repeats and controller values, eight notes last pressed,
// played by the export's private engine and written as a file. Reported per
// export; the window's budget is 20 ms.

#include <benchmark/benchmark.h>

#include "core/AppSettings.h"
#include "support/EngineLoads.h"
#include "ui/editor/MidiExport.h"

#include <memory>

namespace
{
struct ExportRig
{
    ExportRig()
    {
        auto& song = settings.song;
        for (int i = 1; i < 4; ++i)
            settings.addPattern(false);
        for (int i = 0; i < 4; ++i)
        {
            auto& pattern = *song.patterns[i];
            nubrix::test::fillHeavyPattern(pattern);
            pattern.chainAfterPreviousPattern = i > 0;
        }
        song.bpm = 120.0;
        settings.engine.currentPattern = 0;
        for (int i = 0; i < 8; ++i)
            live.lastPressed.add(nubrix::test::heldKey(i));
        live.currentPattern = 0;
        settings.midiExportType = (int) MidiExport::Source::patternNotes;
        settings.midiExportSteps = 0;
    }

    AppSettings settings;
    MidiExport::LiveState live;
};

// The chain played and the file's bytes made.
void BM_ExportChain(benchmark::State& state)
{
    ExportRig rig;
    size_t bytes = 0;
    for (auto _ : state)
    {
        const auto file = MidiExport::writeMidiFile(MidiExport::buildSequence(rig.settings, rig.live));
        bytes = file.getSize();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["file_bytes"] = (double) bytes;
}

// The same, written into the export folder as the drag does.
void BM_ExportChainToFile(benchmark::State& state)
{
    ExportRig rig;
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("nubrix-export-bench", "", false);
    for (auto _ : state)
    {
        const auto written =
            MidiExport::writeFile(MidiExport::writeMidiFile(MidiExport::buildSequence(rig.settings, rig.live)), folder);
        if (!written.ok())
            state.SkipWithError(written.error.toRawUTF8());
    }
    folder.deleteRecursively();
}
} // namespace

BENCHMARK(BM_ExportChain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ExportChainToFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
