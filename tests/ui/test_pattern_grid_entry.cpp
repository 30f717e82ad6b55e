/*
 * Tests that text typed into a pattern grid cell through its editor is stored with the right form,
 * range and undo steps. Each test sets the focus with focus() and drives the grid only through
 * keys(): F2 opens the editor, "type:" types, Return applies and Escape discards. It then reads
 * the result back through getDisplay(), dump(), the row fields or the undo list. The enter helper
 * clears the editor before typing, so the typed text replaces the cell's text. Two tests run a
 * second thread that keeps flipping settings.engine.currentPattern, to check that the editor
 * writes into the pattern it opened on.
 */
#include "test_pattern_grid_fixture.h"

#include <atomic>
#include <thread>

namespace nubrix::test
{
namespace
{
// Adds a typed-entry helper and direct row access to the small-song fixture.
struct PatternGridEntry : PatternGridTest
{
    // Opens the editor on a cell, empties it, types the text and applies it.
    void enter(int row, int columnId, const juce::String& text)
    {
        focus(row, columnId);
        keys({ "f2" });
        ASSERT_TRUE(table.isTextEditorOpen());
        // Counting down from the opening text's length removes all of it; a gate of 150 opens as
        // "150" and takes three Backspaces.
        for (int i = table.textEditor.getText().length(); i > 0; --i)
            keys({ "backspace" });
        keys({ "type:" + text, "return" });
        ASSERT_FALSE(table.isTextEditorOpen());
    }

