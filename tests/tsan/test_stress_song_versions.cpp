// A host restores two songs with no pattern in common, in turn, on its own
// thread, while the window's entry points that read the song more than once
// run on the message thread: the trigger grid's pattern stepping over every
// row and Return on its pattern column, the settings menu's sharing switch,
// the pattern controls, the pattern grid's wrap through a chain, the
// selection of the previous pattern and the MIDI export. Each works on one
// song version from start to end: nothing crashes, and nothing of one song
// lands in the other. Built into the normal test run and, in CI, again under
// ThreadSanitizer and AddressSanitizer.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/NubrixAudioProcessor.h"
#include "support/AudioThread.h"
#include "support/GridFixture.h"
#include "support/StressLoop.h"
#include "support/StressRig.h"
#include "ui/editor/MidiExport.h"
#include "ui/editor/NubrixAudioProcessorEditor.h"
#include "tsan/WindowMenus.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

// A song of `numPatterns` chained patterns with notes in every row, and
// `numTriggers` trigger keys naming them in turn.
juce::MemoryBlock songState(int numPatterns, int numTriggers, bool shared)
{
    AppSettings source;
    auto& song = source.song;
    for (int i = 1; i < numPatterns; ++i)
        source.addPattern(false);
    song.globalPatternSettings = shared;
    const auto list = song.patterns.view();
    for (int i = 0; i < list.size(); ++i)
    {
        auto& p = *list[i];
        p.steps = 4 + i;
        p.chainAfterPreviousPattern = i > 0; // built here, read by nobody else
        for (int r = 0; r < ArpPattern::numRows; ++r)
            p.rows[(size_t) r].setValueAtColumn(ArpRow::firstNoteColumn, 1 + r % 3, false);
    }
    for (int t = 0; t < numTriggers; ++t)
    {
        auto* trigger = new ArpTrigger(&song);
        trigger->note = t;
        trigger->patternId.set(list[t % list.size()]->id.get(), nullptr);
        song.triggers.insert(t, trigger, &source.reclaimer);
    }
    juce::MemoryBlock state;
    song.writeState(state);
    return state;
}

std::set<juce::String> patternIdsOf(const juce::MemoryBlock& state)
{
    AppSettings reader;
    reader.song.loadState(state.getData(), (int) state.getSize());
    std::set<juce::String> ids;
    for (const auto* pattern : reader.song.patterns.view())
        ids.insert(pattern->id.get());
    return ids;
}

// One of the window's entry points, by number.
void operate(NubrixAudioProcessorEditor& w, int n)
{
    using nubrix::test::GridFixture;
    auto& settings = *w.settings;
    auto& triggers = w.assignPage.source;
    switch (n % 10)
    {
        case 0:
        case 1:
        case 8:
        case 9:
            // Every trigger row selected on the pattern column, then + or -.
            triggers.clearSelection();
            triggers.setRowIndex(0);
            triggers.setColIndex(AssignSource::patternColumn);
            triggers.startSelection();
            triggers.setRowIndex(triggers.getNumRows() - 1);
            GridFixture::press(w.assignPage.table, n % 2 == 0 ? juce::KeyPress('+', {}, '+')
                                                              : juce::KeyPress('-', {}, '-'));
            break;
        case 2:
            triggers.clearSelection();
            triggers.setColIndex(AssignSource::patternColumn);
            triggers.setRowIndex(n % juce::jmax(1, triggers.getNumRows()));
            GridFixture::press(w.assignPage.table, "return");
            break;
        case 3: EditorMenusTestAccess::switchSharing(w); break;
        case 4:
            w.shuffleSlider.setValue(n % 90, juce::sendNotificationSync);
            w.gateReduceSlider.setValue(n % 50, juce::sendNotificationSync);
            w.stepsSlider.setValue(1 + n % 16, juce::sendNotificationSync);
            w.notePriorityList.selectRow(n % 3);
            break;
        case 5:
            // Up from the first row wraps to the previous pattern of the chain.
            w.patternPage.source.setRowIndex(0);
            GridFixture::press(w.patternPage.table, "cursor up");
            break;
        case 6: settings.selectPreviousPattern(); break;
        case 7:
            if (n % 80 == 7)
                MidiExport::buildFile(settings);
            else
                settings.reclaimer.collect();
            break;
        default: break;
    }
}
} // namespace

TEST(ThreadStress, WindowEntryPointsWorkOnOneSongWhileTheHostRestoresTwoInTurn)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "the window needs a display";

    const std::vector<juce::MemoryBlock> states { songState(8, 10, false), songState(1, 3, true) };
    const std::set<juce::String> ids[] = { patternIdsOf(states[0]), patternIdsOf(states[1]) };

    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    processor.setStateInformation(states[0].getData(), (int) states[0].getSize());
    settings.gridWrapping = true;
    settings.gridWrappingChained = true;
    settings.midiExportType = 2; // the pattern notes: the private engine plays the chain
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    auto window = nubrix::test::openWindow(processor);
    ASSERT_NE(window, nullptr);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    auto audio = nubrix::test::startAudioThread(
        processor, 300.0, blockSize, sampleRate, stop, blocks, [](int n, juce::MidiBuffer& midi, auto&& process) {
            nubrix::test::addChordsAndTriggerKeys(n, midi);
            process();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });

    nubrix::test::HostRestoresInTurn host(processor, states, std::chrono::microseconds(100));

    // The song as this thread sees it after an entry point: its patterns
    // and the patterns its triggers name come from one of the two states.
    int mixed = 0, outOfRange = 0, settledChecks = 0;
    const auto check = [&](int round) {
        const unsigned before = host.mark();
        const ArpSong::SongScope scope(settings.song);
        const auto& song = settings.song.data();
        const auto list = song.patterns.view();
        int from[2] = { 0, 0 };
        for (const auto* pattern : list)
            for (int s = 0; s < 2; ++s)
                from[s] += (int) ids[s].count(pattern->id.get());
        const int state = from[0] > 0 ? 0 : 1;
        bool foreign = from[0] > 0 && from[1] > 0;
        for (const auto* trigger : song.triggers.view())
        {
            const auto id = trigger->patternId.get();
            foreign = foreign || (id.isNotEmpty() && ids[state].count(id) == 0);
        }
        if (foreign && mixed++ == 0)
            ADD_FAILURE() << "round " << round << ": the song holds something of the other state";
        // Read before the settled check: a restore that starts after the
        // check may select in its own song.
        const int index = settings.engine.currentPattern.get();
        if (host.settledSince(before))
        {
            ++settledChecks;
            if (!list.contains(index) && outOfRange++ == 0)
                ADD_FAILURE() << "round " << round << ": current pattern " << index << " of " << list.size();
        }
    };

    // The message thread (this one).
    nubrix::test::StressLoop loop(std::chrono::milliseconds(2500));
    constexpr int minimumRounds = 64;
    int round = 0;
    loop.atLeast("round", round, minimumRounds);
    loop.moreThan("blocks", blocks, 100);
    loop.moreThan("restores", host.restores, 10);
    loop.moreThan("settledChecks", settledChecks, 10);
    for (; loop.running(); ++round)
    {
        // Once the time is up, a machine where restores left no check a
        // settled song gets one after each restore.
        host.waitForSettledReads(loop.waitsFor("settledChecks"));
        operate(*window, round);
        check(round);
        if (round % 32 == 0)
            window->timerCallback(NubrixAudioProcessorEditor::refreshTimerId);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }

    stop = true;
    audio.join();
    host.stop();
    processor.editorBeingDeleted(window.get());
    window.reset();
    settings.reclaimer.collect();
    check(round);

    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(outOfRange, 0);
}
