// The window's pattern commands while the audio thread plays the example
// song and its trigger keys and chains switch patterns, and the host
// restores the song on its own thread. Built into the normal
// test run and, in CI, again under ThreadSanitizer.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/NubrixAudioProcessor.h"
#include "support/AudioThread.h"
#include "support/StressLoop.h"

#include <atomic>
#include <chrono>
#include <thread>

TEST(ThreadStress, PatternCommandsWhileTriggerKeysAndChainsSwitchPatterns)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 128;

    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    auto demo = ArpSong::getDemoSongXml();
    ASSERT_NE(demo, nullptr);
    settings.song.loadFromXml(demo.get());
    // The rate the blocks run at (without it the engine holds still).
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, firstChained { 0 }, switches { 0 };

    int lastIndex = -1; // the audio thread's own
    auto audio = nubrix::test::startAudioThread(
        processor, 600.0, blockSize, sampleRate, stop, blocks, [&](int n, juce::MidiBuffer& midi, auto&& process) {
            nubrix::test::addChordsAndTriggerKeys(n, midi, 5, 3);
            process();

            // What a block may see of the song's structure.
            const Reclaimer::ReadScope scope(settings.reclaimer);
            const auto list = settings.song.patterns.view();
            if (!list.isEmpty() && list[0]->chainAfterPreviousPattern.get())
                ++firstChained;
            const int index = settings.engine.currentPattern.get();
            switches += index != lastIndex ? 1 : 0;
            lastIndex = index;
        });

    // The host restores a saved state now and then on its own thread: a
    // command then lands in the old song or the new one.
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    std::atomic<int> restores { 0 };
    std::thread host([&] {
        while (!stop)
        {
            processor.setStateInformation(saved.getData(), (int) saved.getSize());
            ++restores;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    // The message thread (this one): every song-structure command of the
    // window, on whichever pattern is current at the moment.
    nubrix::test::StressLoop loop(std::chrono::milliseconds(2500));
    int round = 0;
    // A menu or prompt opened on the pattern current then, chosen or
    // answered rounds later (the pattern may be gone, or the song replaced).
    GestureTarget opened;
    loop.moreThan("blocks", blocks, 100);
    loop.moreThan("round", round, 100);
    loop.moreThan("switches", switches, 10);
    loop.moreThan("restores", restores, 10);
    while (loop.running())
    {
        auto& song = settings.song;
        const auto currentId = [&song] {
            const auto* p = song.getCurrentPattern();
            return p != nullptr ? p->id.get() : juce::String();
        };
        switch (round % 14)
        {
            case 0: settings.addPattern(round % 28 == 0); break;
            case 1: settings.duplicateCurrentPattern(false); break;
            case 2: settings.duplicateCurrentPattern(true); break;
            case 3:
            {
                const ArpSong::SongScope scope(song);
                auto& version = song.data();
                if (round % 28 == 3)
                    settings.clearPattern(settings.placeOf(version, opened)); // a prompt answered late
                else
                    settings.clearPattern(currentId());
                // Menu items on the pattern they were opened on: a move (only
                // while it is current) and a row edit of the grid's menu.
                if (const auto place = settings.placeOf(version, opened); place.isCurrent())
                    settings.movePattern(place, round % 56 == 17);
                song.insertRow(round % ArpPattern::numRows, opened.findPattern(song));
                opened = GestureTarget::currentPatternOf(song);
                break;
            }
            case 4:
            case 5:
                if (song.patterns.size() > 4)
                    settings.deletePattern(currentId());
                break;
            case 6: settings.moveCurrentPattern(true); break;
            case 7: settings.moveCurrentPattern(false); break;
            case 8: settings.toggleChainOfCurrentPattern(); break;
            case 9:
                settings.copyCurrentPattern();
                settings.pasteCurrentPattern();
                break;
            case 10:
                if (auto* p = song.getCurrentPattern())
                    p->name.set("Renamed " + juce::String(round), &settings.reclaimer);
                break;
            case 11:
                settings.selectPreviousPattern();
                settings.engine.moveNextPattern(false);
                break;
            case 12:
                settings.engine.restoreNotes(round % 2 == 0);
                settings.noteOffSweepRequest = true;
                settings.allNotesOffRequest.exchange(true);
                break;
            case 13:
                settings.engine.clearHeldNotes(false);
                settings.reclaimer.collect();
                break;
            default: break;
        }
        ++round;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    stop = true;
    audio.join();
    host.join();
    settings.reclaimer.collect();

    EXPECT_EQ(firstChained.load(), 0);
    EXPECT_FALSE(settings.song.patterns[0]->chainAfterPreviousPattern.get());
}
