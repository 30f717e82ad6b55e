/*
 * Checks how the pattern grid answers keys: digits, navigation, row operations, value steps, undo
 * and redo, clipboard keys, and keys it hands on to the window above it. PatternGridKeys::run
 * takes a table of cases; for each case it resets the fixture song, sets the focus, sends the keys
 * and compares the dump and the cursor. The key-description tests check the static text helpers
 * that turn platform key descriptions into one form. The threaded tests flip the engine's current
 * pattern from a second thread. They check that one command copies, pastes and records its undo
 * step within a single pattern.
 */
#include "test_pattern_grid_fixture.h"

#include <atomic>
#include <thread>

namespace nubrix::test
{
namespace
{
// One row of a run() table: the focus to start from, the key descriptions for keys(), and the
// expected dump and cursor afterwards.
struct KeyCase
{
    const char* name;
    int row, columnId;
    juce::StringArray keys;
    juce::String expected; // the pattern dump; "start" for the fixture song unchanged
    // In cursor()'s form, "r<row> c<column id>".
    juce::String cursor;
};

struct PatternGridKeys : PatternGridTest
{
    // Each case starts from reset(), so no edits, increment or window keys carry over from the
    // case before; "start" expands to the fixture's constant.
    void run(const std::vector<KeyCase>& cases)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            reset();
            focus(c.row, c.columnId);
            keys(c.keys);
            EXPECT_EQ(dump(), c.expected == "start" ? juce::String(start) : c.expected);
            EXPECT_EQ(cursor(), c.cursor);
        }
    }

    // Back to the fixture song, with nothing selected and no history.
    void reset()
    {
        loadSmallSong();
        // Reset to 1 because a case may change it with ctrl + digit, and later cases expect moves
        // of one row.
        settings.lineMoveIncrement = 1;
        if (table.isTextEditorOpen())
            table.discardTextEditor();
        // Cleared so each test sees only the keys its own presses handed to the window.
        window.keys.clear();
    }
};

TEST(PatternGridKeyDescription, ModifiersAreWrittenInOneOrderWhateverThePlatformWrote)
{
    // Descriptions come out lower-cased, with command as ctrl, option as alt and modifiers in the
    // order ctrl, shift, alt; ctrl together with command becomes a single ctrl.
    const std::pair<const char*, const char*> cases[] {
        { "ctrl + z", "ctrl + z" },
        { "command + shift + z", "ctrl + shift + z" },
        { "shift + command + Z", "ctrl + shift + z" }, // macOS writes Cmd after Shift
        { "option + cursor up", "alt + cursor up" },
        { "shift + option + command + D", "ctrl + shift + alt + d" },
        { "ctrl + command + x", "ctrl + x" },
        { "alt + shift + ctrl + +", "ctrl + shift + alt + +" },
        { "Page Down", "page down" },
        { "F5", "f5" },
        { "+", "+" },
    };
    for (const auto& [written, expected] : cases)
        EXPECT_EQ(PatternTable::normaliseKeyDescription(written), expected) << written;

    // The key's character after the modifiers, or empty for named keys such as page up and f5, and
    // for an empty description.
    const std::pair<const char*, const char*> last[] {
        { "d", "d" }, { "shift + d", "d" }, { "ctrl + alt + +", "+" }, { "page up", "" }, { "f5", "" }, { "", "" },
    };
    for (const auto& [description, expected] : last)
        EXPECT_EQ(PatternTable::lastCharacterOf(description), expected) << description;
}

