// The engine while no blocks own it (before the host prepares it, and between
// a release and the next prepare): host threads restore states, change
// programs and parameters and prepare and release it, the window changes the
// held notes, and an audio thread plays blocks while it is prepared. Built
// into the normal test run and, in CI, again under ThreadSanitizer.
//
// NUBRIX_STRESS_SECONDS (a number of seconds) runs it longer than CI does.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/NubrixAudioProcessor.h"
#include "support/AudioThread.h"
#include "support/EngineHarness.h"
#include "support/StressLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

juce::MemoryBlock stateOf(int numPatterns, bool holdMode)
{
    NubrixAudioProcessor source;
    for (int i = 1; i < numPatterns; ++i)
        source.settings.addPattern(false);
    source.settings.song.holdMode = holdMode;
    juce::MemoryBlock state;
    source.getStateInformation(state);
    return state;
}

void hostSets(juce::RangedAudioParameter& parameter, float plainValue)
{
    const float normalised = parameter.convertTo0to1(plainValue);
    parameter.setValue(normalised);
    parameter.sendValueChangedMessageToListeners(normalised);
}

// The host's side of processing: blocks run on the audio thread only between
// a prepare and a release, which the host's threads call one at a time.
struct HostLifecycle
{
    explicit HostLifecycle(NubrixAudioProcessor& p) : processor(p) {}

    // Prepares when released and the other way round.
    void toggle()
    {
        const std::lock_guard<std::mutex> calls(lifecycle);
        if (!prepared)
        {
            processor.prepareToPlay(sampleRate, blockSize);
            const std::lock_guard<std::mutex> block(blockLock);
            prepared = playing = true;
            return;
        }
        {
            // The block in progress ends first.
            const std::lock_guard<std::mutex> block(blockLock);
            playing = false;
        }
        processor.releaseResources();
        prepared = false;
    }

    void releaseIfPrepared()
    {
        const std::lock_guard<std::mutex> calls(lifecycle);
        if (!prepared)
            return;
        {
            const std::lock_guard<std::mutex> block(blockLock);
            playing = false;
        }
        processor.releaseResources();
        prepared = false;
    }

    // The audio thread: one block, when prepared. False: none ran.
    template <typename Fn>
    bool runBlock(Fn&& process)
    {
        const std::lock_guard<std::mutex> block(blockLock);
        if (!playing)
            return false;
        process();
        return true;
    }

    NubrixAudioProcessor& processor;
    std::mutex lifecycle, blockLock;
    bool prepared = false; // under lifecycle
    bool playing = false;  // under blockLock
};

// The held notes of the posters' ranges, apart from the keys the audio
// thread pressed (48 to 59: a block may still take them up) and the window's
// (60 to 71).
std::vector<int> heldNoteNumbers(const ArpEngine& engine)
{
    std::vector<int> notes;
    for (const auto& held : engine.getHeldNotesCopy())
        if ((held.note >= 20 && held.note < 40) || (held.note >= 90 && held.note < 110))
            notes.push_back(held.note);
    std::sort(notes.begin(), notes.end());
    return notes;
}
} // namespace

