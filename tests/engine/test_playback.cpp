/*
 * Drives the arpeggiator engine through a block-running harness and checks the MIDI it emits tick
 * by tick: gate lengths, repeats, shuffle, velocities, held-note choice, transposes, controllers,
 * stopping, recording, very long clock runs and heap use. Most tests share PlaybackFixture, which
 * builds a one-pattern song, stops the host at 120 bpm and converts ticks (step × 100 + tick) to
 * samples from the fixed start of 1500. A few tests build their own AppSettings and call onStep
 * directly, so they can reach ticks in any order. Two engine subclasses override onStep and
 * isIdleTick, either to see the state between ticks or to turn tick skipping off.
 */
#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "test_playback_support.h"
#include "support/EngineLoads.h"

#include <algorithm>
#include <functional>

using namespace nubrix::test;

namespace
{
// The live engine of a harness: host stopped at 120 bpm, 48 kHz, the song's
// offline delay of 25 hundredths, so step 0 tick 0 falls 1500 samples after
// the first active block starts.
struct PlaybackFixture : ::testing::Test
{
    void SetUp() override
    {
        // One pattern is built, and every row helper below indexes into pattern 0.
        buildSong(settings(), 1);
        h.playHead.bpm = 120.0;
        h.playHead.playing = false;
    }

    AppSettings& settings() { return h.settings(); }
    ArpEngine& engine() { return h.settings().engine; }
    ArpPattern& pattern() { return patternAt(settings(), 0); }
    ArpRow& row(int index) { return pattern().rows[(size_t) index]; }

    // Locked held notes keep the engine active from the first block on.
    void holdNotes(std::initializer_list<int> notes) { engine().setHeldNotesFromArray(juce::Array<int>(notes)); }

    // Runs whole blocks until tick t (step x 100 + tick) has been played.
    void runThroughTick(int t) { h.runUntil(start + (std::int64_t) (t + 1) * tickSamples); }

    // Positions come back as ticks relative to start, so an onTick of 500 means step 5, tick 0.
    std::vector<PlayedNote> played() const { return playedNotes(h, start); }

    EngineHarness h;
    // Tests that build their own harness reuse this value, so it holds only while their setup
    // matches the fixture's.
    std::int64_t start = 1500;
};

// One row's settings plus the song's global gate adjust and shuffle, with the ticks relative to
// start at which each strike of held note 60 must begin and end.
struct GateCase
{
    const char* name;
    int gate;
    int gateAdjust;
    int repeat;
    int startOffset;
    int shuffle;
    int row;
    std::vector<std::pair<int, int>> expected; // (note-on tick, note-off tick)
};

// Joins the fixture with a GateCase parameter, so each table entry runs in a fresh fixture.
class GateTable : public PlaybackFixture, public ::testing::WithParamInterface<GateCase>
{
};

// The engine's own records of each tick, for the checks that need the state
// between ticks.
class TickWatchingEngine : public ArpEngine
{
public:
    using ArpEngine::ArpEngine;

    // Records after the base call, so each entry shows lastPressedNotes as that tick left it;
    // ticks with a negative step are not recorded.
    void onStep(std::int64_t step, int tick, int sampleOffset, juce::Array<MidiMessageEx>& events) override
    {
        ArpEngine::onStep(step, tick, sampleOffset, events);
        if (step >= 0)
            lastPressedByTick.push_back({ (int) (step * 100 + tick), describeNotes(lastPressedNotes) });
    }

    // Pairs of tick (step × 100 + tick) and the notes described as a string, in the order the
    // ticks ran.
    std::vector<std::pair<int, std::string>> lastPressedByTick;
};
} // namespace

//==============================================================================
// Gates, gate adjust, start offsets, shuffle and repeats

TEST_P(GateTable, NotesStartAndEndOnTheirTicks)
{
    const auto& c = GetParam();
    settings().song.globalGateAdjust = c.gateAdjust;
    settings().song.globalShuffle = c.shuffle;
    auto& r = row(c.row);
    // Column 0 plays held note 1, the only key (60); every other row stays empty, so every played
    // note comes from row c.row.
    setColumn(r, 0, 1);
    r.gate = c.gate;
    r.repeat = c.repeat;
    r.startOffset = c.startOffset;

    holdNotes({ 60 });
    // Tick 900 lies past the end of every expected strike, including the latest note-off at 650.
    runThroughTick(900);

    const auto notes = played();
    // ASSERT rather than EXPECT, so the indexed checks below never read past either vector.
    ASSERT_EQ(notes.size(), c.expected.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ(notes[i].note, 60);
        EXPECT_EQ(notes[i].onTick, c.expected[i].first) << "strike " << i;
        EXPECT_EQ(notes[i].offTick, c.expected[i].second) << "strike " << i;
    }
}

