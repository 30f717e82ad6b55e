// Built only under RealtimeSanitizer: processBlock is marked non-blocking, so
// any allocation, lock or system call inside it stops the program with a
// report. These tests make the audio thread go through everything it does.
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/ArpSong.h"
#include "core/NubrixAudioProcessor.h"
#include "support/EngineHarness.h"
#include "support/EngineLoads.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

namespace
{
constexpr int blockSize = 512;

class RealtimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto demo = ArpSong::getDemoSongXml();
        ASSERT_NE(demo, nullptr);
        processor.settings.song.loadFromXml(demo.get());
        prepare(48000.0);
        processor.setPlayHead(&playHead);
        // A host makes its buffer's room before it plays.
        midi.ensureSize(256 * 1024);
        playHead.playing = true;
        playHead.ppq = 0.0;
    }

    void TearDown() override { processor.setPlayHead(nullptr); }

    void prepare(double rate)
    {
        sampleRate = rate;
        processor.setRateAndBufferSizeDetails(rate, blockSize);
        processor.prepareToPlay(rate, blockSize);
    }

    // Runs blocks; `between` acts as the host between two blocks (it may
    // block: it is outside processBlock), `input` fills each block's MIDI.
    void run(int numBlocks, const std::function<void(int, juce::MidiBuffer&)>& input,
             const std::function<void(int)>& between = {})
    {
        for (int block = 0; block < numBlocks; ++block)
        {
            if (between)
                between(block);
            midi.clear();
            input(block, midi);
            processor.processBlock(audio, midi);
            for (const auto metadata : midi)
                noteOnsOut += metadata.getMessage().isNoteOn() ? 1 : 0;
            programsSeen.insert(processor.getCurrentProgram());
            playHead.advance(blockSize, sampleRate);
        }
    }

    // Chords changing every second, a trigger key now and then, controllers
    // and the pedal.
    static void player(int block, juce::MidiBuffer& in)
    {
        const int phase = block % 96;
        const int root = 48 + 5 * ((block / 96) % 4);
        if (phase == 0)
            for (const int interval : { 0, 4, 7, 12 })
                in.addEvent(juce::MidiMessage::noteOn(1, root + interval, (juce::uint8) 100), 13 * interval);
        if (phase == 70)
            for (const int interval : { 0, 4, 7, 12 })
                in.addEvent(juce::MidiMessage::noteOff(1, root + interval), interval);
        if (phase == 20)
            in.addEvent(juce::MidiMessage::noteOn(2, (block / 96) % 12, (juce::uint8) 90), 100);
        if (phase == 40)
            in.addEvent(juce::MidiMessage::noteOff(2, (block / 96) % 12), 5);
        if (block % 7 == 0)
            in.addEvent(juce::MidiMessage::controllerEvent(1, block % 128, block % 128), 200);
        if (block % 11 == 0)
            in.addEvent(juce::MidiMessage::pitchWheel(1, (block * 97) % 16384), 300);
        if (phase == 50)
            in.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 0);
        if (phase == 60)
            in.addEvent(juce::MidiMessage::controllerEvent(1, 64, 0), 0);
    }

    NubrixAudioProcessor processor;
    nubrix::test::ScriptedPlayHead playHead;
    juce::AudioBuffer<float> audio { 2, blockSize };
    juce::MidiBuffer midi;
    double sampleRate = 48000.0;
    int noteOnsOut = 0;
    std::set<int> programsSeen;
};

// A host's automation as it arrives on the host's audio thread: each value is
// set and the processor's callback runs, in a non-blocking context, so that
// the sanitizer watches the callbacks as it watches the block. Hold mode is
// set `holdModeChanges` times more.
[[gnu::noinline]] void automateOnThisThread(NubrixAudioProcessor& processor, int block,
                                            int holdModeChanges) NUBRIX_NONBLOCKING
{
    auto automate = [&processor](juce::RangedAudioParameter& parameter, float plain) {
        auto& p = static_cast<juce::AudioProcessorParameter&>(parameter);
        p.setValue(parameter.convertTo0to1(plain));
        processor.parameterValueChanged(p.getParameterIndex(), p.getValue());
    };
    nubrix::test::automateHostParameters(processor, block, automate);
    for (int i = 0; i < holdModeChanges; ++i)
        automate(*processor.holdModeParameter, (float) ((block + i) % 2));
}

