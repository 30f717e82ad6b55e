/*
 * Tests how the engine changes the pattern it plays: chains that run into their next pattern and
 * wrap, trigger keys that switch at a step and may hold stored notes, the window's next-pattern
 * stepping, the MIDI export's private engine, and a pattern list published while a block looks up
 * its selection. Each test builds patterns whose transposes name their pattern and row, drives an
 * EngineHarness with timed key and controller events, and reads back one heard transpose per step.
 * The count of pattern-changed callbacks and the refresh flags show which switches reach the
 * window.
 */
#include <gtest/gtest.h>

#include "test_playback_support.h"

#include <cmath>
#include <utility>

using namespace nubrix::test;

namespace
{
// Patterns whose rows tell themselves apart: row r of pattern i plays the
// first held note transposed by 10 x i + r. A held key 60 therefore sounds
// 60 + 10 x pattern + row at every step.
struct SwitchingFixture : ::testing::Test
{
    void build(int numPatterns, std::initializer_list<int> steps)
    {
        // Patterns past the end of `steps` keep what buildSong gave them; each listed pattern gets
        // its step count and a transpose in column 0 of every row.
        buildSong(settings(), numPatterns);
        int i = 0;
        for (const int s : steps)
        {
            auto& p = patternAt(settings(), i);
            p.steps = s;
            for (int r = 0; r < ArpPattern::numRows; ++r)
                setColumn(p.rows[(size_t) r], 0, 1, 10 * i + r);
            ++i;
        }
        // Counted so a test can tell a real switch, which calls back, from a pattern restarting on
        // itself, which does not.
        settings().onPatternChanged = [this] { ++patternChangedCalls; };
        h.playHead.bpm = 120.0;
    }

    // Links `index` to the pattern before it, so chain(1) makes patterns 0 and 1 one chain that
    // plays 0, 1, 0, 1 ...
    void chain(int index) { patternAt(settings(), index).chainAfterPreviousPattern = true; }

    AppSettings& settings() { return h.settings(); }
    ArpEngine& engine() { return settings().engine; }

    // The transposes heard at steps 0, 1, 2 ... (-1 for a silent step).
    std::vector<int> heardBySteps(int numSteps) const
    {
        std::vector<int> heard((size_t) numSteps, -1);
        for (const auto& n : playedNotes(h, start))
        {
            // Steps are 100 ticks apart from `start`: a note at tick 250 lands in step 2. Notes
            // outside [0, numSteps) are dropped, and a later note in the same step overwrites an
            // earlier one.
            const int step = (int) std::floor(n.onTick / 100.0);
            if (step >= 0 && step < numSteps)
                heard[(size_t) step] = n.note - 60;
        }
        return heard;
    }

    // Runs to an absolute sample, so runSteps(4) after runSteps(2) plays only two more steps, not
    // four.
    void runSteps(int numSteps) { h.runUntil(start + (std::int64_t) numSteps * stepSamples); }

    void clearFlags()
    {
        // Consumes every area so that isRaised afterwards reports only what the code under test
        // raised.
        for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
            settings().refreshOptions.consume(area);
        settings().refreshOptions.consumeCurrentPatternChanged();
    }

    bool allFlagsRaised()
    {
        auto& refresh = settings().refreshOptions;
        // A full switch must raise every area except CCColumn, which is not required here.
        for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
            if (area != RefreshUIOptions::CCColumn && !refresh.isRaised(area))
                return false;
        return true;
    }

    bool anyFlagRaised()
    {
        auto& refresh = settings().refreshOptions;
        for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
            if (refresh.isRaised(area))
                return true;
        return false;
    }

    EngineHarness h;
    // Sample position counted as step 0 by runSteps and heardBySteps.
    std::int64_t start = 1500;
    int patternChangedCalls = 0;
};
} // namespace

//==============================================================================
// Chains