// Fields are gate, gate adjust, repeat, start offset, shuffle and row. Gate 150 ends at 650.
// Adjust 30 cuts a 100-tick gate to 70, adjust -50 lengthens it to 150, and adjust 99 leaves 1
// tick. A start offset of 20 moves the note-on but not the end. Shuffle 50 delays odd row 3 by 34
// ticks, to 334, and leaves even row 4 alone. Repeat 3 splits 100 ticks into three 33-tick
// strikes, each cut to 16 by adjust 50. Repeat 2 on a shuffled row shares the remaining 66 ticks.
INSTANTIATE_TEST_SUITE_P(
    Table, GateTable,
    ::testing::Values(GateCase { "Gate100", 100, 0, 1, 0, 0, 5, { { 500, 600 } } },
                      GateCase { "Gate150", 150, 0, 1, 0, 0, 5, { { 500, 650 } } },
                      GateCase { "GateAdjust30", 100, 30, 1, 0, 0, 5, { { 500, 570 } } },
                      GateCase { "GateAdjust100KeepsTheGate", 100, 100, 1, 0, 0, 5, { { 500, 600 } } },
                      GateCase { "GateAdjust99LeavesOneTick", 100, 99, 1, 0, 0, 5, { { 500, 501 } } },
                      GateCase { "NegativeGateAdjustLengthens", 100, -50, 1, 0, 0, 5, { { 500, 650 } } },
                      GateCase { "StartOffsetShortensTheGate", 100, 0, 1, 20, 0, 5, { { 520, 600 } } },
                      GateCase { "ShuffleDelaysOddRows", 100, 0, 1, 0, 50, 3, { { 334, 400 } } },
                      GateCase { "ShuffleLeavesEvenRows", 100, 0, 1, 10, 50, 4, { { 410, 500 } } },
                      GateCase { "Repeat3", 100, 0, 3, 0, 0, 5, { { 500, 533 }, { 533, 566 }, { 566, 599 } } },
                      GateCase { "Repeat3GateAdjust50", 100, 50, 3, 0, 0, 5, { { 500, 516 }, { 533, 549 }, { 566, 582 } } },
                      GateCase { "Repeat2WithShuffle", 100, 0, 2, 0, 50, 1, { { 134, 167 }, { 167, 200 } } },
                      GateCase { "RepeatBelowOneStrikesNothing", 100, 0, 0, 0, 0, 5, {} }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(PlaybackFixture, ANoteOffGoesOutBeforeTheNextRowsNoteInTheSameTick)
{
    // Both rows play note 60, so row 5's note-off and row 6's note-on share the sample of tick
    // 600. The off must go first, or the old note's off would end the new note at once.
    setColumn(row(5), 0, 1);
    setColumn(row(6), 0, 1);
    holdNotes({ 60 });
    runThroughTick(700);

    std::vector<std::string> atTick600;
    // Only events on tick 600's exact sample are kept, in the order the harness received them.
    for (const auto& e : h.output)
        if (e.absoluteSample == start + 600 * tickSamples)
            atTick600.push_back(e.message.isNoteOn() ? "on" : "off");
    EXPECT_EQ(atTick600, (std::vector<std::string> { "off", "on" }));
}

TEST_F(PlaybackFixture, ARowWhoseStartTickMovesBackMidStepStillFiresAndTakesItsInput)
{
    // Each edit moves the start of row 5 from tick 50 to tick 10 while the
    // engine stands at tick 20 of step 5.
    const std::vector<std::pair<const char*, std::function<void(AppSettings&)>>> edits {
        { "start offset", [](AppSettings& s) { patternAt(s, 0).rows[5].startOffset = 10; } },
        { "shuffle", [](AppSettings& s) { s.song.globalShuffle = 15; } },
        { "pattern", [](AppSettings& s) { s.setCurrentPattern(1); } },
    };

    for (const auto& [name, edit] : edits)
    {
        // A fresh harness for each edit, because every edit changes the song for good; its setup
        // mirrors the fixture's but has two patterns.
        EngineHarness harness;
        auto& s = harness.settings();
        buildSong(s, 2);
        harness.playHead.bpm = 120.0;
        harness.playHead.playing = false;
        // Every row of both patterns plays note 1, so any row that fires while the key is down
        // strikes.
        for (int p = 0; p < 2; ++p)
            for (auto& r : patternAt(s, p).rows)
                setColumn(r, 0, 1);
        patternAt(s, 0).rows[5].startOffset = 50;
        // Pattern 1's row 5 already starts at tick 10, so switching patterns moves the start just
        // as the other two edits do.
        patternAt(s, 1).rows[5].startOffset = 10;

        // The key is not locked, so its release waits in the quantised list until the row of step
        // 5 fires.
        harness.noteOn(0, 60);
        harness.noteOff(start + 5 * stepSamples - 600, 60); // snapped to step 5
        // Stops with step 5, tick 20 processed: past the new start at tick 10 but before the old
        // one at 50.
        harness.runUntil(start + 521 * tickSamples);
        edit(s);
        harness.runUntil(start + 901 * tickSamples);

        // These checks pass only if row 5 fired after the edit: the release was taken, no slot
        // remains, and nothing strikes from step 5 on, so onTicks end at 400.
        EXPECT_EQ(describeSlots(s.engine), "") << name << ": the release of step 5 was applied";
        EXPECT_TRUE(s.engine.quantisedNotes.isEmpty()) << name;
        std::vector<double> onTicks;
        for (const auto& n : playedNotes(harness, start))
            onTicks.push_back(n.onTick);
        EXPECT_EQ(onTicks, (std::vector<double> { 0, 100, 200, 300, 400 })) << name;
    }
}

//==============================================================================
// Velocity

TEST_F(PlaybackFixture, VelocityIsTheRowsValueWithinMidiRange)
{
    // Pairs of row velocity and expected velocity for rows 0 to 4. 300 comes out as 44 (300 −
    // 256), while 200 comes out as 127.
    const std::vector<std::pair<int, int>> cases { { 64, 64 }, { 127, 127 }, { 1, 1 }, { 300, 44 }, { 200, 127 } };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        setColumn(row((int) i), 0, 1);
        row((int) i).vel = cases[i].first;
    }
    // A velocity of 0 would be a note-off on the wire: that row plays nothing.
    setColumn(row(5), 0, 1);
    row(5).vel = 0;

    holdNotes({ 60 });
    runThroughTick(700);

    const auto notes = played();
    // Five notes: row 5, with velocity 0, adds none.
    ASSERT_EQ(notes.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(notes[i].velocity, cases[i].second) << "row velocity " << cases[i].first;
}

//==============================================================================
// Which held note a column plays

TEST_F(PlaybackFixture, NotFoundModesChooseTheSlotOfAMissingNote)
{
    struct Case
    {
        std::vector<int> held;
        int noteIndex;
        int mode;
        int expected; // -1: nothing
    };
    // Each case gives the held notes, the column's note index, the song's not-found mode and the
    // note expected. The one case whose index exists ({60, 64, 67}, index 2) plays 64.
    const std::vector<Case> cases {
        { { 60, 64 }, 3, 1, 60 },     { { 60, 64 }, 3, 2, 64 },     { { 60, 64 }, 3, 4, 60 },
        { { 60, 64 }, 3, 3, -1 },     { { 60, 64, 67 }, 2, 3, 64 }, { { 60, -1, 67 }, 5, 4, -1 },
        { { 60, -1, 67 }, 2, 1, 60 }, { { -1, 64 }, 1, 2, -1 },     { { 60, 62, 64 }, 5, 4, 62 },
    };

    for (const auto& c : cases)
    {
        // A bare AppSettings and a direct onStep(0, 0, 0) keep the note choice apart from harness
        // timing; only the first output message is read.
        AppSettings s;
        buildSong(s, 1);
        s.song.globalNoteNotFound = c.mode;
        setColumn(patternAt(s, 0).rows[0], 0, c.noteIndex);

        auto& engine = s.engine;
        engine.setHeldNotesFromArray(juce::Array<int>(c.held.data(), (int) c.held.size()));
        juce::Array<MidiMessageEx> out;
        engine.onStep(0, 0, 0, out);

        const int played = out.isEmpty() ? -1 : out[0].message.getNoteNumber();
        EXPECT_EQ(played, c.expected) << "note " << c.noteIndex << " mode " << c.mode << " held "
                                      << describeNotes(juce::Array<int>(c.held.data(), (int) c.held.size()));
    }
}

TEST_F(PlaybackFixture, ATransposeThatLeavesMidiRangeIsDropped)
{
    struct Case
    {
        int held;
        int trans;
        int expected;
        bool transposed;
    };
    // Each case gives the held note, the column transpose, the expected note and whether the
    // transpose took effect. 120 + 12 and 100 + 99 pass 127, and 10 − 12 falls below 0, so the
    // held note plays untransposed. 60 − 60 = 0 is still in range.
    for (const auto& c : { Case { 60, 7, 67, true }, Case { 120, 12, 120, false }, Case { 10, -12, 10, false },
                           Case { 100, 99, 100, false }, Case { 60, -60, 0, true } })
    {
        AppSettings s;
        buildSong(s, 1);
        setColumn(patternAt(s, 0).rows[0], 0, 1, c.trans);
        s.engine.setHeldNotesFromArray({ c.held });

        juce::Array<MidiMessageEx> out;
        s.engine.onStep(0, 0, 0, out);
        ASSERT_EQ(out.size(), 1) << c.held << " + " << c.trans;
        EXPECT_EQ(out[0].message.getNoteNumber(), c.expected) << c.held << " + " << c.trans;
        EXPECT_EQ(out[0].transposed, c.transposed) << c.held << " + " << c.trans;
    }
}

TEST_F(PlaybackFixture, ANoteIsStruckOncePerRowHoweverManyColumnsNameIt)
{
    auto& r = row(0);
    // After the row come the column, the held-note index and the transpose. Columns 0 and 2 give
    // 60, columns 1 and 3 give 64, and column 4 gives 64 + 3 = 67, so three distinct notes remain.
    setColumn(r, 0, 1);
    setColumn(r, 1, 2);
    setColumn(r, 2, 1);
    setColumn(r, 3, 1, 4); // 60 + 4 is the second held note again
    setColumn(r, 4, 2, 3);
    holdNotes({ 60, 64 });
    // Tick 50 is enough, because every column of row 0 strikes at tick 0.
    runThroughTick(50);

    std::vector<int> notes;
    for (const auto& n : played())
        notes.push_back(n.note);
    EXPECT_EQ(notes, (std::vector<int> { 60, 64, 67 }));
}

//==============================================================================
// Controllers and the order within a tick

TEST_F(PlaybackFixture, ControllersGoOutBeforeTheRowsNotesMaskedToMidiData)
{
    auto& r = row(0);
    setColumn(r, 0, 1);
    // The third pair is out of range. The expected bytes show it sent as controller 7 with value
    // 44: 135 & 0x7F = 7 and 300 & 0x7F = 44.
    r.ccs.set({ { 7, 100 }, { 10, 64 }, { 135, 300 } }, nullptr);
    holdNotes({ 60 });
    runThroughTick(10);

    std::vector<std::string> bytes;
    for (const auto& e : h.output)
    {
        // Every event, controllers and note-on alike, must sit on step 0, tick 0; nothing else may
        // be emitted by tick 10.
        ASSERT_EQ(e.absoluteSample, start);
        bytes.push_back(juce::String::toHexString(e.message.getRawData(), e.message.getRawDataSize()).toStdString());
    }
    EXPECT_EQ(bytes, (std::vector<std::string> { "b0 07 64", "b0 0a 40", "b0 07 2c", "90 3c 64" }));
}

TEST_F(PlaybackFixture, WithoutRowFiringPendingNoteOffsStillGoAndTheRowStillMoves)
{
    setColumn(row(0), 0, 1);
    // Gate 250 keeps row 0's note sounding past the switch-off below, so its note-off must still
    // arrive at tick 250.
    row(0).gate = 250;
    row(1).ccs.set({ { 7, 1 } }, nullptr);
    // Row 1 has a controller and a note (60 + 12); either one would show that a row fired.
    setColumn(row(1), 0, 1, 12);
    holdNotes({ 60 });
    runThroughTick(50);

    // Switched off after tick 50, before row 1 would fire at tick 100.
    engine().rowFiringEnabled = false;
    RefreshUIArea drained; // the window takes what came before
    // A huge time makes every queued area due, which empties the queue so that only areas queued
    // after the switch are counted.
    while (settings().refreshOptions.takeNextDueArea(1.0e300, drained))
    {
    }
    runThroughTick(400);

    const auto notes = played();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].offTick, 250);
    EXPECT_EQ(h.outputMatching([](const juce::MidiMessage& m) { return m.isController(); }).size(), 0u);

    std::vector<int> rows;
    for (const auto& area : settings().refreshOptions.getQueuedAreas())
        if (area.type == RefreshUIArea::playingRowType)
            rows.push_back(area.row);
    // Rows 1 to 4 still become the playing row at ticks 100 to 400.
    EXPECT_EQ(rows, (std::vector<int> { 1, 2, 3, 4 }));
}

