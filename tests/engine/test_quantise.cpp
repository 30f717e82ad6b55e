#include <gtest/gtest.h>

#include "support/EngineHarness.h"

#include <thread>

using namespace nubrix::test;

namespace
{
struct QuantiseFixture : ::testing::Test
{
    void SetUp() override
    {
        recorder = &harness.useTickRecorder();
        harness.settings().song.offlineDelaySteps = 0;
        harness.playHead.bpm = 120.0; // 6000 samples per step at 48 kHz
    }

    EngineHarness harness;
    TickRecordingEngine* recorder = nullptr;
};

// A list entry made by hand, for the list operations.
QuantisedNote entry(int quantisedStep, const juce::MidiMessage& m, int exactStep, int exactPercent)
{
    return QuantisedNote(quantisedStep, MidiMessageEx(m), exactStep, exactPercent);
}

juce::MidiMessage on(int note) { return juce::MidiMessage::noteOn(1, note, (juce::uint8) 100); }
juce::MidiMessage off(int note) { return juce::MidiMessage::noteOff(1, note); }
juce::MidiMessage pedal(int value) { return juce::MidiMessage::controllerEvent(1, 64, value); }
} // namespace

//==============================================================================
// Snapping

TEST_F(QuantiseFixture, NotesSnapToTheNearestStepThatHasNotBegun)
{
    // A key held from the start keeps the clock running; blocks of 600
    // samples are a tenth of a step, so block 123 starts at step 12.30.
    harness.blockSize = 600;
    harness.noteOn(0, 40);
    harness.runBlocks(123);
    ASSERT_NEAR(recorder->blockEndStep, 12.30, 1e-9);

    harness.blockSize = 8000;
    const std::int64_t start = harness.blockStart;
    ASSERT_EQ(start, 73800);
    harness.noteOn(start + 300, 60);  // 12.35: step 12 has begun
    harness.noteOn(start + 3000, 61); // 12.80
    harness.noteOn(start + 7140, 62); // 13.49
    harness.noteOn(start + 7200, 63); // 13.50: second half
    harness.runBlock();

    struct Expected
    {
        int note, step, exactStep, exactPercent;
    };
    const Expected table[] = { { 60, 13, 12, 35 }, { 61, 13, 12, 80 }, { 62, 13, 13, 49 }, { 63, 14, 13, 50 } };

    ASSERT_EQ(recorder->quantisedNotes.size(), 5);
    for (int i = 0; i < 4; ++i)
    {
        const auto& q = recorder->quantisedNotes.getReference(i + 1);
        const auto& e = table[i];
        EXPECT_EQ(q.event.message.getNoteNumber(), e.note);
        EXPECT_EQ(q.quantisedStep, e.step) << e.note;
        EXPECT_EQ(q.exactStep, e.exactStep) << e.note;
        EXPECT_NEAR(q.exactPercent, e.exactPercent, 1) << e.note;
        EXPECT_FALSE(q.applied);
    }
}

TEST_F(QuantiseFixture, AReleaseIsSnappedLikeAPress)
{
    harness.noteOn(0, 60);
    harness.noteOff(6000 * 2 + 3100, 60); // 2.52 -> step 3
    harness.runUntil(6000 * 3);
    ASSERT_EQ(recorder->quantisedNotes.size(), 2);
    EXPECT_EQ(recorder->quantisedNotes[1].quantisedStep, 3);
    EXPECT_TRUE(recorder->quantisedNotes[1].event.message.isNoteOff());
}

