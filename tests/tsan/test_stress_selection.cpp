// A host automates a pattern parameter on its own thread, at a host's pace,
// while the message thread restores two songs of 32 patterns in turn and
// moves, adds and deletes patterns between restores: the automated value
// lands only in patterns that were current, and each restore opens on its
// saved pattern. Built into the normal test run and, in CI, again under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/NubrixAudioProcessor.h"
#include "support/StressLoop.h"
#include "support/StressRig.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
constexpr int automatedSteps = 13; // no pattern of the songs has it, nor a new one
constexpr int songPatterns = 32;
constexpr int savedCurrent = 2;

// Steps 3, 5, 7, 9 in turn, the third pattern current; every id fresh.
juce::MemoryBlock songState()
{
    AppSettings source;
    for (int i = 1; i < songPatterns; ++i)
        source.addPattern(false);
    const ArpSong::SongScope scope(source.song);
    const auto list = source.song.patterns.view();
    for (int i = 0; i < list.size(); ++i)
        list[i]->steps = 3 + 2 * (i % 4);
    source.setCurrentPattern(savedCurrent);
    juce::MemoryBlock state;
    source.song.writeState(state);
    return state;
}
} // namespace

TEST(ThreadStress, HostAutomationReachesOnlyTheCurrentPatternWhileSongsAndPatternListsChange)
{
    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    const juce::MemoryBlock states[] = { songState(), songState() };

    // The host: the steps parameter set and its listeners told, once every
    // 64-sample block at 48 kHz.
    std::atomic<bool> stop { false };
    std::atomic<int> automations { 0 };
    std::thread host([&] {
        juce::RangedAudioParameter& parameter = *processor.stepsParameter;
        const float normalised = parameter.convertTo0to1((float) automatedSteps);
        while (!stop)
        {
            parameter.setValue(normalised);
            parameter.sendValueChangedMessageToListeners(normalised);
            ++automations;
            std::this_thread::sleep_for(std::chrono::microseconds(1333));
        }
    });

    // The message thread (this one). The patterns that may hold the value:
    // those current at some moment since the last restore.
    juce::StringArray mayHold;
    int wrongHolders = 0, wrongOpenings = 0, restores = 0, steps = 0;
    const auto check = [&](const char* after) {
        const ArpSong::SongScope scope(settings.song);
        mayHold.addIfNotAlreadyThere(settings.song.getCurrentPattern()->id.get());
        for (const auto* pattern : settings.song.patterns.view())
            if (pattern->steps.get() == automatedSteps && !mayHold.contains(pattern->id.get())
                && wrongHolders++ < 5)
                ADD_FAILURE() << "after " << after << " (step " << steps << "): pattern "
                              << settings.song.patterns.indexOf(pattern) << " of "
                              << settings.song.patterns.size() << " holds the host's value, current is "
                              << settings.song.getCurrentPatternIndex();
        ++steps;
    };

    nubrix::test::StressLoop loop(std::chrono::milliseconds(2500));
    loop.moreThan("restores", restores, 20);
    loop.moreThan("automations", automations, 200);
    for (int round = 0; loop.running(); ++round)
    {
        const auto& state = states[round % 2];
        processor.setStateInformation(state.getData(), (int) state.getSize());
        ++restores;
        mayHold.clearQuick();
        {
            const ArpSong::SongScope scope(settings.song);
            if (settings.song.getCurrentPatternIndex() != savedCurrent && wrongOpenings++ < 5)
                ADD_FAILURE() << "restore " << restores << " opened on pattern "
                              << settings.song.getCurrentPatternIndex();
        }
        check("the restore");

        for (int move = 0; move < 4; ++move)
        {
            {
                const ArpSong::SongScope scope(settings.song);
                settings.moveCurrentPattern(move % 2 == 0);
            }
            check("a move");
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        {
            const ArpSong::SongScope scope(settings.song);
            settings.addPattern(round % 3 == 0);
        }
        check("an addition");
        {
            const ArpSong::SongScope scope(settings.song);
            const auto list = settings.song.patterns.view();
            settings.deletePattern(list[(round * 7) % list.size()]->id.get());
        }
        check("a deletion");
        settings.reclaimer.collect();
    }

    stop = true;
    host.join();
    settings.reclaimer.collect();
    EXPECT_EQ(wrongHolders, 0);
    EXPECT_EQ(wrongOpenings, 0);
}

// A host restores songs in turn on its own thread while the window adds and
// deletes patterns in whichever song is current and collects at once: the
// list a restore published is retired by the window's first command in it,
// and the restore's publisher must never read it afterwards (a heap use
// after free under the sanitizers). Every restore and command still leaves
// a whole song whose current pattern resolves.
TEST(ThreadStress, HostRestoresWhileTheWindowAddsAndDeletesPatterns)
{
    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    nubrix::test::HostRestoresInTurn host(processor, { songState(), songState() }, std::chrono::microseconds(100));

    int additions = 0, deletions = 0, brokenSongs = 0;
    nubrix::test::StressLoop loop(std::chrono::milliseconds(1500));
    loop.moreThan("restores", host.restores, 50);
    loop.moreThan("additions", additions, 200);
    while (loop.running())
    {
        {
            const ArpSong::SongScope scope(settings.song);
            settings.addPattern(additions % 2 == 0);
        }
        ++additions;
        settings.reclaimer.collect();
        {
            const ArpSong::SongScope scope(settings.song);
            const auto list = settings.song.patterns.view();
            if (list.size() > 1)
                settings.deletePattern(list[(deletions * 5) % list.size()]->id.get());
            if (settings.song.getCurrentPattern() == nullptr && brokenSongs++ < 5)
                ADD_FAILURE() << "no current pattern in a song of " << list.size();
        }
        ++deletions;
        settings.reclaimer.collect();
    }

    host.stop();
    settings.reclaimer.collect();
    EXPECT_EQ(brokenSongs, 0);
}
