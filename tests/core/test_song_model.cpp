/*
 * Unit tests for the song model, run through a fixture that owns a whole AppSettings so the song
 * reaches its engine state, refresh flags and reclaimer. Tests grow the pattern list with
 * makePatterns, reset the refresh flags with clearFlags right before the action under test, and
 * then check what that action raised, so flags set during setup never count. The cases cover a new
 * song's defaults, clearing songs and patterns, gate shortening, chain walks, trigger lookup, the
 * shared-settings switch, setting operations and their ranges, copying, display names and an
 * out-of-range current pattern.
 */
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/ArpSong.h"

namespace
{
struct SongModel : ::testing::Test
{
    AppSettings settings;
    // A reference into settings, so it must be declared after settings: members are initialised in
    // declaration order.
    ArpSong& song = settings.song;

    // No bounds check, so tests call makePatterns first to make sure index i exists.
    ArpPattern* pattern(int i) { return song.patterns[i]; }

    // Appends cleared patterns until the song holds n.
    void makePatterns(int n)
    {
        // Nothing is added when the song already holds n or more; a new song holds one pattern, so
        // makePatterns(4) adds three.
        while (song.patterns.size() < n)
        {
            auto* p = new ArpPattern(&song);
            // Cleared before it is added, so each new pattern starts with a fresh id and default
            // rows.
            p->clear(true);
            song.patterns.add(p, &settings.reclaimer);
        }
    }

    void clearFlags()
    {
        // Resets every area flag and both change flags, so later checks see only what the tested
        // call raised.
        for (auto& flag : settings.refreshOptions.areaFlags)
            flag = false;
        settings.refreshOptions.currentPatternChanged = false;
        settings.refreshOptions.patternListChanged = false;
    }

    bool raised(int area) const { return settings.refreshOptions.isRaised(area); }
};

TEST_F(SongModel, NewInstanceHoldsOneDefaultPatternAndOneBlankTrigger)
{
    ASSERT_EQ(song.patterns.size(), 1);
    ASSERT_EQ(song.triggers.size(), 1);

    const auto& p = *pattern(0);
    EXPECT_EQ(p.name.get(), "New Pattern");
    EXPECT_EQ(p.steps.get(), 16);
    EXPECT_FALSE(p.chainAfterPreviousPattern.get());
    // Parsing the id as a Uuid and printing it dashed must give the same text back, so the id has
    // to be a well-formed dashed Uuid.
    EXPECT_TRUE(juce::Uuid(p.id.get()).toDashedString() == p.id.get());

    for (const auto& row : p.rows)
    {
        // Every row points back to its pattern and every cell to its row; the copy test checks
        // that these links follow the copy.
        EXPECT_EQ(row.pattern, &p);
        EXPECT_EQ(row.vel.get(), 100);
        EXPECT_EQ(row.gate.get(), 100);
        EXPECT_EQ(row.startOffset.get(), 0);
        EXPECT_EQ(row.repeat.get(), 1);
        EXPECT_TRUE(row.ccs.isEmpty());
        for (const auto& col : row.cols)
        {
            EXPECT_EQ(col.row, &row);
            EXPECT_TRUE(col.isEmpty());
            EXPECT_EQ(col.fixedNote.get(), -1);
        }
    }

    EXPECT_TRUE(song.triggers[0]->isBlank());
    EXPECT_EQ(settings.engine.currentPattern.get(), 0);
    EXPECT_EQ(song.name.get(), "User");
    EXPECT_DOUBLE_EQ(song.bpm.get(), 125.0);
    EXPECT_FLOAT_EQ(song.speed.get(), 1.0f);
    EXPECT_EQ(song.startPos.get(), 2);
    EXPECT_EQ(song.offlineDelaySteps.get(), 25);
    EXPECT_TRUE(song.globalPatternSettings.get());
    EXPECT_TRUE(song.id.get().isNotEmpty());
    // -1 means no snapshot is current yet.
    EXPECT_EQ(song.undoPosition, -1);
}

TEST_F(SongModel, ClearKeepsSongSettingsAndUndoAndSelectsTheFirstPattern)
{
    makePatterns(5);
    settings.setCurrentPattern(3);
    song.name.set("Keep", nullptr);
    song.bpm = 99.5;
    // Records one snapshot, so the test can check that clearing the song leaves the undo list
    // alone.
    song.addUndo(true);
    song.triggers[0]->note = 12;
    const auto oldId = song.id.get();

    int calls = 0;
    settings.onPatternChanged = [&] { ++calls; };
    clearFlags();

    song.clear();

    EXPECT_EQ(song.patterns.size(), 1);
    EXPECT_EQ(song.triggers.size(), 1);
    EXPECT_TRUE(song.triggers[0]->isBlank());
    EXPECT_EQ(settings.engine.currentPattern.get(), 0);
    // Moving the selection from pattern 3 to pattern 0 fires onPatternChanged once and raises the
    // grid and current-pattern flags.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(raised(RefreshUIOptions::PatternGrid));
    EXPECT_TRUE(settings.refreshOptions.currentPatternChanged.load());
    EXPECT_EQ(song.name.get(), "Keep");
    EXPECT_DOUBLE_EQ(song.bpm.get(), 99.5);
    EXPECT_EQ(song.undoList.size(), 1);
    // Clearing gives the song a new id while name, tempo and undo history stay.
    EXPECT_NE(song.id.get(), oldId);

    // Already on the first pattern: no selection happens.
    song.clear();
    EXPECT_EQ(calls, 1);
}

TEST_F(SongModel, ClearingAPatternKeepsItsChainAndController)
{
    makePatterns(2);
    auto& p = *pattern(1);
    p.chainAfterPreviousPattern = true;
    p.lastCC = 74;
    p.name.set("Bass", nullptr);
    p.steps = 5;
    p.rows[3].vel = 7;
    p.rows[3].setCC(74, 9);
    const auto oldId = p.id.get();

    p.clear(true);

    // Clearing keeps the chain flag and lastCC, but it gives a new id and resets the name, steps,
    // row values and controllers.
    EXPECT_TRUE(p.chainAfterPreviousPattern.get());
    EXPECT_EQ(p.lastCC.get(), 74);
    EXPECT_NE(p.id.get(), oldId);
    EXPECT_EQ(p.name.get(), "New Pattern");
    EXPECT_EQ(p.steps.get(), 16);
    EXPECT_EQ(p.rows[3].vel.get(), 100);
    EXPECT_TRUE(p.rows[3].ccs.isEmpty());
}

TEST_F(SongModel, GateIsShortenedByTheEffectiveOffset)
{
    struct Case
    {
        bool adjust;
        int gate, offset, row, shuffle, expected;
    };
    // When adjust is on and the gate is at most 100, a row whose delay plus gate passes 100 is cut
    // to 100 minus the delay: 90 with offset 20 gives 80. Odd rows take the shuffle delay instead
    // of their offset: shuffle 50 gives round(33.5) = 34, so 90 becomes 66, and shuffle 100 gives
    // 67, so 100 becomes 33. Even rows keep their own offset.
    const Case cases[] = {
        { true, 90, 20, 0, 0, 80 },    // offset plus gate ends within the step
        { true, 120, 20, 0, 0, 120 },  // gates above 100 are never shortened
        { true, 90, 0, 1, 50, 66 },    // odd row: the shuffle delay round(33.5) = 34
        { true, 90, 20, 0, 50, 80 },   // even row: its own offset
        { true, 90, 20, 2, 50, 80 },
        { true, 100, 67, 4, 0, 33 },
        { true, 100, 0, 3, 100, 33 },  // shuffle 100 delays by 67
        { false, 90, 50, 1, 50, 90 },  // no length adjustment
    };

    // With the shared switch off, the pattern's own shuffle is the effective one.
    song.globalPatternSettings = false;
    auto& p = *pattern(0);

    for (const auto& c : cases)
    {
        p.adjustNoteLengthForOffsets = c.adjust;
        p.shuffle = c.shuffle;
        auto& row = p.rows[(size_t) c.row];
        row.gate = c.gate;
        row.startOffset = c.offset;
        EXPECT_EQ(row.getGate(), c.expected) << "gate " << c.gate << " offset " << c.offset << " row " << c.row
                                            << " shuffle " << c.shuffle;
    }
}

TEST_F(SongModel, ChainsWrapWithinTheirRun)
{
    makePatterns(4); // A, B (chained), C (chained), D
    pattern(1)->chainAfterPreviousPattern = true;
    pattern(2)->chainAfterPreviousPattern = true;

    // The walk runs 0, 1, 2 and then wraps to the run's start at 0; pattern 3 is in no run and
    // maps to itself.
    EXPECT_EQ(song.getNextPatternIndexInChain(0), 1);
    EXPECT_EQ(song.getNextPatternIndexInChain(1), 2);
    EXPECT_EQ(song.getNextPatternIndexInChain(2), 0);
    EXPECT_EQ(song.getNextPatternIndexInChain(3), 3);
    // The count is the number of patterns chained after the run's start, so a run of three gives 2
    // for each member and a lone pattern gives 0.
    for (int i : { 0, 1, 2 })
        EXPECT_EQ(song.getChainedPatternsCount(i), 2) << i;
    EXPECT_EQ(song.getChainedPatternsCount(3), 0);

    // With the first pattern flagged too, a chain that reaches it starts where
    // the walk began.
    pattern(0)->chainAfterPreviousPattern = true;
    EXPECT_EQ(song.getChainStart(1), 1);
    // The walk that starts at 1 covers 1 and 2, so one pattern is chained.
    EXPECT_EQ(song.getChainedPatternsCount(1), 1);
    EXPECT_EQ(song.getNextPatternIndexInChain(1), 2);
    EXPECT_EQ(song.getChainStart(2), 2);
    EXPECT_EQ(song.getNextPatternIndexInChain(2), 2);

    // Indices that name no pattern never reach outside the list.
    EXPECT_EQ(song.getNextPatternIndexInChain(9), 0);
    EXPECT_EQ(song.getChainedPatternsCount(-1), 0);
}

TEST_F(SongModel, TheFirstPatternIsNeverChained)
{
    makePatterns(3);
    pattern(0)->chainAfterPreviousPattern = true; // as a loaded song may hold it

    // The toggle publishes a copy with the other flag in the pattern's place
    // and the list it publishes starts unchained.
    settings.setCurrentPattern(2);
    const auto id = pattern(2)->id.get();
    // The current pattern is 2, so the toggle sets its flag.
    settings.toggleChainOfCurrentPattern();
    EXPECT_TRUE(pattern(2)->chainAfterPreviousPattern.get());
    // The copy keeps its id, so triggers that name the pattern still find it.
    EXPECT_EQ(pattern(2)->id.get(), id);
    EXPECT_FALSE(pattern(0)->chainAfterPreviousPattern.get());
    // The selection stays on the toggled pattern.
    EXPECT_EQ(settings.engine.currentPattern.get(), 2);

    settings.setCurrentPattern(0);
    // Toggling the first pattern leaves it unchained.
    settings.toggleChainOfCurrentPattern();
    EXPECT_FALSE(pattern(0)->chainAfterPreviousPattern.get());

    settings.setCurrentPattern(2);
    // A second toggle on pattern 2 clears the flag again.
    settings.toggleChainOfCurrentPattern();
    EXPECT_FALSE(pattern(2)->chainAfterPreviousPattern.get());
}

TEST_F(SongModel, TriggerFindsItsPatternIgnoringCase)
{
    makePatterns(3);
    pattern(2)->id.set("ABCDEF-01", nullptr);
    auto& trigger = *song.triggers[0];

    // A blank trigger names no pattern and resolves to -1.
    EXPECT_EQ(trigger.getPatternIndex(), -1);
    trigger.patternId.set("abcdef-01", nullptr);
    EXPECT_EQ(trigger.getPatternIndex(), 2);
    trigger.patternId.set("nowhere", nullptr);
    // An id that matches no pattern falls back to index 0.
    EXPECT_EQ(trigger.getPatternIndex(), 0);

    // findPattern compares ids with case, unlike getPatternIndex.
    EXPECT_EQ(song.findPattern("ABCDEF-01"), pattern(2));
    EXPECT_EQ(song.findPattern("abcdef-01"), nullptr);
}

TEST_F(SongModel, TriggerIsBlankOnlyWithoutNoteIdAndStoredNotes)
{
    ArpTrigger t(&song);
    EXPECT_TRUE(t.isBlank());
    // Stored notes of -1 count as absent, so the trigger stays blank; a single note of 0 or more
    // makes it not blank.
    t.heldNotes.set({ -1, -1 }, nullptr);
    EXPECT_TRUE(t.isBlank());
    t.heldNotes.set({ -1, 0 }, nullptr);
    EXPECT_FALSE(t.isBlank());
    t.heldNotes.clear(nullptr);
    t.note = 0;
    EXPECT_FALSE(t.isBlank());
    t.note = -1;
    t.patternId.set("x", nullptr);
    EXPECT_FALSE(t.isBlank());
}

TEST_F(SongModel, UsedControllersAreDistinctAndAscending)
{
    auto& p = *pattern(0);
    p.rows[0].ccs.set({ { 74, 1 } }, nullptr);
    p.rows[5].ccs.set({ { 1, 2 }, { 74, 3 } }, nullptr);

    // 74 appears in two rows but is listed once, and the list is sorted ascending.
    EXPECT_EQ(p.getUsedCCs(), juce::Array<int>({ 1, 74 }));
    EXPECT_TRUE(p.usesCC(1));
    EXPECT_TRUE(p.usesCC(74));
    EXPECT_FALSE(p.usesCC(7));
}

TEST_F(SongModel, EffectiveSettingsFollowTheSharedSwitch)
{
    auto& p = *pattern(0);
    p.moveLeftWhenNoteReleased = false;
    p.notePriority = 2;
    p.noteNotFound = 4;
    p.shuffle = 30;
    p.gateAdjust = 10;
    song.globalMoveLeft = true;
    song.globalNotePriority = 3;
    song.globalNoteNotFound = 2;
    song.globalShuffle = 5;
    song.globalGateAdjust = -20;

    // While shared, every effective getter returns the song-wide value and ignores the pattern's
    // own.
    song.globalPatternSettings = true;
    EXPECT_TRUE(p.getEffectiveMoveLeft());
    EXPECT_EQ(p.getEffectiveNotePriority(), 3);
    EXPECT_EQ(p.getEffectiveNoteNotFound(), 2);
    EXPECT_EQ(p.getEffectiveShuffle(), 5);
    EXPECT_EQ(p.getEffectiveGateAdjust(), -20);

    song.globalPatternSettings = false;
    EXPECT_FALSE(p.getEffectiveMoveLeft());
    EXPECT_EQ(p.getEffectiveNotePriority(), 2);
    EXPECT_EQ(p.getEffectiveNoteNotFound(), 4);
    EXPECT_EQ(p.getEffectiveShuffle(), 30);
    EXPECT_EQ(p.getEffectiveGateAdjust(), 10);
}

TEST_F(SongModel, SettingOperationsWriteSongWideValuesOnlyWhileShared)
{
    auto& p = *pattern(0);

    song.globalPatternSettings = false;
    song.globalMoveLeft = false;
    p.moveLeftWhenNoteReleased = false;
    p.setNotePriority(3); // order pressed turns move-left on
    EXPECT_EQ(p.notePriority.get(), 3);
    EXPECT_TRUE(p.moveLeftWhenNoteReleased.get());
    // The switch is off, so the song-wide priority keeps its default of 1.
    EXPECT_EQ(song.globalNotePriority.get(), 1);
    EXPECT_FALSE(song.globalMoveLeft.get());

    song.globalPatternSettings = true;
    // Setting priority 3 after move-left is turned off turns move-left back on; while shared, that
    // reaches globalMoveLeft.
    p.setMoveLeftWhenNoteReleased(false);
    p.setNotePriority(3);
    p.setNoteNotFound(4);
    p.setGateAdjust(-40);
    EXPECT_TRUE(song.globalMoveLeft.get());
    EXPECT_EQ(song.globalNotePriority.get(), 3);
    EXPECT_EQ(song.globalNoteNotFound.get(), 4);
    EXPECT_EQ(song.globalGateAdjust.get(), -40);
    // The shared write also updates the pattern's own gate adjust.
    EXPECT_EQ(p.gateAdjust.get(), -40);

    // Values stay within their ranges.
    p.setSteps(40);
    p.setNotePriority(0);
    p.setGateAdjust(500);
    // Out-of-range values are clamped to the nearest bound: steps 40 becomes 16, priority 0
    // becomes 1, and gate adjust 500 becomes 100.
    EXPECT_EQ(p.steps.get(), 16);
    EXPECT_EQ(p.notePriority.get(), 1);
    EXPECT_EQ(p.gateAdjust.get(), 100);
}

TEST_F(SongModel, StepsAndShuffleRaiseTheirGridAreasOnlyWhenTheyChange)
{
    auto& p = *pattern(0);

    clearFlags();
    // 16 is already the step count, so nothing is raised.
    p.setSteps(16);
    EXPECT_FALSE(raised(RefreshUIOptions::PatternGrid));
    p.setSteps(8);
    EXPECT_TRUE(raised(RefreshUIOptions::PatternGrid));
    EXPECT_EQ(p.steps.get(), 8);

    clearFlags();
    song.globalPatternSettings = true;
    // 0 is already the shuffle, so nothing is raised.
    p.setShuffle(0);
    EXPECT_FALSE(raised(RefreshUIOptions::GateColumn));
    p.setShuffle(40);
    // Shuffle changes the gate and offset columns, because getGate takes the shuffle delay into
    // account on odd rows.
    EXPECT_TRUE(raised(RefreshUIOptions::GateColumn));
    EXPECT_TRUE(raised(RefreshUIOptions::OffsetColumn));
    // The switch is on, so the value is stored song-wide.
    EXPECT_EQ(song.globalShuffle.get(), 40);
}

TEST_F(SongModel, CopyTakesEffectiveSettingsAndRowsButNotTheChain)
{
    makePatterns(2);
    auto& source = *pattern(1);
    source.chainAfterPreviousPattern = true;
    source.name.set("Lead", nullptr);
    source.steps = 8;
    source.lastCC = 11;
    source.adjustNoteLengthForOffsets = false;
    source.notePriority = 1;
    source.rows[2].cols[1].noteIndex = 3;
    source.rows[2].cols[1].trans = -5;
    source.rows[2].cols[1].fixedNote = 60;
    source.rows[2].vel = 70;
    source.rows[2].gate = 300;
    source.rows[2].startOffset = 12;
    source.rows[2].repeat = 2;
    source.rows[2].ccs.set({ { 11, 64 }, { 1, 2 } }, nullptr);

    song.globalPatternSettings = true;
    song.globalNotePriority = 3;
    song.globalMoveLeft = false;
    song.globalShuffle = 20;
    clearFlags();

    // The copy constructor takes the effective settings through the setting operations, and that
    // is why it raises grid areas and can write song-wide values.
    ArpPattern copy(source);

    EXPECT_EQ(copy.id.get(), source.id.get());
    EXPECT_EQ(copy.name.get(), "Lead");
    // The chain flag is never copied, so a copy starts outside any run.
    EXPECT_FALSE(copy.chainAfterPreviousPattern.get());
    EXPECT_EQ(copy.song, &song);
    EXPECT_EQ(copy.notePriority.get(), 3);
    // Priority 3 forces move-left on, which overrides the song's false.
    EXPECT_TRUE(copy.moveLeftWhenNoteReleased.get());
    EXPECT_TRUE(song.globalMoveLeft.get()); // written back through the shared setting
    EXPECT_EQ(copy.shuffle.get(), 20);
    EXPECT_EQ(copy.steps.get(), 8);
    EXPECT_EQ(copy.lastCC.get(), 11);
    EXPECT_FALSE(copy.adjustNoteLengthForOffsets.get());
    EXPECT_TRUE(raised(RefreshUIOptions::PatternGrid));
    EXPECT_TRUE(raised(RefreshUIOptions::GateColumn));
    EXPECT_TRUE(raised(RefreshUIOptions::OffsetColumn));

    const auto& row = copy.rows[2];
    EXPECT_EQ(row.pattern, &copy);
    EXPECT_EQ(row.cols[1].row, &row);
    // The display is the note index followed by the signed transposition, so index 3 with trans -5
    // shows as "3-5".
    EXPECT_EQ(row.cols[1].getDisplay(), "3-5");
    EXPECT_EQ(row.cols[1].fixedNote.get(), 60);
    EXPECT_EQ(row.vel.get(), 70);
    // Gates above 100 are copied unchanged.
    EXPECT_EQ(row.gate.get(), 300);
    EXPECT_EQ(row.startOffset.get(), 12);
    EXPECT_EQ(row.repeat.get(), 2);
    // Controllers keep the order they were set in and are not sorted.
    EXPECT_EQ(row.ccs.toVector(), (std::vector<ArpRowCC> { { 11, 64 }, { 1, 2 } }));

    // The copy owns its own controller list.
    copy.rows[2].setCC(11, 1);
    EXPECT_EQ(source.rows[2].getCCValue(11), 64);
}

TEST_F(SongModel, NameWithIndexCountsFromTheSettingAndMarksChains)
{
    makePatterns(3);
    auto& p = *pattern(2);
    p.name.set("Bass", nullptr);
    p.chainAfterPreviousPattern = true;

    settings.gridNumbersFromZero = false;
    // Index 2 is shown as 3 when counting from one; the caret marks a chained pattern.
    EXPECT_EQ(p.getNameWithIndex(), "3^: Bass");
    settings.gridNumbersFromZero = true;
    EXPECT_EQ(p.getNameWithIndex(), "2^: Bass");
    p.chainAfterPreviousPattern = false;
    EXPECT_EQ(p.getNameWithIndex(), "2: Bass");
}

TEST_F(SongModel, CurrentPatternOutsideTheListResolvesToTheFirst)
{
    makePatterns(3);
    settings.engine.currentPattern = 2;
    EXPECT_EQ(song.getCurrentPattern(), pattern(2));
    settings.engine.currentPattern = 7;
    // Index 7 names no pattern among three, so the index and the pattern both resolve to the
    // first.
    EXPECT_EQ(song.getCurrentPatternIndex(), 0);
    EXPECT_EQ(song.getCurrentPattern(), pattern(0));
}
} // namespace