// The sanitizer must be there to see anything: an allocation inside a
// non-blocking function ends the program with its report.
[[gnu::noinline]] void* allocateInRealtimeContext() NUBRIX_NONBLOCKING
{
    void* (*volatile allocate)(std::size_t) = std::malloc;
    return allocate(64);
}

TEST(RealtimeSanitizer, ReportsAnAllocationInsideANonBlockingFunction)
{
    EXPECT_DEATH(std::free(allocateInRealtimeContext()), "RealtimeSanitizer");
}

TEST_F(RealtimeTest, HeldChordsTriggerKeysAndLoops)
{
    playHead.looping = true;
    playHead.loopPoints = juce::AudioPlayHead::LoopPoints { 4.0, 12.0 };
    processor.settings.song.startPos = -1;
    run(2000, player, [this](int block) {
        if (playHead.ppq.hasValue() && *playHead.ppq >= 12.0)
            playHead.ppq = 4.0;
        if (block == 1000)
            playHead.looping = false;
    });
    EXPECT_GT(noteOnsOut, 50);
    // Trigger keys and chains switched patterns inside the blocks.
    EXPECT_GE(programsSeen.size(), 3u);
}

TEST_F(RealtimeTest, AutomationOnAudioThreadsThatTakeTurns)
{
    // The processor was prepared on this thread. Processing moves to a new
    // thread every 50 blocks, and each block's automation comes on the thread
    // that plays it, just before the block: the first changes on a new thread
    // (and those before the very first block) find the engine owned by
    // another thread, and now and then they are more than its command queue
    // holds.
    for (int turn = 0; turn < 12; ++turn)
    {
        std::thread host([this, turn] {
            run(50, player, [this, turn](int block) {
                const bool flood = block == 0 && turn % 3 == 1;
                automateOnThisThread(processor, turn * 50 + block,
                                     flood ? ArpEngine::commandQueueCapacity + 20 : 1);
            });
        });
        host.join();
        processor.notifyHostOfBlockChanges();
    }
    EXPECT_GT(noteOnsOut, 50);
}

TEST_F(RealtimeTest, StateSetOnTheMessageThreadWhilePlaying)
{
    juce::MemoryBlock state;
    processor.getStateInformation(state);

    // Blocks run until the message thread has restored the state a good
    // number of times.
    std::atomic<bool> playing { true };
    std::atomic<int> restores { 0 };
    std::thread audioThread([&] {
        for (int blocks = 0; blocks < 3000 || restores < 50; blocks += 100)
            run(100, player);
        playing = false;
    });
    while (playing)
    {
        processor.setStateInformation(state.getData(), (int) state.getSize());
        processor.settings.reclaimer.collect();
        ++restores;
    }
    audioThread.join();
    EXPECT_GE(restores.load(), 50);
    EXPECT_GT(noteOnsOut, 50);
}

// A host that restores its state on its audio thread, between two blocks.
// Parsing and building a song allocates, so this runs in a pass of its own in
// which the sanitizer lets allocations by (tests/rtsan/allocations.supp): a
// lock or any other wait still ends the program.
[[gnu::noinline]] void restoreOnThisThread(NubrixAudioProcessor& processor,
                                           const juce::MemoryBlock& state) NUBRIX_NONBLOCKING
{
    processor.setStateInformation(state.getData(), (int) state.getSize());
}

class RestoreOnTheAudioThread : public RealtimeTest
{
protected:
    void SetUp() override
    {
        const char* options = std::getenv("RTSAN_OPTIONS");
        if (options == nullptr || !juce::String(options).contains("suppressions="))
            GTEST_SKIP() << "run with RTSAN_OPTIONS=suppressions=tests/rtsan/allocations.supp";
        RealtimeTest::SetUp();
    }
};

