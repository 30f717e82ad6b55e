#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "support/EngineHarness.h"

#include <cmath>
#include <limits>
#include <thread>

using namespace nubrix::test;

namespace
{
// 120 bpm, speed 1, 48 kHz: 6000 samples per step, 60 per tick.
constexpr int samplesPerTick = 60;

// A harness whose engine records its ticks; the clock is kept running by a
// key that stays down (its note-on stays in the quantised list).
struct ClockFixture : ::testing::Test
{
    void SetUp() override
    {
        recorder = &harness.useTickRecorder();
        harness.settings().song.offlineDelaySteps = 0;
        harness.settings().song.speed = 1.0f;
        harness.playHead.bpm = 120.0;
    }

    void holdKeyFrom(std::int64_t sample) { harness.noteOn(sample, 60); }

    // Checks that ticks never repeat and never skip.
    void expectContiguous() const
    {
        for (size_t i = 1; i < recorder->ticks.size(); ++i)
            ASSERT_EQ(recorder->ticks[i].t(), recorder->ticks[i - 1].t() + 1) << "at tick index " << i;
    }

    const FiredTick* findTick(int t) const
    {
        for (const auto& f : recorder->ticks)
            if (f.t() == t)
                return &f;
        return nullptr;
    }

    EngineHarness harness;
    TickRecordingEngine* recorder = nullptr;
};

bool isController(const juce::MidiMessage& m, int number, int value)
{
    return m.isController() && m.getControllerNumber() == number && m.getControllerValue() == value;
}
} // namespace

//==============================================================================
// Tick ranges and sample offsets

TEST_F(ClockFixture, BlocksOf512VisitTheTicksOfTheirRangeAtExactSamples)
{
    holdKeyFrom(0);
    harness.runBlocks(2);

    ASSERT_EQ(recorder->ticks.size(), 18u);
    for (int t = 0; t <= 8; ++t)
        EXPECT_EQ(recorder->ticks[(size_t) t].block, 0) << t;
    for (int t = 9; t <= 17; ++t)
        EXPECT_EQ(recorder->ticks[(size_t) t].block, 1) << t;

    EXPECT_DOUBLE_EQ(recorder->blockStartStep, 512.0 / 6000.0);
    EXPECT_NEAR(recorder->blockEndStep, 1024.0 / 6000.0, 1e-12);

    // Over a long run every tick fires once, in order, on its own sample.
    harness.runBlocks(200);
    expectContiguous();
    for (const auto& f : recorder->ticks)
        EXPECT_EQ(f.absoluteSample, (std::int64_t) f.t() * samplesPerTick) << "tick " << f.t();
}

TEST_F(ClockFixture, TicksAreSplitCorrectlyByUnevenBlockSizes)
{
    // 44.1 kHz: 5512.5 samples per step, 55.125 per tick.
    harness.sampleRate = 44100;
    holdKeyFrom(0);
    const int sizes[] = { 1, 7, 64, 128, 333, 441, 512, 1000, 4096, 13 };
    for (int round = 0; round < 20; ++round)
        for (int size : sizes)
        {
            harness.blockSize = size;
            harness.runBlock();
        }

    ASSERT_FALSE(recorder->ticks.empty());
    EXPECT_EQ(recorder->ticks.front().t(), 0);
    expectContiguous();
    for (const auto& f : recorder->ticks)
    {
        const double exact = (double) f.t() * 55.125;
        // The tick's first sample at or after its exact time.
        EXPECT_EQ(f.absoluteSample, (std::int64_t) std::ceil(exact - 1e-7)) << "tick " << f.t();
        EXPECT_GE(f.sampleOffset, 0);
    }
}

TEST_F(ClockFixture, SampleOffsetsStayInsideTheBlock)
{
    // 50 bpm at 48 kHz: a step is 14400 samples, longer than 10000, so the
    // 0.0001-step margin before a block start is more than one sample.
    harness.playHead.bpm = 50.0;
    holdKeyFrom(0);
    const int sizes[] = { 97, 1, 250, 1441, 2 };
    for (int round = 0; round < 200; ++round)
        for (int size : sizes)
        {
            harness.blockSize = size;
            harness.runBlock();
        }

    expectContiguous();
    for (const auto& f : recorder->ticks)
    {
        EXPECT_GE(f.sampleOffset, 0) << "tick " << f.t();
        EXPECT_LT(f.sampleOffset, f.blockSize) << "tick " << f.t();
    }
}

//==============================================================================
// Start wait

TEST_F(ClockFixture, StoppedHostWaitsTheOfflineDelay)
{
    harness.settings().song.offlineDelaySteps = 25;
    harness.playHead.playing = false;
    harness.noteOn(100, 60); // during the wait
    harness.runBlocks(6);

    EXPECT_EQ(recorder->sampleCounter, -1500 + 6 * 512);

    // Ticks -25 to -1 come before step 0 (a negative tick t is step 0 tick
    // t while above -100).
    ASSERT_GE(recorder->ticks.size(), 30u);
    EXPECT_EQ(recorder->ticks.front().t(), -25);
    EXPECT_EQ(recorder->ticks.front().step, 0);
    EXPECT_EQ(recorder->ticks.front().tick, -25);
    EXPECT_EQ(recorder->ticks.front().absoluteSample, 0);
    expectContiguous();

    const auto* start = findTick(0);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->absoluteSample, 1500);

    // The note pressed during the wait joins step 0.
    ASSERT_EQ(recorder->quantisedNotes.size(), 1);
    EXPECT_EQ(recorder->quantisedNotes[0].quantisedStep, 0);
}