//==============================================================================
// Stop and note-offs that must not be lost

TEST_F(PlaybackFixture, StopSendsEveryPendingNoteOffAndDropsUnsoundedStrikes)
{
    auto& r = row(0);
    setColumn(r, 0, 1);
    setColumn(r, 1, 2);
    // With repeat 2, both 60 and 64 get a second strike that is still pending at tick 10.
    r.repeat = 2;
    holdNotes({ 60, 64 });
    runThroughTick(10);
    ASSERT_EQ(h.noteOnsOut().size(), 2u);

    juce::Array<MidiMessageEx> out;
    // stop is called directly, outside a block, so its note-offs are expected at sample 0 of the
    // array it fills.
    engine().stop(out);

    ASSERT_EQ(out.size(), 4) << "the later strikes' note-offs too";
    // Expected order: both offs of 60, then both offs of 64.
    const int expectedNotes[] = { 60, 60, 64, 64 };
    for (int i = 0; i < out.size(); ++i)
    {
        EXPECT_TRUE(out[i].message.isNoteOff()) << i;
        EXPECT_EQ(out[i].message.getNoteNumber(), expectedNotes[i]) << i;
        EXPECT_EQ(out[i].samplePosition, 0) << i;
    }
    EXPECT_TRUE(engine().pendingMessages.isEmpty());
    EXPECT_TRUE(engine().quantisedNotes.isEmpty());
    // Stop also resets the step offset and records its note-offs; the last one recorded is for 64.
    EXPECT_EQ(engine().patternStepOffset, 0);
    EXPECT_EQ(engine().recordedMessages.getLast().message.getNoteNumber(), 64);
}