TEST_F(RestoreOnTheAudioThread, NeverWaitsWhileTheMessageThreadLoadsAndCollects)
{
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    auto other = ArpSong::getDemoSongXml();
    ASSERT_NE(other, nullptr);
    other->setAttribute("currentPattern", 1);

    // The host's audio thread plays and restores; meanwhile the message
    // thread loads songs of its own and deletes what the restores retired.
    std::atomic<bool> playing { true };
    std::atomic<int> restores { 0 };
    std::thread audioThread([&] {
        for (int i = 0; i < 200 || restores < 200; ++i)
        {
            run(8, player);
            restoreOnThisThread(processor, state);
            ++restores;
        }
        playing = false;
    });
    int loads = 0;
    while (playing)
    {
        processor.settings.song.loadFromXml(other.get());
        processor.settings.reclaimer.collect();
        ++loads;
    }
    audioThread.join();
    processor.settings.reclaimer.collect();

    EXPECT_GT(loads, 0);
    EXPECT_GT(noteOnsOut, 50);
    EXPECT_EQ(processor.settings.reclaimer.pendingCount(), 0);
}

TEST_F(RealtimeTest, TwentyThousandEventsAndTwoLongSysExInOneBlock)
{
    // Past what the engine takes in and past the bytes reserved for what
    // passes it by: the rest is dropped whole.
    std::vector<juce::uint8> bytes(50 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (juce::uint8) (i % 128);
    const auto sysEx = juce::MidiMessage::createSysExMessage(bytes.data(), (int) bytes.size());
    juce::MidiBuffer crowded;
    crowded.addEvent(sysEx, 0);
    crowded.addEvent(sysEx, 1);
    for (int i = 0; i < 20000; ++i)
    {
        const int key = 30 + i % 60;
        const int sample = 2 + i * (blockSize - 3) / 20000;
        if (i % 3 == 0)
            crowded.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 80), sample);
        else if (i % 3 == 1)
            crowded.addEvent(juce::MidiMessage::noteOff(1, key), sample);
        else
            crowded.addEvent(juce::MidiMessage::controllerEvent(1, 20, i % 128), sample);
    }
    midi.ensureSize(1024 * 1024);

    run(120, [&](int block, juce::MidiBuffer& in) {
        if (block % 40 == 20)
            in.data.addArray(crowded.data); // into the room the host made
        else
            player(block, in);
    });
    EXPECT_GT(processor.settings.engine.droppedPassThroughMessages.get(), 0);
    EXPECT_GT(noteOnsOut, 10);
}

TEST_F(RealtimeTest, AFullQuantisedListWithPressesAndReleases)
{
    // Keys pressed and never released fill the engine's quantised list;
    // other keys are released and pressed again every few blocks.
    run(1200, [](int block, juce::MidiBuffer& in) {
        if (block < 150)
            for (int i = 0; i < 8; ++i)
                in.addEvent(juce::MidiMessage::noteOn(1, 120 + i % 4, (juce::uint8) 90), i);
        if (block % 20 == 0)
            for (int n = 0; n < 16; ++n)
            {
                in.addEvent(juce::MidiMessage::noteOff(1, 48 + 3 * n), 2 * n);
                in.addEvent(juce::MidiMessage::noteOn(1, 48 + 3 * n, (juce::uint8) 100), 2 * n + 1);
            }
    });
    // Full but for the last churn's releases and the presses they ended.
    EXPECT_GE(processor.settings.engine.quantisedNotes.size(), StepProcessor::quantisedNotesCapacity - 32);
    EXPECT_GT(noteOnsOut, 50);
}

TEST_F(RealtimeTest, AutomationProgramChangesThePedalAndTheWindow)
{
    run(
        2000,
        [this](int block, juce::MidiBuffer& in) {
            processor.settings.sustainPedal = (block / 500) % 3;
            player(block, in);
        },
        [this](int block) {
            // A host's automation reaches the processor before the block.
            auto automate = [](juce::RangedAudioParameter& p, float plain) {
                p.setValueNotifyingHost(p.convertTo0to1(plain));
            };
            nubrix::test::automateHostParameters(processor, block, automate);
            if (block % 100 == 0)
                processor.notifyHostOfBlockChanges();

            // The window: slot locks (now and then more than the command
            // queue holds) and controllers sent while editing.
            std::thread window([this, block] {
                auto& engine = processor.settings.engine;
                const int edits = block % 300 == 5 ? ArpEngine::commandQueueCapacity + 50 : 1;
                for (int i = 0; i < edits; ++i)
                    engine.setHeldNoteLocked((block + i) % 8, (block + i) % 3 == 0);
                if (block % 4 == 0)
                    processor.settings.queueUiMidi(juce::MidiMessage::controllerEvent(1, 74, block % 128));
            });
            window.join();
        });
    EXPECT_GT(noteOnsOut, 100);
}