TEST_F(QuantiseFixture, NotesDuringTheStartWaitJoinTheFirstStep)
{
    // Waiting 1.5 steps: the first active block starts at -1.5.
    harness.settings().song.offlineDelaySteps = 150;
    harness.noteOn(0, 40);    // -1.5: floor -2 lies before the block, so -1
    harness.noteOn(1800, 60); // -1.2 in a block from -1.244: -1
    harness.noteOn(2400, 61); // -1.1 in a block from -1.159: -1
    harness.runBlocks(5);
    ASSERT_EQ(recorder->quantisedNotes.size(), 3);
    for (const auto& q : recorder->quantisedNotes)
        EXPECT_EQ(q.quantisedStep, -1) << q.event.message.getNoteNumber();
    EXPECT_EQ(recorder->quantisedNotes[1].exactStep, -1);
    EXPECT_NEAR(recorder->quantisedNotes[1].exactPercent, -20, 1);

    harness.runUntil(9000 + 512); // step 0 tick 0 at sample 9000
    for (const auto& q : recorder->quantisedNotes)
        EXPECT_EQ(q.quantisedStep, 0) << q.event.message.getNoteNumber();
}

TEST_F(QuantiseFixture, ANoteOffWithNothingListedIsNotSnappedButStillTakenOut)
{
    harness.settings().sustainPedal = 1;
    harness.noteOff(0, 60);      // nothing listed yet: not snapped
    harness.controller(10, 64, 127); // makes the block active
    harness.noteOn(20, 62);
    harness.noteOff(30, 62);     // the list is no longer empty: snapped
    harness.runBlock();

    EXPECT_TRUE(harness.output.empty());
    ASSERT_EQ(recorder->quantisedNotes.size(), 3);
    EXPECT_EQ(recorder->quantisedNotes[0].event.kind, MidiMessageEx::kindSustainDown);
    EXPECT_EQ(recorder->quantisedNotes[2].event.kind, MidiMessageEx::kindNoteOff);
}

//==============================================================================
// What leaves the block

struct PassCase
{
    const char* name;
    bool arpEnabled;
    bool learning;
    int sustainPedal;
    bool withNote;   // the block holds a note-on
    int expectedOut; // of: note-on, note-off of another key, pedal, CC 1, pitch bend
};

class PassThroughTest : public QuantiseFixture, public ::testing::WithParamInterface<PassCase>
{
};

TEST_P(PassThroughTest, ActiveBlocksTakeOutTheirInputNotes)
{
    const auto c = GetParam();
    auto& s = harness.settings();
    s.arpEnabled = c.arpEnabled;
    s.learnTriggerNotes = c.learning;
    s.sustainPedal = c.sustainPedal;
    harness.runBlock(); // settle the switch
    harness.output.clear();

    const auto t = harness.blockStart;
    if (c.withNote)
        harness.noteOn(t + 1, 60);
    harness.noteOff(t + 2, 50);
    harness.controller(t + 3, 64, 0);
    harness.controller(t + 4, 1, 33);
    harness.send(t + 5, juce::MidiMessage::pitchWheel(1, 9000));
    harness.runBlock();

    EXPECT_EQ((int) harness.output.size(), c.expectedOut);
    for (const auto& o : harness.output)
        EXPECT_GE(o.samplePosition, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PassThroughTest,
    ::testing::Values(
        // Active with a note: notes go; the pedal stays unless it runs the arp.
        PassCase { "activeThru", true, false, 0, true, 3 }, PassCase { "activeRunArp", true, false, 1, true, 2 },
        PassCase { "activeToggleHold", true, false, 2, true, 3 },
        // Inactive: everything passes.
        PassCase { "switchedOff", false, false, 1, true, 5 }, PassCase { "learning", true, true, 1, true, 5 },
        PassCase { "nothingPressed", true, false, 0, false, 4 }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(QuantiseFixture, ActiveBlockWithoutNoteEventsTakesNothingOut)
{
    harness.noteOn(0, 60);
    harness.runBlock();
    harness.output.clear();
    harness.controller(harness.blockStart + 2, 64, 127);
    harness.controller(harness.blockStart + 3, 74, 1);
    harness.runBlock();
    EXPECT_TRUE((bool) recorder->active);
    EXPECT_EQ(harness.output.size(), 2u);
}

TEST_F(QuantiseFixture, EngineMadeMessagesStayAndAreNotSnapped)
{
    // A sweep in a block that also takes a new key: the sweep's note-offs
    // are the engine's own, so they neither release the key nor vanish.
    harness.settings().allNotesOffRequest = true;
    harness.settings().noteOffSweepRequest = true;
    harness.noteOn(3, 60);
    harness.runBlock();

    EXPECT_EQ(harness.noteOffsOut().size(), 128u);
    EXPECT_TRUE(harness.noteOnsOut().empty());
    ASSERT_EQ(recorder->quantisedNotes.size(), 1);
    EXPECT_TRUE(recorder->quantisedNotes[0].event.message.isNoteOn());
}

TEST_F(QuantiseFixture, HoldModeReplacesTheChordOnlyWhenNothingIsPending)
{
    auto& s = harness.settings();
    s.song.holdMode = true;
    recorder->heldNotes.add(new ArpHeldNote(&s));
    recorder->heldNotes.getLast()->note = 48;
    recorder->heldNotes.getLast()->locked = true;

    // Something is still listed: the held chord stays.
    recorder->quantisedNotes.add(entry(0, on(50), 0, 0));
    harness.noteOn(5, 60);
    harness.runBlock();
    EXPECT_EQ(recorder->heldNotes.size(), 1);

    // Nothing listed: a new chord clears the held notes before it is snapped.
    recorder->quantisedNotes.clearQuick();
    harness.noteOn(harness.blockStart + 5, 62);
    harness.runBlock();
    EXPECT_TRUE(recorder->heldNotes.isEmpty());
    ASSERT_EQ(recorder->quantisedNotes.size(), 1);
    EXPECT_EQ(recorder->quantisedNotes[0].event.message.getNoteNumber(), 62);
}

//==============================================================================
// The list

TEST_F(QuantiseFixture, GetQuantisedNotesFiltersByStepAndKind)
{
    auto& list = recorder->quantisedNotes;
    list.add(entry(4, on(60), 4, 0));
    list.add(entry(4, off(61), 3, 90));
    list.add(entry(4, pedal(127), 4, 10));
    list.add(entry(4, pedal(0), 4, 20));
    list.add(entry(5, on(62), 5, 0));

    EXPECT_TRUE(recorder->getQuantisedNotes(4, false, false).isEmpty());

    const auto ons = recorder->getQuantisedNotes(4, true, false);
    ASSERT_EQ(ons.size(), 2);
    EXPECT_EQ(ons[0], &list.getReference(0));
    EXPECT_EQ(ons[1], &list.getReference(2));

    const auto offs = recorder->getQuantisedNotes(4, false, true);
    ASSERT_EQ(offs.size(), 2);
    EXPECT_EQ(offs[0], &list.getReference(1));
    EXPECT_EQ(offs[1], &list.getReference(3));

    EXPECT_EQ(recorder->getQuantisedNotes(4, true, true).size(), 4);
    EXPECT_EQ(recorder->getQuantisedNotes(6, true, true).size(), 0);
}

struct CleanupCase
{
    const char* name;
    std::vector<QuantisedNote> before;
    int step;
    std::vector<int> remainingNotes; // data byte of each entry left, in order
};

class CleanupTest : public QuantiseFixture, public ::testing::WithParamInterface<CleanupCase>
{
};

TEST_P(CleanupTest, ReleasesTakeTheirPressesWithThem)
{
    const auto& c = GetParam();
    for (const auto& q : c.before)
        recorder->quantisedNotes.add(q);

    recorder->cleanupQuantisedNotes(c.step);

    std::vector<int> remaining;
    for (const auto& q : recorder->quantisedNotes)
        remaining.push_back(q.event.message.getRawData()[1]);
    EXPECT_EQ(remaining, c.remainingNotes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanupTest,
    ::testing::Values(
        CleanupCase { "pressAndLaterRelease", { entry(5, on(60), 5, 20), entry(8, off(60), 7, 90) }, 8, {} },
        CleanupCase { "otherStepKeepsBoth", { entry(5, on(60), 5, 20), entry(8, off(60), 7, 90) }, 5, { 60, 60 } },
        CleanupCase { "rePressAfterReleaseStays",
                      { entry(5, on(60), 5, 20), entry(6, off(60), 6, 10), entry(6, on(60), 6, 40) }, 6, { 60 } },
        CleanupCase { "sameHundredthPressAndRelease", { entry(5, on(60), 5, 20), entry(5, off(60), 5, 20) }, 5, {} },
        CleanupCase { "otherKeyStays", { entry(5, on(60), 5, 20), entry(5, on(64), 5, 30), entry(6, off(60), 6, 0) },
                      6, { 64 } },
        CleanupCase { "pedalUpTakesEveryEarlierPedalDown",
                      { entry(18, pedal(127), 17, 60), entry(19, pedal(100), 19, 0), entry(19, on(64), 19, 10),
                        entry(20, pedal(0), 19, 80) },
                      20, { 64 } },
        CleanupCase { "releaseBeforeThePressKeepsThePress",
                      { entry(7, off(60), 6, 80), entry(7, on(60), 6, 90) }, 7, { 60 } }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(QuantiseFixture, HasPressedNoteLooksAtTheFirstPressOnly)
{
    auto& list = recorder->quantisedNotes;
    EXPECT_FALSE(recorder->hasPressedNote(60));

    list.add(entry(5, on(60), 5, 20));
    EXPECT_TRUE(recorder->hasPressedNote(60));
    EXPECT_FALSE(recorder->hasPressedNote(61));

    list.add(entry(8, off(60), 7, 90));
    EXPECT_FALSE(recorder->hasPressedNote(60));

    // Pressed again before the cleanup: still reads as up.
    list.add(entry(9, on(60), 8, 10));
    EXPECT_FALSE(recorder->hasPressedNote(60));

    recorder->cleanupQuantisedNotes(8);
    EXPECT_TRUE(recorder->hasPressedNote(60));
    EXPECT_FALSE(recorder->hasPressedNote(-1));
    EXPECT_FALSE(recorder->hasPressedNote(128));
}

TEST_F(QuantiseFixture, PressedKeysArePublishedForOtherThreadsAtTheEndOfEachBlock)
{
    harness.noteOn(0, 60);
    harness.noteOn(1, 127);
    harness.noteOn(2, 0);
    harness.runBlock();

    std::vector<int> seen;
    std::thread reader([&] {
        for (int note = 0; note < 128; ++note)
            if (recorder->hasPressedNote(note))
                seen.push_back(note);
    });
    reader.join();
    EXPECT_EQ(seen, (std::vector<int> { 0, 60, 127 }));
}

TEST_F(QuantiseFixture, AStepWhoseFirstTickFiredBeforeTheBlockIsNotSnappedTo)
{
    // After a tempo change the sample count restarts from a whole sample, so
    // the next block can start a fraction of a sample before the point where
    // the last one ended. Here step 7 tick 0 fires at the end of the 130-bpm
    // block, and the next block starts just before step 7: a press on its
    // first sample must go to step 8, or it would never be played.
    harness.noteOn(0, 40);
    harness.runBlocks(81); // 120 bpm: up to step 6.912
    harness.playHead.bpm = 130.0;
    harness.blockSize = 488; // ends at step 7.000111
    harness.runBlock();
    ASSERT_EQ(recorder->ticks.back().t(), 700);

    harness.blockSize = 512;
    harness.noteOn(harness.blockStart, 60);
    harness.runBlock();
    ASSERT_LT(recorder->blockStartStep, 7.0);

    ASSERT_EQ(recorder->quantisedNotes.size(), 2);
    EXPECT_EQ(recorder->quantisedNotes[1].quantisedStep, 8);
    EXPECT_EQ(recorder->quantisedNotes[1].exactStep, 6);
}
