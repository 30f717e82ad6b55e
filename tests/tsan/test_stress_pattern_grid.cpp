// The message thread presses pattern-grid keys on the pattern the audio
// thread is playing. Under ThreadSanitizer any race is a failure; in every
// build the audio thread must not touch the heap while the grid edits.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/NubrixAudioProcessor.h"
#include "support/AudioThread.h"
#include "support/EngineHarness.h"
#include "support/GridFixture.h"
#include "support/StressLoop.h"
#include "ui/pages/PatternSource.h"
#include "ui/pages/PatternTable.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using nubrix::test::GridFixture;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

struct Press
{
    int row, columnId;
    const char* key; // a key description, or "type:" and characters for the cell editor
};

// Digits, value steps, clipboard, row operations, undo and redo, typed values.
const Press presses[] {
    { 0, 2, "3" },           { 1, 3, "2" },          { 2, 10, "+" },          { 3, 11, "-" },
    { 4, 2, "ctrl + +" },    { 5, 12, "alt + +" },   { 0, 2, "shift + cursor down" },
    { 0, 2, "ctrl + c" },    { 6, 2, "ctrl + v" },   { 3, 2, "insert" },      { 9, 2, "ctrl + backspace" },
    { 4, 2, "alt + cursor up" }, { 4, 2, "alt + cursor down" }, { 0, 2, "ctrl + z" },
    { 0, 2, "ctrl + y" },    { 0, 2, "ctrl + z" },   { 7, 10, "6" },          { 7, 10, "type:0" },
    { 7, 10, "return" },     { 8, 13, "ctrl + +" },  { 8, 2, "delete" },      { 2, 2, "ctrl + shift + z" },
};
} // namespace

TEST(ThreadStress, PatternGridKeysWhileTheAudioThreadPlaysThePattern)
{
    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    settings.song.patterns[0]->lastCC = 74;
    for (int r = 0; r < ArpPattern::numRows; ++r)
        settings.song.patterns[0]->rows[(size_t) r].setValueAtColumn(2, 1 + r % 3, false);
    // The rate the blocks run at (without it the engine holds still).
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    PatternSource source(&settings, nullptr);
    PatternTable table(&source);
    source.table = &table;
    for (int id = 2; id <= 13; ++id)
        table.getHeader().addColumn("C" + juce::String(id), id, 1, 1, -1, juce::TableHeaderComponent::visible);
    table.setBounds(0, 0, 600, 16 * table.getRowHeight());

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    nubrix::test::AudioHeapWatch heap;

    auto audio = nubrix::test::startAudioThread(
        processor, 160.0, blockSize, sampleRate, stop, blocks,
        [&heap](int n, juce::MidiBuffer& midi, auto&& process) {
            if (n == 0)
                for (int key : { 48, 52, 55 }) // held for the whole run
                    midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0);
            heap.run(n, process);
        });

    // The message thread (this one) edits the playing pattern through the
    // grid's key path.
    nubrix::test::StressLoop loop(std::chrono::milliseconds(2500));
    int pressed = 0;
    loop.moreThan("blocks", blocks, 100);
    loop.moreThan("pressed", pressed, 100);
    loop.moreThan("the undo list's length", [&settings] { return (long long) settings.song.undoList.size(); }, 10);
    while (loop.running())
    {
        const auto& press = presses[pressed % (int) std::size(presses)];
        const juce::String key(press.key);
        if (key.startsWith("type:"))
        {
            GridFixture::type(table, key.fromFirstOccurrenceOf("type:", false, false));
        }
        else
        {
            // Selection and clipboard keys work where the keys before left the focus.
            const bool keepsFocus = key.startsWith("shift") || key.startsWith("ctrl + c") || key.startsWith("ctrl + v");
            if (!table.isTextEditorOpen() && !keepsFocus)
            {
                source.focusRow = press.row;
                source.focusColumn = press.columnId;
            }
            GridFixture::dispatch(table, juce::KeyPress::createFromDescription(key));
        }

        if (++pressed % 32 == 0)
            settings.reclaimer.collect();
        std::this_thread::sleep_for(std::chrono::microseconds(150));
    }

    stop = true;
    audio.join();
    settings.reclaimer.collect();

    EXPECT_EQ(heap.allocations.load(), 0) << heap.firstAllocation;
}
