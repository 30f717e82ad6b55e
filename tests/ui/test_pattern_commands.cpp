/*
 * Drives the pattern grid's selection commands on a PatternComponent placed in a GridFixture
 * window. Each case writes cells with undo recording off, sets a selection on the page's
 * PatternSource, and then presses a key or runs the matching popup-menu item. runCase reads back
 * one column (or one row's notes) as text and checks the expected number of new undo entries, that
 * recording is on again afterwards, and, for single-step commands, that ctrl+z restores the full
 * pattern dump. runCases runs each case through the key and, when a menu text is given, a second
 * time through the menu on a fresh page.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/GridFixture.h"
#include "ui/pages/PatternComponent.h"

#include <functional>
#include <memory>
#include <vector>

// The selection commands of the pattern grid, driven through the grid's key
// path (and the page's menu) on a small song, compared as column dumps.

namespace
{
using nubrix::test::GridFixture;

// What a column dump shows; note columns by their grid id (2 to 9).
enum Field
{
    // These values reuse the grid's column ids, so cellText can take a real column id or a Field.
    gateField = ArpRow::gateColumn,
    velField = ArpRow::velocityColumn,
    offsetField = ArpRow::offsetColumn,
    ccField = ArpRow::ccColumn,
    repeatField = 14,
    rowNotes = 15 // the eight note cells of one row
};

// Note cells show their display text; the controller field shows the row's value for the pattern's
// lastCC controller, or "-" when the value is negative; any other field gives "?".
juce::String cellText(const ArpRow& row, int field)
{
    if (field >= ArpRow::firstNoteColumn && field <= ArpRow::lastNoteColumn)
        return row.cols[(size_t) (field - ArpRow::firstNoteColumn)].getDisplay();

    switch (field)
    {
        case gateField: return juce::String(row.gate.get());
        case velField: return juce::String(row.vel.get());
        case offsetField: return juce::String(row.startOffset.get());
        case repeatField: return juce::String(row.repeat.get());
        case ccField:
        {
            const int value = row.getCCValue(row.pattern->lastCC.get());
            return value < 0 ? juce::String("-") : juce::String(value);
        }
        default: return "?";
    }
}

// Everything a command may change, one line per row.
juce::String dumpPattern(const ArpPattern& pattern)
{
    juce::StringArray lines;
    for (const auto& row : pattern.rows)
    {
        juce::StringArray cells;
        for (int c = ArpRow::firstNoteColumn; c <= ArpRow::lastNoteColumn; ++c)
            cells.add(cellText(row, c));
        for (int field : { (int) gateField, (int) velField, (int) offsetField, (int) repeatField, (int) ccField })
            cells.add(cellText(row, field));
        lines.add(cells.joinIntoString(" "));
    }
    lines.add(pattern.adjustNoteLengthForOffsets.get() ? "adjust" : "no adjust");
    return lines.joinIntoString("\n");
}

// A pattern page on a real processor, in a window of the given width.
struct Page
{
    // Height follows the design aspect ratio, and the page gets a 400 x 315 design rectangle
    // scaled by the same factor: at twice the design width it is 800 x 630.
    explicit Page(int editorWidth = LookAndFeel1::designWidth)
        : fixture(editorWidth, LookAndFeel1::designHeight * editorWidth / LookAndFeel1::designWidth)
    {
        page = std::make_unique<PatternComponent>(&fixture.settings);
        const float sx = (float) editorWidth / (float) LookAndFeel1::designWidth;
        fixture.place(*page, { 0, 0, (int) (400.0f * sx), (int) (315.0f * sx) });
    }

    AppSettings& settings() { return fixture.settings; }
    ArpSong& song() { return fixture.settings.song; }
    ArpPattern& pattern() { return *song().getCurrentPattern(); }
    PatternSource& source() { return page->source; }
    ArpRow& row(int index) { return pattern().rows[(size_t) index]; }

    // Writes a cell while recording is off, so that the test's edits leave
    // the undo list alone.
    void put(int rowIndex, int columnId, int value, bool transpose = false)
    {
        // Turning recording off around the write keeps arrange steps out of the undo list, so
        // runCase counts only the command's own entries.
        song().undoEnabled = false;
        row(rowIndex).setValueAtColumn(columnId, value, transpose);
        song().undoEnabled = true;
    }

    // Writes consecutive rows starting at firstRow.
    void putColumn(int columnId, std::initializer_list<int> values, int firstRow = 0)
    {
        int r = firstRow;
        for (int value : values)
            put(r++, columnId, value);
    }

    // Focus on (focusColumn, focusRow), anchor on the other corner.
    void select(int anchorColumn, int anchorRow, int focusColumn, int focusRow)
    {
        auto& s = source();
        s.focusColumn = focusColumn;
        s.focusRow = focusRow;
        s.anchorColumn = anchorColumn;
        s.anchorRow = anchorRow;
        // Only differing corners count as a selection; equal corners leave a plain focused cell.
        s.selecting = anchorColumn != focusColumn || anchorRow != focusRow;
    }

    void focus(int column, int rowIndex) { select(column, rowIndex, column, rowIndex); }

    bool press(const juce::String& description) { return GridFixture::press(page->table, description); }

    // Runs the menu item with this text as the page runs a chosen item.
    bool choose(const juce::String& text)
    {
        // The menu is built for the current pattern and the same target is passed to the
        // chosen-item handler. Returns false when no item has exactly this text, which runCase
        // asserts against.
        const auto builtFrom = GestureTarget::currentPatternOf(settings().song);
        auto menu = page->buildPopupMenu(builtFrom);
        for (auto& item : menu.itemList)
            if (item.text == text)
            {
                page->popupMenuItemChosen(item, builtFrom);
                return true;
            }
        return false;
    }

    // For rowNotes, lastRow is ignored and the eight note cells of firstRow are returned; other
    // fields join the rows firstRow to lastRow, both inclusive.
    juce::String column(int field, int firstRow = 0, int lastRow = 15)
    {
        if (field == rowNotes)
        {
            juce::StringArray cells;
            for (int c = ArpRow::firstNoteColumn; c <= ArpRow::lastNoteColumn; ++c)
                cells.add(cellText(row(firstRow), c));
            return cells.joinIntoString(" ");
        }

        juce::StringArray cells;
        for (int r = firstRow; r <= lastRow; ++r)
            cells.add(cellText(row(r), field));
        return cells.joinIntoString(" ");
    }

    void setLastPressedNotes(std::initializer_list<int> notes)
    {
        // No block has run: the message thread owns the engine's lists.
        settings().engine.lastPressedNotes = juce::Array<int>(notes);
    }

    GridFixture fixture;
    std::unique_ptr<PatternComponent> page;
};

// One command case. undoSteps is the number of new undo entries expected (0 for a command that
// must do nothing), wide selects the 1200-wide page where every note column is visible, and
// handled is what the key press must return.
struct CommandCase
{
    const char* name;
    std::function<void(Page&)> arrange;
    const char* key;
    const char* menuItem; // the same command from the page's menu; nullptr: none
    int field;
    int firstRow;
    int lastRow;
    const char* expected;
    int undoSteps = 1;
    bool wide = false;
    bool handled = true; // every command reports its key as handled
};

// Runs one case through the key (or the menu item) and checks the result,
// the single undo step, and that one undo brings the pattern back.
void runCase(const CommandCase& c, bool viaMenu)
{
    SCOPED_TRACE(juce::String(c.name) + (viaMenu ? " (menu)" : " (key)"));

    // Each run builds its own page, so the key run and the menu run never share cells, selection
    // or undo list.
    Page p(c.wide ? 1200 : LookAndFeel1::designWidth);
    c.arrange(p);

    const auto before = dumpPattern(p.pattern());
    const int undoBefore = p.song().undoList.size();

    if (viaMenu)
        ASSERT_TRUE(p.choose(c.menuItem));
    else
        EXPECT_EQ(p.press(c.key), c.handled);

    EXPECT_EQ(p.column(c.field, c.firstRow, c.lastRow), juce::String(c.expected));
    EXPECT_EQ(p.song().undoList.size() - undoBefore, c.undoSteps);
    EXPECT_TRUE(p.song().undoEnabled.get());

    // The restore is compared on the whole dump, so a command that also changed something outside
    // the checked field would fail here.
    if (c.undoSteps == 1)
    {
        p.press("ctrl + z");
        EXPECT_EQ(dumpPattern(p.pattern()), before);
    }
}

void runCases(const std::vector<CommandCase>& cases)
{
    for (const auto& c : cases)
    {
        runCase(c, false);
        if (c.menuItem != nullptr)
            runCase(c, true);
    }
}

// Note column n has grid id n + 1, because the note columns start at id 2.
constexpr int col1 = 2, col2 = 3, col4 = 5, col5 = 6, col7 = 8;
} // namespace

//==============================================================================
TEST(PatternCommands, DuplicateAndFill)
{
    // In the first case, rows 2 to 5 (1 2 3 4) are copied onto rows 6 to 9. "e" repeats rows 0 to
    // 2 down to row 15: five whole copies and then one more row. "f" counts 97, 98, 99 and leaves
    // row 3 at 5 rather than pass 99.
    runCases({
        { "d copies the rows below the selection",
          [](Page& p) { p.putColumn(col1, { 1, 2, 3, 4 }, 2); p.select(col1, 5, col1, 2); },
          "d", "Duplicate once", col1, 0, 15, "- - 1 2 3 4 1 2 3 4 - - - - - -" },
        { "d on the last rows pastes nothing",
          [](Page& p) { p.putColumn(col1, { 1, 2, 3, 4 }, 12); p.select(col1, 12, col1, 15); },
          "shift + d", nullptr, col1, 0, 15, "- - - - - - - - - - - - 1 2 3 4" },
        { "e fills to the end, cutting the last copy",
          [](Page& p) { p.putColumn(col1, { 1, 2, 3 }); p.select(col1, 0, col1, 2); },
          "e", "Duplicate to end", col1, 0, 15, "1 2 3 1 2 3 1 2 3 1 2 3 1 2 3 1" },
        { "f counts down one column up to 99",
          [](Page& p) { p.putColumn(col1, { 97 }); p.put(3, col1, 5); p.select(col1, 0, col1, 3); },
          "f", "Event fill selection", col1, 0, 3, "97 98 99 5" },
        { "f with an empty first cell changes nothing",
          [](Page& p) { p.putColumn(col1, { 0, 5, 5, 5 }); p.select(col1, 0, col1, 3); },
          "f", nullptr, col1, 0, 3, "- 5 5 5" },
        { "f counts across columns",
          [](Page& p) { p.put(0, col1, 2); p.select(col1, 0, col4, 0); },
          "f", "Event fill selection", rowNotes, 0, 0, "2 3 4 5 - - - -" },
        { "f from the gate column does nothing",
          [](Page& p) { p.put(0, col1, 2); p.select(ArpRow::gateColumn, 0, ArpRow::ccColumn, 0); },
          "f", nullptr, rowNotes, 0, 0, "2 - - - - - - -" },
    });
}

TEST(PatternCommands, DuplicateMovesTheSelectionOntoTheCopy)
{
    // A selection rectangle's width and height are the column and row spans minus one: col1 to
    // col2 over rows 6 to 9 is { col1, 6, 1, 3 }.
    struct
    {
        int anchorRow, focusRow;
        juce::Rectangle<int> selection;
        int focusAfter;
    } const cases[] = {
        { 5, 2, { col1, 6, 1, 3 }, 6 },   // focus on the top row: it stays on the top row
        { 2, 5, { col1, 6, 1, 3 }, 9 },   // focus on the bottom row
        { 12, 15, { col1, 15, 1, 0 }, 15 }, // nothing fits below: only row 15 stays selected
    };

    for (const auto& c : cases)
    {
        Page p;
        p.select(col2, c.anchorRow, col1, c.focusRow);
        bool keep = false;
        // duplicateOnce must ask to keep the selection and raise a FocusedColumn refresh.
        p.page->table.duplicateOnce(keep);

        EXPECT_TRUE(keep);
        EXPECT_EQ(p.source().getSelection(), c.selection) << c.anchorRow << " to " << c.focusRow;
        EXPECT_EQ(p.source().getFocusRow(), c.focusAfter);
        EXPECT_TRUE(p.settings().refreshOptions.isRaised(RefreshUIOptions::FocusedColumn));
    }

    // Through the key the moved selection survives the focus move.
    Page p;
    // Only one column is selected here, so the expected width is 0; the copy of rows 2 to 5 is
    // rows 6 to 9.
    p.select(col1, 5, col1, 2);
    p.press("d");
    EXPECT_EQ(p.source().getSelection(), juce::Rectangle<int>(col1, 6, 0, 3));
    EXPECT_TRUE(p.source().selecting);
}

// Legato sets each note row's gate to reach the next note row at 100 per row, and gives rows
// without a note 100. In the first case rows 0 and 3 hold notes: row 0 gets 300, and row 3 gets
// 500 to the end of the selection. A later note row's offset of 20, or a shuffle of 30 on odd row
// 3, makes row 0's gate 320. Ramps interpolate from the first to the last selected cell: a 2-to-0
// ramp over three steps gives 1.33 and 0.67, expected as 1 and 1.
TEST(PatternCommands, LegatoAndRamp)
{
    const auto gates40 = [](Page& p) {
        for (int r = 0; r < 16; ++r)
            p.put(r, ArpRow::gateColumn, 40);
    };

    runCases({
        { "l gates reach the next note row",
          [gates40](Page& p) { gates40(p); p.put(0, col1, 1); p.put(3, col2, 1); p.select(col1, 0, col4, 7); },
          "l", "Legato / length ", gateField, 0, 7, "300 100 100 500 100 100 100 40" },
        { "l with a note on the last selected row",
          [gates40](Page& p) { gates40(p); p.put(0, col1, 1); p.put(7, col1, 1); p.select(col1, 0, col1, 7); },
          "l", nullptr, gateField, 0, 7, "700 100 100 100 100 100 100 100" },
        { "l with a note on the last row only",
          [gates40](Page& p) { gates40(p); p.put(7, col1, 1); p.select(col1, 0, col1, 7); },
          "l", nullptr, gateField, 0, 7, "40 40 40 40 40 40 40 100" },
        { "l counts the next note row's offset",
          [](Page& p) { p.put(0, col1, 1); p.put(3, col1, 1); p.put(3, ArpRow::offsetColumn, 20); p.select(col1, 0, col1, 7); },
          "l", nullptr, gateField, 0, 0, "320" },
        { "l counts the shuffle delay of an odd row",
          [](Page& p) { p.pattern().setShuffle(30); p.put(0, col1, 1); p.put(3, col1, 1); p.select(col1, 0, col1, 7); },
          "l", nullptr, gateField, 0, 0, "320" },
        { "l without a note column changes nothing",
          [gates40](Page& p) { gates40(p); p.select(ArpRow::gateColumn, 0, ArpRow::velocityColumn, 7); },
          "l", nullptr, gateField, 0, 7, "40 40 40 40 40 40 40 40" },
        { "r rising",
          [](Page& p) { p.putColumn(ArpRow::velocityColumn, { 0, 9, 9, 9, 100 }); p.select(ArpRow::velocityColumn, 0, ArpRow::velocityColumn, 4); },
          "r", "Value ramp", velField, 0, 4, "0 25 50 75 100" },
        { "r falling",
          [](Page& p) { p.putColumn(ArpRow::velocityColumn, { 100, 9, 9, 9, 0 }); p.select(ArpRow::velocityColumn, 0, ArpRow::velocityColumn, 4); },
          "r", nullptr, velField, 0, 4, "100 75 50 25 0" },
        { "r rounds a falling third",
          [](Page& p) { p.putColumn(ArpRow::velocityColumn, { 2, 9, 9, 0 }); p.select(ArpRow::velocityColumn, 0, ArpRow::velocityColumn, 3); },
          "r", nullptr, velField, 0, 3, "2 1 1 0" },
        { "r rounds halves to even",
          [](Page& p) { p.putColumn(ArpRow::velocityColumn, { 0, 9, 5 }); p.select(ArpRow::velocityColumn, 0, ArpRow::velocityColumn, 2); },
          "r", nullptr, velField, 0, 2, "0 2 5" },
        { "r on the gate",
          [](Page& p) { p.putColumn(ArpRow::gateColumn, { 100, 1, 1, 400 }); p.select(ArpRow::gateColumn, 0, ArpRow::gateColumn, 3); },
          "r", nullptr, gateField, 0, 3, "100 200 300 400" },
        { "r to a missing controller value removes it",
          [](Page& p) { p.putColumn(ArpRow::ccColumn, { 0, 50, 50 }); p.select(ArpRow::ccColumn, 0, ArpRow::ccColumn, 3); },
          "r", nullptr, ccField, 0, 3, "0 0 - -" },
        { "r needs three rows",
          [](Page& p) { p.putColumn(ArpRow::velocityColumn, { 0, 100 }); p.select(ArpRow::velocityColumn, 0, ArpRow::velocityColumn, 1); },
          "r", nullptr, velField, 0, 1, "0 100", 0 },
        { "r needs one column",
          [](Page& p) { p.putColumn(ArpRow::velocityColumn, { 0, 9, 100 }); p.select(ArpRow::gateColumn, 0, ArpRow::velocityColumn, 2); },
          "r", nullptr, velField, 0, 2, "0 9 100", 0 },
    });
}

// "t" writes the focus cell's index plus each later pressed note's distance from the first one,
// going right from the focus. For 60, 64, 67 that gives 3, 3+4 and 3+7. Entries of -1 are skipped,
// so 63 and 55 give +3 and -5. From col7 only two note columns remain, so +7 is dropped; that case
// uses the wide page so both columns are visible.
TEST(PatternCommands, TransposeProgressionAndLengthSwitch)
{
    runCases({
        { "t spreads the chord from the focus",
          [](Page& p) { p.setLastPressedNotes({ 60, 64, 67 }); p.put(0, col2, 3); p.focus(col2, 0); },
          "t", "Insert transpose progression", rowNotes, 0, 0, "- 3 3+4 3+7 - - - -" },
        { "t drops what falls past the last column",
          [](Page& p) { p.setLastPressedNotes({ 60, 64, 67 }); p.put(0, col7, 3); p.focus(col7, 0); },
          "t", nullptr, rowNotes, 0, 0, "- - - - - - 3 3+4", 1, true },
        { "t fills an empty cell with 1 first, skipping gaps",
          [](Page& p) { p.setLastPressedNotes({ -1, 60, -1, 63, 55 }); p.focus(col1, 0); },
          "t", nullptr, rowNotes, 0, 0, "1 1+3 1-5 - - - - -" },
        { "t without pressed notes only fills the empty cell",
          [](Page& p) { p.focus(col1, 0); },
          "t", nullptr, rowNotes, 0, 0, "1 - - - - - - -" },
        { "t on a value column does nothing",
          [](Page& p) { p.setLastPressedNotes({ 60, 64 }); p.focus(ArpRow::gateColumn, 0); },
          "t", nullptr, rowNotes, 0, 0, "- - - - - - - -", 0 },
        { "t with Shift is not the command",
          [](Page& p) { p.setLastPressedNotes({ 60, 64 }); p.focus(col1, 0); },
          "shift + t", nullptr, rowNotes, 0, 0, "- - - - - - - -", 0, false, false },
    });

    // "g" switches the length adjustment without a snapshot.
    Page p;
    // "g" flips the flag, and the menu item flips it back; neither adds an undo entry.
    const bool before = p.pattern().adjustNoteLengthForOffsets.get();
    EXPECT_TRUE(p.press("g"));
    EXPECT_NE(p.pattern().adjustNoteLengthForOffsets.get(), before);
    EXPECT_TRUE(p.choose("Reduce gate by offset amount to prevent overlap"));
    EXPECT_EQ(p.pattern().adjustNoteLengthForOffsets.get(), before);
    EXPECT_TRUE(p.song().undoList.isEmpty());
}

// The expected coarse steps fit adding or subtracting the step (16 for velocity, 25 for gate) and
// then rounding down to a multiple of it. Examples: 100 + 16 = 116 gives 112, 100 - 16 = 84 gives
// 80, 110 - 25 = 85 gives 75. A velocity of 127 steps down as if it were 128, giving 112. Velocity
// stops at 127, gate at 1 and offset at 67.
TEST(PatternCommands, ValueSteps)
{
    const auto vel = [](int v) { return [v](Page& p) { p.put(0, ArpRow::velocityColumn, v); p.focus(ArpRow::velocityColumn, 0); }; };
    const auto gate = [](int v) { return [v](Page& p) { p.put(0, ArpRow::gateColumn, v); p.focus(ArpRow::gateColumn, 0); }; };
    const auto note = [](Page& p) { p.put(0, col1, 3); p.focus(col1, 0); };

    runCases({
        { "+ on notes leaves empty cells of a selection empty",
          [](Page& p) { p.put(0, col1, 3); p.select(col1, 0, col2, 0); },
          "+", "Inc", rowNotes, 0, 0, "4 - - - - - - -" },
        { "+ on a single empty note cell sets index 1",
          [](Page& p) { p.focus(col1, 0); }, "+", nullptr, rowNotes, 0, 0, "1 - - - - - - -" },
        { "- on a note", note, "-", "Dec", rowNotes, 0, 0, "2 - - - - - - -" },
        { "ctrl + on a note transposes by 1", note, "ctrl + +", "Inc event transpose", rowNotes, 0, 0, "3+1 - - - - - - -" },
        { "ctrl - on a note", note, "ctrl + -", "Dec event transpose", rowNotes, 0, 0, "3-1 - - - - - - -" },
        { "alt + on a note transposes by 12", note, "alt + +", "Inc event transpose +12", rowNotes, 0, 0, "3+12 - - - - - - -" },
        { "ctrl alt - on a note", note, "ctrl + alt + -", nullptr, rowNotes, 0, 0, "3-12 - - - - - - -" },
        { "velocity up to the next 16", vel(100), "+", "Inc", velField, 0, 0, "112" },
        { "= counts as +", vel(100), "=", nullptr, velField, 0, 0, "112" },
        { "velocity down to the previous 16", vel(100), "-", "Dec", velField, 0, 0, "80" },
        { "127 steps down as 128", vel(127), "-", nullptr, velField, 0, 0, "112" },
        { "velocity stays at 127", vel(127), "+", nullptr, velField, 0, 0, "127" },
        { "velocity fine", vel(100), "ctrl + +", "Inc fine", velField, 0, 0, "101" },
        { "gate up to the next 25", gate(110), "+", nullptr, gateField, 0, 0, "125" },
        { "gate down to the previous 25", gate(110), "-", nullptr, gateField, 0, 0, "75" },
        { "gate stays at 1", gate(10), "-", nullptr, gateField, 0, 0, "1" },
        { "gate fine", gate(100), "ctrl + -", "Dec fine", gateField, 0, 0, "99" },
        { "controller without a value starts at 0",
          [](Page& p) { p.focus(ArpRow::ccColumn, 0); }, "+", nullptr, ccField, 0, 0, "0" },
        { "controller below 16 down loses its value",
          [](Page& p) { p.put(0, ArpRow::ccColumn, 10); p.focus(ArpRow::ccColumn, 0); }, "-", nullptr, ccField, 0, 0, "-" },
        { "offset stays at 67",
          [](Page& p) { p.put(0, ArpRow::offsetColumn, 67); p.focus(ArpRow::offsetColumn, 0); }, "+", nullptr, offsetField, 0, 0, "67" },
        { "repeat steps by 1 in the repeat view",
          [](Page& p) { p.settings().showRepeatColumn = true; p.focus(ArpRow::offsetColumn, 0); }, "+", nullptr, repeatField, 0, 0, "2" },
        { "a selection steps every cell by the focus column's kind",
          [](Page& p) { p.putColumn(ArpRow::velocityColumn, { 100, 127, 0 }); p.select(ArpRow::velocityColumn, 0, ArpRow::velocityColumn, 2); },
          "+", nullptr, velField, 0, 2, "112 127 16" },
    });
}

TEST(PatternCommands, SameValues)
{
    // Rows 0, 5, 10 and 15 hold 100 and the rest hold 90, so only the four rows equal to the
    // focused row 0 change; row 15 changes although setSteps(12) disables it.
    const auto velocities = [](Page& p) {
        p.pattern().setSteps(12); // rows 12 to 15 disabled: they count too
        for (int r = 0; r < 16; ++r)
            p.put(r, ArpRow::velocityColumn, r % 5 == 0 ? 100 : 90);
        p.focus(ArpRow::velocityColumn, 0);
    };

    runCases({
        { "alt + steps every row showing the focused value",
          velocities, "alt + +", "Inc same values", velField, 0, 15, "112 90 90 90 90 112 90 90 90 90 112 90 90 90 90 112" },
        { "ctrl alt - by one",
          velocities, "ctrl + alt + -", "Dec same values fine", velField, 0, 15, "99 90 90 90 90 99 90 90 90 90 99 90 90 90 90 99" },
        { "alt + on the number column changes nothing",
          [](Page& p) { p.focus(1, 0); }, "alt + +", nullptr, velField, 0, 3, "100 100 100 100" },
        { "the offset view compares offsets",
          [](Page& p) {
              // The offset view steps rows 0 and 2, which share the focused offset 10, up to 16;
              // rows 1 and 3 keep 0 and 5.
              p.putColumn(ArpRow::offsetColumn, { 10, 0, 10, 5 });
              p.focus(ArpRow::offsetColumn, 0);
          },
          "alt + +", nullptr, offsetField, 0, 3, "16 0 16 5" },
        // The repeat view shows repeats, so it picks rows by their repeats,
        // whatever their start offsets.
        { "the repeat view compares repeats",
          [](Page& p) {
              // Written before the repeat view is turned on, so row 2's offset differs from row
              // 0's while their repeats match. The expected 3 1 3 1 shows that the writes below
              // land in the repeat values.
              p.put(2, ArpRow::offsetColumn, 10);
              p.settings().showRepeatColumn = true;
              p.putColumn(ArpRow::offsetColumn, { 2, 1, 2 });
              p.focus(ArpRow::offsetColumn, 0);
          },
          "alt + +", nullptr, repeatField, 0, 3, "3 1 3 1" },
    });
}

//==============================================================================
// While note columns 5 to 8 are hidden, edits of a selection leave them alone;
// duplicating still carries whole rows.

TEST(PatternCommands, HiddenColumnsInTheNarrowLayout)
{
    // Note column n gets index n, so the row reads 1 to 8 before the command.
    const auto rowOfNotes = [](Page& p) {
        for (int c = col1; c <= ArpRow::lastNoteColumn; ++c)
            p.put(0, c, c - 1);
    };
    // Anchor on the controller column and focus on note column 1: the selection spans every column
    // of row 0.
    const auto wholeRow = [](Page& p) { p.select(ArpRow::ccColumn, 0, col1, 0); };

    // In the narrow layout, edits of a selection skip note columns 5 to 8. Narrow "+" gives 2 3 4
    // 5 5 6 7 8, with the last four unchanged, and "d" still copies all eight notes.
    for (const bool wide : { false, true })
    {
        runCases({
            { "+ over a whole row",
              [=](Page& p) { rowOfNotes(p); wholeRow(p); },
              "+", nullptr, rowNotes, 0, 0, wide ? "2 3 4 5 6 7 8 9" : "2 3 4 5 5 6 7 8", 1, wide },
            { "select all, then -",
              [=](Page& p) { rowOfNotes(p); p.press("ctrl + a"); },
              "-", nullptr, rowNotes, 0, 0, wide ? "- 1 2 3 4 5 6 7" : "- 1 2 3 5 6 7 8", 1, wide },
            { "f over a whole row",
              [=](Page& p) { p.put(0, col1, 1); wholeRow(p); },
              "f", nullptr, rowNotes, 0, 0, wide ? "1 2 3 4 5 6 7 8" : "1 2 3 4 - - - -", 1, wide },
            { "t from the fourth note column",
              [=](Page& p) { p.setLastPressedNotes({ 60, 62, 64 }); p.put(0, col4, 1); p.focus(col4, 0); },
              "t", nullptr, rowNotes, 0, 0, wide ? "- - - 1 1+2 1+4 - -" : "- - - 1 - - - -", 1, wide },
            { "delete over a whole row",
              [=](Page& p) { rowOfNotes(p); wholeRow(p); },
              "delete", "Delete", rowNotes, 0, 0, wide ? "- - - - - - - -" : "- - - - 5 6 7 8", 1, wide },
            { "cut over a whole row",
              [=](Page& p) { rowOfNotes(p); wholeRow(p); },
              "ctrl + x", nullptr, rowNotes, 0, 0, wide ? "- - - - - - - -" : "- - - - 5 6 7 8", 1, wide },
            { "paste of a whole row",
              [=](Page& p) { rowOfNotes(p); wholeRow(p); p.press("ctrl + c"); p.focus(col1, 1); },
              "ctrl + v", "Paste", rowNotes, 1, 1, wide ? "1 2 3 4 5 6 7 8" : "1 2 3 4 - - - -", 1, wide },
            { "d carries the whole row",
              [=](Page& p) { rowOfNotes(p); wholeRow(p); },
              "d", nullptr, rowNotes, 1, 1, "1 2 3 4 5 6 7 8", 1, wide },
        });
    }

    // The narrow page hides exactly note columns 5 to 8.
    Page p;
    // Visible exactly when the id is below col5, so ids 2 to 5 are shown and 6 to 9 are hidden.
    for (int c = col1; c <= ArpRow::lastNoteColumn; ++c)
        EXPECT_EQ(p.page->table.getHeader().isColumnVisible(c), c < col5) << c;
}