TEST_F(PatternGridKeys, DigitsEnterNotesOrOpenTheEditorAndMoveByTheIncrement)
{
    // A digit on a note column sets the index and moves the focus down by the increment. With
    // increment 3, the 7 at row 0 moves the focus to row 3, and the 8 there moves it to row 6. A
    // digit on the gate column instead opens the editor, so 7 then 5 stores 75 and the focus
    // stays. Backspace on gate 150 restores 100 and moves on.
    run({
        { "digit on a note column", 2, 2, { "5" }, juce::String(start).replace("03", "02 n1=5\n03"), "r3 c2" },
        { "keypad digit", 2, 4, { "numpad 5" }, juce::String(start).replace("03", "02 n3=5\n03"), "r3 c4" },
        { "0 empties the cell and its transpose", 0, 3, { "0" },
          "00 n1=1\n01 n1=3 v80\n03 n1=2-5 g150 cc7=64", "r1 c3" },
        { "ctrl + 3 sets the increment", 0, 4, { "ctrl + 3", "7", "8" },
          "00 n1=1 n2=2+12 n3=7\n01 n1=3 v80\n03 n1=2-5 n3=8 g150 cc7=64", "r6 c4" },
        { "increment 0 keeps the focus", 2, 2, { "ctrl + 0", "4" },
          juce::String(start).replace("03", "02 n1=4\n03"), "r2 c2" },
        { "ctrl + 9, shift and alt digits change nothing", 2, 2, { "ctrl + 9", "alt + 5", "shift + 5" }, "start",
          "r2 c2" },
        { "digit on the gate column opens the editor", 0, 10, { "7", "type:5", "return" },
          "00 n1=1 n2=2+12 g75\n01 n1=3 v80\n03 n1=2-5 g150 cc7=64", "r0 c10" },
        { "delete empties the cell and moves on", 0, 3, { "delete" },
          "00 n1=1\n01 n1=3 v80\n03 n1=2-5 g150 cc7=64", "r1 c3" },
        { "backspace resets a value cell", 3, 10, { "backspace" }, "00 n1=1 n2=2+12\n01 n1=3 v80\n03 n1=2-5 cc7=64",
          "r4 c10" },
    });

    // The increment keys set the setting itself; 9 leaves it alone.
    reset();
    keys({ "ctrl + 3", "ctrl + 9" });
    EXPECT_EQ(settings.lineMoveIncrement.get(), 3);
}

TEST_F(PatternGridKeys, DigitEditorShowsTheDigit)
{
    // The 0 stays as editor text here, where on a note column it would empty the cell.
    focus(0, 10);
    keys({ "0" });
    ASSERT_TRUE(table.isTextEditorOpen());
    EXPECT_EQ(table.textEditor.getText(), "0");
}

TEST_F(PatternGridKeys, NavigationKeys)
{
    // Page keys move four rows. Page up stops at row 0, but page down from row 13 stays put rather
    // than stopping at 15. F5 to F8 jump to rows 0, 4, 8 and 12, and F9 jumps to row 15.
    run({
        { "page down", 0, 5, { "page down" }, "start", "r4 c5" },
        { "page up", 5, 5, { "page up" }, "start", "r1 c5" },
        { "page up stops at the first row", 1, 5, { "page up" }, "start", "r0 c5" },
        { "page down past the end stays", 13, 5, { "page down" }, "start", "r13 c5" },
        { "f5", 9, 5, { "f5" }, "start", "r0 c5" },
        { "f6", 9, 5, { "f6" }, "start", "r4 c5" },
        { "f7", 9, 5, { "f7" }, "start", "r8 c5" },
        { "f8", 2, 5, { "f8" }, "start", "r12 c5" },
        { "ctrl + f8", 2, 5, { "ctrl + f8" }, "start", "r12 c5" },
        { "f9", 2, 5, { "f9" }, "start", "r15 c5" },
        { "ctrl + f5 is the window's", 9, 5, { "ctrl + f5" }, "start", "r9 c5" },
        { "return does nothing", 3, 5, { "return" }, "start", "r3 c5" },
    });
}