TEST_F(ClockFixture, NegativeTicksNameTheirStepByTruncation)
{
    harness.settings().song.offlineDelaySteps = 150; // 1.5 steps
    holdKeyFrom(0);
    harness.runBlocks(20);

    const auto* first = findTick(-150);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->step, -1);
    EXPECT_EQ(first->tick, -50);
    const auto* later = findTick(-50);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->step, 0);
    EXPECT_EQ(later->tick, -50);
}

struct StartCase
{
    int startPos;
    double ppq;
    double speed;
    double expectedWaitSteps; // in steps of the host's tempo
    bool looping = false;
    bool withLoopPoints = false;
};

class StartWaitTest : public ClockFixture, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(StartWaitTest, PlayingHostStartsOnTheChosenBoundary)
{
    const auto c = GetParam();
    auto& song = harness.settings().song;
    song.startPos = c.startPos;
    song.speed = (float) c.speed;
    song.offlineDelaySteps = 400; // must not matter while the host plays

    harness.playHead.playing = true;
    harness.playHead.ppq = 0.0;
    harness.playHead.looping = c.looping;
    if (c.withLoopPoints)
        harness.playHead.loopPoints = juce::AudioPlayHead::LoopPoints { 4.0, 8.0 };

    // Three idle blocks first: the wait counts from the first active block,
    // at the host position of that block.
    harness.runBlocks(3);
    harness.playHead.ppq = c.ppq;
    const std::int64_t firstActive = harness.blockStart;
    holdKeyFrom(firstActive);
    harness.runUntil(firstActive + 6000 * 20);

    const auto* start = findTick(0);
    ASSERT_NE(start, nullptr);
    // 6000 samples per step of the host's tempo (the speed does not enter).
    const auto expected = (std::int64_t) std::ceil(6000.0 * c.expectedWaitSteps - 1e-6);
    EXPECT_NEAR((double) (start->absoluteSample - firstActive), (double) expected, 1.0);
    expectContiguous();
}

// The ppq below is where the host is at the start of the first active block.
INSTANTIATE_TEST_SUITE_P(
    StartRules, StartWaitTest,
    ::testing::Values(
        // p = 13.2 steps: r = 14; multiples of 1, 4, 8, 16.
        StartCase { 1, 3.3, 1.0, 0.8 }, StartCase { 2, 3.3, 1.0, 2.8 }, StartCase { 3, 3.3, 1.0, 2.8 },
        StartCase { 4, 3.3, 1.0, 2.8 },
        // p = 9.2: r = 10.
        StartCase { 3, 2.3, 1.0, 6.8 }, StartCase { 4, 2.3, 1.0, 6.8 },
        // on a boundary already: no wait.
        StartCase { 2, 1.0, 1.0, 0.0 },
        // start at once, and an unknown rule.
        StartCase { 0, 3.3, 1.0, 0.0 }, StartCase { 7, 3.3, 1.0, 0.0 },
        // speed 2: the wait still counts in steps of the host's tempo.
        StartCase { 2, 3.3, 2.0, 2.8 },
        // loop start, loop 4..8 quarters (steps 16..32).
        StartCase { -1, 5.0, 1.0, 12.0, true, true }, StartCase { -1, 2.0, 1.0, 8.0, true, true },
        StartCase { -1, 9.0, 1.0, 0.0, true, true }, StartCase { -1, 5.0, 1.0, 0.0, false, true },
        StartCase { -1, 5.0, 1.0, 0.0, true, false }));

TEST_F(ClockFixture, PlayingHostWithoutMusicalPositionUsesTheOfflineDelay)
{
    harness.settings().song.offlineDelaySteps = 50;
    harness.playHead.playing = true; // but no ppq
    holdKeyFrom(0);
    harness.runBlocks(10);
    const auto* start = findTick(0);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->absoluteSample, 3000);
}

TEST_F(ClockFixture, HostPositionIsReadOnlyToPlaceTheStart)
{
    harness.settings().song.startPos = 0;
    harness.playHead.playing = true;
    harness.playHead.ppq = 0.0;
    holdKeyFrom(0);
    harness.runBlocks(4);
    // The host jumps; the engine keeps counting samples.
    harness.playHead.ppq = 100.37;
    harness.runBlocks(20);
    expectContiguous();
    for (const auto& f : recorder->ticks)
        EXPECT_EQ(f.absoluteSample, (std::int64_t) f.t() * samplesPerTick);
}

//==============================================================================
// Tempo