TEST_F(SwitchingFixture, PlayingStartsFromTheFirstPatternOfTheChain)
{
    build(4, { 16, 16, 16, 16 });
    chain(1);
    chain(2);
    // Pattern 1 sits in the middle of the chain 0-1-2.
    settings().setCurrentPattern(1);
    clearFlags();
    patternChangedCalls = 0;

    h.noteOn(0, 60);
    runSteps(1);
    // Playing begins at the chain's first pattern, and that move counts as one switch with every
    // flag raised.
    EXPECT_EQ((int) engine().currentPattern, 0);
    EXPECT_EQ(patternChangedCalls, 1);
    EXPECT_TRUE(allFlagsRaised());
    EXPECT_EQ(heardBySteps(1), (std::vector<int> { 0 }));
}

TEST_F(SwitchingFixture, APatternThatStartsNoChainStaysCurrentAtTheStart)
{
    build(4, { 16, 16, 16, 16 });
    chain(1);
    chain(2);
    // Pattern 3 is not linked to pattern 2, so it begins a chain of its own.
    settings().setCurrentPattern(3);
    clearFlags();
    patternChangedCalls = 0;

    h.noteOn(0, 60);
    runSteps(1);
    EXPECT_EQ((int) engine().currentPattern, 3);
    EXPECT_EQ(patternChangedCalls, 0);
    EXPECT_FALSE(settings().refreshOptions.isRaised(RefreshUIOptions::PatternGrid));
}

TEST_F(SwitchingFixture, AChainRunsIntoItsNextPatternAndBack)
{
    build(2, { 4, 8 });
    chain(1);
    h.noteOn(0, 60);
    runSteps(13);

    // Pattern 0 gives transposes 0 to 3 over its four steps, pattern 1 gives 10 to 17 over eight,
    // and step 12 is pattern 0 row 0 again.
    EXPECT_EQ(heardBySteps(13), (std::vector<int> { 0, 1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17, 0 }));
    EXPECT_EQ(patternChangedCalls, 2) << "into the second pattern and back";
}

TEST_F(SwitchingFixture, APatternAloneRestartsWithoutCallbackOrFlag)
{
    build(1, { 6 });
    h.noteOn(0, 60);
    runSteps(1);
    clearFlags();
    patternChangedCalls = 0;

    runSteps(8);
    // Six rows then a wrap: steps 6 and 7 replay rows 0 and 1 of the same pattern.
    EXPECT_EQ(heardBySteps(8), (std::vector<int> { 0, 1, 2, 3, 4, 5, 0, 1 }));
    EXPECT_EQ(patternChangedCalls, 0);
    EXPECT_FALSE(settings().refreshOptions.isRaised(RefreshUIOptions::PatternGrid));
}

//==============================================================================
// Trigger keys

TEST_F(SwitchingFixture, ATriggerKeySwitchesAtItsStepAndGoesOnAtTheSamePatternStep)
{
    build(2, { 16, 16 });
    addTrigger(settings(), 48, 1);
    h.noteOn(0, 60);
    h.noteOn(start + 8 * stepSamples + 3600, 48); // step 8.6: snapped to step 9
    runSteps(12);

    // Steps 0 to 8 play pattern 0; from step 9 pattern 1 plays its row 9 (10 + 9 = 19), keeping
    // the pattern step rather than restarting.
    EXPECT_EQ(heardBySteps(12), (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 19, 20, 21 }));
    EXPECT_EQ((int) engine().currentPattern, 1);
    EXPECT_EQ(describeSlots(engine()), "60") << "a trigger key without stored notes is never held";
    // The trigger key itself is never sent out.
    EXPECT_TRUE(h.outputMatching([](const juce::MidiMessage& m) { return m.getNoteNumber() == 48; }).empty());
}

TEST_F(SwitchingFixture, AShorterTargetPatternRestartsAtRowZeroInTheSameStep)
{
    build(2, { 16, 4 });
    addTrigger(settings(), 48, 1);
    h.noteOn(0, 60);
    h.noteOn(start + 8 * stepSamples + 3600, 48);
    runSteps(15);

    // Pattern 1 has only four rows, so at step 9 it plays row 0 (10), runs to row 3 (13) at step
    // 12 and wraps to 10 at step 13.
    EXPECT_EQ(heardBySteps(15), (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 10, 11 }));
}