TEST_F(PatternGridKeys, RowOperationsShiftRowsAndUndoAsOneStep)
{
    // Insert pushes rows from the focus down one, and on row 15 it only empties that row; ctrl +
    // backspace pulls them up. Alt + cursor keys rotate the whole pattern, wrapping row 0 to 15,
    // and the focus follows but stops at row 0.
    run({
        { "insert", 1, 5, { "insert" }, "00 n1=1 n2=2+12\n02 n1=3 v80\n04 n1=2-5 g150 cc7=64", "r1 c5" },
        { "the section key inserts too", 1, 5, { juce::String::charToString((juce::juce_wchar) 167) },
          "00 n1=1 n2=2+12\n02 n1=3 v80\n04 n1=2-5 g150 cc7=64", "r1 c5" },
        { "insert on the last row replaces it", 3, 5, { "alt + cursor up", "f9", "insert" },
          "00 n1=3 v80\n02 n1=2-5 g150 cc7=64", "r15 c5" },
        { "delete row", 0, 5, { "ctrl + backspace" }, "00 n1=3 v80\n02 n1=2-5 g150 cc7=64", "r0 c5" },
        { "shift events up", 1, 5, { "alt + cursor up" },
          "00 n1=3 v80\n02 n1=2-5 g150 cc7=64\n15 n1=1 n2=2+12", "r0 c5" },
        { "shift events down", 1, 5, { "alt + cursor down" },
          "01 n1=1 n2=2+12\n02 n1=3 v80\n04 n1=2-5 g150 cc7=64", "r2 c5" },
        { "shift events up wraps the first row to the end", 0, 5, { "alt + cursor up", "alt + cursor up" },
          "01 n1=2-5 g150 cc7=64\n14 n1=1 n2=2+12\n15 n1=3 v80", "r0 c5" },
    });

    // Each operation is a single undo step: one ctrl + z brings the whole pattern back.
    for (const char* op : { "insert", "ctrl + backspace", "alt + cursor up", "alt + cursor down" })
    {
        SCOPED_TRACE(op);
        reset();
        focus(0, 2);
        keys({ op, "ctrl + z" });
        EXPECT_EQ(dump(), juce::String(start));
    }

    // Steps past the pattern's end still rotate through all 16 rows.
    reset();
    // Only four steps play, yet row 0 still wraps to row 15, not to row 3.
    pattern().steps = 4;
    focus(0, 2);
    keys({ "alt + cursor up" });
    EXPECT_EQ(dump(), "00 n1=3 v80\n02 n1=2-5 g150 cc7=64\n15 n1=1 n2=2+12");
}

TEST_F(PatternGridKeys, ValueStepFamiliesByColumnAndModifiers)
{
    // Coarse steps differ by column: gate 150 to 175, velocity 100 to 80, offset 0 to 16 and
    // controller 64 to 80; ctrl gives fine steps of 1. + on a row with no controller value creates
    // cc7=0. Alt + on velocity 80 gives 96.
    run({
        { "+ raises a note index", 0, 2, { "+" }, juce::String(start).replace("00 n1=1", "00 n1=2"), "r0 c2" },
        { "= counts as +", 0, 2, { "=" }, juce::String(start).replace("00 n1=1", "00 n1=2"), "r0 c2" },
        { "- to index 0 empties the cell", 0, 2, { "-" }, juce::String(start).replace("00 n1=1 ", "00 "), "r0 c2" },
        { "ctrl transposes by 1", 0, 3, { "ctrl + +" }, juce::String(start).replace("2+12", "2+13"), "r0 c3" },
        { "alt transposes by 12", 0, 3, { "alt + -" }, juce::String(start).replace("2+12", "2"), "r0 c3" },
        { "ctrl + alt transposes by 12", 0, 3, { "ctrl + alt + +" }, juce::String(start).replace("2+12", "2+24"),
          "r0 c3" },
        { "gate coarse", 3, 10, { "+" }, juce::String(start).replace("g150", "g175"), "r3 c10" },
        { "gate fine", 3, 10, { "ctrl + -" }, juce::String(start).replace("g150", "g149"), "r3 c10" },
        { "velocity coarse", 0, 11, { "-" }, juce::String(start).replace("2+12", "2+12 v80"), "r0 c11" },
        { "offset coarse", 0, 12, { "+" }, juce::String(start).replace("2+12", "2+12 o16"), "r0 c12" },
        { "controller coarse", 3, 13, { "+" }, juce::String(start).replace("cc7=64", "cc7=80"), "r3 c13" },
        { "controller fine", 3, 13, { "ctrl + -" }, juce::String(start).replace("cc7=64", "cc7=63"), "r3 c13" },
        { "a first controller value", 2, 13, { "+" }, juce::String(start).replace("03", "02 cc7=0\n03"), "r2 c13" },
        { "same values: every velocity of 80", 0, 11, { "cursor down", "alt + +" },
          juce::String(start).replace("v80", "v96"), "r1 c11" },
    });

    // Repeat view: repeats step by one.
    reset();
    // Three presses from the default of 1 would make 4, but repeat tops out at 3, as in the
    // typed-entry clamp.
    settings.showRepeatColumn = true;
    focus(0, 12);
    keys({ "+", "+", "+" });
    EXPECT_EQ(dump(), juce::String(start).replace("2+12", "2+12 x3"));
}

// JUCE 7.0.5 on X11 hands the keypad's digits, plus, star and slash on as the
// plain characters, but its minus under the soft hyphen's code (0xad), with
// "-" as the text.
juce::KeyPress x11KeypadMinus(int modifiers = 0)
{
    return juce::KeyPress(0xad, juce::ModifierKeys(modifiers), '-');
}

