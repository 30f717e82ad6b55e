// Threads hammering one instance at once. Built into the normal test run and,
// in CI, again under ThreadSanitizer, which turns any data race into a failure.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "core/RefreshUIOptions.h"
#include "core/NubrixAudioProcessor.h"
#include "support/AudioThread.h"
#include "support/EngineHarness.h"
#include "support/StressLoop.h"
#include "ui/editor/MidiExport.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

// Fills a pattern with notes, controllers and repeats so every block does work.
void fillPattern(ArpPattern& pattern)
{
    for (int r = 0; r < ArpPattern::numRows; ++r)
    {
        auto& row = pattern.rows[(size_t) r];
        for (int c = 0; c < 4; ++c)
            row.setValueAtColumn(2 + c, 1 + (r + c) % 4, false);
        row.setValueAtColumn(10, 40 + r * 5, false);
        row.setValueAtColumn(11, 60 + r, false);
        row.setCC(74, (r * 8) % 128);
    }
}

// Long enough to interleave thousands of blocks with edits; short enough for
// a sanitizer build on two cores.
constexpr std::chrono::milliseconds stressTime(2500);
} // namespace

TEST(ThreadStress, AudioRunsWhileTheWindowAndTheHostChangeEverything)
{
    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    fillPattern(*settings.song.patterns[0]);
    // The rate the blocks run at (without it the engine holds still).
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    juce::MemoryBlock savedState;
    settings.addPattern(false);
    fillPattern(*settings.song.patterns[1]);
    processor.getStateInformation(savedState);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    auto audio = nubrix::test::startAudioThread(
        processor, 140.0, blockSize, sampleRate, stop, blocks, [](int n, juce::MidiBuffer& midi, auto&& process) {
            const int key = 48 + (n % 24);
            if (n % 3 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), n % blockSize);
            if (n % 5 == 0)
                midi.addEvent(juce::MidiMessage::noteOff(1, 48 + ((n + 7) % 24)), (n * 7) % blockSize);
            if (n % 11 == 0)
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, n % 128), 3);
            process();
        });

    // The host's other thread: parameters, programs, state, pressed-key queries,
    // held-note locks as the window's slot clicks make them.
    std::thread host([&] {
        int n = 0;
        const auto& params = processor.getParameters();
        while (!stop)
        {
            auto* param = params[n % params.size()];
            param->setValueNotifyingHost((float) ((n * 37) % 100) / 100.0f);
            (void) processor.getProgramName(n % 4);
            (void) settings.engine.hasPressedNote(48 + n % 24);
            settings.engine.setHeldNoteLocked(n % 8, (n & 1) == 0);
            (void) settings.engine.getHeldNotesCopy();
            if (n % 16 == 0)
            {
                juce::MemoryBlock state;
                processor.getStateInformation(state);
            }
            // Now and then more hold-mode changes than the engine's queue
            // holds: the latest waits past the queue, beside the slot clicks
            // in the overflow list.
            if (n % 256 == 0)
                for (int i = 0; i <= ArpEngine::commandQueueCapacity; ++i)
                    processor.holdModeParameter->setValueNotifyingHost(i % 2 == 0 ? 1.0f : 0.0f);
            ++n;
            std::this_thread::yield();
        }
    });

    // The message thread (this one): structural edits, cell edits and MIDI
    // exports of each source. It alone changes the pattern list, so it knows
    // how long the list must be: an edit lost or applied twice under the
    // other threads shows there.
    nubrix::test::StressLoop loop(stressTime);
    int round = 0;
    loop.moreThan("blocks", blocks, 100);
    loop.moreThan("round", round, 100);
    int expectedPatterns = settings.song.patterns.size();
    while (loop.running())
    {
        auto& song = settings.song;
        switch (round % 9)
        {
            case 0:
                settings.addPattern(true);
                ++expectedPatterns;
                break;
            case 1:
                if (song.patterns.size() > 1)
                    song.patterns.remove(song.patterns.size() - 1, &settings.reclaimer);
                expectedPatterns = juce::jmax(1, expectedPatterns - 1);
                settings.setCurrentPattern(0);
                break;
            case 2:
                settings.copyCurrentPattern();
                settings.pasteCurrentPattern();
                break;
            case 3:
                processor.setStateInformation(savedState.getData(), (int) savedState.getSize());
                expectedPatterns = 2;
                break;
            case 4:
                if (auto* p = song.getCurrentPattern())
                    fillPattern(*p);
                break;
            case 5:
                if (auto* p = song.getCurrentPattern())
                    p->rows[(size_t) (round % 16)].setCC(1 + round % 100, round % 128);
                break;
            case 6: processor.setCurrentProgram(round % juce::jmax(1, processor.getNumPrograms())); break;
            case 7:
                settings.engine.clearHeldNotes(false);
                settings.reclaimer.collect();
                break;
            case 8:
                settings.midiExportType = 1 + (round / 9) % 3;
                (void) MidiExport::buildFile(settings);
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

    EXPECT_EQ(settings.song.patterns.size(), expectedPatterns);
}

// The example song's trigger keys and chains switch patterns on the audio
// thread while the host writes parameters, the window reads everything the
// engine publishes (snapshot boxes, refresh records and flags), sends
// controllers and flips the arpeggiator, all-notes-off and learning
// switches, and the message thread tells the host of parameter changes that
// blocks made.
TEST(ThreadStress, PatternSwitchesOnTheAudioThreadWhileEveryoneReadsAndWrites)
{
    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    auto demo = ArpSong::getDemoSongXml();
    ASSERT_NE(demo, nullptr);
    settings.song.loadFromXml(demo.get());
    // The rate the blocks run at (without it the engine holds still).
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, switches { 0 };

    // At 600 bpm: many steps, many switches.
    int lastProgram = -1; // the audio thread's own
    auto audio = nubrix::test::startAudioThread(
        processor, 600.0, blockSize, sampleRate, stop, blocks,
        [&processor, &switches, &lastProgram](int n, juce::MidiBuffer& midi, auto&& process) {
            nubrix::test::addChordsAndTriggerKeys(n, midi);
            process();
            const int program = processor.getCurrentProgram();
            switches += program != lastProgram ? 1 : 0;
            lastProgram = program;
        });

    // The host's parameter thread.
    std::thread host([&] {
        int n = 0;
        const auto& params = processor.getParameters();
        while (!stop)
        {
            params[n % params.size()]->setValueNotifyingHost((float) ((n * 37) % 100) / 100.0f);
            (void) processor.getProgramName(n % 8);
            ++n;
            std::this_thread::yield();
        }
    });

    // The window: reads everything published, sends controllers, flips switches.
    std::thread window([&] {
        auto& engine = settings.engine;
        auto& refresh = settings.refreshOptions;
        int n = 0;
        RefreshUIArea area;
        while (!stop)
        {
            (void) engine.getHeldNotesCopy();
            (void) engine.getLastPressedNotesCopy();
            (void) engine.getLastHeldNotesCopy();
            (void) engine.getRecordedMessagesCopy();
            (void) engine.hasPressedNote(48 + n % 12);
            (void) engine.getLastNotesDisplay(n % 2 == 0);
            while (refresh.takeNextDueArea(1.0e300, area))
                refresh.setSlotState(juce::jmax(0, area.row) % 8, 50, false);
            (void) refresh.getNumQueuedAreas();
            for (int a = 0; a < RefreshUIOptions::numAreas; ++a)
                (void) refresh.consume(a);
            (void) refresh.consumeCurrentPatternChanged();

            settings.queueUiMidi(juce::MidiMessage::controllerEvent(1, 74, n % 128));
            engine.setHeldNoteLocked(n % 8, n % 3 == 0);
            if (n % 50 == 10)
                settings.arpEnabled = !(bool) settings.arpEnabled;
            if (n % 70 == 20)
            {
                settings.allNotesOffRequest = true;
                settings.noteOffSweepRequest = true;
            }
            if (n % 90 == 30)
                settings.learnTriggerNotes = !(bool) settings.learnTriggerNotes;
            if (n % 60 == 40)
                settings.sustainPedal = (n / 60) % 3;
            ++n;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    // The message thread (this one): tells the host what blocks changed,
    // and selects patterns now and then.
    nubrix::test::StressLoop loop(stressTime);
    loop.moreThan("blocks", blocks, 100);
    loop.moreThan("switches", switches, 10);
    for (int round = 0; loop.running(); ++round)
    {
        processor.notifyHostOfBlockChanges();
        if (round % 20 == 0)
            processor.setCurrentProgram(round % juce::jmax(1, processor.getNumPrograms()));
        settings.reclaimer.collect();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }

    stop = true;
    audio.join();
    host.join();
    window.join();
    settings.reclaimer.collect();
}