TEST_F(SwitchingFixture, TheFirstTriggerOfAStepDecidesAndPedalsSelectNothing)
{
    build(3, { 16, 16, 16 });
    addTrigger(settings(), 64, 2); // the sustain pedal's controller number
    addTrigger(settings(), 48, 1);
    addTrigger(settings(), 50, 2);
    settings().sustainPedal = 1;
    h.noteOn(0, 60);
    // With sustainPedal set, controller 64 acts as the pedal at step 3 and pattern 2 is not
    // selected.
    h.controller(start + 3 * stepSamples - 600, 64, 127);
    h.noteOn(start + 5 * stepSamples - 600, 48);
    h.noteOn(start + 5 * stepSamples - 300, 50);
    runSteps(7);

    // Both keys arrive before step 5; key 48 came first, so pattern 1 plays from step 5 with row 5
    // (15).
    EXPECT_EQ(heardBySteps(7), (std::vector<int> { 0, 1, 2, 3, 4, 15, 16 }));
}

TEST_F(SwitchingFixture, ATriggerWhosePatternIsGoneSelectsTheFirstPattern)
{
    build(2, { 16, 16 });
    auto& trigger = addTrigger(settings(), 48, 1);
    // The trigger now names a pattern id that matches no pattern in the song.
    trigger.patternId.set("no-such-pattern", nullptr);
    settings().setCurrentPattern(1);
    h.noteOn(0, 60);
    h.noteOn(start + 2 * stepSamples, 48);
    runSteps(4);

    // Pattern 1 plays steps 0 and 1 (10, 11); the trigger at step 2 falls back to pattern 0, which
    // plays rows 2 and 3.
    EXPECT_EQ(heardBySteps(4), (std::vector<int> { 10, 11, 2, 3 }));
}

TEST_F(SwitchingFixture, NoteLearningSwitchesNothing)
{
    build(2, { 16, 16 });
    addTrigger(settings(), 48, 1);
    settings().learnTriggerNotes = true;
    h.noteOn(0, 60);
    h.noteOn(3000, 48);
    h.runBlocks(40);

    // While learning, key 48 does not switch the pattern.
    EXPECT_EQ((int) engine().currentPattern, 0);
    EXPECT_EQ(h.noteOnsOut().size(), 2u) << "learning passes the keys through";
}

//==============================================================================
// Notes stored in triggers

TEST_F(SwitchingFixture, ATriggerKeyHoldsItsStoredNotesInsteadOfItself)
{
    build(1, { 16 });
    // Trigger 48 stores three notes; -1 is passed in place of a pattern index.
    addTrigger(settings(), 48, -1, { 60, 64, 67 });
    h.noteOn(0, 48);
    runSteps(2);
    EXPECT_EQ(describeSlots(engine()), "60 64 67");

    // Releasing it releases all three, except a note whose own key is down.
    h.noteOn(start + 2 * stepSamples, 64);
    h.noteOff(start + 4 * stepSamples, 48);
    runSteps(6);
    // Key 64 went down on its own before 48 was released, so it stays held while 60 and 67 go.
    EXPECT_EQ(describeSlots(engine()), "64");
}

TEST_F(SwitchingFixture, ANoteStoredByTwoTriggersStaysWhileEitherKeyIsDown)
{
    build(1, { 16 });
    addTrigger(settings(), 48, -1, { 60 });
    // Note 60 is stored in both triggers, note 67 only in the second.
    addTrigger(settings(), 50, -1, { 60, 67 });
    h.noteOn(0, 48);
    h.noteOn(0, 50);
    runSteps(2);
    ASSERT_EQ(describeSlots(engine()), "60 67");

    h.noteOff(start + 2 * stepSamples, 50);
    runSteps(4);
    // Releasing 50 drops 67, but 60 stays because key 48 still holds it.
    EXPECT_EQ(describeSlots(engine()), "60");

    h.noteOff(start + 4 * stepSamples, 48);
    runSteps(6);
    // With both trigger keys up nothing is held.
    EXPECT_EQ(describeSlots(engine()), "");
}

