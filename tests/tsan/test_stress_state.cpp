// State restores and re-preparing while everyone else works. Built into the
// normal test run and, in CI, again under ThreadSanitizer.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/NubrixAudioProcessor.h"
#include "support/AudioThread.h"
#include "support/EngineHarness.h"
#include "support/StressLoop.h"
#include "support/StressRig.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

juce::MemoryBlock stateOf(int numPatterns, int steps, bool holdMode)
{
    NubrixAudioProcessor source;
    auto& settings = source.settings;
    for (int i = 1; i < numPatterns; ++i)
        settings.addPattern(false);
    for (auto* pattern : settings.song.patterns.view())
    {
        pattern->steps = steps;
        for (int r = 0; r < ArpPattern::numRows; ++r)
        {
            pattern->rows[(size_t) r].setValueAtColumn(ArpRow::firstNoteColumn, 1 + r % 3, false);
            pattern->rows[(size_t) r].setCC(71, r * 4);
        }
    }
    settings.song.holdMode = holdMode;
    settings.song.bpm = 90.0 + numPatterns;

    juce::MemoryBlock state;
    source.getStateInformation(state);
    return state;
}
} // namespace

TEST(ThreadStress, HostRestoresOnItsOwnThreadWhileTheAudioRunsAndReprepares)
{
    const int patternCounts[] = { 1, 3, 6 };
    const juce::MemoryBlock states[] = { stateOf(patternCounts[0], 16, false), stateOf(patternCounts[1], 7, true),
                                         stateOf(patternCounts[2], 12, false) };

    // What marks each state: its song id and its first pattern's id.
    juce::StringArray songIds, firstPatternIds;
    for (const auto& state : states)
    {
        AppSettings reader;
        reader.song.loadState(state.getData(), (int) state.getSize());
        songIds.add(reader.song.id.get());
        firstPatternIds.add(reader.song.patterns[0]->id.get());
    }

    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> restores { 0 };
    std::atomic<int> lastRestored { -1 };

    // The audio thread plays held notes and, now and then, is prepared anew
    // between two blocks (a host changing its rate or block size).
    // The host gives no musical position here.
    auto audio = nubrix::test::startAudioThread(
        processor, 128.0, blockSize, sampleRate, stop, blocks,
        [&processor](int n, juce::MidiBuffer& midi, auto&& process) {
            if (n % 200 == 199)
            {
                const double rate = n % 400 == 399 ? 44100.0 : sampleRate;
                processor.setRateAndBufferSizeDetails(rate, blockSize);
                processor.prepareToPlay(rate, blockSize);
            }

            if (n % 3 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 48 + n % 12, (juce::uint8) 100), n % blockSize);
            if (n % 7 == 0)
                midi.addEvent(juce::MidiMessage::noteOff(1, 48 + (n + 5) % 12), 9);
            process();
        },
        false);

    // The host restores and saves on a thread of its own, never the message
    // thread, and reads the programs.
    std::thread host([&] {
        for (int n = 0; !stop; ++n)
        {
            const auto& state = states[n % 3];
            processor.setStateInformation(state.getData(), (int) state.getSize());
            lastRestored = n % 3;
            ++restores;
            juce::MemoryBlock saved;
            processor.getStateInformation(saved);
            (void) processor.getProgramName(n % 6);
            (void) processor.getNumPrograms();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    // The message thread (this one) edits what the restores replace and
    // collects what they retired.
    nubrix::test::StressLoop loop(std::chrono::milliseconds(2500));
    loop.moreThan("blocks", blocks, 100);
    loop.moreThan("restores", restores, 20);
    int round = 0;
    int added = 0;
    for (; loop.running(); ++round)
    {
        auto& song = settings.song;
        switch (round % 5)
        {
            case 0:
                settings.addPattern(true);
                ++added;
                break;
            case 1:
                if (auto* p = song.getCurrentPattern())
                    p->rows[(size_t) (round % 16)].setValueAtColumn(ArpRow::velocityColumn, 20 + round % 100, false);
                break;
            case 2: song.globalShuffle = round % 100; break;
            case 3: processor.setCurrentProgram(round % 4); break;
            case 4: settings.reclaimer.collect(); break;
            default: break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    stop = true;
    audio.join();
    host.join();
    settings.reclaimer.collect();

    EXPECT_EQ(settings.reclaimer.pendingCount(), 0);

    // The song is the last state restored, whole: its own values with its
    // patterns, plus whatever the message thread added after the current
    // pattern since.
    ASSERT_GE(lastRestored.load(), 0);
    const int restoredPatterns = patternCounts[lastRestored.load()];
    EXPECT_EQ(settings.song.id.get(), songIds[lastRestored.load()]);
    EXPECT_EQ(settings.song.patterns[0]->id.get(), firstPatternIds[lastRestored.load()]);
    EXPECT_GE(settings.song.patterns.size(), restoredPatterns);
    EXPECT_LE(settings.song.patterns.size(), restoredPatterns + added);
}

// The host restores two songs with no pattern in common, in turn, on its own
// thread while the window edits rows, undoes and redoes, and changes the
// pattern list. Each command applies wholly to the song it read or not at
// all: a song never holds patterns of both, and once a restore is done the
// current pattern names one of the song's patterns (a command on the
// replaced song must not select in the new one).
TEST(ThreadStress, WindowCommandsNeverMixTwoSongsTheHostRestoresInTurn)
{
    const std::vector<juce::MemoryBlock> states { stateOf(6, 16, false), stateOf(2, 7, true) };
    std::set<juce::String> patternIds[2];
    for (int s = 0; s < 2; ++s)
    {
        AppSettings reader;
        reader.song.loadState(states[(size_t) s].getData(), (int) states[(size_t) s].getSize());
        for (const auto* pattern : reader.song.patterns.view())
            patternIds[s].insert(pattern->id.get());
    }

    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    processor.setStateInformation(states[0].getData(), (int) states[0].getSize());
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    auto audio = nubrix::test::startAudioThread(
        processor, 140.0, blockSize, sampleRate, stop, blocks, [](int n, juce::MidiBuffer& midi, auto&& process) {
            nubrix::test::addChordsAndTriggerKeys(n, midi);
            process();
        });

    nubrix::test::HostRestoresInTurn host(processor, states, std::chrono::microseconds(500));

    int mixed = 0, outOfRange = 0, settledChecks = 0;
    const auto check = [&](int round) {
        const unsigned before = host.mark();
        const auto list = settings.song.patterns.view();
        const int index = settings.engine.currentPattern.get();
        bool fromFirst = false, fromSecond = false;
        for (const auto* pattern : list)
        {
            fromFirst = fromFirst || patternIds[0].count(pattern->id.get()) > 0;
            fromSecond = fromSecond || patternIds[1].count(pattern->id.get()) > 0;
        }
        if (fromFirst && fromSecond && mixed++ == 0)
            ADD_FAILURE() << "round " << round << ": the song holds patterns of both states";
        if (host.settledSince(before))
        {
            ++settledChecks;
            if (!list.contains(index) && outOfRange++ == 0)
                ADD_FAILURE() << "round " << round << ": current pattern " << index << " of " << list.size();
        }
    };

    // The message thread (this one).
    nubrix::test::StressLoop loop(std::chrono::milliseconds(2500));
    int round = 0;
    loop.moreThan("blocks", blocks, 100);
    loop.moreThan("round", round, 500);
    loop.moreThan("restores", host.restores, 10);
    loop.moreThan("settledChecks", settledChecks, 100);
    for (; loop.running(); ++round)
    {
        // Once the time is up, a machine where restores left no check a
        // settled song gets one after each restore.
        host.waitForSettledReads(loop.waitsFor("settledChecks"));
        auto& song = settings.song;
        const auto currentId = [&song] {
            const auto* p = song.getCurrentPattern();
            return p != nullptr ? p->id.get() : juce::String();
        };
        switch (round % 16)
        {
            case 0: song.insertRow(round % ArpPattern::numRows); break;
            case 1: song.deleteRow((round / 16) % ArpPattern::numRows); break;
            case 2: song.rotateRows(round % 32 == 2); break;
            case 3:
                if (auto* p = song.getCurrentPattern())
                    p->rows[(size_t) (round % 16)].setValueAtColumn(ArpRow::velocityColumn, 20 + round % 100, false);
                break;
            case 4: song.undo(); break;
            case 5: song.redo(); break;
            case 6: settings.addPattern(round % 32 == 6); break;
            case 7: settings.duplicateCurrentPattern(round % 32 == 7); break;
            case 8: settings.clearPattern(currentId()); break;
            case 9:
                if (song.patterns.size() > 3)
                    settings.deletePattern(currentId());
                break;
            case 10: settings.moveCurrentPattern(round % 32 == 10); break;
            case 11: settings.toggleChainOfCurrentPattern(); break;
            case 12:
                settings.copyCurrentPattern();
                settings.pasteCurrentPattern();
                break;
            case 13:
            {
                auto& version = song.data();
                settings.setCurrentPattern(version, round % juce::jmax(1, version.patterns.size()));
                break;
            }
            case 14:
                if (round % 256 == 14)
                    song.clear();
                break;
            case 15: settings.reclaimer.collect(); break;
            default: break;
        }
        check(round);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }

    stop = true;
    audio.join();
    host.stop();
    settings.reclaimer.collect();
    check(round);

    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(outOfRange, 0);
}
