/*
 * Tests the grid's cell editor: when it opens, what text it starts with, which typed characters it
 * keeps, how Return, Escape, caret keys and clicks close it, and where it lies. Each test starts
 * with "12" in row 4, column 3 and the focus there. The helpers type text and send key presses
 * through the fixture and read the editor's caret and selection. Results are read from the fake
 * grid's log of applied values, its cell map and the cursor dump, which adds an editor line while
 * the editor is open.
 */
#include "test_grid_fake.h"

using namespace nubrix::test;

namespace
{
class GridEditor : public GridTest
{
protected:
    GridEditor()
    {
        source.cells[{ 4, 3 }] = "12";
        focus(4, 3);
    }

    void type(const juce::String& text) { GridFixture::type(grid, text); }
    bool send(const juce::String& description) { return GridFixture::dispatch(grid, juce::KeyPress::createFromDescription(description)); }
    int caret() { return grid.textEditor.getCaretPosition(); }
    juce::String selected() { return grid.textEditor.getHighlightedText(); }
};

TEST_F(GridEditor, OpensOnTheFocusedCellWithItsTextSelected)
{
    EXPECT_TRUE(press("f2"));
    // The anchor stays at -1, so opening the editor starts no selection.
    EXPECT_EQ(cursor(), "focus r4 c3 anchor r-1 c-1\neditor \"12\"\n");
    EXPECT_EQ(selected(), "12");

    // Over the focused cell, in the row's height.
    EXPECT_EQ(grid.textEditor.getBounds(), grid.getCellPosition(3, 4, true));

    // Typing replaces the selected text.
    type("7");
    EXPECT_EQ(grid.textEditor.getText(), "7");
}

TEST_F(GridEditor, AFirstCharacterBecomesTheWholeText)
{
    // Given a character, the editor starts with that character instead of the cell's text, caret
    // after it and nothing selected, so the next typed character is appended.
    grid.showTextEditor('7');
    EXPECT_EQ(grid.textEditor.getText(), "7");
    EXPECT_EQ(caret(), 1);
    EXPECT_TRUE(selected().isEmpty());

    type("5");
    EXPECT_EQ(grid.textEditor.getText(), "75");
}

TEST_F(GridEditor, DoesNotOpenOnTheNumberColumnTwiceOrWhenTheGridSaysNo)
{
    // Column 1 is the number column, which never takes the editor.
    focus(4, 1);
    press("f2");
    EXPECT_FALSE(grid.isTextEditorOpen());

    grid.editable = false;
    focus(4, 3);
    press("f2");
    EXPECT_FALSE(grid.isTextEditorOpen());

    grid.editable = true;
    press("f2");
    type("9");
    press("f2");
    // Had the second F2 reloaded the cell, the text would read "12".
    EXPECT_EQ(grid.textEditor.getText(), "9") << "a second F2 does not reopen it";
}

TEST_F(GridEditor, EachTypedCharacterMustMatchTheCellsExpression)
{
    grid.allowed = "[0-9]";
    grid.showTextEditor('1');

    type("a");
    type("5");
    EXPECT_EQ(grid.textEditor.getText(), "15");

    // Characters outside ASCII never pass, even when their low byte is a digit.
    type(juce::String::charToString((juce::juce_wchar) 0x0135));
    type(juce::String::charToString((juce::juce_wchar) 0x00B9));
    EXPECT_EQ(grid.textEditor.getText(), "15");

    // Backspace is never filtered.
    send("backspace");
    EXPECT_EQ(grid.textEditor.getText(), "1");
}

// isCharacterAllowed tests one character alone against the expression. From the table: "[0-9]+"
// accepts "5", an empty expression and the malformed "[0-9" reject everything, and code points
// outside ASCII are rejected even under ".+".
TEST(GridEditorFilter, TestsTheWholeCharacterAlone)
{
    struct Case
    {
        juce::juce_wchar character;
        const char* expression;
        bool allowed;
    };
    const Case cases[] = {
        { '5', "[0-9]", true },      { 'a', "[0-9]", false },   { 'a', ".+", true },
        { ' ', ".+", true },         { '5', "[0-9]+", true },   { '5', "", false },
        { 0x0135, ".+", false },     { 0x00E9, ".+", false },   { 0x1F600, ".+", false },
        { '5', "[0-9", false },      { '-', "[-0-9]", true },   { 'C', "[a-gA-G#]", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(BaseTable::isCharacterAllowed(c.character, c.expression), c.allowed)
            << (int) c.character << " " << c.expression;
}

TEST_F(GridEditor, ReturnAppliesAndEscapeDiscards)
{
    press("f2");
    type("34");
    // Escape is reported as handled; it closes the editor, applies nothing and leaves the cell's
    // text alone.
    EXPECT_TRUE(send("escape"));
    EXPECT_FALSE(grid.isTextEditorOpen());
    EXPECT_TRUE(grid.applied.isEmpty());
    EXPECT_EQ(source.text(4, 3), "12");

    // Reopened, it shows the cell's text again; emptied, it applies "".
    press("f2");
    EXPECT_EQ(grid.textEditor.getText(), "12");
    send("backspace");
    // Backspace removes the selected "12"; Return applies the empty text, and the anchor is still
    // -1 after the editor closes.
    EXPECT_TRUE(send("return"));
    EXPECT_EQ(grid.applied.joinIntoString("|"), "r4 c3 \"\"");
    EXPECT_EQ(cursor(), "focus r4 c3 anchor r-1 c-1\n");
}

TEST_F(GridEditor, CaretKeysMoveInsideTheTextAndLeaveItAtItsEnds)
{
    grid.showTextEditor('1');
    type("2");

    // After typing, the text is "12" with the caret at 2: left moves inside to 1, right back to 2,
    // and only a further right at the end leaves the editor.
    send("cursor left");
    EXPECT_TRUE(grid.isTextEditorOpen()) << "caret was at the end";
    EXPECT_EQ(caret(), 1);
    send("cursor right");
    EXPECT_TRUE(grid.isTextEditorOpen());
    EXPECT_EQ(caret(), 2);

    // At the end the text is applied and the grid's cursor moves on.
    send("cursor right");
    EXPECT_EQ(grid.applied.joinIntoString("|"), "r4 c3 \"12\"");
    EXPECT_EQ(cursor(), "focus r4 c4 anchor r4 c4\n");

    struct Case
    {
        const char* key;
        const char* cursorAfter;
    };
    // Each case starts at row 4, column 4 with "8". Up and down leave the editor whatever the
    // caret; each key applies "8", then moves the grid's cursor one step and collapses the anchor
    // onto it.
    const Case cases[] = {
        { "cursor left", "focus r4 c3 anchor r4 c3\n" }, // caret at 0 after Home
        { "cursor up", "focus r3 c4 anchor r3 c4\n" },
        { "cursor down", "focus r5 c4 anchor r5 c4\n" },
    };
    for (const auto& c : cases)
    {
        grid.applied.clear();
        focus(4, 4);
        grid.showTextEditor('8');
        send("home");
        EXPECT_TRUE(send(c.key)) << c.key;
        EXPECT_FALSE(grid.isTextEditorOpen()) << c.key;
        EXPECT_EQ(grid.applied.joinIntoString("|"), "r4 c4 \"8\"") << c.key;
        EXPECT_EQ(cursor(), c.cursorAfter) << c.key;
    }
}

TEST_F(GridEditor, TheCursorIsFrozenWhileItIsOpen)
{
    press("f2");
    // While the editor is open even the focused cell reports that it cannot take the focus, which
    // is what keeps the cursor in place.
    EXPECT_FALSE(source.canFocusCell(4, 3));

    // Neither keys that reach the grid nor drags move the focus.
    EXPECT_TRUE(press("cursor down"));
    press("ctrl + home");
    press("end");
    grid.mouseDrag(mouseAt(cellCentre(5, 8)));
    EXPECT_EQ(cursor(), "focus r4 c3 anchor r-1 c-1\neditor \"12\"\n");
}

TEST_F(GridEditor, AClickAppliesToTheEditedCellThenMovesTheFocus)
{
    press("f2");
    type("99");
    // The click applies "99" to row 4, column 3, the edited cell, before the focus goes to row 7,
    // column 5.
    click(7, 5);
    EXPECT_EQ(grid.applied.joinIntoString("|"), "r4 c3 \"99\"");
    EXPECT_EQ(source.text(4, 3), "99");
    EXPECT_EQ(cursor(), "focus r7 c5 anchor r7 c5\n");
}

TEST_F(GridEditor, LiesOverTheLastColumnWhenTheFocusedOneIsHidden)
{
    grid.getHeader().setColumnVisible(3, false);
    grid.setBounds(grid.getBounds().withWidth(grid.getWidth() + 1)); // re-lays the columns
    // With column 3 hidden, the editor lies over column 6.
    press("f2");
    EXPECT_EQ(grid.textEditor.getBounds(), grid.getCellPosition(lastColumn, 4, true));
}

TEST_F(GridEditor, TypedCharactersReachTheSubclassFirstWhileItIsShut)
{
    grid.openEditorOnDigits();
    // "4" reaches keyPressedExtended, which opens the editor; "2" goes to the open editor and
    // never reaches the hook, so the hook's log holds only "4".
    type("42");
    EXPECT_EQ(grid.textEditor.getText(), "42");
    EXPECT_EQ(grid.extendedKeys.joinIntoString("|"), "4");
    send("return");
    // Cuts out the dumped line for row 04, where column 3 now shows the applied "42".
    EXPECT_EQ(dump().fromFirstOccurrenceOf("04", true, false).upToFirstOccurrenceOf("\n", false, false),
              "04  .   [42]  .    .    .");
}
} // namespace