TEST_F(PatternGridKeys, KeypadMinusAsX11ReportsItStepsLikeMinus)
{
    using M = juce::ModifierKeys;
    const juce::String s = start;
    struct Case
    {
        const char* name;
        int row, columnId;
        juce::KeyPress key;
        juce::String expected;
    };
    const Case cases[] {
        { "lowers a note index", 1, 2, x11KeypadMinus(), s.replace("01 n1=3", "01 n1=2") },
        { "keypad plus raises it", 1, 2, juce::KeyPress('+', 0, '+'), s.replace("01 n1=3", "01 n1=4") },
        { "with ctrl transposes by 1", 0, 3, x11KeypadMinus(M::ctrlModifier), s.replace("2+12", "2+11") },
        { "with alt transposes by 12", 0, 3, x11KeypadMinus(M::altModifier), s.replace("2+12", "2") },
        { "a coarse gate step", 3, 10, x11KeypadMinus(), s.replace("g150", "g125") },
        { "a fine controller step", 3, 13, x11KeypadMinus(M::ctrlModifier), s.replace("cc7=64", "cc7=63") },
        { "the keypad's own code", 1, 2, juce::KeyPress(juce::KeyPress::numberPadSubtract, 0, '-'),
          s.replace("01 n1=3", "01 n1=2") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        focus(c.row, c.columnId);
        // True means the grid took the key itself; the window-key check that follows confirms
        // nothing was passed on.
        EXPECT_TRUE(GridFixture::dispatch(table, c.key));
        EXPECT_EQ(dump(), c.expected);
        EXPECT_TRUE(window.keys.isEmpty()) << window.keys.joinIntoString(",");
    }

    // With "Use numpad" off it is a keypad key like the others: not the grid's.
    reset();
    settings.useNumpad = false;
    focus(1, 2);
    EXPECT_FALSE(GridFixture::dispatch(table, x11KeypadMinus()));
    EXPECT_EQ(dump(), s);

    // Typed into a cell editor it is the minus sign.
    reset();
    settings.useNumpad = true;
    focus(2, 2);
    keys({ "f2", "type:3" });
    // Between typed digits the key adds a '-' to the editor text, so "3", minus, "2" stores 3-2
    // rather than stepping the cell.
    GridFixture::dispatch(table, x11KeypadMinus());
    keys({ "type:2", "return" });
    EXPECT_EQ(dump(), s.replace("03", "02 n1=3-2\n03"));
}

//==============================================================================
// Undo and redo

struct UndoStep
{
    const char* key;
    const char* expected; // A, B or C: the pattern states of the sequence
};

TEST_F(PatternGridKeys, UndoAndRedoSequences)
{
    const juce::String a = start;
    const juce::String b = a.replace("03", "02 n1=5\n03");
    // Typing 5 at row 2 moves the focus to row 3, where 6 replaces index 2 but keeps the
    // transpose, so 2-5 becomes 6-5.
    const juce::String c = b.replace("03 n1=2-5", "03 n1=6-5");
    auto state = [&](char which) { return which == 'A' ? a : which == 'B' ? b : c; };

    struct Sequence
    {
        const char* name;
        int edits;
        std::vector<UndoStep> steps;
    };
    // Redo past the newest step and undo past the oldest leave the state alone; ctrl + y and ctrl
    // + shift + z both redo.
    const Sequence sequences[] {
        { "one edit", 1, { { "ctrl + z", "A" }, { "ctrl + y", "B" }, { "ctrl + y", "B" }, { "ctrl + z", "A" } } },
        { "two edits, one undo and one redo", 2,
          { { "ctrl + z", "B" }, { "ctrl + y", "C" }, { "ctrl + shift + z", "C" } } },
        { "two edits, undo to the start and redo to the end", 2,
          { { "ctrl + z", "B" }, { "ctrl + z", "A" }, { "ctrl + z", "A" }, { "ctrl + shift + z", "B" },
            { "ctrl + y", "C" }, { "ctrl + y", "C" } } },
        { "nothing to undo or redo", 0, { { "ctrl + z", "A" }, { "ctrl + y", "A" } } },
    };

    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE(sequence.name);
        reset();
        focus(2, 2);
        if (sequence.edits >= 1)
            keys({ "5" });
        if (sequence.edits >= 2)
            keys({ "6" });

        for (const auto& step : sequence.steps)
        {
            SCOPED_TRACE(step.key);
            // Undo and redo count as handled even with nothing to do, and none of them may reach
            // the window.
            EXPECT_TRUE(GridFixture::press(table, step.key));
            EXPECT_EQ(dump(), state(step.expected[0]));
        }
        EXPECT_TRUE(window.keys.isEmpty());
    }
}

