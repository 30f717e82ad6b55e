/*
 * Tests of single-row edits in an arpeggio pattern, made through setValueAtColumn,
 * addToValueAtColumn, setCC and getTextAtColumn. They check clamping, how shuffle and start offset
 * shape the gate and offset columns, which edits queue a controller message, and which edits add
 * an undo snapshot to song.undoList. The fixture edits the first pattern of a fresh AppSettings'
 * song with pattern settings kept per pattern. Snapshots are counted before and after each edit. A
 * changed value adds one. An unchanged value, an unknown column or disabled undo adds none. A
 * refused transpose and the removal of an absent controller still add one.
 */
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/ArpSong.h"

namespace
{
// Column ids as the row methods take them; the note columns run upward from firstNoteColumn, one
// per entry of cols, so note1 + 2 edits cols[2].
constexpr int note1 = ArpRow::firstNoteColumn;
constexpr int gateCol = ArpRow::gateColumn;
constexpr int velCol = ArpRow::velocityColumn;
constexpr int offsetCol = ArpRow::offsetColumn;
constexpr int ccCol = ArpRow::ccColumn;

struct RowEditing : ::testing::Test
{
    AppSettings settings;
    ArpSong& song = settings.song;
    ArpPattern& pattern = *song.patterns[0];

    // Off, so the pattern's own shuffle decides which odd-row offsets are locked, not
    // globalShuffle.
    RowEditing() { song.globalPatternSettings = false; }

    ArpRow& row(int i) { return pattern.rows[(size_t) i]; }
    // A fresh song starts with an empty undo list, so the count equals the snapshots this test's
    // edits took.
    int snapshots() const { return song.undoList.size(); }

