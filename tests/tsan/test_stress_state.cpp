// State restores and re-preparing while everyone else works. Built into the
// normal test run and, in CI, again under ThreadSanitizer.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/NubrixAudioProcessor.h"
#include "support/AudioThread.h"
#include "support/EngineHarness.h"

#include <atomic>
#include <chrono>
#include <thread>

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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    int round = 0;
    int added = 0;
    for (; std::chrono::steady_clock::now() < deadline; ++round)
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

    EXPECT_GT(blocks.load(), 100);
    EXPECT_GT(restores.load(), 20);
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
