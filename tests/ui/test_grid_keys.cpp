/*
 * Tests the grid's keyboard, mouse and column layout on the shared GridTest fixture: the built-in
 * key table and how Shift, disabled rows, the keypad setting and the subclass hook change it;
 * drags, the wheel and double clicks; and how the column widths divide the grid's width. Most
 * checks compare the cursor dump, "focus rR cC anchor rR cC", with "selecting" while a selection
 * is on. Where cases share one fixture, focus, anchor and selection are reset before each so that
 * none depends on another.
 */
#include "test_grid_fake.h"

using namespace nubrix::test;

namespace
{
using GridKeys = GridTest;

TEST_F(GridKeys, BuiltInKeyTable)
{
    // From the table: home and end go to rows 0 and 15 of the 16, ctrl + home and ctrl + end to
    // data columns 2 and 6, never to the number column. With Shift the anchor stays at the start
    // cell. Alt and Ctrl with cursor keys are not handled and change nothing. Ctrl + A and Command
    // + A select everything from row 0, column 2 to row 15, column 6, yet press reports them as
    // not handled.
    struct Case
    {
        const char* key;
        bool handled;
        const char* cursorAfter;
    };
    // Each case starts from row 5, column 3 with no selection. A move without
    // Shift collapses the anchor onto the new focus.
    const Case cases[] = {
        { "cursor up", true, "focus r4 c3 anchor r4 c3\n" },
        { "cursor down", true, "focus r6 c3 anchor r6 c3\n" },
        { "cursor left", true, "focus r5 c2 anchor r5 c2\n" },
        { "cursor right", true, "focus r5 c4 anchor r5 c4\n" },
        { "home", true, "focus r0 c3 anchor r0 c3\n" },
        { "ctrl + home", true, "focus r5 c2 anchor r5 c2\n" },
        { "end", true, "focus r15 c3 anchor r15 c3\n" },
        { "ctrl + end", true, "focus r5 c6 anchor r5 c6\n" },
        { "shift + home", true, "focus r0 c3 anchor r5 c3 selecting\n" },
        { "shift + ctrl + end", true, "focus r5 c6 anchor r5 c3 selecting\n" },
        { "alt + cursor up", false, "focus r5 c3 anchor r-1 c-1\n" },
        { "ctrl + cursor down", false, "focus r5 c3 anchor r-1 c-1\n" },
        { "f5", false, "focus r5 c3 anchor r-1 c-1\n" },
        { "ctrl + a", false, "focus r0 c2 anchor r15 c6 selecting\n" },
        { "command + a", false, "focus r0 c2 anchor r15 c6 selecting\n" },
    };

    for (const auto& c : cases)
    {
        focus(5, 3);
        source.anchorColumn = source.anchorRow = -1;
        source.selecting = false;

        EXPECT_EQ(press(c.key), c.handled) << c.key;
        EXPECT_EQ(cursor(), c.cursorAfter) << c.key;
    }
}

TEST_F(GridKeys, EndSkipsTrailingDisabledRowsAndHomeLeadingOnes)
{
    // Row 0 and rows 12 to 15 are disabled, so end lands on 11 and home on 1.
    source.disabledRows = { 0, 12, 13, 14, 15 };
    focus(5, 3);
    press("end");
    EXPECT_EQ(source.getFocusRow(), 11);
    press("home");
    EXPECT_EQ(source.getFocusRow(), 1);
}

TEST_F(GridKeys, ShiftExtendsTheSelectionAndAPlainMoveDropsIt)
{
    focus(2, 3);
    // Shift keeps the anchor at row 2, column 3 while the focus moves to row 3, column 4; the
    // plain cursor down that follows collapses the anchor onto row 4, column 4 and ends the
    // selection.
    press("shift + cursor down");
    press("shift + cursor right");
    EXPECT_EQ(cursor(), "focus r3 c4 anchor r2 c3 selecting\n");

    press("cursor down");
    EXPECT_EQ(cursor(), "focus r4 c4 anchor r4 c4\n");
}

TEST_F(GridKeys, KeypadMapsToDigitsOnlyWhileAllowed)
{
    // With the keypad off, keypad keys are not handled and never reach keyPressedExtended.
    grid.numpad = false;
    EXPECT_FALSE(press("numpad 5"));
    EXPECT_FALSE(press("numpad +"));
    EXPECT_TRUE(grid.extendedKeys.isEmpty()) << "never reaches the subclass";

    grid.numpad = true;
    // With it on, "numpad 5" reaches the subclass as "5" and "numpad +" as itself, while "="
    // arrives as "+".
    press("numpad 5");
    press("numpad +");
    press("=");
    press("+");
    EXPECT_EQ(grid.extendedKeys.joinIntoString("|"), "5|numpad +|+|+");
}

TEST_F(GridKeys, TheSubclassIsAskedFirst)
{
    focus(5, 3);
    // The hook claims cursor down by returning true, so the grid's own move does not run and the
    // focus stays on row 5.
    grid.extended = [](const juce::KeyPress& key, bool&) { return key.getKeyCode() == juce::KeyPress::downKey; };
    EXPECT_TRUE(press("cursor down"));
    EXPECT_EQ(source.getFocusRow(), 5) << "the grid's own key did not run";

    // A handled key that moves the focus drops the selection unless the
    // subclass keeps it.
    bool keep = false;
    // The hook moves the focus down one row itself. With keep false the anchor collapses onto row
    // 6; with keep true the anchor left on row 6 stays while the focus goes to row 7.
    grid.extended = [this, &keep](const juce::KeyPress&, bool& keepSelection)
    {
        source.setRowIndex(source.getFocusRow() + 1);
        keepSelection = keep;
        return true;
    };
    press("shift + x");
    EXPECT_EQ(cursor(), "focus r6 c3 anchor r6 c3\n");
    keep = true;
    press("shift + x");
    EXPECT_EQ(cursor(), "focus r7 c3 anchor r6 c3 selecting\n");
}

//==============================================================================
using GridMouse = GridTest;

TEST_F(GridMouse, DragSelectsFromTheStartCell)
{
    // The first drag event records the start cell, row 2, column 3, as the anchor; later events
    // move only the focus.
    grid.mouseDrag(mouseAt(cellCentre(3, 2)));
    grid.mouseDrag(mouseAt(cellCentre(5, 6)));
    EXPECT_EQ(cursor(), "focus r6 c5 anchor r2 c3 selecting\n");

    // Past the grid's right and bottom edges: the last column and the row
    // past the last, read as the last row.
    grid.mouseDrag(mouseAt({ grid.getWidth() + 40, grid.getHeight() + 40 }));
    EXPECT_EQ(cursor(), "focus r15 c6 anchor r2 c3 selecting\n");

    // Events that reach the grid from its rows are placed in grid coordinates.
    grid.mouseDrag(mouseAt(cellCentre(4, 3), {}, grid.getViewport()));
    EXPECT_EQ(cursor(), "focus r3 c4 anchor r2 c3 selecting\n");

    // Releasing resets the start cell to -1, so the next drag starts afresh.
    grid.mouseUp(mouseAt(cellCentre(4, 3)));
    EXPECT_EQ(grid.dragStartColumn, -1);
    EXPECT_EQ(grid.dragStartRow, -1);
}

TEST_F(GridMouse, DragFromAndOverTheNumberColumnSelectsWholeRows)
{
    // A drag that starts on the number column records data column 2 as its start. Over the number
    // column it selects whole rows: anchor row 2, column 6, focus row 5, column 2.
    grid.mouseDrag(mouseAt(cellCentre(1, 2)));
    EXPECT_EQ(grid.dragStartColumn, 2);
    grid.mouseDrag(mouseAt(cellCentre(1, 5)));
    EXPECT_EQ(cursor(), "focus r5 c2 anchor r2 c6 selecting\n");

    // Back over a data column: a block from the start cell.
    grid.mouseDrag(mouseAt(cellCentre(4, 4)));
    EXPECT_EQ(cursor(), "focus r4 c4 anchor r2 c2 selecting\n");
}

TEST_F(GridMouse, DragNeedsSelectionsAndAFocusableStart)
{
    // With selections off, dragging leaves the cursor at its default, row 0, column 2. With
    // selections on, a drag starting on disabled row 2 does not select either.
    source.selectionOn = false;
    grid.mouseDrag(mouseAt(cellCentre(3, 2)));
    EXPECT_EQ(cursor(), "focus r0 c2 anchor r-1 c-1\n");

    source.selectionOn = true;
    source.disabledRows = { 2 };
    grid.mouseDrag(mouseAt(cellCentre(3, 2)));
    grid.mouseDrag(mouseAt(cellCentre(5, 6)));
    EXPECT_EQ(cursor(), "focus r0 c2 anchor r-1 c-1\n");
}

TEST_F(GridMouse, WheelMovesOneRowAndShiftSelects)
{
    focus(5, 3);
    const auto down = juce::MouseWheelDetails { 0.0f, -0.5f, false, false, false };
    const auto sideways = juce::MouseWheelDetails { 0.7f, 0.0f, false, false, false };

    // Each wheel event moves one row whatever the size of its delta: -0.5 moves down one.
    grid.mouseWheelMove(mouseAt(cellCentre(3, 5)), down);
    EXPECT_EQ(source.getFocusRow(), 6);
    grid.mouseWheelMove(mouseAt(cellCentre(3, 5)), sideways);
    EXPECT_EQ(source.getFocusRow(), 5) << "no vertical movement moves up";

    // Copies that arrive from the rows are ignored.
    grid.mouseWheelMove(mouseAt(cellCentre(3, 5), {}, grid.getViewport()), down);
    EXPECT_EQ(source.getFocusRow(), 5);

    // Two Shift wheel moves keep the anchor at row 5 and move the focus to row 7. A plain wheel
    // move then resets the anchor to -1, where a plain key move collapses it onto the focus.
    grid.mouseWheelMove(mouseAt(cellCentre(3, 5), juce::ModifierKeys::shiftModifier), down);
    grid.mouseWheelMove(mouseAt(cellCentre(3, 5), juce::ModifierKeys::shiftModifier), down);
    EXPECT_EQ(cursor(), "focus r7 c3 anchor r5 c3 selecting\n");
    grid.mouseWheelMove(mouseAt(cellCentre(3, 5)), down);
    EXPECT_EQ(cursor(), "focus r8 c3 anchor r-1 c-1\n");
}

TEST_F(GridMouse, DoubleClickOpensTheEditorExceptOnTheNumberColumn)
{
    focus(3, 1);
    // The focus is on the number column, so no editor opens.
    grid.mouseDoubleClick(mouseAt(cellCentre(1, 3)));
    EXPECT_FALSE(grid.isTextEditorOpen());

    focus(3, 4);
    grid.mouseDoubleClick(mouseAt({ 5, 5 })); // over "#": the editor stays shut
    EXPECT_FALSE(grid.isTextEditorOpen());

    grid.mouseDoubleClick(mouseAt({ grid.getWidth() + 20, 5 })); // past the last column
    // Past the last column the double click opens the editor on the focused cell, row 3, column 4.
    EXPECT_TRUE(grid.isTextEditorOpen());
}

//==============================================================================
struct WidthCase
{
    int editorWidth;
    int gridWidth;
};

using GridColumns = GridTest;

juce::Array<int> visibleWidths(BaseTable& grid)
{
    // Collects the widths of the visible columns in display order, the number column first.
    juce::Array<int> widths;
    auto& header = grid.getHeader();
    for (int i = 0; i < header.getNumColumns(true); ++i)
        widths.add(header.getColumnWidth(header.getColumnIdOfIndex(i, true)));
    return widths;
}

juce::String joined(const juce::Array<int>& values)
{
    juce::StringArray texts;
    for (auto v : values)
        texts.add(juce::String(v));
    return texts.joinIntoString(" ");
}

TEST_F(GridColumns, EqualWidthsFillTheRestExactly)
{
    // At 730 by 530 the number column is 20 and 583 is left: 583 / 5 gives 116 for four columns
    // and 583 - 464 = 119 for the last. At double the size the number column is 40: 1167 / 5 gives
    // 233 four times and 235 last.
    fx.setEditorSize(730, 530);
    grid.setBounds(0, 0, 603, 340);
    EXPECT_EQ(joined(visibleWidths(grid)), "20 116 116 116 116 119");

    fx.setEditorSize(1460, 1060);
    grid.setBounds(0, 0, 1207, 680);
    EXPECT_EQ(joined(visibleWidths(grid)), "40 233 233 233 233 235");

    // Hidden columns take no share.
    grid.getHeader().setColumnVisible(3, false);
    // Four shares of 1166: 291 three times, then 1166 - 873 = 293.
    grid.setBounds(0, 0, 1206, 680);
    EXPECT_EQ(joined(visibleWidths(grid)), "40 291 291 291 293");
}

TEST_F(GridColumns, PercentWidthsFillTheRestExactly)
{
    grid.equalColumnWidths = false;
    grid.getHeader().setColumnVisible(5, false);
    grid.getHeader().setColumnVisible(6, false);
    grid.columnWidthPercents = { 16, 42, 42 };

    fx.setEditorSize(730, 530);
    grid.setBounds(0, 0, 603, 340);
    // Shares are cut down: 583 x 0.16 = 93.28 gives 93, 583 x 0.42 = 244.86 gives 244, and the
    // last takes 583 - 337 = 246. At double the size 1167 gives 186, 490 and 491.
    EXPECT_EQ(joined(visibleWidths(grid)), "20 93 244 246"); // 583 x .16, x .42, and the rest

    fx.setEditorSize(1460, 1060);
    grid.setBounds(0, 0, 1207, 680);
    EXPECT_EQ(joined(visibleWidths(grid)), "40 186 490 491");

    // A missing percentage counts as 0; the last column still fills up.
    grid.columnWidthPercents = { 50 };
    grid.setBounds(0, 0, 1206, 680);
    // Of 1166, 50% gives 583; the column with no percentage still gets 1 pixel, and the last takes
    // 1166 - 584 = 582.
    EXPECT_EQ(joined(visibleWidths(grid)), "40 583 1 582");
}
} // namespace