TEST_F(SwitchingFixture, ATriggerWithoutStoredNotesOnlySelects)
{
    build(2, { 16, 16 });
    addTrigger(settings(), 48, 1);
    h.noteOn(0, 48);
    h.runBlocks(4);

    // Selecting a pattern holds no notes.
    EXPECT_EQ(describeSlots(engine()), "");
    EXPECT_EQ((int) engine().currentPattern, 1);
}

//==============================================================================
// Stepping to the next pattern from the window

TEST_F(SwitchingFixture, MoveNextPatternThroughTheListAndThroughChains)
{
    build(3, { 16, 16, 16 });
    settings().setCurrentPattern(2);
    patternChangedCalls = 0;

    // From the last of three patterns the list form moves one past the end, to index 3, which
    // plays pattern 0.
    EXPECT_TRUE(engine().moveNextPattern(false));
    EXPECT_EQ((int) engine().currentPattern, 3) << "one past the last: the first pattern plays";
    EXPECT_EQ(engine().getPlayingPatternIndex(), 0);
    EXPECT_TRUE(engine().moveNextPattern(false));
    // The move after the one-past-the-end position goes to pattern 1; both moves called back once
    // each.
    EXPECT_EQ((int) engine().currentPattern, 1);
    EXPECT_EQ(patternChangedCalls, 2);

    // With true the move stays inside the current chain; pattern 1 is in no chain, so nothing
    // moves and false comes back.
    EXPECT_FALSE(engine().moveNextPattern(true)) << "alone in its chain";
    EXPECT_EQ((int) engine().currentPattern, 1);

    chain(2);
    EXPECT_TRUE(engine().moveNextPattern(true));
    EXPECT_EQ((int) engine().currentPattern, 2);
    EXPECT_TRUE(engine().moveNextPattern(true));
    // Pattern 2 is the chain's last, so the next move returns to pattern 1, its first.
    EXPECT_EQ((int) engine().currentPattern, 1) << "the chain wraps to its first pattern";
}

TEST_F(SwitchingFixture, WithOnePatternOnlyTheListFormMoves)
{
    build(1, { 16 });
    // One unchained pattern: the chain form has nowhere to go, while the list form still moves
    // past the end and plays pattern 0.
    EXPECT_FALSE(engine().moveNextPattern(true));
    EXPECT_TRUE(engine().moveNextPattern(false));
    EXPECT_EQ(engine().getPlayingPatternIndex(), 0);
}

//==============================================================================
// The MIDI export's private engine

TEST_F(SwitchingFixture, AnOfflineEngineMovesOnlyItsOwnPatternAndTellsNoOne)
{
    // Patterns 0 and 1 are a two-step chain; the window has selected pattern 2, which is not in
    // it.
    build(3, { 2, 2, 16 });
    chain(1);
    settings().setCurrentPattern(2);
    clearFlags();
    patternChangedCalls = 0;

    // A second engine over the same settings, built with true; it keeps its own current pattern
    // and held notes.
    ArpEngine offline(&settings(), true);
    offline.currentPattern = 0;
    offline.setHeldNotesFromArray({ 60 });

    juce::Array<int> heard;
    juce::AudioPlayHead::PositionInfo tempoOnly;
    tempoOnly.setBpm(120.0);
    juce::Array<MidiMessageEx> events;
    for (int i = 0; i < 6; ++i) // one step per call, as the export does
    {
        events.clearQuick();
        offline.update(tempoOnly, 48000, stepSamples, events);
        for (const auto& e : events)
            if (e.message.isNoteOn())
                heard.add(e.message.getNoteNumber() - 60);
    }

    // Two rows of pattern 0, two of pattern 1, then the chain wraps to pattern 0.
    EXPECT_EQ(heard, juce::Array<int>({ 0, 1, 10, 11, 0, 1 }));
    EXPECT_EQ((int) settings().engine.currentPattern, 2);
    // The window's engine still has pattern 2 while the offline one has moved on.
    EXPECT_EQ((int) offline.currentPattern, 0);
    // Neither its selections nor the ends of its chained patterns reach the
    // window or the instance's selection hook.
    EXPECT_FALSE(settings().refreshOptions.currentPatternChanged.load());
    EXPECT_FALSE(anyFlagRaised());
    EXPECT_EQ(patternChangedCalls, 0);

    // The same for its return to the chain start.
    clearFlags();
    offline.currentPattern = 1;
    events.clearQuick();
    offline.onStep(0, 0, 0, events);
    EXPECT_EQ((int) offline.currentPattern, 0);
    EXPECT_FALSE(settings().refreshOptions.currentPatternChanged.load());
    EXPECT_FALSE(anyFlagRaised());
}

