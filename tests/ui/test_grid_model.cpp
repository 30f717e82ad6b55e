#include "test_grid_fake.h"

using namespace nubrix::test;

namespace
{
using GridModel = GridTest;

TEST_F(GridModel, EveryReadClampsTheStoredFocus)
{
    struct Case
    {
        int storedRow, storedColumn, row, column;
    };
    // Six columns: column ids pass up to K + 1, beyond that read as K.
    const Case cases[] = {
        { 3, 4, 3, 4 },   { 16, 2, 15, 2 }, { 40, 2, 15, 2 }, { -1, 2, 0, 2 },
        { 0, 7, 0, 7 },   { 0, 8, 0, 6 },   { 0, 0, 0, 1 },   { 0, -5, 0, 1 },
    };
    for (const auto& c : cases)
    {
        focus(c.storedRow, c.storedColumn);
        EXPECT_EQ(source.getFocusRow(), c.row) << c.storedRow;
        EXPECT_EQ(source.getFocusColumn(), c.column) << c.storedColumn;
        EXPECT_TRUE(source.isFocusedCell(c.column, c.row));
    }

    // Disabled rows at both ends move the clamped rows inwards.
    source.disabledRows = { 0, 1, 13, 14, 15 };
    focus(99, 2);
    EXPECT_EQ(source.getFocusRow(), 12);
    focus(-3, 2);
    EXPECT_EQ(source.getFocusRow(), 2);

    // ... unless disabled rows can take the focus.
    source.focusDisabled = true;
    EXPECT_EQ(source.getFocusRow(), 0);
    focus(99, 2);
    EXPECT_EQ(source.getFocusRow(), 15);
}

TEST_F(GridModel, SelectionSpansAnchorAndFocusAsDifferences)
{
    // Without an anchor the selection is the focus cell, and the anchor is set.
    focus(5, 3);
    EXPECT_EQ(source.getSelection(), juce::Rectangle<int>(3, 5, 0, 0));
    EXPECT_EQ(source.anchorRow, 5);
    EXPECT_EQ(source.anchorColumn, 3);

    // A 3 x 2 block, anchored at either corner.
    source.anchorColumn = 5;
    source.anchorRow = 6;
    EXPECT_EQ(source.getSelection(), juce::Rectangle<int>(3, 5, 2, 1));
    focus(6, 5);
    source.anchorColumn = 3;
    source.anchorRow = 5;
    EXPECT_EQ(source.getSelection(), juce::Rectangle<int>(3, 5, 2, 1));

    // The focus is clamped before it enters the rectangle.
    focus(50, 2);
    EXPECT_EQ(source.getSelection(), juce::Rectangle<int>(2, 5, 1, 10));
}

TEST_F(GridModel, SetRowIndexPassesOverRowsThatCannotTakeTheFocus)
{
    source.disabledRows = { 4, 5, 9 };

    focus(2, 2);
    source.setRowIndex(4);
    EXPECT_EQ(source.focusRow, 6) << "moving down steps down";

    source.setRowIndex(5);
    EXPECT_EQ(source.focusRow, 3) << "moving up steps up";

    // Nothing before the first row: the focus stays.
    source.disabledRows = { 0, 1 };
    source.setRowIndex(1);
    EXPECT_EQ(source.focusRow, 3);

    // Nothing after the last row either.
    source.disabledRows = { 14, 15 };
    source.setRowIndex(14);
    EXPECT_EQ(source.focusRow, 3);

    source.log.clear();
    source.setRowIndex(3);
    EXPECT_TRUE(source.log.isEmpty()) << "no change, no notification";
    source.setRowIndex(7);
    EXPECT_EQ(source.log.joinIntoString("|"), "changed r7 c2");
}

TEST_F(GridModel, RowMovesWithoutWrapping)
{
    focus(14, 2);
    source.moveRowBy(4);
    EXPECT_EQ(source.focusRow, 14) << "does not stop on the last row";

    focus(1, 2);
    source.moveRowBy(-4);
    EXPECT_EQ(source.focusRow, 0);
    source.log.clear();

    // The setting alone, or the hook alone, does not wrap.
    fx.settings.gridWrapping = true;
    focus(0, 2);
    source.moveRowBy(-1);
    EXPECT_EQ(source.focusRow, 0);
    fx.settings.gridWrapping = false;
    source.wrapping = true;
    source.moveRowBy(-1);
    EXPECT_EQ(source.focusRow, 0);
    EXPECT_TRUE(source.log.isEmpty());
}

TEST_F(GridModel, RowMovesWrapAfterTellingTheHook)
{
    fx.settings.gridWrapping = true;
    source.wrapping = true;

    focus(0, 2);
    source.moveRowBy(-1);
    EXPECT_EQ(source.focusRow, 15);

    focus(14, 2);
    source.moveRowBy(4);
    EXPECT_EQ(source.focusRow, 2);

    EXPECT_EQ(source.log.joinIntoString("|"), "top at r0|changed r15 c2|bottom at r14|changed r2 c2");
}

TEST_F(GridModel, WrappingCountsOnlyTheFocusableRows)
{
    fx.settings.gridWrapping = true;
    source.wrapping = true;
    source.disabledRows = { 0, 1, 12, 13, 14, 15 }; // rows 2 to 11 can take the focus

    focus(11, 2);
    source.moveRowBy(1);
    EXPECT_EQ(source.focusRow, 2);
    source.moveRowBy(-1);
    EXPECT_EQ(source.focusRow, 11);
    source.moveRowBy(3);
    EXPECT_EQ(source.focusRow, 4);

    // Disabled rows in between are passed over.
    source.disabledRows.insert(5);
    source.moveRowBy(1);
    EXPECT_EQ(source.focusRow, 6);
}

// A wrap hook may change the rows (the pattern page moves to a chained
// pattern with another step count): the landing row is counted from the
// focusable rows as they are after the hook.
TEST_F(GridModel, WrappedRowIsCountedAfterTheHook)
{
    fx.settings.gridWrapping = true;
    source.wrapping = true;

    focus(0, 2);
    source.onWrap = [this] { source.disabledRows = { 12, 13, 14, 15 }; };
    source.moveRowBy(-1);
    EXPECT_EQ(source.focusRow, 11);

    focus(15, 2);
    source.disabledRows.clear();
    source.onWrap = [this] { source.disabledRows = { 8, 9, 10, 11, 12, 13, 14, 15 }; };
    source.moveRowBy(2);
    EXPECT_EQ(source.focusRow, 1);
}

TEST_F(GridModel, ColumnMovesSkipHiddenColumnsAndNeverEnterTheNumberColumn)
{
    grid.getHeader().setColumnVisible(4, false);

    focus(0, 3);
    source.moveColBy(1);
    EXPECT_EQ(source.focusColumn, 5);
    source.moveColBy(-7); // only the sign counts
    EXPECT_EQ(source.focusColumn, 3);

    focus(0, 2);
    source.moveColBy(-1);
    EXPECT_EQ(source.focusColumn, 2);
    focus(0, lastColumn);
    source.moveColBy(1);
    EXPECT_EQ(source.focusColumn, lastColumn);

    // With the hook's wrapping: past either edge to the other, never column 1.
    source.wrapping = true;
    source.moveColBy(1);
    EXPECT_EQ(source.focusColumn, 2);
    source.moveColBy(-1);
    EXPECT_EQ(source.focusColumn, lastColumn);

    // A hidden last column: moving right from the one before stays put.
    grid.getHeader().setColumnVisible(4, true);
    grid.getHeader().setColumnVisible(lastColumn, false);
    source.wrapping = false;
    focus(0, 5);
    source.moveColBy(1);
    EXPECT_EQ(source.focusColumn, 5);
}

TEST_F(GridModel, MovesWhileSelectingFillTheMissingAnchor)
{
    focus(4, 3);
    source.selecting = true;
    source.moveRowBy(2);
    source.moveColBy(1);
    EXPECT_EQ(cursor(), "focus r6 c4 anchor r4 c3 selecting\n");

    // Top row keeps the row it left as the anchor row.
    source.moveTopRow(true);
    EXPECT_EQ(cursor(), "focus r0 c4 anchor r6 c3 selecting\n");

    source.clearSelection();
    EXPECT_EQ(cursor(), "focus r0 c4 anchor r0 c4\n");
    source.startSelection();
    EXPECT_EQ(cursor(), "focus r0 c4 anchor r0 c4 selecting\n");

    // Without selections neither starts one.
    source.selecting = false;
    source.selectionOn = false;
    source.startSelection();
    EXPECT_FALSE(source.selecting);
}

TEST_F(GridModel, TopRowSkipsDisabledRowsOnlyWhenAsked)
{
    source.disabledRows = { 0, 1 };
    focus(6, 2);
    source.moveTopRow(true);
    EXPECT_EQ(source.focusRow, 2);

    focus(6, 2);
    source.moveTopRow(false);
    EXPECT_EQ(source.focusRow, 6) << "row 0 cannot take the focus";
}

//==============================================================================
using GridClicks = GridTest;

TEST_F(GridClicks, PlainClickMovesTheFocusAndDropsTheSelection)
{
    focus(1, 2);
    source.startSelection();
    source.moveRowBy(2);
    click(7, 5);
    EXPECT_EQ(cursor(), "focus r7 c5 anchor r7 c5\n");
    EXPECT_EQ(source.log.joinIntoString("|"), "changed r3 c2|changed r7 c5");

    // A click on a row that cannot take the focus changes nothing.
    source.disabledRows = { 9 };
    click(9, 3);
    EXPECT_EQ(cursor(), "focus r7 c5 anchor r7 c5\n");
}

TEST_F(GridClicks, NumberColumnSelectsWholeRowsAndShiftStretchesThem)
{
    focus(1, 4);
    click(3, 1);
    EXPECT_EQ(cursor(), "focus r3 c2 anchor r3 c6 selecting\n");

    click(6, 1, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(cursor(), "focus r3 c2 anchor r6 c6 selecting\n");
    EXPECT_EQ(source.getSelection(), juce::Rectangle<int>(2, 3, 4, 3));
}

TEST_F(GridClicks, ShiftClickSpansFromTheClickedCellToTheUnmovedFocus)
{
    focus(2, 3);
    click(5, 6, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(cursor(), "focus r2 c3 anchor r5 c6 selecting\n");

    // A focus stored on the number column comes back to the first data column.
    focus(2, 1);
    click(5, 6, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(cursor(), "focus r2 c2 anchor r5 c6 selecting\n");
}

TEST_F(GridClicks, RightClickInsideTheSelectionKeepsItAndOpensTheMenu)
{
    focus(2, 2);
    source.startSelection();
    source.focusRow = 4;
    source.focusColumn = 4;

    click(3, 3, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(cursor(), "focus r4 c4 anchor r2 c2 selecting\n");
    EXPECT_EQ(source.log.joinIntoString("|"), "menu");

    // Outside it, the focus moves there first; Shift does not count.
    source.log.clear();
    click(8, 6, juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(cursor(), "focus r8 c6 anchor r8 c6\n");
    EXPECT_EQ(source.log.joinIntoString("|"), "changed r8 c6|menu");
}

TEST_F(GridClicks, WithoutSelectionsClicksOnlyMoveTheFocus)
{
    source.selectionOn = false;
    focus(0, 2);
    click(4, 1);
    EXPECT_EQ(cursor(), "focus r4 c2 anchor r-1 c-1\n");
    click(6, 5, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(cursor(), "focus r4 c2 anchor r-1 c-1\n");
    click(6, 5);
    EXPECT_EQ(cursor(), "focus r6 c5 anchor r-1 c-1\n");
}
} // namespace