TEST_F(ClockFixture, TempoChangeNeitherSkipsNorRepeatsTicks)
{
    holdKeyFrom(0);
    harness.runBlocks(10);
    const double endBefore = recorder->blockEndStep;
    const size_t ticksBefore = recorder->ticks.size();

    harness.playHead.bpm = 60.0;
    harness.runBlock();
    EXPECT_DOUBLE_EQ(recorder->blockStartStep, endBefore);
    harness.runBlocks(30);
    harness.playHead.bpm = 133.3;
    harness.runBlocks(30);

    expectContiguous();
    // At 60 bpm a tick is 120 samples apart.
    ASSERT_GT(recorder->ticks.size(), ticksBefore + 2);
    EXPECT_EQ(recorder->ticks[ticksBefore + 2].absoluteSample - recorder->ticks[ticksBefore + 1].absoluteSample, 120);
}

TEST_F(ClockFixture, SongTempoTimesSpeedIsUsedWithoutHostTempo)
{
    harness.playHead.reportsPosition = false;
    harness.settings().song.bpm = 60.0;
    harness.settings().song.speed = 2.0f;
    holdKeyFrom(0);
    harness.runBlocks(40);
    EXPECT_DOUBLE_EQ(recorder->tempo, 120.0);
    for (const auto& f : recorder->ticks)
        EXPECT_EQ(f.absoluteSample, (std::int64_t) f.t() * samplesPerTick);
}

TEST_F(ClockFixture, HostTempoIsWrittenIntoTheSongEvenWhenIdle)
{
    harness.playHead.bpm = 97.5;
    harness.runBlock();
    EXPECT_DOUBLE_EQ((double) harness.settings().song.bpm, 97.5);
    EXPECT_FALSE((bool) recorder->active);
}

struct BrokenClockCase
{
    const char* name;
    double bpm;
    int sampleRate;
};

class BrokenClockTest : public ClockFixture, public ::testing::WithParamInterface<BrokenClockCase>
{
};

TEST_P(BrokenClockTest, UnusableTempoOrRateHoldsTheClockAndResumesCleanly)
{
    const auto c = GetParam();
    holdKeyFrom(0);
    harness.runBlocks(10);
    const auto ticksBefore = recorder->ticks.size();
    const std::int64_t lastT = recorder->ticks.back().t();

    harness.playHead.bpm = c.bpm;
    harness.sampleRate = c.sampleRate;
    harness.runBlocks(5);
    EXPECT_EQ(recorder->ticks.size(), ticksBefore) << "no tick while a step is endless";
    EXPECT_TRUE(std::isfinite((double) harness.settings().song.bpm));
    if (!(c.bpm > 0.0) || !std::isfinite(c.bpm))
    {
        EXPECT_DOUBLE_EQ((double) harness.settings().song.bpm, 120.0) << "a broken host tempo is not stored";
    }

    harness.playHead.bpm = 120.0;
    harness.sampleRate = 48000;
    harness.runBlocks(5);
    ASSERT_GT(recorder->ticks.size(), ticksBefore);
    EXPECT_EQ(recorder->ticks[ticksBefore].t(), lastT + 1);
    expectContiguous();
}

INSTANTIATE_TEST_SUITE_P(Values, BrokenClockTest,
                         ::testing::Values(BrokenClockCase { "zero", 0.0, 48000 },
                                           BrokenClockCase { "negative", -120.0, 48000 },
                                           BrokenClockCase { "nan", std::numeric_limits<double>::quiet_NaN(), 48000 },
                                           BrokenClockCase { "inf", std::numeric_limits<double>::infinity(), 48000 },
                                           BrokenClockCase { "tiny", 1e-300, 48000 },
                                           BrokenClockCase { "rateZero", 120.0, 0 },
                                           BrokenClockCase { "rateNegative", 120.0, -44100 }),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ClockFixture, BlockBeforePrepareToPlayStartsNothingUntilTheRateIsKnown)
{
    harness.settings().song.offlineDelaySteps = 25;
    harness.sampleRate = 0;
    holdKeyFrom(0);
    harness.runBlocks(3);
    EXPECT_TRUE(recorder->ticks.empty());
    EXPECT_EQ(recorder->blockCounter, INT_MIN);

    // The first usable block starts the wait.
    harness.sampleRate = 48000;
    const auto startOfUsable = harness.blockStart;
    harness.runBlocks(5);
    ASSERT_FALSE(recorder->ticks.empty());
    EXPECT_EQ(recorder->ticks.front().t(), -25);
    const auto* start = findTick(0);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->absoluteSample - startOfUsable, 1500);
}

//==============================================================================
// Ticks fire once

TEST_F(ClockFixture, ATickOnABlockBoundaryFiresOnlyOnce)
{
    holdKeyFrom(0);
    harness.runBlocks(3);

    // Put the clock just past tick 99 of step 5, as if the last block had
    // ended within the margin after it, and change the tempo so that the
    // next block starts from that end.
    recorder->blockEndStep = 5.99005;
    recorder->lastFiredStep = 5;
    recorder->lastFiredTick = 99;
    recorder->ticks.clear();
    harness.playHead.bpm = 121.0;
    harness.runBlock();

    ASSERT_FALSE(recorder->ticks.empty());
    EXPECT_EQ(recorder->ticks.front().step, 6);
    EXPECT_EQ(recorder->ticks.front().tick, 0);
    expectContiguous();
}

TEST_F(ClockFixture, LongRunsKeepFiringPastTheRangeOfStepTimesThousand)
{
    holdKeyFrom(0);
    harness.runBlock();
    // Three million steps in (more than INT_MAX / 1000).
    recorder->sampleCounter = (std::int64_t) 3000000 * 6000;
    recorder->lastFiredStep = 2999999;
    recorder->lastFiredTick = 99;
    recorder->ticks.clear();
    harness.runBlocks(3);
    ASSERT_EQ(recorder->ticks.size(), 26u);
    EXPECT_EQ(recorder->ticks.front().step, 3000000);
    EXPECT_EQ(recorder->ticks.front().tick, 0);
    expectContiguous();
}

TEST_F(ClockFixture, TheBlockCounterNeverWrapsIntoAReset)
{
    // Billions of tiny blocks: the counter stops at its top instead of
    // coming round to the reset value, which would start the clock afresh.
    holdKeyFrom(0);
    harness.runBlocks(2);
    recorder->blockCounter = INT_MAX - 1;
    harness.runBlocks(10);
    EXPECT_EQ(recorder->blockCounter, INT_MAX);
    expectContiguous();
    for (const auto& f : recorder->ticks)
        EXPECT_EQ(f.absoluteSample, (std::int64_t) f.t() * samplesPerTick) << "tick " << f.t();
}

//==============================================================================
// Activity and reset

TEST_F(ClockFixture, OneInactiveBlockResetsTheClock)
{
    holdKeyFrom(0);
    harness.runBlocks(4);
    EXPECT_TRUE((bool) recorder->active);

    recorder->quantisedNotes.clearQuick(); // the key is gone, nothing held
    harness.runBlock();
    EXPECT_FALSE((bool) recorder->active);
    EXPECT_EQ(recorder->blockCounter, INT_MIN);
    EXPECT_EQ(recorder->lastFiredTick, INT_MIN);

    // A new press starts from step 0 again after a fresh wait.
    recorder->ticks.clear();
    holdKeyFrom(harness.blockStart);
    harness.runBlocks(2);
    ASSERT_FALSE(recorder->ticks.empty());
    EXPECT_EQ(recorder->ticks.front().t(), 0);
}

TEST_F(ClockFixture, LearningOrSwitchedOffKeepsTheClockStill)
{
    harness.settings().learnTriggerNotes = true;
    holdKeyFrom(0);
    harness.runBlocks(3);
    EXPECT_FALSE((bool) recorder->active);
    EXPECT_TRUE(recorder->ticks.empty());
}

TEST_F(ClockFixture, PlayingRowIsClearedWhileInactive)
{
    harness.settings().refreshOptions.playingRow = 3;
    harness.runBlock();
    EXPECT_EQ(harness.settings().refreshOptions.playingRow.load(), -1);
}

//==============================================================================
// All notes off

TEST_F(ClockFixture, AllNotesOffRequestEmptiesTheListsAndSendsController123)
{
    holdKeyFrom(0);
    harness.runBlocks(2);
    ASSERT_EQ(recorder->quantisedNotes.size(), 1);
    MidiMessageEx pendingOff(juce::MidiMessage::noteOff(1, 64));
    recorder->pendingMessages.add(pendingOff);

    harness.settings().allNotesOffRequest = true;
    harness.output.clear();
    harness.runBlock();

    EXPECT_FALSE((bool) harness.settings().allNotesOffRequest);
    EXPECT_TRUE(recorder->quantisedNotes.isEmpty());
    EXPECT_TRUE(recorder->pendingMessages.isEmpty());
    EXPECT_TRUE(recorder->heldNotes.isEmpty());

    // Controller 123 on channel 1, and no note-off of the dropped pending note.
    ASSERT_EQ(harness.output.size(), 1u);
    EXPECT_EQ(harness.output[0].message.getRawDataSize(), 3);
    EXPECT_EQ(harness.output[0].message.getRawData()[0], 0xB0);
    EXPECT_EQ(harness.output[0].message.getRawData()[1], 0x7B);
    EXPECT_EQ(harness.output[0].message.getRawData()[2], 0x00);
    EXPECT_EQ(harness.output[0].samplePosition, 0);
}

TEST_F(ClockFixture, SweepGoesOutOnlyWithAnAllNotesOff)
{
    auto& s = harness.settings();
    s.noteOffSweepRequest = true;
    harness.runBlock();
    EXPECT_TRUE(harness.output.empty());
    EXPECT_TRUE((bool) s.noteOffSweepRequest) << "a sweep alone waits";

    s.allNotesOffRequest = true;
    harness.runBlock();
    ASSERT_EQ(harness.output.size(), 129u);
    EXPECT_TRUE(isController(harness.output[0].message, 123, 0));
    for (int key = 0; key < 128; ++key)
    {
        const auto& m = harness.output[(size_t) key + 1].message;
        EXPECT_TRUE(m.isNoteOff(false)) << key;
        EXPECT_EQ(m.getNoteNumber(), key);
        EXPECT_EQ(m.getChannel(), 1);
        EXPECT_EQ(m.getVelocity(), 0);
    }
    EXPECT_FALSE((bool) s.noteOffSweepRequest);
    EXPECT_FALSE((bool) s.allNotesOffRequest);
}