// The window publishes a pattern list (the current pattern moves up) while a
// block is between its reads of the selection and of the list: the block
// plays the pattern that the selection names in the list it was chosen on,
// never the old index in the new list nor the new index in the old list.
struct ListPublishedInLookup
{
    const char* name;
    // Point in the block's lookup at which the pause publishes the new list.
    ArpEngine::LookupPoint point;
    bool indexStored; // false: the list is out with its selection, the word not yet moved
};

// Runs the same test once for each ListPublishedInLookup value.
class ListPublishedDuringLookup : public SwitchingFixture, public ::testing::WithParamInterface<ListPublishedInLookup>
{
};

TEST_P(ListPublishedDuringLookup, TheBlockPlaysTheSelectionOfTheListItRead)
{
    build(3, { 16, 16, 16 });
    settings().setCurrentPattern(2);
    h.noteOn(0, 60);
    // Pattern 2 (transposes 20 and up) is current and has already played step 0.
    runSteps(1);

    struct Publication
    {
        SwitchingFixture* test;
        ArpEngine::LookupPoint point;
        bool indexStored;
        bool done = false;
    } publication { this, GetParam().point, GetParam().indexStored };

    engine().setLookupPause(
        [](void* context, ArpEngine::LookupPoint point) {
            auto& p = *static_cast<Publication*>(context);
            // The pause is called at every lookup point of every step in the block, so all but the
            // first match return at once.
            if (p.done || point != p.point)
                return;
            p.done = true;
            auto& s = p.test->settings();
            if (p.indexStored)
            {
                ASSERT_TRUE(s.moveCurrentPattern(true)); // [0, 2, 1], selects 1
                return;
            }
            // The publication stopped between its list and its word.
            const auto view = s.song.patterns.view();
            std::vector<ArpPattern*> moved(view.begin(), view.end());
            std::swap(moved[1], moved[2]);
            s.song.patterns.setAll(moved, &s.reclaimer, 1);
        },
        &publication);
    {
        // As processBlock holds it: the list the block read stays alive. The
        // block is two steps long: steps 2 and 3 fire in it.
        const ArpSong::BlockScope scope(settings().song, settings().reclaimer);
        // Two steps per block, so the lookups of steps 2 and 3 both run while the paused block
        // holds the old list; the size is put back afterwards.
        const int blockSize = std::exchange(h.blockSize, 2 * stepSamples);
        h.runBlock();
        h.blockSize = blockSize;
    }
    // Cleared so the later blocks run their lookups without pausing.
    engine().setLookupPause(nullptr, nullptr);
    ASSERT_TRUE(publication.done);

    runSteps(4);
    // Every step plays the old pattern 2 (20 + row), whichever list the block read.
    EXPECT_EQ(heardBySteps(4), (std::vector<int> { 20, 21, 22, 23 }));
    // The same pattern now sits at index 1 of the published list.
    EXPECT_EQ(engine().getPlayingPatternIndex(), 1);
}

// The last argument makes each case's `name` its test name.
INSTANTIATE_TEST_SUITE_P(
    Switching, ListPublishedDuringLookup,
    ::testing::Values(ListPublishedInLookup { "afterTheSelection", ArpEngine::LookupPoint::selectionRead, true },
                      ListPublishedInLookup { "afterTheList", ArpEngine::LookupPoint::listRead, true },
                      ListPublishedInLookup { "wordStillOldAfterTheSelection", ArpEngine::LookupPoint::selectionRead,
                                              false }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });
