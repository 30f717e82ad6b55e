/*
 * Tests for the engine's list of held-note slots: where a new note goes under each note priority,
 * with and without gaps; locks and a chosen slot; hold mode and the hold button; clearing,
 * restoring and setting from a list; display texts; refresh flags; the copies published to other
 * threads; and heap use. HeldNotesFixture drives the engine of a fresh AppSettings through key
 * scripts that parse turns into signed codes and apply feeds to addHeldNote and removeHeldNote.
 * Tests about threads build an EngineHarness whose first block makes the test thread the engine's
 * owner, so changes from other threads are posted and wait for the next block. One test runs two
 * offline engines side by side to check that taking a key's notes at once ends as taking them one
 * by one.
 */
#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "test_playback_support.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

using namespace nubrix::test;

namespace
{
// Operations on the live engine of a fresh instance. No block has run, so
// the test's thread owns the engine and every operation applies at once.
struct HeldNotesFixture : ::testing::Test
{
    // Every test starts from the song buildSong makes with argument 1; setRules and the hold-mode
    // tests write into that song.
    void SetUp() override { buildSong(settings, 1); }

    ArpEngine& engine() { return settings.engine; }

    // Writes the song-wide priority code and move-left flag. The insertion table uses codes 1, 2
    // and 3 for the cases it names LowToHigh, HighToLow and OrderPressed; a code such as 7
    // appends.
    void setRules(int priority, bool moveLeft)
    {
        settings.song.globalNotePriority = priority;
        settings.song.globalMoveLeft = moveLeft;
    }

    // "+64 +60 -64": presses and releases of keys, as the step input applies
    // them.
    static std::vector<int> parse(const std::string& script)
    {
        // The note is shifted by one so that note 0 still carries a sign: "+64" becomes 65 and
        // "-64" becomes -65, while "+0" becomes 1 and "-0" becomes -1.
        std::vector<int> ops; // positive: press, negative: release (note + 1)
        std::istringstream in(script);
        std::string op;
        while (in >> op)
        {
            // The text after the first character is the note number; only a leading '+' means a
            // press, any other first character means a release. Text that is not a number makes
            // std::stoi throw.
            const int note = std::stoi(op.substr(1));
            ops.push_back(op[0] == '+' ? note + 1 : -(note + 1));
        }
        return ops;
    }

    // Each press passes the engine's current nextHeldNoteSlot, as the step input does, so a slot
    // chosen beforehand goes to the next press only; a release decodes -op - 1, so -65 releases
    // note 64.
    void apply(const std::vector<int>& ops)
    {
        for (const int op : ops)
        {
            if (op > 0)
                engine().addHeldNote(op - 1, engine().nextHeldNoteSlot);
            else
                engine().removeHeldNote(-op - 1);
        }
    }

    void play(const std::string& script) { apply(parse(script)); }

    // Owns the engine under test; a new instance per test, so no state carries over between tests.
    AppSettings settings;
};

// One row of the priority table. The expected text is in describeSlots form: note numbers in slot
// order, "_" for a gap, a trailing "L" on a locked slot.
struct InsertionCase
{
    const char* name;
    int priority;
    bool moveLeft;
    const char* script;
    const char* expected;
};

class HeldNoteInsertion : public HeldNotesFixture, public ::testing::WithParamInterface<InsertionCase>
{
};
} // namespace

//==============================================================================
// Order of the slots by note priority, with and without gaps

TEST_P(HeldNoteInsertion, SlotsFollowTheNotePriority)
{
    const auto& c = GetParam();
    setRules(c.priority, c.moveLeft);
    play(c.script);
    // The script is streamed on failure, so the message shows which presses led to the wrong
    // slots.
    EXPECT_EQ(describeSlots(engine()), c.expected) << c.script;
}

// The name lambda uses each case's name as the test's suffix, so names must stay unique and be
// valid identifiers. With move-left off a released slot stays as a gap: after "+60 +64 +67 -64"
// the slots are "60 _ 67"; a later 65 fills the gap, while a 69 goes to the end and leaves it.
INSTANTIATE_TEST_SUITE_P(
    Table, HeldNoteInsertion,
    ::testing::Values(
        InsertionCase { "LowToHigh", 1, true, "+64 +60 +67", "60 64 67" },
        InsertionCase { "LowToHighReleaseMovesLeft", 1, true, "+64 +60 +67 -64", "60 67" },
        InsertionCase { "LowToHighReleaseLeavesGap", 1, false, "+60 +64 +67 -64", "60 _ 67" },
        InsertionCase { "GapTakesANoteBelowItsKey", 1, false, "+60 +64 +67 -64 +65", "60 65 67" },
        InsertionCase { "NoteAboveTheGapKeyIsAppended", 1, false, "+60 +64 +67 -64 +69", "60 _ 67 69" },
        InsertionCase { "HighToLow", 2, true, "+60 +67 +64", "67 64 60" },
        InsertionCase { "HighToLowGapTakesANoteAboveItsKey", 2, false, "+67 +64 +60 -64 +62", "67 62 60" },
        InsertionCase { "OrderPressed", 3, true, "+67 +60 +64", "67 60 64" },
        InsertionCase { "OrderPressedGap", 3, false, "+67 +60 +64 -60", "67 _ 64" },
        InsertionCase { "OrderPressedFillsTheGapThenSortsLast", 3, false, "+67 +60 +64 -60 +62", "67 64 62" },
        InsertionCase { "OrderPressedReleaseRenumbers", 3, true, "+67 +60 +64 -67 +62 +59", "60 64 62 59" },
        InsertionCase { "TrailingGapIsTrimmed", 1, false, "+60 +64 -64", "60" },
        InsertionCase { "AllReleasedLeavesNothing", 1, false, "+60 +64 -60 -64", "" },
        InsertionCase { "ANoteHeldTwiceStaysOnce", 1, true, "+60 +60 +64", "60 64" },
        InsertionCase { "ReleasingANoteNotHeldChangesNothing", 1, true, "+60 -62", "60" },
        InsertionCase { "UnknownPriorityAppends", 7, true, "+64 +60 +67", "64 60 67" }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The switch to priority 2 reverses the notes between the gaps without merging them: "60 62 _ 67
// 72" becomes "62 60 _ 72 67", and the gap stays in slot 2.
TEST_F(HeldNotesFixture, ReorderAfterAPriorityChangeReversesEachRunAndKeepsGaps)
{
    setRules(1, false);
    play("+60 +64 +67 +72 +62 -64");
    ASSERT_EQ(describeSlots(engine()), "60 62 _ 67 72");

    settings.song.globalNotePriority = 2;
    engine().reorderHeldNotes(-1);
    EXPECT_EQ(describeSlots(engine()), "62 60 _ 72 67");
}

// setHeldNotesFromArray locks every slot it fills, so this checks that the reorder still sorts
// when no slot is free.
TEST_F(HeldNotesFixture, ReorderSortsLockedNotesWhenEverySlotIsLocked)
{
    engine().setHeldNotesFromArray({ 60, 64, 67 });
    ASSERT_EQ(describeSlots(engine()), "60L 64L 67L");

    settings.song.globalNotePriority = 2;
    engine().reorderHeldNotes(-1);
    EXPECT_EQ(describeSlots(engine()), "67L 64L 60L");
}

//==============================================================================
// Slots chosen in the window, locks

TEST_F(HeldNotesFixture, AChosenSlotIsFilledWithGapsBeforeItAndLocked)
{
    // The chosen slot 3 is used by the next press: slots 0 to 2 become gaps, the note is locked
    // there, the choice goes back to -1, and the last held notes record the gaps as -1.
    engine().nextHeldNoteSlot = 3;
    play("+60");
    EXPECT_EQ(describeSlots(engine()), "_ _ _ 60L");
    EXPECT_EQ((int) engine().nextHeldNoteSlot, -1);
    EXPECT_EQ(describeNotes(engine().getLastHeldNotesCopy()), "_ _ _ 60");

    // Only slots 0 to 7 lock.
    engine().addHeldNote(62, 9);
    // Slot 9 leaves slots 4 to 8 empty, and its note stays unlocked because it lies past the first
    // eight.
    EXPECT_EQ(describeSlots(engine()), "_ _ _ 60L _ _ _ _ _ 62");

    // A note held already only ends the slot choice.
    engine().nextHeldNoteSlot = 5;
    play("+62");
    EXPECT_EQ(describeSlots(engine()), "_ _ _ 60L _ _ _ _ _ 62");
    EXPECT_EQ((int) engine().nextHeldNoteSlot, -1);
}

TEST_F(HeldNotesFixture, LockedSlotsKeepTheirPlacesWhenOtherNotesComeAndGo)
{
    // Slot 0 was chosen, so 60 is locked there; 67 and 64 then sort only among the unlocked slots
    // after it.
    engine().addHeldNote(60, 0);
    play("+67 +64");
    ASSERT_EQ(describeSlots(engine()), "60L 64 67");

    play("-64");
    EXPECT_EQ(describeSlots(engine()), "60L 67");

    play("-60");
    EXPECT_EQ(describeSlots(engine()), "60L 67") << "a locked note is not released";
}

TEST_F(HeldNotesFixture, ReleasingANoteBeforeALockedOneLeavesAGap)
{
    // 64 stays locked in slot 1, so the unlocked 60 sorts before it into slot 0; when 60 goes, the
    // locked note does not move left and slot 0 is left empty.
    engine().addHeldNote(64, 1);
    play("+60");
    ASSERT_EQ(describeSlots(engine()), "60 64L");

    play("-60");
    EXPECT_EQ(describeSlots(engine()), "_ 64L");
}

TEST_F(HeldNotesFixture, ANewNoteFindsItsPlaceAmongTheUnlockedOnes)
{
    // The locked 72 is not part of the sort: 60 and 64 go low to high after it even though both
    // are lower.
    engine().addHeldNote(72, 0);
    play("+64 +60");
    EXPECT_EQ(describeSlots(engine()), "72L 60 64");
}

//==============================================================================
// Hold mode

TEST_F(HeldNotesFixture, HoldModeLocksTheFirstEightOfNineAndKeepsThemOnRelease)
{
    // The nine presses sort low to high; in hold mode the first eight slots are locked and the
    // ninth, 74, is not.
    settings.song.holdMode = true;
    play("+72 +60 +67 +64 +71 +62 +65 +69 +74");
    ASSERT_EQ(describeSlots(engine()), "60L 62L 64L 65L 67L 69L 71L 72L 74");

    settings.learnTriggerNotes = true;
    play("-60");
    EXPECT_EQ(describeSlots(engine()), "60L 62L 64L 65L 67L 69L 71L 72L 74");
    EXPECT_FALSE((bool) settings.learnTriggerNotes) << "any release ends note learning";

    // Only the unlocked ninth note can be released; removing it drops the trailing slot.
    play("-74");
    EXPECT_EQ(describeSlots(engine()), "60L 62L 64L 65L 67L 69L 71L 72L");

    // Every slot locked: releases change nothing.
    play("-62 -72");
    EXPECT_EQ(describeSlots(engine()), "60L 62L 64L 65L 67L 69L 71L 72L");
}

TEST_F(HeldNotesFixture, HoldModePlacesANewNoteAmongAllAndLocksAgain)
{
    settings.song.holdMode = true;
    // The new 64 is placed among the locked notes as if none were locked, and all three are locked
    // again; lastHeldNotes follows the new order.
    play("+60 +67");
    play("+64");
    EXPECT_EQ(describeSlots(engine()), "60L 64L 67L");
    EXPECT_EQ(describeNotes(engine().lastHeldNotes), "60 64 67");
}

TEST_F(HeldNotesFixture, HoldModeOffUnlocksAndReleasesTheNotesWhoseKeysAreUp)
{
    // The notes came from addHeldNote, not from key messages, and all three leave once hold mode
    // is switched off.
    settings.song.holdMode = true;
    play("+60 +64 +67");
    settings.song.holdMode = false;
    engine().holdModeChanged(false);
    EXPECT_EQ(describeSlots(engine()), "");
    EXPECT_EQ(describeNotes(engine().lastHeldNotes), "60 64 67") << "remembered before unlocking";
}

TEST_F(HeldNotesFixture, HoldOffAnnouncedTwiceKeepsTheRememberedChord)
{
    // The window switches hold mode off, then the host parameter that
    // follows it announces the same again, while one key is still down.
    EngineHarness h;
    // The harness has settings of its own, apart from the fixture's. Keys 60 and 64 are let go at
    // sample 2000 and 67 stays down; after twenty blocks hold mode still keeps all three locked.
    auto& live = h.settings().engine;
    buildSong(h.settings(), 1);
    h.settings().song.holdMode = true;
    for (const int note : { 60, 64, 67 })
        h.noteOn(0, note);
    h.noteOff(2000, 60);
    h.noteOff(2000, 64);
    h.runBlocks(20);
    ASSERT_EQ(describeSlots(live), "60L 64L 67L");

    h.settings().song.holdMode = false;
    // The second announcement finds the locks already gone; it must not overwrite the remembered
    // chord with the single note still down, which the check on the last held notes below shows.
    live.holdModeChanged(false);
    live.holdModeChanged(false);
    h.runBlocks(2);
    EXPECT_EQ(describeSlots(live), "67") << "the key still down keeps its note";
    EXPECT_EQ(describeNotes(live.getLastHeldNotesCopy()), "60 64 67");
}

TEST_F(HeldNotesFixture, HoldButtonLocksReleasesAndBringsBackInTurn)
{
    play("+60 +64 +67");
    ASSERT_EQ(describeSlots(engine()), "60 64 67");

    // Each pair gives the slots and the remembered notes after one more press of the button; three
    // presses go through lock, release and bring back.
    const std::vector<std::pair<const char*, const char*>> presses = {
        { "60L 64L 67L", "60 64 67" }, // locks, remembering them
        { "", "60 64 67" },            // releases: the keys are up
        { "60L 64L 67L", "60 64 67" }, // brings them back locked
    };
    for (const auto& [slots, remembered] : presses)
    {
        // Clearing the slot flag before each press makes the isRaised check below prove that this
        // press raised it again.
        settings.refreshOptions.consume(RefreshUIOptions::HeldNoteSlots);
        engine().cycleHoldLocks();
        EXPECT_EQ(describeSlots(engine()), slots);
        EXPECT_EQ(describeNotes(engine().lastHeldNotes), remembered);
        EXPECT_TRUE(settings.refreshOptions.isRaised(RefreshUIOptions::HeldNoteSlots)) << slots;
    }
    EXPECT_FALSE((bool) settings.song.holdMode) << "the button leaves hold mode alone";
}

TEST_F(HeldNotesFixture, HoldButtonLocksOnlyTheFirstEightAndWithNothingRememberedChangesNothing)
{
    // With nothing held or remembered the press changes no slot but still raises the slot flag.
    engine().cycleHoldLocks();
    EXPECT_EQ(describeSlots(engine()), "");
    EXPECT_TRUE(settings.refreshOptions.isRaised(RefreshUIOptions::HeldNoteSlots));

    // One locked and eight free: the free ones among the first eight lock.
    play("+60 +62 +64 +65 +67 +69 +71 +72 +74");
    // One slot is locked by hand before the press; the press locks the rest of the first eight,
    // and the ninth, 74, stays free.
    engine().setHeldNoteLocked(2, true);
    engine().cycleHoldLocks();
    EXPECT_EQ(describeSlots(engine()), "60L 62L 64L 65L 67L 69L 71L 72L 74");

    // The second press releases the eight locked notes, whose keys are up; 74 was never locked and
    // stays.
    engine().cycleHoldLocks();
    EXPECT_EQ(describeSlots(engine()), "74") << "the ninth slot is never locked or released";
}

//==============================================================================
// Clearing, restoring, setting from a list

TEST_F(HeldNotesFixture, ClearHeldNotesDeletesAllOrOnlyTheLockedOnes)
{
    // Choosing slot 0 locks 60 and records it as the last held notes; clearHeldNotes(true) removes
    // only the locked slots, clearHeldNotes(false) removes the rest.
    engine().addHeldNote(60, 0);
    play("+64 +67");
    engine().clearHeldNotes(true);
    EXPECT_EQ(describeSlots(engine()), "64 67");
    engine().clearHeldNotes(false);
    EXPECT_EQ(describeSlots(engine()), "");
    EXPECT_EQ(describeNotes(engine().lastHeldNotes), "60") << "the remembered lists stay";
}

TEST_F(HeldNotesFixture, RestoreNotesPutsBackTheRememberedListsLocked)
{
    // The remembered lists are set directly; restoreNotes(true) replaces the held 50 with
    // lastHeldNotes, locked, with its -1 entries kept as gaps.
    engine().lastHeldNotes = { -1, 62, -1, 65 };
    engine().lastPressedNotes = { 60, 64, 67, 72, 74, 76, 79, 81, 84 };
    play("+50");

    engine().restoreNotes(true);
    EXPECT_EQ(describeSlots(engine()), "_ 62L _ 65L");

    // restoreNotes(false) uses lastPressedNotes: nine notes, of which only the first eight are
    // locked, and the last held notes become those eight.
    engine().restoreNotes(false);
    EXPECT_EQ(describeSlots(engine()), "60L 64L 67L 72L 74L 76L 79L 81L 84");
    EXPECT_EQ(describeNotes(engine().lastHeldNotes), "60 64 67 72 74 76 79 81") << "the last lock was slot 7";

    // An empty source changes nothing.
    engine().lastPressedNotes.clear();
    engine().restoreNotes(false);
    EXPECT_EQ(describeSlots(engine()), "60L 64L 67L 72L 74L 76L 79L 81L 84");
}

TEST_F(HeldNotesFixture, SetHeldNotesFromArrayFillsSlotByIndex)
{
    // The six unlocked notes are replaced: entry i goes to slot i, -1 leaves a gap, and the second
    // 60 is skipped so its slot is a gap too.
    play("+50 +51 +52 +53 +54 +55");
    engine().setHeldNotesFromArray({ 60, -1, 60, 64 });
    EXPECT_EQ(describeSlots(engine()), "60L _ _ 64L") << "a repeated note is skipped, its slot stays a gap";

    // Numbers that are no MIDI notes are never held.
    engine().setHeldNotesFromArray({ 200, 60, -7 });
    // 200 and -7 are skipped; the empty third slot is trailing and does not show.
    EXPECT_EQ(describeSlots(engine()), "_ 60L");
}

TEST_F(HeldNotesFixture, NotesOutsideMidiRangeAreNeverHeld)
{
    // "+128" and "+300" reach addHeldNote as 128 and 300; -5 is refused even with slot 2 chosen,
    // and no gaps appear before it.
    play("+128 +300 +60");
    engine().addHeldNote(-5, 2);
    EXPECT_EQ(describeSlots(engine()), "60");
}

//==============================================================================
// Texts

TEST_F(HeldNotesFixture, LastNotesDisplayNamesNotesByTheMiddleCSetting)
{
    // Empty lists give an empty text. getLastNotesDisplay(false) names lastPressedNotes and true
    // names lastHeldNotes; middleC decides whether 60 is C4 or C3, and a -1 entry shows as "-".
    EXPECT_EQ(engine().getLastNotesDisplay(false), "");

    settings.middleC = 4;
    engine().lastPressedNotes = { 60 };
    EXPECT_EQ(engine().getLastNotesDisplay(false), "[ C4 ]");

    settings.middleC = 3;
    engine().lastHeldNotes = { 60, -1, 64 };
    EXPECT_EQ(engine().getLastNotesDisplay(true), "[ C3 - E3 ]");

    engine().lastHeldNotes = { -1 };
    EXPECT_EQ(engine().getLastNotesDisplay(true), "[ - ]");
}

TEST_F(HeldNotesFixture, SlotDisplayDescribesNoteLockAndKey)
{
    settings.middleC = 4;
    engine().addHeldNote(64, -1);
    engine().addHeldNote(61, 2);

    // Three slots because 61 was placed in slot 2, leaving slot 1 empty; each display text is
    // built from that slot's note, lock and further fields.
    const auto copy = engine().getHeldNotesCopy();
    ASSERT_EQ(copy.size(), 3);
    EXPECT_EQ(copy[0].display, "E4  N:64 O:64");
    EXPECT_EQ(copy[1].display, "(Empty)  N:-1 O:0");
    EXPECT_EQ(copy[2].display, "C#4 (Locked) N:61 O:0");
}

//==============================================================================
// Refresh flags

TEST_F(HeldNotesFixture, ChangesRaiseTheSlotFlagAndAddingAlsoThePatternControls)
{
    // consume returns whether a flag was raised and lowers it, so both flags are lowered here
    // before the changes are checked.
    auto& refresh = settings.refreshOptions;
    refresh.consume(RefreshUIOptions::HeldNoteSlots);
    refresh.consume(RefreshUIOptions::PatternControls);

    play("+60");
    EXPECT_TRUE(refresh.consume(RefreshUIOptions::HeldNoteSlots));
    EXPECT_TRUE(refresh.consume(RefreshUIOptions::PatternControls));

    // A release raises only the slot flag; the pattern-controls flag is raised by adding alone.
    play("-60");
    EXPECT_TRUE(refresh.consume(RefreshUIOptions::HeldNoteSlots));
    EXPECT_FALSE(refresh.consume(RefreshUIOptions::PatternControls));
}

TEST_F(HeldNotesFixture, AnOfflineEngineRaisesNoFlag)
{
    // An offline engine built on the same settings as the fixture's engine; every flag area is
    // lowered first, so any flag raised afterwards must come from the offline engine's operations.
    ArpEngine offline(&settings, true);
    for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
        settings.refreshOptions.consume(area);

    offline.addHeldNote(60, -1);
    offline.setHeldNotesFromArray({ 62, 64 });
    offline.restoreNotes(true);
    // 64 was locked by setHeldNotesFromArray, so this removal leaves the slots as they were.
    offline.removeHeldNote(64);

    EXPECT_EQ(describeSlots(offline), "62L 64L");
    for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
        EXPECT_FALSE(settings.refreshOptions.isRaised(area)) << area;
}

//==============================================================================
// Threads and the heap

// The published copies are refreshed only after a counted change: an
// operation that changed the slots without counting would leave other
// threads with a stale list. Each step runs on the engine's own thread
// between two blocks; a reader thread then compares the copies it gets.
TEST_F(HeldNotesFixture, EveryOperationReachesThePublishedCopies)
{
    // The harness's engine, not the fixture's: its first block makes this thread the owner, so
    // each step below applies at once on this thread.
    EngineHarness h;
    auto& live = h.settings().engine;
    auto& song = h.settings().song;
    buildSong(h.settings(), 1);
    h.playHead.playing = true;
    h.playHead.ppq = 0.0;
    h.runBlock(); // this thread now runs the engine

    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        { "add", [&] { live.addHeldNote(60, -1); } },
        { "add to a slot", [&] { live.addHeldNote(64, 3); } },
        { "lock", [&] { live.setHeldNoteLocked(0, true); } },
        { "unlock", [&] { live.setHeldNoteLocked(0, false); } },
        { "hold on", [&] { song.holdMode = true; live.holdModeChanged(true); } },
        { "remember", [&] { live.updateLastHeldNotes(); } },
        { "hold off", [&] { song.holdMode = false; live.holdModeChanged(false); } },
        { "hold button", [&] { live.cycleHoldLocks(); } },
        { "from array", [&] { live.setHeldNotesFromArray({ 62, -1, 67 }); } },
        { "reorder", [&] { live.reorderHeldNotes(-1); } },
        { "remove", [&] { live.removeHeldNote(67); } },
        { "restore last held", [&] { live.restoreNotes(true); } },
        { "restore last pressed", [&] { live.restoreNotes(false); } },
        { "clear locked", [&] { live.clearHeldNotes(true); } },
        { "add again", [&] { live.addHeldNote(72, -1); } },
        { "clear", [&] { live.clearHeldNotes(false); } },
    };

    for (const auto& [name, change] : steps)
    {
        change();
        h.runBlock();
        h.runBlock(); // a tick has seen the held notes stand

        const auto slots = describeSlots(live);
        const auto pressed = describeNotes(live.getLastPressedNotesCopy());
        const auto held = describeNotes(live.getLastHeldNotesCopy());
        std::string seenSlots, seenPressed, seenHeld;
        // The reader is on another thread, so it gets the published copies rather than the owner's
        // live lists; equal texts show that the step's change was published.
        std::thread reader([&] {
            seenSlots = describeSlots(live);
            seenPressed = describeNotes(live.getLastPressedNotesCopy());
            seenHeld = describeNotes(live.getLastHeldNotesCopy());
        });
        reader.join();
        EXPECT_EQ(seenSlots, slots) << name;
        EXPECT_EQ(seenPressed, pressed) << name;
        EXPECT_EQ(seenHeld, held) << name;
    }
}

TEST_F(HeldNotesFixture, OtherThreadsPostChangesAndReadTheLastPublishedList)
{
    EngineHarness h;
    auto& live = h.settings().engine;
    h.runBlock(); // this thread now runs the engine

    // From a thread that does not own the engine these calls only post; even the posting thread
    // reads the old, empty list.
    std::thread window([&] {
        live.addHeldNote(60, -1);
        live.addHeldNote(64, 1);
        EXPECT_EQ(describeSlots(live), "") << "nothing is applied before the next block";
    });
    window.join();
    EXPECT_EQ(describeSlots(live), "");

    // The block applies both posted changes in order: 60 by priority and 64 locked into the chosen
    // slot 1.
    h.runBlock();
    EXPECT_EQ(describeSlots(live), "60 64L");

    std::string seen;
    std::thread reader([&] { seen = describeSlots(live); });
    reader.join();
    EXPECT_EQ(seen, "60 64L");
}

TEST_F(HeldNotesFixture, ListOperationsDoNotTouchTheHeap)
{
    // Parsed before counting, so building the vectors allocates outside the counted lambda.
    const auto chord = parse("+72 +60 +67 +64 +71 +62 +65 +69 +74 -64 -69 +63 -60");
    const auto release = parse("-72 -67");
    engine().lastPressedNotes = { 60, -1, 64, 67 };

    // Warm up every path once.
    play("+60 +64 +67 -64 +65");
    engine().reorderHeldNotes(-1);
    engine().clearHeldNotes(false);

    const auto counts = countAllocations([&] {
        for (int round = 0; round < 20; ++round)
        {
            // Cycles priorities 1 to 3 and move-left, with hold mode on in rounds 1, 5, 9 and so
            // on, so each combination runs while allocations are counted.
            setRules(1 + round % 3, round % 2 == 0);
            settings.song.holdMode = round % 4 == 1;
            apply(chord);
            engine().addHeldNote(50, 2);
            engine().reorderHeldNotes(-1);
            apply(release);
            // Keys that are already held (72, 67) among new ones, taken and released in one call
            // each.
            const int key[] = { 40, 72, 41, 67, 42 };
            engine().addHeldNotes(key, 5);
            engine().removeHeldNotes(key, 5);
            engine().restoreNotes(false);
            engine().restoreNotes(true);
            engine().clearHeldNotes(round % 2 == 0);
            engine().clearHeldNotes(false);
        }
    });
    EXPECT_EQ(counts.allocations, 0);
}

// A key's notes taken at once (a trigger key's stored notes in the step
// input) end as the same notes taken one by one: slots, locks, sort keys,
// orders, the last held notes, the window's slot choice and note learning.
// Two instances play one seeded script of keys (notes held already,
// repeated, a whole trigger's 128 in any order) among the window's and the
// host's changes (note priorities, move-left, hold mode, locks anywhere,
// notes placed into chosen slots, gaps); one takes each key's notes in one
// call, the other note by note. Offline engines: this thread owns them, as
// the audio thread owns the live one in a block.
TEST(HeldNotesAtOnce, EndAsTheSameNotesOneByOne)
{
    // Each side has its own settings and an offline engine on them, so this thread owns both and
    // every change applies at once.
    struct Side
    {
        Side() { buildSong(settings, 1); }
        AppSettings settings;
        ArpEngine engine { &settings, true };
    };
    Side sides[2];
    auto& atOnce = sides[0];
    auto& byNote = sides[1];
    auto both = [&](const std::function<void(AppSettings&, ArpEngine&)>& change) {
        for (auto& side : sides)
            change(side.settings, side.engine);
    };
    // Compares each slot's note, lock, remembered note and press order, then the last held notes,
    // the slot choice and note learning: all the state the two ways must leave the same.
    auto describe = [](const Side& side) {
        std::ostringstream text;
        for (const auto* slot : side.engine.heldNotes)
            text << slot->note << (slot->locked ? "L" : "") << "/" << slot->rememberedNote << "/" << slot->orderPressed
                 << " ";
        text << "| last held " << describeNotes(side.engine.lastHeldNotes) << " | next slot "
             << side.engine.nextHeldNoteSlot.get() << " | learning " << (bool) side.settings.learnTriggerNotes;
        return text.str();
    };

    // The fixed seed makes the script the same on every run, so a failing round can be reproduced.
    juce::Random random(59);
    std::vector<int> notes;
    bool holdMode = false;
    for (int round = 0; round < 4000; ++round)
    {
        // Out of 100: 0–3 change rules, 4–5 switch hold mode, 6–9 lock or unlock a slot up to 9
        // (past the eight), 10–11 choose a slot, 12–13 add a note or -1 to a slot, 14 clear, and
        // 15–99 take a key's notes.
        const int what = random.nextInt(100);
        if (what < 4)
        {
            // Codes 1 to 3 are the priorities used elsewhere; 0 and 4 also test codes outside
            // them.
            const int priority = random.nextInt(5); // 0 and 4: codes no priority has
            const bool moveLeft = random.nextBool();
            both([&](AppSettings& s, ArpEngine&) {
                s.song.globalNotePriority = priority;
                s.song.globalMoveLeft = moveLeft;
            });
        }
        else if (what < 6)
        {
            holdMode = !holdMode;
            both([&](AppSettings& s, ArpEngine& e) {
                s.song.holdMode = holdMode;
                e.holdModeChanged(holdMode);
            });
        }
        else if (what < 10)
        {
            const int slot = random.nextInt(10);
            const bool locked = random.nextInt(4) != 0;
            both([&](AppSettings&, ArpEngine& e) { e.setHeldNoteLocked(slot, locked); });
        }
        else if (what < 12)
        {
            const int slot = random.nextInt(12);
            both([&](AppSettings&, ArpEngine& e) { e.nextHeldNoteSlot = slot; });
        }
        else if (what < 14)
        {
            const int note = random.nextInt(6) == 0 ? -1 : 40 + random.nextInt(40);
            const int slot = random.nextInt(12);
            both([&](AppSettings&, ArpEngine& e) { e.addHeldNote(note, slot); });
        }
        else if (what < 15)
        {
            const bool onlyLocked = random.nextBool();
            both([&](AppSettings&, ArpEngine& e) { e.clearHeldNotes(onlyLocked); });
        }
        else
        {
            notes.clear();
            if (random.nextInt(8) == 0)
            {
                // All 128 notes in a row, reversed or shuffled with an mt19937 seeded by the
                // round.
                for (int n = 0; n < 128; ++n)
                    notes.push_back(n);
                if (random.nextBool())
                    std::reverse(notes.begin(), notes.end());
                else if (random.nextBool())
                    std::shuffle(notes.begin(), notes.end(), std::mt19937((unsigned) round));
            }
            else
            {
                // Up to 23 notes in 40 to 79, so repeats and notes held already are common.
                const int count = random.nextInt(24);
                for (int i = 0; i < count; ++i)
                    notes.push_back(40 + random.nextInt(40));
            }
            const bool press = random.nextInt(5) < 3;
            const bool learning = random.nextBool();
            both([&](AppSettings& s, ArpEngine&) { s.learnTriggerNotes = learning; });

            if (press)
            {
                atOnce.engine.addHeldNotes(notes.data(), (int) notes.size());
                // Each note passes the side's current slot choice, as apply does, so a chosen slot
                // is used by the first note only.
                for (const int n : notes)
                    byNote.engine.addHeldNote(n, byNote.engine.nextHeldNoteSlot);
            }
            else
            {
                atOnce.engine.removeHeldNotes(notes.data(), (int) notes.size());
                for (const int n : notes)
                    byNote.engine.removeHeldNote(n);
            }
        }

        // ASSERT stops at the first difference, and the message names the round and the draw that
        // led to it.
        ASSERT_EQ(describe(atOnce), describe(byNote)) << "round " << round << " (" << what << ")";
    }
}

TEST_F(HeldNotesFixture, ChangesPostedByOtherThreadsApplyWithoutTouchingTheHeap)
{
    EngineHarness h;
    auto& live = h.settings().engine;
    h.runBlock(); // this thread now runs the engine

    const auto position = h.playHead.getPosition();
    juce::Array<MidiMessageEx> events;
    // Storage is reserved up front so that filling the events cannot allocate during the counted
    // update.
    events.ensureStorageAllocated(ArpEngine::eventsCapacity);
    // The first update is outside the counter, so anything done only on first use is not counted.
    live.update(position, 48000, 64, events); // warm up

    // The posts are made on another thread and wait in the engine until the next update, which is
    // the one counted.
    std::thread window([&] {
        live.setHeldNotesFromArray({ 60, -1, 64, 67 });
        live.addHeldNote(62, -1);
        live.restoreNotes(true);
        live.setHeldNotesFromArray({ 72, 74 });
    });
    window.join();

    AllocationCounter counter;
    events.clearQuick();
    live.update(position, 48000, 64, events);
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0) << counter.describeFirstAllocation();
    // The posted changes apply in order, so the last setHeldNotesFromArray decides the slots.
    EXPECT_EQ(describeSlots(live.getHeldNotesCopy()), "72L 74L");
}

TEST_F(HeldNotesFixture, ConcurrentChangesAndReadsNeverSeeAHalfDoneList)
{
    EngineHarness h;
    auto& s = h.settings();
    buildSong(s, 1);
    setColumn(patternAt(s, 0).rows[0], 0, 1);
    setColumn(patternAt(s, 0).rows[1], 0, 2);
    auto& live = s.engine;
    // Small blocks, so many blocks run while the other threads post and read.
    h.blockSize = 64;
    h.runBlock();

    std::atomic<bool> done { false };
    std::atomic<int> badLists { 0 };

    // A list counts as bad if a slot at index 8 or later is locked or a note appears in two slots;
    // the counter is atomic because the window thread and this thread both call it.
    auto checkList = [&badLists](const juce::Array<ArpHeldNote>& slots) {
        for (int i = 0; i < slots.size(); ++i)
        {
            if (slots[i].locked && i >= 8)
                ++badLists;
            for (int j = i + 1; j < slots.size(); ++j)
                if (slots[i].note >= 0 && slots[i].note == slots[j].note)
                    ++badLists;
        }
    };

    std::thread window([&] {
        for (int round = 0; !done; ++round)
        {
            // Notes 60 to 71; every fifth round the note goes to a chosen slot 0 to 7; the removal
            // walks the same twelve notes in steps of seven.
            live.addHeldNote(60 + round % 12, round % 5 == 0 ? round % 8 : -1);
            live.removeHeldNote(60 + (round * 7) % 12);
            if (round % 50 == 0)
                live.restoreNotes(round % 100 == 0);
            if (round % 77 == 0)
                live.clearHeldNotes(false);
            checkList(live.getHeldNotesCopy());
            (void) live.getLastNotesDisplay(false);
            (void) live.getRecordedMessagesCopy();
        }
    });
    // Flips hold mode on every round and reads a pressed key, mimicking host parameter calls that
    // race with the blocks.
    std::thread parameters([&] {
        for (int round = 0; !done; ++round)
        {
            s.song.holdMode = round % 2 == 0;
            live.holdModeChanged(round % 2 == 0);
            (void) live.hasPressedNote(60);
            std::this_thread::yield();
        }
    });

    // A key is pressed every 40 blocks and released 20 blocks later: block 20 releases the 48
    // pressed in block 0.
    for (int b = 0; b < 3000; ++b)
    {
        if (b % 40 == 0)
            h.noteOn(h.blockStart, 48 + b % 24);
        if (b % 40 == 20)
            h.noteOff(h.blockStart, 48 + (b - 20) % 24);
        h.runBlock();
        checkList(live.getHeldNotesCopy());
    }

    // The atomic flag ends both loops; they are joined before the count is read, so no further
    // check can add to it.
    done = true;
    window.join();
    parameters.join();
    EXPECT_EQ(badLists.load(), 0);
}