    // Copies the entries in stored order; the order matters because a changed entry moves to the
    // end.
    std::vector<ArpRowCC> ccs(int r) { return row(r).ccs.toVector(); }
};

TEST_F(RowEditing, NoteIndexIsClampedAndZeroEmptiesTheCell)
{
    auto& col = row(0).cols[0];

    // The last argument false edits the note index; 150 is clamped to 99, the highest index.
    row(0).setValueAtColumn(note1, 150, false);
    EXPECT_EQ(col.noteIndex.get(), 99);
    EXPECT_EQ(snapshots(), 1);

    col.noteIndex = 4;
    col.trans = 7;
    // Anything at or below zero empties the cell, and emptying also clears its transpose.
    row(0).setValueAtColumn(note1, -3, false);
    EXPECT_EQ(col.noteIndex.get(), 0);
    EXPECT_EQ(col.trans.get(), 0);
    EXPECT_EQ(snapshots(), 2);

    // Unchanged: no snapshot.
    row(0).setValueAtColumn(note1, 0, false);
    EXPECT_EQ(snapshots(), 2);
}

TEST_F(RowEditing, TransposeNeedsANoteAndStaysWithin99)
{
    auto& col = row(1).cols[2];
    const int id = note1 + 2;

    // With true the value is a transpose, refused here without a snapshot because the cell has no
    // note.
    row(1).setValueAtColumn(id, 12, true);
    EXPECT_EQ(col.trans.get(), 0);
    EXPECT_EQ(snapshots(), 0);

    col.noteIndex = 2;
    row(1).setValueAtColumn(id, 120, true);
    EXPECT_EQ(col.trans.get(), 0);
    EXPECT_EQ(snapshots(), 1); // taken before the value was refused

    row(1).setValueAtColumn(id, -99, true);
    EXPECT_EQ(col.trans.get(), -99);
    row(1).setValueAtColumn(id, 99, true);
    EXPECT_EQ(col.trans.get(), 99);
}

TEST_F(RowEditing, GateIsClampedAndShortenedByTheRowsOffset)
{
    row(0).startOffset = 30;
    // With an offset of 30, gates of 90 and 100 both become 70 (100 minus the offset) while 50 and
    // 150 stay; 0 rises to 1 and 5000 falls to 1600.
    const struct
    {
        int value, expected;
    } cases[] = { { 90, 70 }, { 150, 150 }, { 0, 1 }, { 5000, 1600 }, { 100, 70 }, { 50, 50 } };

    for (const auto& c : cases)
    {
        row(0).gate = 12345; // always a change
        row(0).setValueAtColumn(gateCol, c.value, false);
        EXPECT_EQ(row(0).gate.get(), c.expected) << c.value;
    }

    // With this flag off the offset no longer shortens the gate.
    pattern.adjustNoteLengthForOffsets = false;
    row(0).setValueAtColumn(gateCol, 90, false);
    EXPECT_EQ(row(0).gate.get(), 90);
}

TEST_F(RowEditing, StartOffsetOfOddRowsBelongsToShuffle)
{
    pattern.shuffle = 10;

    // Shuffle is on and row 3 is odd, so its offset is locked: the edit is dropped and no snapshot
    // is taken.
    row(3).setValueAtColumn(offsetCol, 40, false);
    EXPECT_EQ(row(3).startOffset.get(), 0);
    EXPECT_EQ(snapshots(), 0);

    row(2).setValueAtColumn(offsetCol, 40, false);
    EXPECT_EQ(row(2).startOffset.get(), 40);
    row(2).setValueAtColumn(offsetCol, 90, false);
    // 67 is the highest start offset, the same delay that a shuffle of 100 gives.
    EXPECT_EQ(row(2).startOffset.get(), 67);

    // The song-wide shuffle rules while settings are shared.
    pattern.shuffle = 0;
    song.globalPatternSettings = true;
    song.globalShuffle = 5;
    row(5).setValueAtColumn(offsetCol, 10, false);
    EXPECT_EQ(row(5).startOffset.get(), 0);
}

TEST_F(RowEditing, RepeatViewEditsRepeat)
{
    settings.showRepeatColumn = true;

    // In the repeat view the offset column holds a strike count from 1 to 3: 0 rises to 1 and 7
    // falls to 3.
    row(3).setValueAtColumn(offsetCol, 0, false);
    EXPECT_EQ(row(3).repeat.get(), 1);
    row(3).setValueAtColumn(offsetCol, 7, false);
    EXPECT_EQ(row(3).repeat.get(), 3);
    row(3).setValueAtColumn(offsetCol, 2, false);
    EXPECT_EQ(row(3).repeat.get(), 2);
    EXPECT_EQ(row(3).startOffset.get(), 0);
}

TEST_F(RowEditing, ShuffleOwnsOnlyTheOffsetOfOddRows)
{
    pattern.shuffle = 100; // odd rows play 67 late
    auto& odd = row(1);

    // The repeat view edits repeat on a shuffled odd row all the same.
    settings.showRepeatColumn = true;
    odd.setValueAtColumn(offsetCol, 3, false);
    EXPECT_EQ(odd.repeat.get(), 3);
    // A step of -1 moves repeat by one, from 3 to 2; the shuffle lock applies to the offset only.
    odd.addToValueAtColumn(offsetCol, -1, true, false, false);
    EXPECT_EQ(odd.repeat.get(), 2);
    settings.showRepeatColumn = false;

    // A gate edit shortens by the row's own offset, not by the shuffle delay;
    // the delay shortens it only when played and shown.
    odd.setValueAtColumn(gateCol, 90, false);
    EXPECT_EQ(odd.gate.get(), 90);
    // The shown gate is capped at 100 minus the shuffle delay: min(90, 100 − 67) = 33.
    EXPECT_EQ(odd.getTextAtColumn(gateCol), "33");

    odd.startOffset = 30; // kept from before shuffle was turned on
    odd.setValueAtColumn(gateCol, 95, false);
    // 95 is cut to 100 − 30 = 70 by the kept offset, although the shuffle delay is larger.
    EXPECT_EQ(odd.gate.get(), 70);

    // Steps start from the stored gate, not the shown one.
    odd.startOffset = 0;
    odd.gate = 100;
    odd.addToValueAtColumn(gateCol, 1, true, false, false);
    // A coarse step goes from the stored 100 to 125; the shown 33 plays no part.
    EXPECT_EQ(odd.gate.get(), 125);
    odd.gate = 100;
    odd.addToValueAtColumn(gateCol, 1, false, false, false);
    EXPECT_EQ(odd.gate.get(), 101);
}

TEST_F(RowEditing, VelocityAndUnknownColumns)
{
    row(0).setValueAtColumn(velCol, 300, false);
    EXPECT_EQ(row(0).vel.get(), 127);
    row(0).setValueAtColumn(velCol, -1, false);
    EXPECT_EQ(row(0).vel.get(), 0);

    const int before = snapshots();
    // Columns 1 and 14 are outside the editable set, so none of these calls changes anything or
    // takes a snapshot.
    row(0).setValueAtColumn(1, 5, false);
    row(0).setValueAtColumn(14, 5, false);
    row(0).addToValueAtColumn(14, 1, true, false, false);
    EXPECT_EQ(snapshots(), before);
}

TEST_F(RowEditing, ControllerEntriesAreUniqueAndAChangedOneMovesLast)
{
    // The list is filled directly with no reclaimer, so no snapshot is taken and no message is
    // queued.
    row(0).ccs.set({ { 7, 10 }, { 1, 5 } }, nullptr);

    // 7 is already present: its value changes and the entry moves behind 1.
    row(0).setCC(7, 64);
    EXPECT_EQ(ccs(0), (std::vector<ArpRowCC> { { 1, 5 }, { 7, 64 } }));

    // 200 is clamped to 127, and the entry moves to the end in turn.
    row(0).setCC(1, 200);
    EXPECT_EQ(ccs(0), (std::vector<ArpRowCC> { { 7, 64 }, { 1, 127 } }));

    // A value of -1 removes the entry.
    row(0).setCC(7, -1);
    EXPECT_EQ(ccs(0), (std::vector<ArpRowCC> { { 1, 127 } }));

    // Removing what is not there still takes a snapshot.
    const int before = snapshots();
    row(0).setCC(50, -1);
    EXPECT_EQ(snapshots(), before + 1);
    EXPECT_EQ(ccs(0).size(), 1u);

    // Column 13 edits the pattern's shown controller.
    pattern.lastCC = 9;
    row(4).setValueAtColumn(ccCol, 33, false);
    EXPECT_EQ(ccs(4), (std::vector<ArpRowCC> { { 9, 33 } }));
}

TEST_F(RowEditing, ControllerEditIsSentOnlyWhileTheEngineIsIdle)
{
    // Copies the queue under the engine's lock, the same lock that guards it for the engine.
    const auto queued = [this] {
        const juce::SpinLock::ScopedLockType sl(settings.engine.queueLock);
        return settings.uiMidiQueue;
    };

    // Cleared first, so the check below shows that setCC raised the flag.
    settings.refreshOptions.areaFlags[RefreshUIOptions::PatternControls] = false;
    row(0).setCC(7, 64);
    EXPECT_TRUE(settings.refreshOptions.isRaised(RefreshUIOptions::PatternControls));
    ASSERT_EQ(queued().size(), 1);
    const auto message = queued()[0];
    EXPECT_TRUE(message.isController());
    EXPECT_EQ(message.getChannel(), 1);
    EXPECT_EQ(message.getControllerNumber(), 7);
    EXPECT_EQ(message.getControllerValue(), 64);

    row(0).setCC(7, -1); // a removal sends nothing
    settings.engine.active = true;
    row(0).setCC(8, 1);
    settings.engine.active = false;
    settings.sendCCsWhileEditing = false;
    row(0).setCC(9, 1);
    // Neither the removal, nor the edit made while the engine was active, nor the edit made with
    // sending turned off added a message.
    EXPECT_EQ(queued().size(), 1);
}

TEST_F(RowEditing, CoarseAndFineSteps)
{
    struct Case
    {
        int column, start, amount;
        bool coarse;
        int expected;
    };
    // Coarse steps land on multiples of 25 for the gate (110 goes up to 125 or down to 75), of 16
    // for velocity and offset, and stop at the limits 1, 0, 127 and 67; fine steps move by one.
    const Case cases[] = {
        { gateCol, 100, 1, true, 125 },  { gateCol, 110, 1, true, 125 },   { gateCol, 110, -1, true, 75 },
        { gateCol, 10, -1, true, 1 },    { velCol, 100, 1, true, 112 },    { velCol, 100, -1, true, 80 },
        { velCol, 127, -1, true, 112 },  { velCol, 127, 1, true, 127 },    { velCol, 5, -1, true, 0 },
        { velCol, 100, 1, false, 101 },  { offsetCol, 10, 1, true, 16 },   { offsetCol, 60, 1, true, 64 },   { offsetCol, 64, 1, true, 67 },
        { gateCol, 100, -1, false, 99 },
    };

    for (const auto& c : cases)
    {
        auto& r = row(0);
        // Reset on every case, because an offset left by an earlier case would shorten the gate
        // written next.
        r.startOffset = 0;
        if (c.column == gateCol)
            r.gate = c.start;
        else if (c.column == velCol)
            r.vel = c.start;
        else
            r.startOffset = c.start;

        r.addToValueAtColumn(c.column, c.amount, c.coarse, false, false);
        const int actual = c.column == gateCol ? r.gate.get() : c.column == velCol ? r.vel.get() : r.startOffset.get();
        EXPECT_EQ(actual, c.expected) << "column " << c.column << " from " << c.start << " by " << c.amount
                                      << (c.coarse ? " coarse" : "");
    }
}

TEST_F(RowEditing, CoarseControllerStepsCreateAndRemoveTheEntry)
{
    pattern.lastCC = 74;

    // A coarse step up from no entry creates the entry at 0; the next step goes to 16.
    row(0).addToValueAtColumn(ccCol, 1, true, false, false);
    EXPECT_EQ(row(0).getCCValue(74), 0);
    row(0).addToValueAtColumn(ccCol, 1, true, false, false);
    EXPECT_EQ(row(0).getCCValue(74), 16);

    row(1).ccs.set({ { 74, 10 } }, nullptr);
    row(1).addToValueAtColumn(ccCol, -1, true, false, false);
    // A coarse step down from 10 removes the entry; -1 means there is none.
    EXPECT_EQ(row(1).getCCValue(74), -1);

    // Fine steps down from no entry stay without one; up from none gives 0.
    row(2).addToValueAtColumn(ccCol, -1, false, false, false);
    EXPECT_EQ(row(2).getCCValue(74), -1);
    row(2).addToValueAtColumn(ccCol, 1, false, false, false);
    EXPECT_EQ(row(2).getCCValue(74), 0);
}

TEST_F(RowEditing, RepeatStepsByOneEvenWhenCoarse)
{
    settings.showRepeatColumn = true;
    row(0).addToValueAtColumn(offsetCol, 1, true, false, false);
    EXPECT_EQ(row(0).repeat.get(), 2);
    // A coarse step of 5 still moves repeat by one, from 2 to 3.
    row(0).addToValueAtColumn(offsetCol, 5, true, false, false);
    EXPECT_EQ(row(0).repeat.get(), 3);
}

TEST_F(RowEditing, NoteStepsOverASelectionLeaveEmptyCellsEmpty)
{
    auto& empty = row(0).cols[0];
    auto& used = row(0).cols[1];
    used.noteIndex = 2;

    // The last argument marks a step over a selection: an empty cell keeps no note, and a filled
    // one goes from 2 to 3.
    row(0).addToValueAtColumn(note1, 1, false, false, true);
    row(0).addToValueAtColumn(note1 + 1, 1, false, false, true);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(used.noteIndex.get(), 3);

    // The same step outside a selection puts note 1 into the empty cell.
    row(0).addToValueAtColumn(note1, 1, false, false, false);
    EXPECT_EQ(empty.noteIndex.get(), 1);

    // With the fourth argument true the step moves the transpose, so two steps of 12 give 24.
    row(0).addToValueAtColumn(note1 + 1, 12, false, true, true);
    row(0).addToValueAtColumn(note1 + 1, 12, false, true, true);
    EXPECT_EQ(used.trans.get(), 24);

    // Huge amounts saturate instead of overflowing.
    row(0).addToValueAtColumn(note1 + 1, std::numeric_limits<int>::max(), false, false, false);
    EXPECT_EQ(used.noteIndex.get(), 99);
}

TEST_F(RowEditing, CellTexts)
{
    auto& r = row(1);
    r.cols[0].noteIndex = 3;
    r.cols[0].trans = -5;
    r.cols[1].noteIndex = 3;
    r.cols[1].trans = 12;
    r.cols[2].noteIndex = 11;

    // A transpose is shown after the note with its sign; an empty cell shows "-".
    EXPECT_EQ(r.getTextAtColumn(note1), "3-5");
    EXPECT_EQ(r.getTextAtColumn(note1 + 1), "3+12");
    EXPECT_EQ(r.getTextAtColumn(note1 + 2), "11");
    EXPECT_EQ(r.getTextAtColumn(note1 + 3), "-");

    r.gate = 90;
    r.startOffset = 20;
    r.vel = 77;
    EXPECT_EQ(r.getTextAtColumn(gateCol), "80"); // the effective gate
    EXPECT_EQ(r.getTextAtColumn(velCol), "77");
    EXPECT_EQ(r.getTextAtColumn(offsetCol), "20");
    // A row with no offset shows nothing.
    EXPECT_EQ(row(0).getTextAtColumn(offsetCol), "");

    pattern.shuffle = 50;
    // Row 1 is odd, so with shuffle on it shows the shuffle delay of 34, not its stored 20.
    EXPECT_EQ(r.getTextAtColumn(offsetCol), "34");

    pattern.lastCC = 9;
    EXPECT_EQ(r.getTextAtColumn(ccCol), "");
    // With two entries for controller 9 the first is the one shown.
    r.ccs.set({ { 9, 0 }, { 9, 5 } }, nullptr);
    EXPECT_EQ(r.getTextAtColumn(ccCol), "0");

    EXPECT_EQ(r.getTextAtColumn(1), "");
    EXPECT_EQ(r.getTextAtColumn(14), "");

    // The repeat view shows what it edits: empty for a single strike.
    settings.showRepeatColumn = true;
    EXPECT_EQ(r.getTextAtColumn(offsetCol), "");
    r.repeat = 3;
    EXPECT_EQ(r.getTextAtColumn(offsetCol), "3");
}

TEST_F(RowEditing, EveryChangeSnapshotsTheCurrentPatternFirst)
{
    row(0).vel = 50;
    row(0).setValueAtColumn(velCol, 60, false);

    ASSERT_EQ(snapshots(), 1);
    const auto& snapshot = *song.undoList[0];
    EXPECT_EQ(snapshot.id.get(), pattern.id.get());
    // The snapshot holds velocity 50, so it was taken before the edit, and the position points at
    // it.
    EXPECT_EQ(snapshot.rows[0].vel.get(), 50); // taken before the change
    EXPECT_EQ(song.undoPosition, 0);
    EXPECT_FALSE(song.lastMoveWasRedo);

    // With undo disabled, edits still apply but add no snapshots.
    song.undoEnabled = false;
    row(0).setValueAtColumn(velCol, 70, false);
    row(0).setCC(1, 1);
    EXPECT_EQ(row(0).vel.get(), 70);
    EXPECT_EQ(snapshots(), 1);
}

TEST_F(RowEditing, UndoListKeepsTheNewest100)
{
    for (int i = 0; i < ArpSong::maxUndo; ++i)
    {
        row(0).vel = i;
        song.addUndo(true);
    }
    ASSERT_EQ(snapshots(), 100);
    EXPECT_EQ(song.undoPosition, 99);

    row(0).vel = 100;
    // A full list drops its oldest entry (velocity 0), so the newest 100 remain and the position
    // stays at the end.
    song.addUndo(true);
    EXPECT_EQ(snapshots(), 100);
    EXPECT_EQ(song.undoList[0]->rows[0].vel.get(), 1);
    EXPECT_EQ(song.undoList[99]->rows[0].vel.get(), 100);
    EXPECT_EQ(song.undoPosition, 99);

    // Recording the present state without moving (the first undo at the end
    // of a full list) keeps the position on the snapshot it named.
    song.lastMoveWasRedo = true;
    row(0).vel = 101;
    // Recording without moving also drops the oldest entry, so the snapshot of velocity 100 shifts
    // to index 98 and the position follows it.
    song.addUndo(false);
    EXPECT_EQ(snapshots(), 100);
    EXPECT_EQ(song.undoPosition, 98);
    EXPECT_EQ(song.undoList[98]->rows[0].vel.get(), 100);
    EXPECT_FALSE(song.lastMoveWasRedo);
}
} // namespace