TEST_F(PlaybackFixture, ANoteOffWhoseTickWasSkippedIsSentLateNotLost)
{
    AppSettings s;
    buildSong(s, 1);
    auto& r = patternAt(s, 0).rows[0];
    setColumn(r, 0, 1);
    r.repeat = 2;
    s.engine.setHeldNotesFromArray({ 60 });

    juce::Array<MidiMessageEx> out;
    s.engine.onStep(0, 0, 0, out); // strikes at ticks 0 and 50, each 50 long
    s.engine.onStep(0, 70, 5, out); // ticks 1 to 69 never came
    // out holds the first note-on, then the first strike's off (due at tick 50), then the second
    // strike's on, both sent at this call's offset 5.
    ASSERT_EQ(out.size(), 3);
    EXPECT_TRUE(out[1].message.isNoteOff());
    EXPECT_TRUE(out[2].message.isNoteOn()) << "the later strike still sounds, late";
    EXPECT_EQ(out[2].samplePosition, 5);

    // Tick 100, where the second strike ends, was never given either; its off comes at step 1,
    // tick 20, and nothing stays pending.
    s.engine.onStep(1, 20, 7, out);
    ASSERT_EQ(out.size(), 4);
    EXPECT_TRUE(out[3].message.isNoteOff());
    EXPECT_TRUE(s.engine.pendingMessages.isEmpty());
}

TEST_F(PlaybackFixture, ASampleRateChangeWhileNotesSoundStopsTheEngineCleanly)
{
    h.blockSize = 512;
    setColumn(row(0), 0, 1);
    // Gate 1600 keeps both notes sounding for 16 steps, so they are still on when the rate changes
    // at tick 150.
    row(0).gate = 1600;
    setColumn(row(1), 0, 2);
    row(1).gate = 1600;
    // Unlocked key presses: after the stop, the keys have to be released and pressed again to
    // restart.
    h.noteOn(0, 60);
    h.noteOn(0, 64);
    runThroughTick(150);
    ASSERT_EQ(h.noteOnsOut().size(), 2u);
    ASSERT_EQ(h.noteOffsOut().size(), 0u);

    // The engine is prepared at the new rate between blocks, and the harness is switched too, so
    // its sample positions follow the new rate.
    engine().prepareToPlay(44100.0);
    h.sampleRate = 44100;
    // The first block that runs at 44.1 kHz, where both note-offs are expected.
    const std::int64_t changeBlock = h.blockStart;
    h.runBlocks(100);

    const auto offs = h.noteOffsOut();
    ASSERT_EQ(offs.size(), 2u);
    for (const auto& off : offs)
        EXPECT_EQ(off.absoluteSample, changeBlock) << "at the first sample of the first block at the new rate";
    EXPECT_EQ(h.noteOnsOut().size(), 2u) << "nothing more plays until keys are pressed again";

    // Pressing again starts afresh at the new rate.
    h.noteOff(h.blockStart, 60);
    h.noteOff(h.blockStart, 64);
    h.runBlocks(2);
    h.noteOn(h.blockStart, 60);
    const std::int64_t restart = h.blockStart + 1379; // ceil(0.25 x 5512.5 samples)
    h.runBlocks(10);
    const auto ons = h.noteOnsOut();
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[2].absoluteSample, restart);
}

//==============================================================================
// Idle ticks

// Counts the ticks it is given; with everyTick it calls no tick idle.
class TickCountingEngine : public ArpEngine
{
public:
    TickCountingEngine(AppSettings* s, bool everyTickIn) : ArpEngine(s, false), everyTick(everyTickIn) {}

    // Returning false for every tick makes the clock call onStep on each tick; this is the
    // reference run of the test below.
    bool isIdleTick(std::int64_t step, int tick) override { return !everyTick && ArpEngine::isIdleTick(step, tick); }

    void onStep(std::int64_t step, int tick, int sampleOffset, juce::Array<MidiMessageEx>& events) override
    {
        // Counted before the base call, so every tick handed in is counted.
        ++ticksGiven;
        ArpEngine::onStep(step, tick, sampleOffset, events);
    }

    const bool everyTick;
    int ticksGiven = 0;
};

// The clock skips the ticks the engine calls idle. An engine that is given
// every tick must play exactly the same, and remember the same notes, while
// the window edits rows, shuffle, steps and the pattern mid-step, keys come
// and go and hold mode switches.
TEST(IdleTicks, SkippingThemChangesNothing)
{
    struct Run
    {
        std::string output, memory;
        int ticksGiven = 0;
    };

    // Builds the same performance twice, differing only in whether idle ticks are skipped. Returns
    // the emitted messages, the per-block memory snapshots and the number of onStep calls.
    auto run = [](bool everyTick) {
        EngineHarness h;
        auto& s = h.settings();
        buildSong(s, 2);
        fillHeavyPattern(patternAt(s, 0));
        fillHeavyPattern(patternAt(s, 1));
        patternAt(s, 1).rows[4].startOffset = 40;
        // Pattern 1 chains after pattern 0 and has a shifted row, so chain changes and start
        // offsets are exercised.
        patternAt(s, 1).chainAfterPreviousPattern = true;
        h.playHead.playing = true;
        h.playHead.ppq = 0.0;
        h.blockSize = 64;
        TickCountingEngine engine(&s, everyTick);
        h.useEngine(engine);

        for (int k = 0; k < 4; ++k)
            h.noteOn(100 + 1000 * k, heldKey(k));
        h.noteOff(40000, heldKey(1));
        h.noteOn(61000, heldKey(5));
        h.noteOff(150000, heldKey(0));
        h.noteOn(200000, heldKey(6));

        Run result;
        // Runs before each block: applies that block's scripted edit, then appends the engine's
        // slots and remembered notes, so any difference shows at the first block where the two
        // runs part.
        h.beforeBlock = [&result](EngineHarness& harness) {
            auto& settings = harness.settings();
            auto& e = harness.engine();
            auto& first = patternAt(settings, 0);
            switch (harness.blockIndex)
            {
                case 300: first.rows[7].startOffset = 90; break;
                case 450: settings.song.globalShuffle = 80; break;
                case 700: first.steps = 5; break;
                case 800: first.rows[2].startOffset = 3; break;
                case 1000: settings.song.holdMode = true; e.holdModeChanged(true); break;
                case 1300: e.setCurrentPattern(1); break;
                case 1500: settings.song.holdMode = false; e.holdModeChanged(false); break;
                case 1800: first.steps = 16; e.setCurrentPattern(0); break;
                case 2500: e.setHeldNoteLocked(0, true); break;
                case 2710: e.addHeldNote(70, -1); break; // mid-step, from the window
                case 2930: e.removeHeldNote(70); break;
                default: break;
            }
            result.memory += describeSlots(e) + "|" + describeNotes(e.lastPressedNotes) + "|"
                             + describeNotes(e.lastHeldNotes) + "\n";
        };
        h.runBlocks(4000);

        for (const auto& e : h.output)
            result.output += std::to_string(e.absoluteSample) + " " + e.message.getDescription().toStdString() + "\n";
        result.ticksGiven = engine.ticksGiven;
        return result;
    };

    const auto skipping = run(false);
    const auto everyTick = run(true);
    EXPECT_GT(std::count(skipping.output.begin(), skipping.output.end(), '\n'), 500) << "the run plays";
    // The reference run needs more than five times as many onStep calls as the skipping run.
    EXPECT_LT(skipping.ticksGiven * 5, everyTick.ticksGiven) << "most ticks are idle";
    EXPECT_TRUE(skipping.output == everyTick.output) << "the output differs";
    EXPECT_TRUE(skipping.memory == everyTick.memory) << "the remembered notes differ";
}