TEST_F(ClockFixture, IncomingController123GoesOutAndTriggersAllNotesOff)
{
    holdKeyFrom(0);
    harness.runBlock();
    harness.output.clear();
    harness.controller(harness.blockStart + 10, 123, 5, 5);
    harness.runBlock();

    EXPECT_TRUE(recorder->quantisedNotes.isEmpty());
    // In the host's buffer order: the engine's own at sample 0, then the
    // incoming one where it came.
    ASSERT_EQ(harness.output.size(), 2u);
    EXPECT_EQ(harness.output[0].message.getChannel(), 1);
    EXPECT_TRUE(isController(harness.output[0].message, 123, 0));
    EXPECT_EQ(harness.output[1].message.getChannel(), 5);
    EXPECT_TRUE(isController(harness.output[1].message, 123, 5));
    EXPECT_EQ(harness.output[1].samplePosition, 10);
}

TEST_F(ClockFixture, OfflineEngineLeavesTheSongsTempoAlone)
{
    // The live engine's host writes its tempo into the song; an offline
    // engine plays at the tempo it is given and leaves the song's alone.
    auto& s = harness.settings();
    s.song.bpm = 120.0;
    ArpEngine offlineEngine(&s, true);
    offlineEngine.setHeldNotesFromArray({ 60 });
    juce::AudioPlayHead::PositionInfo tempoOnly;
    tempoOnly.setBpm(90.0);
    juce::Array<MidiMessageEx> events;
    offlineEngine.update(tempoOnly, 48000, 6000, events);
    EXPECT_DOUBLE_EQ(offlineEngine.tempo, 90.0);
    EXPECT_DOUBLE_EQ((double) s.song.bpm, 120.0);
}

TEST_F(ClockFixture, OfflineEngineLeavesTheWindowsRequestsAndQueueAlone)
{
    auto& s = harness.settings();
    ArpEngine offlineEngine(&s, true);
    harness.useEngine(offlineEngine);
    s.allNotesOffRequest = true;
    s.noteOffSweepRequest = true;
    s.queueUiMidi(juce::MidiMessage::controllerEvent(1, 7, 100));

    harness.runBlock();
    EXPECT_TRUE((bool) s.allNotesOffRequest);
    EXPECT_TRUE((bool) s.noteOffSweepRequest);
    EXPECT_TRUE(harness.output.empty());

    // The live engine takes them.
    harness.useEngine(s.engine);
    harness.runBlock();
    EXPECT_FALSE((bool) s.allNotesOffRequest);
    EXPECT_EQ(harness.output.size(), 1u + 128u + 1u);
    EXPECT_TRUE(isController(harness.output.back().message, 7, 100));
}

//==============================================================================
// Window queue

TEST_F(ClockFixture, WindowQueueGoesOutInOrderAndWaitsWhileTheWindowHoldsTheLock)
{
    auto& s = harness.settings();
    s.queueUiMidi(juce::MidiMessage::controllerEvent(1, 7, 1));
    s.queueUiMidi(juce::MidiMessage::controllerEvent(1, 7, 2));

    // The window holds the lock on another thread: the block goes on
    // without waiting and leaves the queue for later.
    juce::WaitableEvent locked, release;
    std::thread window([&] {
        const juce::SpinLock::ScopedLockType sl(s.engine.queueLock);
        locked.signal();
        release.wait();
    });
    locked.wait();
    harness.runBlock();
    EXPECT_TRUE(harness.output.empty());
    release.signal();
    window.join();

    harness.runBlock();
    ASSERT_EQ(harness.output.size(), 2u);
    EXPECT_TRUE(isController(harness.output[0].message, 7, 1));
    EXPECT_TRUE(isController(harness.output[1].message, 7, 2));
}

//==============================================================================
// Arpeggiator switch

TEST_F(ClockFixture, SwitchingOnSilencesTheKeysDownAndTakesThemAsPresses)
{
    auto& s = harness.settings();
    s.arpEnabled = false;
    harness.noteOn(0, 60, 90, 3);
    harness.noteOn(0, 64, 90, 3);
    harness.runBlock();
    // Switched off: the keys pass through.
    EXPECT_EQ(harness.noteOnsOut().size(), 2u);

    harness.output.clear();
    s.arpEnabled = true;
    harness.runBlock();

    // A kept note-off on channel 1 per key; the note-ons are taken in.
    const auto offs = harness.noteOffsOut();
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(offs[0].message.getNoteNumber(), 60);
    EXPECT_EQ(offs[1].message.getNoteNumber(), 64);
    for (const auto& o : offs)
    {
        EXPECT_EQ(o.message.getChannel(), 1);
        EXPECT_EQ(o.message.getVelocity(), 0);
        EXPECT_EQ(o.samplePosition, 0);
    }
    EXPECT_TRUE(harness.noteOnsOut().empty());
    EXPECT_TRUE((bool) recorder->active);
    ASSERT_EQ(recorder->quantisedNotes.size(), 2);
    EXPECT_EQ(recorder->quantisedNotes[0].event.message.getVelocity(), 127);
    EXPECT_EQ(recorder->quantisedNotes[1].event.message.getNoteNumber(), 64);
}

TEST_F(ClockFixture, SwitchingOffStopsAndSendsController123InTheSameBlock)
{
    auto& s = harness.settings();
    holdKeyFrom(0);
    harness.runBlocks(3);
    recorder->pendingMessages.add(MidiMessageEx(juce::MidiMessage::noteOn(1, 67, (juce::uint8) 100)));
    recorder->pendingMessages.add(MidiMessageEx(juce::MidiMessage::noteOff(1, 67)));
    s.refreshOptions.playingRow = 2;
    harness.output.clear();

    s.arpEnabled = false;
    harness.runBlock();

    EXPECT_FALSE((bool) recorder->active);
    EXPECT_EQ(recorder->blockCounter, INT_MIN);
    EXPECT_FALSE((bool) s.allNotesOffRequest);
    EXPECT_TRUE(recorder->quantisedNotes.isEmpty());
    EXPECT_TRUE(recorder->pendingMessages.isEmpty());
    EXPECT_EQ(s.refreshOptions.playingRow.load(), -1);

    // The pending note-off, then controller 123.
    ASSERT_EQ(harness.output.size(), 2u);
    EXPECT_TRUE(harness.output[0].message.isNoteOff());
    EXPECT_EQ(harness.output[0].message.getNoteNumber(), 67);
    EXPECT_TRUE(isController(harness.output[1].message, 123, 0));
}

TEST_F(ClockFixture, ASwitchOffDuringABlockIsHandledByTheNextBlock)
{
    // The window clicks the logo while the audio thread is inside a block.
    struct ClickDuringBlock : ArpEngine
    {
        using ArpEngine::ArpEngine;
        void onStep(std::int64_t, int, int, juce::Array<MidiMessageEx>&) override { settings->arpEnabled = false; }
    };
    ClickDuringBlock engine(&harness.settings(), false);
    harness.useEngine(engine);
    holdKeyFrom(0);
    harness.runBlock();
    ASSERT_FALSE((bool) harness.settings().arpEnabled);
    harness.output.clear();

    harness.runBlock();
    ASSERT_EQ(harness.output.size(), 1u);
    EXPECT_TRUE(isController(harness.output[0].message, 123, 0));
    EXPECT_TRUE(engine.quantisedNotes.isEmpty());
    EXPECT_EQ(engine.blockCounter, INT_MIN);
}

//==============================================================================
// Sustain pedal

TEST_F(ClockFixture, PedalThruIsAnOrdinaryController)
{
    harness.settings().sustainPedal = 0;
    harness.controller(0, 64, 127);
    harness.runBlock(); // inactive
    holdKeyFrom(harness.blockStart);
    harness.controller(harness.blockStart + 5, 64, 0);
    harness.runBlock(); // active
    const auto pedals = harness.outputMatching([](const juce::MidiMessage& m) { return m.isSustainPedalOn() || m.isSustainPedalOff(); });
    EXPECT_EQ(pedals.size(), 2u);
    for (const auto& q : recorder->quantisedNotes)
        EXPECT_FALSE(q.event.message.isController());
}

TEST_F(ClockFixture, PedalRunsTheArpeggiatorWithoutAKey)
{
    harness.settings().sustainPedal = 1;
    harness.controller(100, 64, 127);
    harness.runBlock();

    EXPECT_TRUE((bool) recorder->active);
    EXPECT_TRUE(harness.output.empty()) << "the pedal is taken out";
    ASSERT_EQ(recorder->quantisedNotes.size(), 1);
    EXPECT_EQ(recorder->quantisedNotes[0].event.kind, MidiMessageEx::kindSustainDown);

    // It keeps later blocks running; the pedal-up is snapped too.
    harness.controller(harness.blockStart + 3, 64, 0);
    harness.runBlocks(3);
    EXPECT_TRUE((bool) recorder->active);
    EXPECT_EQ(recorder->quantisedNotes.size(), 2);
    EXPECT_TRUE(harness.output.empty());
    EXPECT_FALSE(recorder->ticks.empty());

    // Switched off, the pedal passes through again.
    harness.settings().arpEnabled = false;
    harness.runBlock();
    harness.output.clear();
    harness.controller(harness.blockStart, 64, 127);
    harness.runBlock();
    EXPECT_EQ(harness.output.size(), 1u);
}

TEST_F(ClockFixture, PedalTogglesHoldModeOncePerBlock)
{
    auto& s = harness.settings();
    s.sustainPedal = 2;
    s.song.holdMode = false;

    harness.controller(0, 64, 127);
    harness.controller(10, 64, 0);
    harness.controller(20, 64, 100, 2);
    harness.runBlock();
    EXPECT_TRUE((bool) s.song.holdMode);
    EXPECT_EQ(harness.output.size(), 3u) << "the pedal passes through";
    EXPECT_TRUE(recorder->quantisedNotes.isEmpty()) << "never snapped";

    harness.controller(harness.blockStart + 1, 64, 63);
    harness.runBlock();
    EXPECT_TRUE((bool) s.song.holdMode) << "a release toggles nothing";

    harness.controller(harness.blockStart + 1, 64, 64);
    harness.runBlock();
    EXPECT_FALSE((bool) s.song.holdMode);
}

//==============================================================================
// Thread plumbing and allocation

TEST_F(ClockFixture, HasPressedNoteFromAnotherThreadSeesThePublishedState)
{
    harness.noteOn(0, 62);
    harness.runBlock();
    EXPECT_TRUE(recorder->hasPressedNote(62));

    bool seenOnOtherThread = false;
    std::thread reader([&] { seenOnOtherThread = recorder->hasPressedNote(62); });
    reader.join();
    EXPECT_TRUE(seenOnOtherThread);

    harness.noteOff(harness.blockStart + 1, 62);
    harness.runBlock();
    bool stillDown = true;
    std::thread reader2([&] { stillDown = recorder->hasPressedNote(62); });
    reader2.join();
    EXPECT_FALSE(stillDown);
}

TEST_F(ClockFixture, SteadyStateBlocksDoNotAllocate)
{
    auto& s = harness.settings();
    s.sustainPedal = 1;
    holdKeyFrom(0);
    harness.runBlocks(3);

    // A busy block: notes, a pedal, a queued controller, all notes off with
    // a sweep, ticks. Input prepared before counting.
    juce::Array<MidiMessageEx>& events = harness.events;
    juce::Optional<juce::AudioPlayHead::PositionInfo> position = harness.playHead.getPosition();
    s.queueUiMidi(juce::MidiMessage::controllerEvent(1, 7, 3));

    AllocationCounts counts;
    std::string firstAllocation;
    {
        AllocationCounter counter;
        for (int block = 0; block < 50; ++block)
        {
            events.clearQuick();
            events.add(MidiMessageEx(juce::MidiMessage::noteOn(1, 60 + block % 12, (juce::uint8) 100).withTimeStamp(5)));
            events.add(MidiMessageEx(juce::MidiMessage::noteOff(1, 61 + block % 12).withTimeStamp(9)));
            events.add(MidiMessageEx(juce::MidiMessage::controllerEvent(1, 64, block % 2 ? 0 : 127).withTimeStamp(11)));
            if (block == 20)
            {
                s.allNotesOffRequest = true;
                s.noteOffSweepRequest = true;
            }
            recorder->update(position, 48000, 512, events);
        }
        counts = counter.counts();
        firstAllocation = counter.describeFirstAllocation();
    }
    EXPECT_EQ(counts.allocations, 0) << firstAllocation;
}

//==============================================================================
// With the step playback: the live engine

namespace
{
// The live engine of a harness, every row playing held notes 1 and 2 with a
// gate of half a step, started at once when the host is stopped.
struct LiveEngineFixture : ::testing::Test
{
    void SetUp() override
    {
        auto& s = harness.settings();
        s.song.offlineDelaySteps = 0;
        harness.playHead.bpm = 120.0;
        auto* pattern = s.song.getCurrentPattern();
        ASSERT_NE(pattern, nullptr);
        for (auto& row : pattern->rows)
        {
            for (auto& col : row.cols)
                col.noteIndex = 0;
            row.cols[0].noteIndex = 1;
            row.cols[1].noteIndex = 2;
            row.gate = 50;
            row.startOffset = 0;
            row.repeat = 1;
            row.ccs.clear(nullptr);
        }
    }

    std::vector<int> heldNotes()
    {
        std::vector<int> notes;
        for (const auto& h : harness.engine().getHeldNotesCopy())
            notes.push_back(h.locked ? -1000 - h.note : h.note); // locked notes read as -1000 - note
        return notes;
    }

    EngineHarness harness;
};
} // namespace

TEST_F(LiveEngineFixture, KeysDownWhenSwitchedOnBecomeHeldNotes)
{
    auto& s = harness.settings();
    s.arpEnabled = false;
    harness.noteOn(0, 60);
    harness.noteOn(0, 64);
    harness.runBlock();
    EXPECT_EQ(harness.noteOnsOut().size(), 2u) << "passed through while off";

    s.arpEnabled = true;
    harness.output.clear();
    harness.runUntil(6000);

    EXPECT_EQ(heldNotes(), (std::vector<int> { 60, 64 }));
    // The silencing note-offs first, then the engine's own notes at step 0.
    const auto ons = harness.noteOnsOut();
    ASSERT_EQ(ons.size(), 2u);
    for (const auto& o : ons)
        EXPECT_EQ(o.message.getVelocity(), 100);
    EXPECT_EQ(harness.noteOffsOut().front().message.getNoteNumber(), 60);
}

TEST_F(LiveEngineFixture, PedalTogglesHoldModeAndTheHeldNotesFollow)
{
    auto& s = harness.settings();
    s.sustainPedal = 2;
    harness.noteOn(0, 60);
    harness.noteOn(0, 64);
    harness.runUntil(6000);
    ASSERT_EQ(heldNotes(), (std::vector<int> { 60, 64 }));

    // Hold on: both lock.
    harness.controller(harness.blockStart, 64, 127);
    harness.runBlock();
    EXPECT_TRUE((bool) s.song.holdMode);
    EXPECT_EQ(heldNotes(), (std::vector<int> { -1060, -1064 }));

    // Releasing a key keeps its locked note.
    harness.noteOff(harness.blockStart, 60);
    harness.runUntil(harness.blockStart + 3 * 6000);
    EXPECT_EQ(heldNotes(), (std::vector<int> { -1060, -1064 }));

    // Hold off: locks go; the note whose key is up leaves, the other stays.
    harness.controller(harness.blockStart, 64, 127);
    harness.runBlock();
    EXPECT_FALSE((bool) s.song.holdMode);
    EXPECT_EQ(heldNotes(), (std::vector<int> { 64 }));
    EXPECT_TRUE(s.refreshOptions.isRaised(RefreshUIOptions::HeldNoteSlots));
}

