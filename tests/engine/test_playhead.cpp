#include <gtest/gtest.h>

#include "core/PlayHeadTracker.h"
#include "support/EngineHarness.h"

#include <cmath>
#include <optional>

using namespace nubrix::test;
using Position = juce::AudioPlayHead::PositionInfo;

namespace
{
// What JUCE's LV2 wrapper makes of a host's time:Position: tempo, playing,
// bar number, time signature and frame; no quarter-note position.
Position lv2Position(bool playing, double bpm, int64_t bar, int numerator = 4, int denominator = 4)
{
    Position p;
    p.setBpm(bpm);
    p.setIsPlaying(playing);
    p.setBarCount(bar);
    p.setTimeSignature(juce::AudioPlayHead::TimeSignature { numerator, denominator });
    p.setTimeInSamples(123456);
    return p;
}

constexpr double quartersPer512At120 = 512.0 / 48000.0 * 2.0;
} // namespace

TEST(PlayHeadTracker, FullPositionsPassThroughUnchanged)
{
    PlayHeadTracker tracker;
    Position p;
    p.setBpm(133.0);
    p.setIsPlaying(true);
    p.setPpqPosition(17.25);
    p.setBarCount(4);
    p.setPpqPositionOfLastBarStart(16.0);
    p.setIsLooping(true);
    p.setLoopPoints(juce::AudioPlayHead::LoopPoints { 16.0, 32.0 });
    p.setTimeInSamples(99);

    for (int block = 0; block < 3; ++block)
    {
        const auto out = tracker.process(p, 48000.0, 512);
        ASSERT_TRUE(out.hasValue());
        EXPECT_EQ(*out, p);
    }
}

TEST(PlayHeadTracker, NoPositionEverGivesNone)
{
    PlayHeadTracker tracker;
    for (int block = 0; block < 3; ++block)
        EXPECT_FALSE(tracker.process({}, 48000.0, 512).hasValue());
}

TEST(PlayHeadTracker, SparsePositionsAreCarriedOnWhilePlaying)
{
    PlayHeadTracker tracker;
    const auto first = tracker.process(lv2Position(true, 120.0, 2), 48000.0, 512);
    ASSERT_TRUE(first.hasValue());
    ASSERT_TRUE(first->getPpqPosition().hasValue());
    EXPECT_DOUBLE_EQ(*first->getPpqPosition(), 8.0); // bar 2 of 4/4, counted from 0

    for (int block = 1; block <= 40; ++block)
    {
        const auto out = tracker.process({}, 48000.0, 512);
        ASSERT_TRUE(out.hasValue());
        EXPECT_TRUE(out->getIsPlaying());
        ASSERT_TRUE(out->getBpm().hasValue());
        EXPECT_DOUBLE_EQ(*out->getBpm(), 120.0);
        EXPECT_NEAR(*out->getPpqPosition(), 8.0 + block * quartersPer512At120, 1e-9);
        EXPECT_EQ(*out->getTimeInSamples(), 123456 + block * 512);
        EXPECT_EQ(*out->getBarCount(), (int64_t) std::floor((8.0 + block * quartersPer512At120) / 4.0));
    }

    // The host stops: the position stays where it says.
    const auto stopped = tracker.process(lv2Position(false, 120.0, 3), 48000.0, 512);
    EXPECT_FALSE(stopped->getIsPlaying());
    for (int block = 0; block < 3; ++block)
    {
        const auto out = tracker.process({}, 48000.0, 512);
        ASSERT_TRUE(out.hasValue());
        EXPECT_FALSE(out->getIsPlaying());
        EXPECT_DOUBLE_EQ(*out->getPpqPosition(), 12.0);
    }
}

TEST(PlayHeadTracker, BarLengthFollowsTheTimeSignature)
{
    PlayHeadTracker tracker;
    const auto out = tracker.process(lv2Position(true, 90.0, 5, 6, 8), 44100.0, 256);
    EXPECT_DOUBLE_EQ(*out->getPpqPosition(), 15.0); // 5 bars of three quarters

    PlayHeadTracker other;
    Position noSignature = lv2Position(true, 90.0, 5);
    noSignature.setTimeSignature({});
    EXPECT_DOUBLE_EQ(*other.process(noSignature, 44100.0, 256)->getPpqPosition(), 20.0);
}

TEST(PlayHeadTracker, RepeatedBarNumbersDoNotPullTheCountBack)
{
    // Some hosts send the position every block: the bar number alone would
    // pin the count to the bar start for the whole bar.
    PlayHeadTracker tracker;
    tracker.process(lv2Position(true, 120.0, 0), 48000.0, 512);
    double previous = 0.0;
    for (int block = 1; block < 200; ++block)
    {
        const double expected = block * quartersPer512At120;
        const auto out = tracker.process(lv2Position(true, 120.0, (int64_t) std::floor(expected / 4.0)), 48000.0, 512);
        EXPECT_NEAR(*out->getPpqPosition(), expected, 1e-9) << block;
        EXPECT_GT(*out->getPpqPosition(), previous);
        previous = *out->getPpqPosition();
    }

    // A jump to another bar is taken at once.
    const auto jumped = tracker.process(lv2Position(true, 120.0, 40), 48000.0, 512);
    EXPECT_DOUBLE_EQ(*jumped->getPpqPosition(), 160.0);
}

TEST(PlayHeadTracker, UnusableRatesOrTemposDoNotMoveThePosition)
{
    PlayHeadTracker tracker;
    tracker.process(lv2Position(true, 120.0, 1), 0.0, 512);
    EXPECT_DOUBLE_EQ(*tracker.process({}, 48000.0, 512)->getPpqPosition(), 4.0);

    PlayHeadTracker zeroTempo;
    zeroTempo.process(lv2Position(true, 0.0, 1), 48000.0, 512);
    EXPECT_DOUBLE_EQ(*zeroTempo.process({}, 48000.0, 512)->getPpqPosition(), 4.0);
}

TEST(PlayHeadTracker, SparseHostLooksLikeAPlayingHostToTheEngine)
{
    // The host sends one position when it starts (bar 1, i.e. step 16) and
    // nothing after. The engine waits for the next multiple of 4 steps from
    // where the transport is when the first key goes down.
    EngineHarness harness;
    auto& recorder = harness.useTickRecorder();
    harness.settings().song.startPos = 2;
    harness.settings().song.offlineDelaySteps = 400;

    PlayHeadTracker tracker;
    std::optional<Position> nextHostPosition = lv2Position(true, 120.0, 1);
    harness.playHead.reportsPosition = false;

    // Hand the engine what the tracker makes of the sparse host.
    juce::Array<MidiMessageEx> events;
    events.ensureStorageAllocated(64);
    std::int64_t blockStart = 0;
    std::int64_t firstStepSample = -1;
    for (int block = 0; block < 60; ++block)
    {
        juce::Optional<Position> host;
        if (nextHostPosition)
            host = *nextHostPosition;
        nextHostPosition.reset();

        const auto position = tracker.process(host, 48000.0, 512);
        events.clearQuick();
        if (block == 3)
            events.add(MidiMessageEx(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100)));
        recorder.currentBlock = block;
        recorder.blockStartSample = blockStart;
        recorder.update(position, 48000, 512, events);
        blockStart += 512;
    }

    for (const auto& f : recorder.ticks)
        if (f.t() == 0)
            firstStepSample = f.absoluteSample;

    // Block 3 starts at 1536 samples = 0.256 steps past step 16; the next
    // multiple of 4 steps is 20, 3.744 steps later.
    ASSERT_GE(firstStepSample, 0);
    EXPECT_NEAR((double) firstStepSample, 1536.0 + 3.744 * 6000.0, 1.0);
}