// Made as the VST3 wrapper makes it: the processor keeps what it tells the
// host, and takes back what the host hands back of an earlier pattern.
struct MadeAsVst3
{
    MadeAsVst3() { juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3); }
};

class RealtimeVst3Test : private MadeAsVst3, public RealtimeTest, private juce::AudioProcessorListener
{
protected:
    RealtimeVst3Test() { juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined); }

    void SetUp() override
    {
        RealtimeTest::SetUp();
        for (auto& value : told)
            value = -1.0f;
        processor.addListener(this);
    }
    void TearDown() override
    {
        processor.removeListener(this);
        RealtimeTest::TearDown();
    }

    // What the host was told first since the last hand-back, by parameter
    // (-1: nothing): the host hands it back in a block of its own, before
    // anything told after it.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        if (juce::isPositiveAndBelow(index, (int) std::size(told)) && told[index] < 0.0f)
            told[index] = value;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    float told[7] {};
};

// The host's hand-back at the start of a block, as the VST3 wrapper applies
// it: a value that differs from the parameter's is set and the processor's
// callback runs. Counts the values the processor took back.
[[gnu::noinline]] int handBackOnThisThread(NubrixAudioProcessor& processor, float* told) NUBRIX_NONBLOCKING
{
    int takenBack = 0;
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < 7; ++i)
    {
        if (told[i] < 0.0f)
            continue;
        auto* p = parameters.getUnchecked(i);
        if (p->getValue() != told[i])
        {
            p->setValue(told[i]);
            processor.parameterValueChanged(i, told[i]);
            takenBack += p->getValue() != told[i] ? 1 : 0;
        }
        told[i] = -1.0f;
    }
    return takenBack;
}

TEST_F(RealtimeVst3Test, EchoesOfEarlierPatternsAndTheHostsAutomation)
{
    // Rounds of eight blocks on a host thread of their own. Between rounds
    // the message thread (this one) tells the host what changed and now and
    // then picks a pattern; at a round's start the host hands what it was
    // told back, often after a switch, and each block's automation comes
    // first, on the audio thread. Trigger keys switch patterns in the blocks.
    int takenBack = 0;
    for (int round = 0; round < 250; ++round)
    {
        processor.notifyHostOfBlockChanges();
        if (round % 11 == 5)
            processor.settings.setCurrentPattern((round / 11) % processor.getNumPrograms());
        std::thread host([this, round, &takenBack] {
            takenBack += handBackOnThisThread(processor, told);
            run(8, player, [this, round](int block) { automateOnThisThread(processor, round * 8 + block, 0); });
        });
        host.join();
    }
    EXPECT_GT(noteOnsOut, 50);
    EXPECT_GE(programsSeen.size(), 3u);
    EXPECT_GT(takenBack, 0) << "echoes of earlier patterns came back";
}

TEST_F(RealtimeTest, AllNotesOffSysExAndASampleRateChange)
{
    std::vector<juce::uint8> sysEx(200);
    for (size_t i = 0; i < sysEx.size(); ++i)
        sysEx[i] = (juce::uint8) (i % 128);
    const auto longSysEx = juce::MidiMessage::createSysExMessage(sysEx.data(), (int) sysEx.size());

    run(
        2000,
        [&](int block, juce::MidiBuffer& in) {
            player(block, in);
            if (block % 9 == 0)
                in.addEvent(longSysEx, 50);
            if (block % 300 == 150)
                in.addEvent(juce::MidiMessage::allNotesOff(1), 10);
        },
        [this](int block) {
            if (block % 400 == 350)
            {
                processor.settings.allNotesOffRequest = true;
                processor.settings.noteOffSweepRequest = true;
            }
            if (block == 1000)
                prepare(44100.0);
            if (block % 500 == 250)
                processor.settings.arpEnabled = !(bool) processor.settings.arpEnabled;
        });
    EXPECT_GT(noteOnsOut, 50);
}
} // namespace