//==============================================================================
// What the engine remembers

TEST_F(PlaybackFixture, LastPressedNotesTakeTheNewSetOneTickAfterItChanged)
{
    // Replaces the fixture's engine for this test, on the same settings.
    TickWatchingEngine watcher(&settings(), false);
    h.useEngine(watcher);
    setColumn(row(0), 0, 1);

    h.noteOn(0, 60);
    h.noteOn(start + 270 * tickSamples, 64); // snapped to step 3
    runThroughTick(320);

    // Returns the notes recorded after tick t, or "?" if tick t never ran.
    auto at = [&](int t) {
        for (const auto& [tick, notes] : watcher.lastPressedByTick)
            if (tick == t)
                return notes;
        return std::string("?");
    };
    // Before tick 0 has passed, nothing has been pressed yet.
    EXPECT_EQ(at(0), "");
    EXPECT_EQ(at(1), "60");
    EXPECT_EQ(at(300), "60");
    EXPECT_EQ(at(301), "60 64");
}

TEST_F(PlaybackFixture, TheRecordedPerformanceCarriesStepTickAndTimeAtTheSongSpeed)
{
    struct Case
    {
        float speed;
        double ccAndOnTime;  // tick 15
        double offTime;      // tick 165
        double nextOnTime;   // tick 100
    };
    // Record times fit tick × 1.2 / speed. At speed 0.5, tick 165 gives 396 and tick 100 gives
    // 240; at 0.75, tick 15 gives 24.
    for (const auto& c : { Case { 1.0f, 18, 198, 120 }, Case { 2.0f, 9, 99, 60 }, Case { 0.5f, 36, 396, 240 },
                           Case { 0.75f, 24, 264, 160 } })
    {
        AppSettings s;
        buildSong(s, 1);
        s.song.speed = c.speed;
        auto& r0 = patternAt(s, 0).rows[0];
        setColumn(r0, 0, 1);
        r0.startOffset = 15;
        r0.gate = 150;
        r0.ccs.set({ { 7, 100 } }, nullptr);
        auto& r1 = patternAt(s, 0).rows[1];
        setColumn(r1, 0, 2);
        r1.gate = 300;
        s.engine.setHeldNotesFromArray({ 60, 64 });

        juce::Array<MidiMessageEx> out;
        // Ticks 0 to 169 in order, all at offset 0. Row 0 fires at tick 15 (its start offset), row
        // 1 at tick 100, and row 0's note ends at 15 + 150 = 165.
        for (int t = 0; t < 170; ++t)
            s.engine.onStep(t / 100, t % 100, 0, out);
        // stop ends row 1's note, whose gate of 300 would have run to tick 400.
        s.engine.stop(out);

        const auto& rec = s.engine.recordedMessages;
        ASSERT_EQ(rec.size(), 5) << c.speed;
        EXPECT_TRUE(isControllerMessage(rec[0].message, 7, 100));
        EXPECT_TRUE(rec[1].message.isNoteOn());
        EXPECT_TRUE(rec[2].message.isNoteOn());  // row 1 at step 1
        EXPECT_TRUE(rec[3].message.isNoteOff()); // the first note at tick 165
        EXPECT_TRUE(rec[4].message.isNoteOff()); // the second, ended by stop

        const std::vector<std::pair<int, int>> positions { { 0, 15 }, { 0, 15 }, { 1, 0 }, { 1, 65 }, { 4, 0 } };
        const std::vector<double> times { c.ccAndOnTime, c.ccAndOnTime, c.nextOnTime, c.offTime, 0.0 };
        for (int i = 0; i < rec.size(); ++i)
        {
            EXPECT_EQ(rec[i].step, positions[(size_t) i].first) << c.speed << " record " << i;
            EXPECT_EQ(rec[i].tick, positions[(size_t) i].second) << c.speed << " record " << i;
            EXPECT_EQ(rec[i].time, times[(size_t) i]) << c.speed << " record " << i;
        }

        // The pairs: shared ids, the note-off's place and length on the note-on.
        EXPECT_EQ(rec[1].id, rec[3].id);
        EXPECT_EQ(rec[2].id, rec[4].id);
        EXPECT_NE(rec[1].id, rec[2].id);
        EXPECT_EQ(rec[1].noteOffStep, 1);
        EXPECT_EQ(rec[1].noteOffTick, 65);
        EXPECT_EQ(rec[1].length, 150);
        EXPECT_EQ(rec[2].heldNoteSlot, 1);
        EXPECT_FALSE(rec[1].repeatStrike);
        EXPECT_EQ(rec[4].samplePosition, 0);
    }
}

TEST_F(PlaybackFixture, TheRecordingStartsAtEveryStartAndStopsGrowingWhenFull)
{
    // 128 controllers on every row and no note columns, so the rows fill the recording with
    // controllers alone, and 140 steps fill it to capacity.
    std::vector<ArpRowCC> many;
    for (int i = 0; i < 128; ++i)
        many.push_back({ i, 1 });
    for (auto& r : pattern().rows)
        r.ccs.set(many, nullptr);
    h.blockSize = 4096;
    holdNotes({ 60 });
    runThroughTick(100 * 140);

    EXPECT_EQ(engine().recordedMessages.size(), ArpEngine::recordedMessagesCapacity);
    EXPECT_GT(h.output.size(), (size_t) ArpEngine::recordedMessagesCapacity) << "output goes on";
    EXPECT_EQ(engine().getRecordedMessagesCopy().size(), ArpEngine::recordedMessagesCapacity);

    // A new start begins a new recording.
    engine().clearHeldNotes(false);
    h.runBlocks(2);
    holdNotes({ 60 });
    h.runBlocks(1);
    // The next block covers step 0, which sits 1500 samples in, so the new recording holds exactly
    // row 0's 128 controllers.
    EXPECT_EQ(engine().recordedMessages.size(), 128);
    EXPECT_EQ(engine().recordedMessages[0].step, 0);
}

//==============================================================================
// Long runs: the clock never stops or wraps

struct LongRunCase
{
    const char* name;
    std::int64_t fromStep; // about where the clock stands when the 100 steps begin
    bool keysHeld;         // the chord's keys stay down (else hold mode latches it)
};

class LongRunTable : public PlaybackFixture, public ::testing::WithParamInterface<LongRunCase>
{
};

// A 16-step pattern whose row r plays held note r % 3 + 1 for half a step.
// The chord plays 20 steps, the clock is moved on to the case's step in whole
// passes of the pattern, and 100 more steps play, a new chord taken halfway.
// The harness's timeline does not move with the clock: its step k (tick 0 at
// start + k x 6000) is the engine's step k + moved.
TEST_P(LongRunTable, EveryStepPlaysItsNoteAndEveryNoteEnds)
{
    const auto& c = GetParam();
    auto& song = settings().song;
    // Fixed globals, so only the row gate and the note order decide what plays; with low-to-high
    // order, held-note index 1 is the lowest key.
    song.globalGateAdjust = 0;
    song.globalShuffle = 0;
    song.globalNotePriority = (int) NotePriority::lowToHigh;
    // Without held keys, hold mode latches the chord released at sample 3000.
    song.holdMode = !c.keysHeld;
    for (int r = 0; r < 16; ++r)
    {
        setColumn(row(r), 0, r % 3 + 1);
        row(r).gate = 50;
    }

    const auto stepSample = [this](std::int64_t k) { return start + k * stepSamples; };
    for (const int note : { 60, 64, 67 })
        h.noteOn(0, note);
    if (!c.keysHeld)
        for (const int note : { 60, 64, 67 })
            h.noteOff(3000, note);
    runThroughTick(1999); // step 20 has begun

    // Rounded down to whole 16-step passes, so the engine's row for harness step k stays k % 16.
    // For example, 3,000,000 gives 2,999,980 / 16 × 16 = 2,999,968.
    const std::int64_t moved = (c.fromStep - 20) / 16 * 16;
    engine().moveClockOn(moved);

    // Taken at the row of step 71: held keys change, a latched chord is
    // replaced.
    const std::int64_t chordAt = stepSample(70) + 1000;
    if (c.keysHeld)
        for (const int note : { 60, 64, 67 })
            h.noteOff(chordAt, note);
    for (const int note : { 72, 76, 79 })
        h.noteOn(chordAt, note);
    if (!c.keysHeld)
        for (const int note : { 72, 76, 79 })
            h.noteOff(chordAt + 2 * stepSamples, note);

    constexpr std::int64_t firstStep = 21, endStep = 121;
    // Runs half a step and one tick past the start of step 121, so every note struck before step
    // 121 has had its note-off.
    h.runUntil(stepSample(endStep) + stepSamples / 2 + tickSamples);
    // Proves the engine's clock went on from the moved position rather than stopping.
    EXPECT_GE(engine().lastFiredStep, moved + endStep);

    const auto ons = h.noteOnsOut();
    const auto offs = h.noteOffsOut();
    const int chords[2][3] = { { 60, 64, 67 }, { 72, 76, 79 } };
    for (std::int64_t k = firstStep; k < endStep; ++k)
    {
        std::vector<int> struck;
        for (const auto& e : ons)
            if (e.absoluteSample >= stepSample(k) && e.absoluteSample < stepSample(k + 1))
            {
                struck.push_back(e.message.getNoteNumber());
                EXPECT_EQ(e.absoluteSample, stepSample(k)) << "step " << moved + k;
            }
        // Exactly one strike per step, on the step's first sample, of held note k % 16 % 3 + 1;
        // steps above 70 play the new chord.
        EXPECT_EQ(struck, std::vector<int> { chords[k > 70 ? 1 : 0][k % 16 % 3] }) << "step " << moved + k;
    }

    // Every note struck so far ends half a step after it began.
    for (const auto& on : ons)
    {
        if (on.absoluteSample >= stepSample(endStep))
            continue;
        // Finds the first note-off of the same number at or after the note-on; a gate of 50 puts
        // it half a step later.
        const auto off = std::find_if(offs.begin(), offs.end(), [&on](const OutputEvent& e) {
            return e.absoluteSample >= on.absoluteSample && e.message.getNoteNumber() == on.message.getNoteNumber();
        });
        ASSERT_NE(off, offs.end()) << "note " << on.message.getNoteNumber() << " at sample " << on.absoluteSample;
        EXPECT_EQ(off->absoluteSample, on.absoluteSample + stepSamples / 2) << "note at sample " << on.absoluteSample;
    }
}