TEST_F(PatternGridKeys, UndoIsBlockedByASnapshotOfAnotherPattern)
{
    settings.addPattern(false);
    settings.setCurrentPattern(0);
    focus(2, 2);
    keys({ "5" });                   // a snapshot of pattern 0
    settings.setCurrentPattern(1);
    focus(0, 2);
    keys({ "7" });                   // then one of pattern 1
    settings.setCurrentPattern(0);

    keys({ "ctrl + z" });            // the snapshot at hand is pattern 1's
    EXPECT_EQ(dump(), juce::String(start).replace("03", "02 n1=5\n03"));
    EXPECT_EQ(song.undoList.size(), 2); // and a blocked undo records nothing
}

// A value typed into a cell after earlier edits, undone and redone once: the
// typed value is back.
TEST_F(PatternGridKeys, OneRedoAfterOneUndoBringsBackATypedGate)
{
    const juce::String before = juce::String(start).replace("03", "02 n1=5\n03");
    const juce::String typed = before.replace("00 n1=1 n2=2+12", "00 n1=1 n2=2+12 g30");
    focus(2, 2);
    keys({ "5" }); // an earlier edit
    focus(0, ArpRow::gateColumn);
    // The 3 opens the gate editor with "3", the typed 0 makes 30, and Return applies it as one
    // more step after the note edit.
    keys({ "3", "type:0", "return" });
    ASSERT_FALSE(table.isTextEditorOpen());
    ASSERT_EQ(dump(), typed);

    // One undo removes only the typed gate and keeps the earlier note; one redo restores the 30.
    EXPECT_TRUE(GridFixture::press(table, "ctrl + z"));
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(GridFixture::press(table, "ctrl + y"));
    EXPECT_EQ(dump(), typed);
}

TEST_F(PatternGridKeys, UndoKeepsAChainedPatternInItsChain)
{
    settings.addPattern(false);
    // Undo and redo restore the pattern whole, so this flag must survive both, and the chain
    // lookup from pattern 1 must still give 0.
    song.patterns[1]->chainAfterPreviousPattern = true;
    settings.setCurrentPattern(1);
    focus(0, 2);

    keys({ "5", "ctrl + z" });
    EXPECT_TRUE(pattern().chainAfterPreviousPattern.get());
    keys({ "ctrl + y" });
    EXPECT_TRUE(pattern().chainAfterPreviousPattern.get());
    EXPECT_EQ(song.getNextPatternIndexInChain(1), 0);
}

//==============================================================================
// Clipboard keys

// Selects from the focus by Shift with cursor keys.
TEST_F(PatternGridKeys, CopyAndPasteMoveNotesOnlyBetweenNoteColumnsAndStopAtTheLastRow)
{
    focus(0, 2);
    // Selects ids 2 to 3 on rows 0 to 3 and copies them. It then goes to row 14 with F9 and cursor
    // up; ctrl + end reaches id 13, and four lefts land on id 9, the eighth note column.
    keys({ "shift + cursor right", "shift + cursor down", "shift + cursor down", "shift + cursor down", "ctrl + c",
           "f9", "cursor up", "ctrl + end", "cursor left", "cursor left", "cursor left", "cursor left" });
    ASSERT_EQ(cursor(), "r14 c9");

    keys({ "ctrl + v" });
    // The first copied column lands in n8; the second would fall on the gate column and is
    // dropped. Rows 2 and 3 would pass row 15 and are dropped too, so only 14 n8=1 and 15 n8=3
    // appear.
    EXPECT_EQ(dump(), juce::String(start) + "\n14 n8=1\n15 n8=3");
    EXPECT_EQ(song.undoList.size(), 1);

    keys({ "ctrl + z" });
    EXPECT_EQ(dump(), juce::String(start));
}