TEST(ThreadStress, HostsAndTheWindowChangeAnIdleEngineOneAtATime)
{
    const juce::MemoryBlock states[] = { stateOf(1, false), stateOf(3, true), stateOf(2, false) };

    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    auto& engine = settings.engine;
    settings.addPattern(false);
    settings.addPattern(false);
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    HostLifecycle host(processor);

    std::atomic<bool> stop { false }, stopAudio { false }, quiet { false };
    std::atomic<int> blocks { 0 }, hostCalls { 0 }, windowCalls { 0 };

    std::thread audio([&] {
        nubrix::test::ScriptedPlayHead playHead;
        playHead.playing = true;
        playHead.ppq = 0.0;
        processor.setPlayHead(&playHead);
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize(1024);
        for (int n = 0; !stopAudio; ++n)
        {
            midi.clear();
            if (n % 5 == 0 && !quiet)
                midi.addEvent(juce::MidiMessage::noteOn(1, 48 + n % 12, (juce::uint8) 100), 0);
            if (n % 7 == 0 && !quiet)
                midi.addEvent(juce::MidiMessage::noteOff(1, 48 + (n + 4) % 12), 5);
            if (host.runBlock([&] { processor.processBlock(buffer, midi); }))
            {
                playHead.advance(blockSize, sampleRate);
                ++blocks;
            }
            else
            {
                std::this_thread::yield();
            }
        }
        processor.setPlayHead(nullptr);
    });

    // Two host threads: restores (whose parameter sync sets hold mode),
    // program changes, parameters, and now and then a prepare or a release.
    auto hostThread = [&](int which) {
        return std::thread([&, which] {
            for (int n = 0; !stop; ++n)
            {
                switch ((n + which) % 6)
                {
                    case 0:
                    {
                        const auto& state = states[(n / 6 + which) % 3];
                        processor.setStateInformation(state.getData(), (int) state.getSize());
                        break;
                    }
                    case 1:
                        processor.setCurrentProgram((n / 6) % 3);
                        break;
                    case 2:
                    case 4:
                        hostSets(*processor.holdModeParameter, (float) ((n / 2 + which) % 2));
                        break;
                    case 3:
                        hostSets(*processor.notePriorityParameter, (float) (n % 3));
                        break;
                    default:
                        if (n % 30 == 5 + which)
                            host.toggle();
                        else
                            (void) engine.hasPressedNote(48 + n % 12);
                        break;
                }
                ++hostCalls;
            }
        });
    };
    std::thread host1 = hostThread(0), host2 = hostThread(1);

    // The window (this thread): the hold button, slot clicks, clear, a key
    // added from the keyboard, row edits that replace the playing pattern,
    // and the message thread's timer work. Blocks run only while a host
    // thread has the processor prepared: at least one must have run among
    // all this.
    nubrix::test::StressLoop loop(std::chrono::milliseconds(1500));
    loop.moreThan("blocks", blocks, 0);
    loop.moreThan("hostCalls", hostCalls, 0);
    loop.moreThan("windowCalls", windowCalls, 0);
    for (int n = 0; loop.running(); ++n)
    {
        switch (n % 8)
        {
            case 0:
                engine.cycleHoldLocks();
                break;
            case 1:
            case 5:
            {
                const auto held = engine.getHeldNotesCopy();
                const int slot = n % juce::jmax(1, juce::jmin(8, held.size()));
                engine.toggleHeldSlotLock(slot, slot < held.size() ? held[slot].note : -1);
                break;
            }
            case 2:
                engine.addHeldNote(60 + n % 12, -1);
                break;
            case 3:
                if (n % 24 == 3)
                    engine.clearHeldNotes(n % 48 == 3);
                else
                    engine.removeHeldNote(60 + (n / 8) % 12);
                break;
            case 4:
                settings.song.insertRow(n % ArpPattern::numRows);
                break;
            case 6:
                (void) engine.getLastHeldNotesCopy();
                (void) engine.getLastNotesDisplay(false);
                break;
            default:
                settings.reclaimer.collect();
                engine.idleUpkeep();
                break;
        }
        ++windowCalls;
        std::this_thread::yield();
    }

    // Nothing posted is lost: two threads post while the engine is handed
    // between turns, blocks (without input now) and the host's prepares and
    // releases.
    stop = true;
    quiet = true;
    host1.join();
    host2.join();
    host.releaseIfPrepared();
    settings.song.holdMode = false;
    engine.holdModeChanged(false);
    engine.clearHeldNotes(false);
    ASSERT_TRUE(heldNoteNumbers(engine).empty());

    // Each poster adds its keys and takes every other one out again.
    auto poster = [&engine](int firstKey) {
        return std::thread([&engine, firstKey] {
            for (int key = firstKey; key < firstKey + 20; ++key)
                engine.addHeldNote(key, -1);
            for (int key = firstKey + 1; key < firstKey + 20; key += 2)
                engine.removeHeldNote(key);
        });
    };
    std::atomic<bool> lifecycleDone { false };
    std::thread lifecycle([&] {
        for (int i = 0; i < 6 && !lifecycleDone; ++i)
        {
            host.toggle();
            std::this_thread::yield();
        }
    });
    std::thread posterA = poster(20), posterB = poster(90);
    posterA.join();
    posterB.join();
    lifecycleDone = true;
    lifecycle.join();
    host.releaseIfPrepared(); // a prepared host applies what waits here
    stopAudio = true;
    audio.join();

    std::vector<int> expected;
    for (const int firstKey : { 20, 90 })
        for (int key = firstKey; key < firstKey + 20; key += 2)
            expected.push_back(key);
    EXPECT_EQ(heldNoteNumbers(engine), expected);
}