// The old clock stopped at tick 2^31 - 201: step 21,474,834, tick 47.
constexpr std::int64_t oldLimitStep = 21474834;

INSTANTIATE_TEST_SUITE_P(
    Table, LongRunTable,
    ::testing::Values(LongRunCase { "ThreeMillionSteps", 3000000, false },
                      LongRunCase { "AcrossTheOld32BitTickLimit", oldLimitStep - 40, false },
                      LongRunCase { "AcrossTheOld32BitTickLimitWithKeysHeld", oldLimitStep - 40, true },
                      LongRunCase { "PastTheOld32BitTickLimit", oldLimitStep + 5, false },
                      LongRunCase { "AcrossTwoTo31Steps", (std::int64_t) 1 << 31, false },
                      LongRunCase { "PastTwoTo32Steps", ((std::int64_t) 1 << 32) + 5, false },
                      LongRunCase { "PastTwoTo32StepsWithKeysHeld", ((std::int64_t) 1 << 32) + 5, true }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

//==============================================================================
// Whatever a song holds, only MIDI data goes out

TEST_F(PlaybackFixture, EveryByteThatLeavesIsValidMidiData)
{
    for (auto& r : pattern().rows)
    {
        // Each row mixes an out-of-range note index with a large transpose, a large negative
        // transpose, an in-range index with +50, an oversized velocity, three repeats and
        // out-of-range controllers.
        setColumn(r, 0, 99, 99);
        setColumn(r, 1, 1, -99);
        setColumn(r, 2, 2, 50);
        r.vel = 1000;
        r.repeat = 3;
        r.ccs.set({ { 500, 1000 }, { -3, -9 } }, nullptr);
    }
    settings().song.globalNoteNotFound = 4;
    // A trigger on key 50 carrying both out-of-range and in-range values; the final check expects
    // only 100 and 127 of them in the slots.
    addTrigger(settings(), 50, -1, { 128, -7, 1000, 100, 127 });
    h.noteOn(0, 50);
    runThroughTick(1700);

    ASSERT_GT(h.noteOnsOut().size(), 10u);
    for (const auto& e : h.output)
    {
        const auto* data = e.message.getRawData();
        ASSERT_GE(e.message.getRawDataSize(), 1);
        // The status byte has its top bit set, and every data byte after it must have that bit
        // clear.
        EXPECT_GE(data[0], 0x80);
        EXPECT_EQ(data[0] & 0x0F, 0) << "channel 1";
        for (int i = 1; i < e.message.getRawDataSize(); ++i)
            EXPECT_LT(data[i], 0x80) << juce::String::toHexString(data, e.message.getRawDataSize());
    }
    EXPECT_EQ(describeSlots(engine()), "100 127");
}

//==============================================================================
// The heap

TEST_F(PlaybackFixture, PlayingAPatternDoesNotTouchTheHeapAfterTheFirstBlocks)
{
    // Dense rows: 8 columns each with varied transposes, repeats 1 to 3, gates from 50 to 650 and
    // two controllers.
    for (int i = 0; i < 16; ++i)
    {
        auto& r = row(i);
        for (int c = 0; c < 8; ++c)
            setColumn(r, c, c + 1, i % 3);
        r.repeat = 1 + i % 3;
        r.gate = 50 + 40 * i;
        r.ccs.set({ { 1, i }, { 74, 127 - i } }, nullptr);
    }
    h.blockSize = 64;
    for (int n = 0; n < 8; ++n)
        h.noteOn(0, 60 + 2 * n);
    // 50 warm-up blocks run before the counter is created and stay outside the count.
    h.runBlocks(50);

    // One fixed position serves every block, and the engine is driven directly rather than through
    // the harness, so only the engine's own work runs inside the counted span.
    const auto position = h.playHead.getPosition();
    AllocationCounter counter;
    for (int b = 0; b < 3000; ++b)
    {
        // clearQuick empties the event array but keeps its storage.
        h.events.clearQuick();
        // Now and then a key goes up and comes back: releases, presses and
        // the cleanup of the quantised list all run.
        if (b % 200 == 100)
            h.events.add(MidiMessageEx(juce::MidiMessage::noteOff(1, 62, (juce::uint8) 0).withTimeStamp(10)));
        if (b % 200 == 150)
            h.events.add(MidiMessageEx(juce::MidiMessage::noteOn(1, 62, (juce::uint8) 90).withTimeStamp(20)));
        engine().update(position, 48000, 64, h.events);
    }
    EXPECT_EQ(counter.counts().allocations, 0) << counter.describeFirstAllocation();
}