TEST_F(LiveEngineFixture, InactiveBlocksFeedOnlyTheHostsNotesIntoTheHeldNotes)
{
    auto& s = harness.settings();
    harness.noteOn(0, 60);
    harness.runUntil(6000 + 600); // row 0 sounds; its note-off is pending
    ASSERT_EQ(heldNotes(), (std::vector<int> { 60 }));

    // Learning stops the engine: its pending note-off goes out, but it is the
    // engine's own and must neither release a held note nor end learning.
    s.learnTriggerNotes = true;
    harness.output.clear();
    harness.noteOn(harness.blockStart + 7, 67);
    harness.runBlock();

    EXPECT_TRUE((bool) s.learnTriggerNotes);
    EXPECT_EQ(heldNotes(), (std::vector<int> { 60, 67 }));
    const auto offs = harness.noteOffsOut();
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].samplePosition, 0);
    // The host's note passes through unchanged.
    const auto ons = harness.noteOnsOut();
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].message.getNoteNumber(), 67);
    EXPECT_EQ(ons[0].samplePosition, 7);

    // A host note-off does release (and ends learning, as any release does).
    harness.noteOff(harness.blockStart + 1, 67);
    harness.runBlock();
    EXPECT_EQ(heldNotes(), (std::vector<int> { 60 }));
    EXPECT_FALSE((bool) s.learnTriggerNotes);
}

TEST_F(LiveEngineFixture, HeldNoteChangesFromAnotherThreadApplyAtTheNextBlock)
{
    auto& s = harness.settings();
    harness.noteOn(0, 60);
    harness.runUntil(6000);
    ASSERT_EQ(heldNotes(), (std::vector<int> { 60 }));

    std::thread window([&] {
        s.engine.setHeldNoteLocked(0, true);
        s.engine.addHeldNote(72, 3);
        // Not applied yet: the window still sees the published copy.
        EXPECT_EQ(s.engine.getHeldNotesCopy().size(), 1);
    });
    window.join();
    EXPECT_EQ(heldNotes(), (std::vector<int> { 60 }));

    harness.runBlock();
    EXPECT_EQ(heldNotes(), (std::vector<int> { -1060, -1, -1, -1072 }));

    std::vector<int> seenByWindow;
    std::thread reader([&] {
        for (const auto& h : s.engine.getHeldNotesCopy())
            seenByWindow.push_back(h.note);
    });
    reader.join();
    EXPECT_EQ(seenByWindow, (std::vector<int> { 60, -1, -1, 72 }));
}

TEST_F(LiveEngineFixture, APressAtAStepStartIsPlayedInThatStep)
{
    // The quantise pass runs before the tick loop: a key pressed right at
    // step 2 sounds at step 2, in the same block.
    harness.noteOn(0, 48); // starts the clock
    harness.runUntil(12000 - 512);
    harness.output.clear();
    harness.noteOn(12000, 60);
    harness.runBlock(); // 11776 .. 12287

    bool played60 = false;
    for (const auto& o : harness.noteOnsOut())
        if (o.message.getNoteNumber() == 60)
        {
            played60 = true;
            EXPECT_EQ(o.absoluteSample, 12000);
        }
    EXPECT_TRUE(played60);
}

TEST_F(LiveEngineFixture, OfflineEngineKeepsOutOfTheWindowsDisplay)
{
    auto& s = harness.settings();
    for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
        s.refreshOptions.consume(area);
    s.refreshOptions.playingRow = 5;
    s.sustainPedal = 2;

    // The export's way of running an engine: held notes given, one block per
    // step, a position that carries only a tempo.
    ArpEngine offlineEngine(&s, true);
    offlineEngine.setHeldNotesFromArray({ 60, 64 });
    juce::AudioPlayHead::PositionInfo tempoOnly;
    tempoOnly.setBpm(120.0);
    juce::Array<MidiMessageEx> events;
    int notesPlayed = 0;
    for (int i = 0; i < 20; ++i)
    {
        events.clearQuick();
        offlineEngine.update(tempoOnly, 48000, 6000, events);
        for (const auto& e : events)
            notesPlayed += e.message.isNoteOn() ? 1 : 0;
    }
    offlineEngine.rowFiringEnabled = false;
    events.clearQuick();
    events.add(MidiMessageEx(juce::MidiMessage::controllerEvent(1, 123, 0)));
    offlineEngine.update(tempoOnly, 48000, 6000, events);

    EXPECT_GT(notesPlayed, 30);
    for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
        EXPECT_FALSE(s.refreshOptions.isRaised(area)) << "area " << area;
    EXPECT_EQ(s.refreshOptions.playingRow.load(), 5);
    EXPECT_EQ(s.refreshOptions.getNumQueuedAreas(), 0);
    EXPECT_EQ(s.engine.currentPattern.get(), 0);
}