TEST_F(PatternGridKeys, PasteKeepsValuesInTheirOwnColumn)
{
    focus(3, 10);
    // Gate 150 pasted onto the velocity column changes nothing in the dump.
    keys({ "ctrl + c", "cursor right", "ctrl + v" });
    EXPECT_EQ(dump(), juce::String(start));
    EXPECT_EQ(song.undoList.size(), 1); // a step all the same

    // The same column takes the value, controllers included.
    focus(0, 13);
    keys({ "ctrl + c" });
    focus(3, 13);
    keys({ "ctrl + v" });
    // Row 0 has no controller value, so pasting it removes row 3's cc7 entry.
    EXPECT_EQ(dump(), "00 n1=1 n2=2+12\n01 n1=3 v80\n03 n1=2-5 g150");
}

TEST_F(PatternGridKeys, CopyingWritesNothingLive)
{
    // Priority "order pressed" with move-left off: a copy through the setting
    // operations would switch move-left back on for the whole song.
    song.globalPatternSettings = true;
    song.globalNotePriority = 3;
    song.globalMoveLeft = false;
    focus(0, 2);
    keys({ "ctrl + c" });
    EXPECT_FALSE(song.globalMoveLeft.get());
    EXPECT_EQ(song.undoList.size(), 0);
}

TEST_F(PatternGridKeys, PasteBeforeAnyCopyDoesNothing)
{
    focus(5, 2);
    keys({ "ctrl + v" });
    EXPECT_EQ(dump(), juce::String(start));
    EXPECT_EQ(song.undoList.size(), 0);
}

TEST_F(PatternGridKeys, CutResetsTheSelectionAndPastesLater)
{
    focus(0, 2);
    // The selection runs from row 0 id 2 to row 1 id 13, so the cut clears rows 0 and 1 whole and
    // leaves row 3.
    keys({ "shift + cursor down", "shift + ctrl + end", "ctrl + x" });
    EXPECT_EQ(dump(), "03 n1=2-5 g150 cc7=64");
    EXPECT_EQ(cursor(), "r1 c13"); // the focus stays

    focus(15, 2);
    keys({ "ctrl + v" });
    // Row 0 of the block lands on row 15; row 1 would fall past the end, and it was empty anyway.
    EXPECT_EQ(dump(), "03 n1=2-5 g150 cc7=64\n15 n1=1 n2=2+12");

    // The first undo takes back the paste, the second the cut.
    keys({ "ctrl + z" });
    EXPECT_EQ(dump(), "03 n1=2-5 g150 cc7=64");
    keys({ "ctrl + z" });
    EXPECT_EQ(dump(), juce::String(start));
}

TEST_F(PatternGridKeys, DeleteResetsEverySelectedCellAsOneStep)
{
    // An offset outside the fixture shows that delete resets value columns as well as notes, and
    // that undo brings them back.
    pattern().rows[0].startOffset = 20;
    focus(0, 2);
    keys({ "ctrl + a", "delete" });
    EXPECT_EQ(dump(), "");
    EXPECT_EQ(song.undoList.size(), 1);

    keys({ "ctrl + z" });
    EXPECT_EQ(dump(), juce::String(start).replace("00 n1=1 n2=2+12", "00 n1=1 n2=2+12 o20"));
}

//==============================================================================
// Keys for the window

TEST_F(PatternGridKeys, KeysTheGridDoesNotTakeGoToTheWindow)
{
    // The window accepts every key it gets, so press returning true shows that the key was handled
    // there.
    window.answer = true;
    for (const char* key : { "ctrl + f5", "ctrl + f6", "ctrl + f7", "ctrl + delete", "ctrl + cursor down",
                             "ctrl + cursor up", "escape", "f11" })
    {
        SCOPED_TRACE(key);
        reset();
        focus(5, 3);
        EXPECT_TRUE(GridFixture::press(table, key));
        // Each key reaches the window once, in normalised form, with the grid as origin, and
        // changes neither the pattern nor the cursor.
        EXPECT_EQ(window.keys.joinIntoString(","), key);
        EXPECT_EQ(window.lastOrigin, &table);
        EXPECT_EQ(dump(), juce::String(start));
        EXPECT_EQ(cursor(), "r5 c3");
    }

    // "return" stays in the grid.
    reset();
    EXPECT_TRUE(GridFixture::press(table, "return"));
    EXPECT_TRUE(window.keys.isEmpty());
}