    // Goes through pattern(), so it indexes whichever pattern is current when called; r is cast
    // with no range check.
    ArpRow& row(int r) { return pattern().rows[(size_t) r]; }
};

TEST_F(PatternGridEntry, NoteCellForms)
{
    struct Case
    {
        const char* typed;
        const char* expected; // the cell's text afterwards
    };
    // Rejected forms leave the cell as it was, so "+5", "7+" and "7+123" read 2+12, the value
    // note() sets before each case; indexes above 99 cap at 99; "", "0" and "-" all give the empty
    // cell "-".
    const Case cases[] {
        { "7", "7" },          { "7+5", "7+5" },   { "7-5", "7-5" },     { "12-99", "12-99" },
        { "7+123", "2+12" },   { "+5", "2+12" },   { "7+", "2+12" },     { "150", "99" },
        { "512", "99" },       { "0", "-" },       { "-", "-" },         { "", "-" },
        { "4294967297", "99" }, // a number past the int range does not wrap round to 1
        { "99999999999999999999999", "99" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        // Restores the cell before every case, so one case's entry cannot leak into the next.
        note(0, 1, 2, 12);
        // Column id 3 is the second note column, cols[1], since note columns start at id 2.
        enter(0, 3, c.typed);
        EXPECT_EQ(row(0).cols[1].getDisplay(), c.expected);
    }
}

TEST_F(PatternGridEntry, ClearingANoteCellResetsItsFixedNoteAsASecondStep)
{
    auto& col = row(0).cols[1];
    col.fixedNote = 60;

    // Emptying a cell that has a fixed note records two undo steps: one for the text, then a
    // second for resetting fixedNote to -1.
    enter(0, 3, "");
    EXPECT_EQ(col.getDisplay(), "-");
    EXPECT_EQ(col.fixedNote.get(), -1);
    EXPECT_EQ(song.undoList.size(), 2);

    // An empty cell with no fixed note takes no snapshot.
    enter(0, 3, "0");
    EXPECT_EQ(song.undoList.size(), 2);
}

TEST_F(PatternGridEntry, ValueColumnsKeepTheirLengthsAndRanges)
{
    struct Case
    {
        const char* name;
        int columnId;
        bool repeatView;
        const char* typed;
        juce::String expected; // row 2's dump line
    };
    // The expected text is row 2's dump line, or empty when the row stays fresh. Too many digits
    // are dropped; values over the limit clamp, such as velocity 200 to 127 and offset 90 to 67;
    // an emptied gate becomes 1; repeat 0 leaves repeat at 1.
    const Case cases[] {
        { "gate", 10, false, "50", "02 g50" },
        { "gate too long", 10, false, "12345", "" },
        { "gate emptied", 10, false, "", "02 g1" },
        { "gate long", 10, false, "1600", "02 g1600" },
        { "velocity", 11, false, "64", "02 v64" },
        { "velocity clamped", 11, false, "200", "02 v127" },
        { "velocity too long", 11, false, "1000", "" },
        { "offset clamped", 12, false, "90", "02 o67" },
        { "offset too long", 12, false, "123", "" },
        { "repeat", 12, true, "3", "02 x3" },
        { "repeat 0", 12, true, "0", "" },
        { "repeat clamped", 12, true, "7", "02 x3" },
        { "repeat too long", 12, true, "12", "" },
        { "controller", 13, false, "5", "02 cc7=5" },
        { "controller clamped", 13, false, "300", "02 cc7=127" },
        { "controller too long", 13, false, "1000", "" },
        { "controller emptied", 13, false, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Row 2 goes back to a fresh row each round, so an empty expected line means the entry
        // left it unchanged.
        row(2).reset(true, nullptr);
        // Column id 12 is the start offset normally and the repeat count with this setting on, so
        // the same id covers both.
        settings.showRepeatColumn = c.repeatView;
        enter(2, c.columnId, c.typed);
        juce::String line;
        // Keeps the row 2 line if the dump has one; otherwise line stays empty.
        for (const auto& l : juce::StringArray::fromLines(dump()))
            if (l.startsWith("02"))
                line = l;
        EXPECT_EQ(line, c.expected);
    }
}

TEST_F(PatternGridEntry, EmptyingAControllerCellRemovesItsEntry)
{
    // Row 3 holds cc7=64 from the fixture. Emptying removes the entry itself, so the lookup gives
    // -1 rather than 0.
    enter(3, 13, "");
    EXPECT_EQ(row(3).getCCValue(7), -1);
    EXPECT_TRUE(row(3).ccs.isEmpty());
}

TEST_F(PatternGridEntry, EditorOpensWithTheCellsText)
{
    // Row, column id and the editor's opening text; empty cells open with no text, not "-" or "0".
    const std::tuple<int, int, const char*> cases[] {
        { 2, 2, "" }, { 3, 2, "2-5" }, { 3, 10, "150" }, { 1, 11, "80" }, { 3, 13, "64" }, { 2, 13, "" },
    };
    for (const auto& [r, c, text] : cases)
    {
        SCOPED_TRACE(juce::String(r) + "/" + juce::String(c));
        focus(r, c);
        keys({ "f2" });
        EXPECT_EQ(table.textEditor.getText(), text);
        keys({ "escape" });
        EXPECT_FALSE(table.isTextEditorOpen());
    }
    // Escape discards every editor, so the whole pattern still matches the fixture's start.
    EXPECT_EQ(dump(), juce::String(start));
}

TEST_F(PatternGridEntry, OddOffsetsUnderShuffleBelongToTheShuffle)
{
    // With shuffle on, the offset of row 1 cannot be edited, while row 0 above it can. With the
    // repeat view on, column 12 edits repeat, so row 1 opens again.
    song.globalShuffle = 20;
    focus(1, 12);
    keys({ "f2" });
    EXPECT_FALSE(table.isTextEditorOpen());

    keys({ "cursor up", "f2" });
    EXPECT_TRUE(table.isTextEditorOpen());
    keys({ "escape" });

    settings.showRepeatColumn = true;
    focus(1, 12);
    keys({ "f2" });
    EXPECT_TRUE(table.isTextEditorOpen());
}

TEST_F(PatternGridEntry, TypedCharactersArePerColumn)
{
    EXPECT_EQ(table.getAllowedTextEditorCharsRegex(2, 0), "([0-9]|\\+|-)");
    EXPECT_EQ(table.getAllowedTextEditorCharsRegex(9, 0), "([0-9]|\\+|-)");
    EXPECT_EQ(table.getAllowedTextEditorCharsRegex(10, 0), "[0-9]");
    EXPECT_EQ(table.getAllowedTextEditorCharsRegex(13, 0), "[0-9]");
    EXPECT_EQ(table.getAllowedTextEditorCharsRegex(14, 0), ".+");

    // A letter never reaches a value cell.
    focus(2, 11);
    // The three Backspaces clear "100"; the column's character filter drops the a, so "6a4" stores
    // 64.
    keys({ "f2", "backspace", "backspace", "backspace", "type:6a4", "return" });
    EXPECT_EQ(row(2).vel.get(), 64);
}

// The editor opens with the text of the cell it will write, even when the
// audio thread switches the current pattern while it opens: F2 and Return
// change nothing.
TEST_F(PatternGridEntry, OpeningAndClosingTheEditorChangesNothingWhileThePatternSwitches)
{
    // Distinct gates on row 2 show which pattern an editor wrote to. Return with unchanged text
    // must write to neither pattern and record no undo step.
    settings.addPattern(false);
    song.patterns[0]->rows[2].gate = 50;
    song.patterns[1]->rows[2].gate = 70;

    std::atomic<bool> running { true };
    // Flips the current pattern until running is cleared, racing each F2 below.
    std::thread switcher([&] {
        for (int i = 0; running.load(); ++i)
            settings.engine.currentPattern = i & 1;
    });

    // Repeated so the race has many chances to hit the moment the editor opens.
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        focus(2, 10);
        keys({ "f2", "return" });
    }

    running = false;
    switcher.join();
    EXPECT_EQ(song.patterns[0]->rows[2].gate.get(), 50);
    EXPECT_EQ(song.patterns[1]->rows[2].gate.get(), 70);
    EXPECT_EQ(song.undoList.size(), 0);
}

TEST_F(PatternGridEntry, TextGoesToThePatternTheEditorOpenedOn)
{
    settings.addPattern(false);
    settings.setCurrentPattern(0);
    auto& first = *song.patterns[0];
    auto& second = *song.patterns[1];

    // A trigger key switches the pattern while the user types.
    focus(2, 10);
    // A digit on the gate column opens the editor with that digit, so the typed 0 makes 70 in
    // pattern 0, even though pattern 1 is current by Return.
    keys({ "7" });
    settings.engine.currentPattern = 1;
    keys({ "type:0", "return" });

    EXPECT_EQ(first.rows[2].gate.get(), 70);
    EXPECT_EQ(second.rows[2].gate.get(), 100);
    ASSERT_EQ(song.undoList.size(), 1);
    // The one undo step names the pattern that was written, matched by id.
    EXPECT_EQ(song.undoList[0]->id.get(), first.id.get());

    // A pattern that is gone by then takes nothing.
    settings.engine.currentPattern = 0;
    focus(2, 11);
    keys({ "5" });
    settings.engine.currentPattern = 1;
    // Pattern 0 is removed while its editor is open; Return then writes nothing, yet the editor
    // still closes.
    song.patterns.remove(0, &settings.reclaimer);
    keys({ "type:5", "return" });
    EXPECT_EQ(second.rows[2].vel.get(), 100);
    EXPECT_FALSE(table.isTextEditorOpen());
}
} // namespace
} // namespace nubrix::test