// The audio thread switches the current pattern at any moment (trigger keys,
// the end of every chained pattern). A command that copies, pastes and records
// its undo step must do all of it in the pattern it started in.
TEST_F(PatternGridKeys, ACommandStaysInOnePatternWhileTheCurrentPatternSwitches)
{
    settings.addPattern(false);
    // Each pattern holds its own mark on row 0, 5 or 7, so any other index shows a note pasted
    // across patterns.
    ArpPattern* patterns[] { song.patterns[0], song.patterns[1] };
    const int marks[] { 5, 7 };

    std::atomic<bool> running { true };
    std::thread switcher([&] {
        for (int i = 0; running.load(); ++i)
            settings.engine.currentPattern = i & 1;
    });

    int mixed = 0;
    for (int attempt = 0; attempt < 300; ++attempt)
    {
        for (int p = 0; p < 2; ++p)
            for (int r = 0; r < ArpPattern::numRows; ++r)
                patterns[p]->rows[(size_t) r].cols[0].noteIndex = r == 0 ? marks[p] : 0;
        song.undoList.clear();
        song.undoPosition = -1;
        focus(0, 2);

        keys({ "e" }); // row 0 copied down to row 15

        for (int p = 0; p < 2; ++p)
        {
            const auto& rows = patterns[p]->rows;
            // A filled row 15 marks the pattern the command worked on; its undo list must then
            // hold exactly one step, for that pattern.
            const bool filled = rows[15].cols[0].noteIndex.get() != 0;
            for (const auto& row : rows)
            {
                const int index = row.cols[0].noteIndex.get();
                if (index != 0 && index != marks[p])
                    ++mixed; // pasted from the other pattern
            }
            if (filled && (song.undoList.size() != 1 || song.undoList[0]->id.get() != patterns[p]->id.get()))
                ++mixed; // the undo step recorded the other pattern
        }
    }

    running = false;
    switcher.join();
    EXPECT_EQ(mixed, 0);
}

// Row operations and undo replace the pattern whole; their snapshot must be
// of the pattern they replace, whatever the audio thread switches to.
TEST_F(PatternGridKeys, RowOperationsRecordThePatternTheyChangeWhileTheCurrentPatternSwitches)
{
    settings.addPattern(false);
    // Ids read once, to identify which pattern each undo step snapshots.
    const juce::String ids[] { song.patterns[0]->id.get(), song.patterns[1]->id.get() };

    std::atomic<bool> running { true };
    std::thread switcher([&] {
        for (int i = 0; running.load(); ++i)
            settings.engine.currentPattern = i & 1;
    });

    int mismatched = 0;
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        for (int p = 0; p < 2; ++p)
            for (int r = 0; r < ArpPattern::numRows; ++r)
                song.patterns[p]->rows[(size_t) r].cols[0].noteIndex = r == 0 ? 1 : 0;
        song.undoList.clear();
        song.undoPosition = -1;
        focus(0, 2);

        keys({ "insert" }); // row 0 moves down to row 1
        int changed = -1;
        // The pattern whose row 1 now holds the note is the one insert changed; finding none
        // counts as a mismatch.
        for (int p = 0; p < 2; ++p)
            if (song.patterns[p]->rows[1].cols[0].noteIndex.get() == 1)
                changed = p;
        if (changed < 0 || song.undoList.size() != 1 || song.undoList[0]->id.get() != ids[changed])
            ++mismatched;

        // Undo at the end of the list records the present state of the
        // pattern it restores.
        keys({ "ctrl + z" });
        // Undo restores the note to row 0 and must add a second entry, for that same pattern.
        if (changed >= 0 && song.patterns[changed]->rows[0].cols[0].noteIndex.get() == 1
            && (song.undoList.size() != 2 || song.undoList[1]->id.get() != ids[changed]))
            ++mismatched;
    }

    running = false;
    switcher.join();
    EXPECT_EQ(mismatched, 0);
}

TEST_F(PatternGridKeys, AKeyTheWindowRefusesGoesOnToTheGrid)
{
    focus(5, 3);
    // The window refuses the key, so after seeing it the grid handles it too, moving the cursor
    // from row 5 to 6.
    EXPECT_TRUE(GridFixture::press(table, "cursor down"));
    EXPECT_EQ(window.keys.joinIntoString(","), "cursor down");
    EXPECT_EQ(cursor(), "r6 c3");

    // Without a window above it the grid reports a strange key as not handled.
    window.removeChildComponent(&table);
    EXPECT_FALSE(GridFixture::press(table, "ctrl + f5"));
}
} // namespace
} // namespace nubrix::test
