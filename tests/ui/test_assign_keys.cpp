/*
 * Drives the trigger grid's keyboard handling through TriggerPage and checks the result. Each case
 * sets a list of triggers, places the cursor or a selection, presses keys by name and compares the
 * page's dump with an expected string. The dump writes each row as key, held keys joined by dots
 * and pattern as pN, using - for none and bars between rows. It then gives @row,column for the
 * cursor and flags such as learning or the current pattern. Most tests go through runCases, which
 * builds a fresh page for every case; the cell editor, Return/Escape and full-grid tests step one
 * page by hand.
 */
#include "test_assign_fixture.h"

#include <functional>

using nubrix::test::TriggerPage;
using nubrix::test::TriggerSetup;

namespace
{
// Column ids, shortened so that case tables fit on one line; dumps report the cursor column with
// these ids, such as @0,2 on the key column.
constexpr int key = AssignSource::keyColumn;
constexpr int held = AssignSource::heldKeysColumn;
constexpr int pat = AssignSource::patternColumn;

// One table row for runCases: the starting triggers, a selection, the key names pressed in order
// and the dump expected after the last of them.
struct KeyCase
{
    const char* name;
    std::vector<TriggerSetup> triggers;
    int row, column;        // cursor, or the start of the selection
    int toRow, toColumn;    // the end of the selection (the cursor's place)
    // Each string is one press, so "alt + +" is a single chord while { "+", "+" } is two presses.
    std::vector<const char*> keys;
    std::string expected;
    // Optional hook for settings such as the current pattern or zero-based numbering; it is empty
    // by default, so most rows leave it out.
    std::function<void(TriggerPage&)> prepare = {};
};

// A default TriggerSetup has no key, held keys or pattern; it is the blank row that the list keeps
// at its end, so most trigger lists in these cases end with it.
const TriggerSetup blank {};

void runCases(const std::vector<KeyCase>& cases)
{
    for (const auto& c : cases)
    {
        // All cases share one test, so the trace names the case that failed.
        SCOPED_TRACE(c.name);
        // A new page per case, so that triggers, selection and settings from one case cannot reach
        // the next.
        TriggerPage page(4);
        page.setTriggers(c.triggers);
        // The hook runs after setTriggers and before select, so the settings it changes are in
        // place when the keys arrive.
        if (c.prepare)
            c.prepare(page);
        page.select(c.row, c.column, c.toRow, c.toColumn);
        for (const auto* k : c.keys)
            page.press(k);
        // Only the state after all keys is compared; states between presses are not checked.
        EXPECT_EQ(page.dump(), c.expected);
    }
}
} // namespace

// + and = step the key column by one and alt by twelve, passing over keys already taken and
// staying within 0..127. For example, 60 under a taken 61 steps to 62, and alt from 120 would
// reach 132, so the key stays.
TEST(AssignKeys, StepKeys)
{
    runCases({
        { "blank row of a new song takes key 0 and a new blank row follows", { blank }, 0, key, 0, key, { "+" },
          "0,-,- | -,-,- @0,2" },
        { "blank under 60 steps up", { { 60 }, blank }, 1, key, 1, key, { "+" }, "60,-,- | 61,-,- | -,-,- @1,2" },
        { "blank under 60 steps down", { { 60 }, blank }, 1, key, 1, key, { "-" }, "59,-,- | 60,-,- | -,-,- @0,2" },
        { "blank under 60 skips a taken 61",
          { { 61 }, { -1, {}, 0 }, { 60 }, blank }, 3, key, 3, key, { "+" },
          "61,-,- | -,-,p0 | 60,-,- | 62,-,- | -,-,- @3,2" },
        { "keyed cursor skips a taken key", { { 60 }, { 61 }, blank }, 0, key, 0, key, { "+" },
          "61,-,- | 62,-,- | -,-,- @1,2" },
        { "three rows up, bottom first", { { 60 }, { 61 }, { 62 }, blank }, 0, key, 2, key, { "+" },
          "61,-,- | 62,-,- | 63,-,- | -,-,- @2,2" },
        { "three rows down, top first", { { 60 }, { 61 }, { 62 }, blank }, 0, key, 2, key, { "-" },
          "59,-,- | 60,-,- | 61,-,- | -,-,- @2,2" },
        { "alt steps an octave", { { 60 }, blank }, 0, key, 0, key, { "alt + +" }, "72,-,- | -,-,- @0,2" },
        { "alt skips a taken octave", { { 60 }, { 72 }, blank }, 0, key, 0, key, { "alt + +" },
          "72,-,- | 73,-,- | -,-,- @1,2" },
        { "alt from 120 ends the pass", { { 120 }, blank }, 0, key, 0, key, { "alt + +" }, "120,-,- | -,-,- @0,2" },
        { "key 0 does not go down", { { 0 }, blank }, 0, key, 0, key, { "-" }, "0,-,- | -,-,- @0,2" },
        { "127 does not go up", { { 127 }, blank }, 0, key, 0, key, { "+" }, "127,-,- | -,-,- @0,2" },
        { "a keyless trigger in the selection of a keyed cursor takes key 0", { { 60 }, { -1, {}, 1 } }, 1, key, 0,
          key, { "+" }, "0,-,p1 | 61,-,- | -,-,- @1,2" },
        { "a keyless cursor never erases a key", { { 60 }, { -1, {}, 1 } }, 0, key, 1, key, { "-" },
          "59,-,p1 | 60,-,- | -,-,- @0,2" },
        { "= is +", { { 60 }, blank }, 0, key, 0, key, { "=" }, "61,-,- | -,-,- @0,2" },
    });
}

// X11 reports the keypad's minus under the soft hyphen's code (0xad) with "-"
// as its text; it steps down as the minus key does.
TEST(AssignKeys, KeypadMinusAsX11ReportsIt)
{
    TriggerPage page(4);
    // Both presses go through the same handler. The blank row under 60 steps down to 59 and sorts
    // above it, so the 60 trigger moves to row 1. Alt then drops that trigger's held 60 and 64 by
    // an octave to 48 and 52.
    page.setTriggers({ { 60, { 60, 64 } }, blank });
    page.select(1, key, 1, key);
    // The key code 0xad with '-' as its text must count as handled, not be passed on.
    EXPECT_TRUE(page.press(juce::KeyPress(0xad, 0, '-')));
    page.select(1, held, 1, held);
    EXPECT_TRUE(page.press(juce::KeyPress(0xad, juce::ModifierKeys::altModifier, '-')));
    EXPECT_EQ(page.dump(), "59,-,- | 60,48.52,- | -,-,- @1,3");
}

// Held keys step as a set: if any note would pass 127 or 0 the whole set stays, so {100,127} with
// + is unchanged, and a -1 gap is kept. A pattern step on a trigger without one takes the current
// pattern, and an unknown id counts as index 0, so + gives p1.
TEST(AssignKeys, StepHeldKeysAndPatterns)
{
    runCases({
        { "held keys up", { { 60, { 60, 64 } }, blank }, 0, held, 0, held, { "+" }, "60,61.65,- | -,-,- @0,3" },
        { "held keys down an octave", { { 60, { 60, 64 } }, blank }, 0, held, 0, held, { "alt + -" },
          "60,48.52,- | -,-,- @0,3" },
        { "127 bounds the step up", { { 60, { 100, 127 } }, blank }, 0, held, 0, held, { "+" },
          "60,100.127,- | -,-,- @0,3" },
        { "0 bounds the step down", { { 60, { 0, 5 } }, blank }, 0, held, 0, held, { "-" }, "60,0.5,- | -,-,- @0,3" },
        { "a gap stays a gap", { { 60, { 60, -1, 64 } }, blank }, 0, held, 0, held, { "+" },
          "60,61.-1.65,- | -,-,- @0,3" },
        { "rows step on their own", { { 60, { 0 } }, { 61, { 10 } }, blank }, 0, held, 1, held, { "-" },
          "60,0,- | 61,9,- | -,-,- @1,3" },
        { "a trigger without a pattern takes the current one", { { 60 }, blank }, 0, pat, 0, pat, { "+" },
          "60,-,p2 | -,-,- @0,4 current p2", [](TriggerPage& p) { p.settings.setCurrentPattern(2); } },
        { "- also takes the current one", { { 60 }, blank }, 0, pat, 0, pat, { "-" },
          "60,-,p2 | -,-,- @0,4 current p2", [](TriggerPage& p) { p.settings.setCurrentPattern(2); } },
        { "pattern up and down", { { 60, {}, 1 }, { 61, {}, 1 }, blank }, 0, pat, 0, pat, { "+", "+", "cursor down", "-" },
          "60,-,p3 | 61,-,p0 | -,-,- @1,4" },
        { "last pattern stays for +", { { 60, {}, 3 }, blank }, 0, pat, 0, pat, { "+" }, "60,-,p3 | -,-,- @0,4" },
        { "first pattern stays for -", { { 60, {}, 0 }, blank }, 0, pat, 0, pat, { "-" }, "60,-,p0 | -,-,- @0,4" },
        { "an unknown id counts as the first pattern", { { 60, {}, TriggerSetup::unknownPattern }, blank }, 0, pat, 0,
          pat, { "+" }, "60,-,p1 | -,-,- @0,4" },
    });
}

TEST(AssignKeys, TypedPatternNumbers)
{
    // With numbers shown from zero, a typed 3 means index 3; shown from one, it means index 2.
    const auto zeroBased = [](TriggerPage& p) { p.settings.gridNumbersFromZero = true; };
    // A typed number outside the pattern range, such as 0 when counting from one or 5 with four
    // patterns, leaves the pattern as it was.
    runCases({
        { "digit from 1", { { 60 }, blank }, 0, pat, 0, pat, { "3" }, "60,-,p2 | -,-,- @0,4" },
        { "digit from 0", { { 60 }, blank }, 0, pat, 0, pat, { "3" }, "60,-,p3 | -,-,- @0,4", zeroBased },
        { "0 from 1 selects nothing", { { 60, {}, 1 } , blank }, 0, pat, 0, pat, { "0" }, "60,-,p1 | -,-,- @0,4" },
        { "past the patterns selects nothing", { { 60 }, blank }, 0, pat, 0, pat, { "5" }, "60,-,- | -,-,- @0,4" },
        { "a digit with ctrl acts as the digit", { { 60 }, blank }, 0, pat, 0, pat, { "ctrl + 2" },
          "60,-,p1 | -,-,- @0,4" },
        { "a keypad digit", { { 60 }, blank }, 0, pat, 0, pat, { "numpad 4" }, "60,-,p3 | -,-,- @0,4" },
        { "a digit on the blank row makes a trigger", { blank }, 0, pat, 0, pat, { "2" }, "-,-,p1 | -,-,- @0,4" },
        { "digits off the pattern column do nothing", { { 60 }, blank }, 0, held, 0, held, { "2" },
          "60,-,- | -,-,- @0,3" },
        { "d is swallowed", { { 60 }, blank }, 0, key, 0, key, { "d", "ctrl + d" }, "60,-,- | -,-,- @0,2" },
    });
}

// The cell editor: F2 opens it on the pattern column only, only digits go in,
// and Return applies the number through the same rules.
TEST(AssignKeys, CellEditorNumbers)
{
    // One typed text for the cell editor, the numbering setting and the dump after Return.
    struct Case
    {
        const char* typed;
        bool zeroBased;
        std::string expected;
    };
    const std::vector<Case> cases {
        { "4", false, "60,-,p3 | -,-,- @0,4" },
        { "04", true, "60,-,- | -,-,- @0,4" }, // index 4: past the four patterns
        { "02", true, "60,-,p2 | -,-,- @0,4" },
        { "x2y", false, "60,-,p1 | -,-,- @0,4" },         // letters never reach the text
        { "4294967298", false, "60,-,- | -,-,- @0,4" },  // wraps to 2 as a 32-bit int
        { "99999999999999999999999", false, "60,-,- | -,-,- @0,4" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        TriggerPage page(4);
        // The numbering setting is made before the editor opens, so the typed text is read with
        // it.
        page.settings.gridNumbersFromZero = c.zeroBased;
        page.setTriggers({ { 60 }, blank });
        page.moveTo(0, pat);
        page.press("f2");
        // ASSERT stops the case here, because typing with no editor open would test nothing.
        ASSERT_TRUE(page.table().isTextEditorOpen());
        // On a trigger without a pattern the editor opens empty.
        EXPECT_EQ(page.table().textEditor.getText(), "");
        nubrix::test::GridFixture::type(page.table(), c.typed);
        nubrix::test::GridFixture::dispatch(page.table(), juce::KeyPress(juce::KeyPress::returnKey));
        EXPECT_FALSE(page.table().isTextEditorOpen());
        EXPECT_EQ(page.dump(), c.expected);
    }

    // A trigger holding pattern index 2 opens the editor showing 3, its one-based number.
    TriggerPage page(4);
    page.setTriggers({ { 60, {}, 2 }, blank });
    page.moveTo(0, pat);
    page.press("f2");
    EXPECT_EQ(page.table().textEditor.getText(), "3");
    // The editor is discarded so that it is closed before F2 is tried on the other columns.
    page.table().discardTextEditor();

    // F2 on the key and held keys columns must leave the editor closed.
    for (const int column : { key, held })
    {
        page.moveTo(0, column);
        page.press("f2");
        EXPECT_FALSE(page.table().isTextEditorOpen()) << column;
    }
}

// Delete on the key column alone clears the key but keeps a trigger that still has a pattern. A
// selection across every column removes whole triggers, and later rows move up. Backspace acts as
// delete, and a selection reaching the blank row removes only real triggers.
TEST(AssignKeys, Delete)
{
    runCases({
        { "key column only keeps a trigger with a pattern", { { 60, {}, 1 }, { 62 }, blank }, 0, key, 0, key,
          { "delete" }, "-,-,p1 | 62,-,- | -,-,- @0,2" },
        { "all columns remove the triggers, rows move up", { { 60, { 1 }, 1 }, { 62 }, { 64 }, blank }, 0, key, 1, pat,
          { "delete" }, "64,-,- | -,-,- @1,4" },
        { "the last triggers removed leave the cursor on the blank row", { { 60 }, { 62 }, blank }, 0, key, 2, key,
          { "backspace" }, "-,-,- @0,2" },
        { "held keys and pattern cleared over rows", { { 60, { 1, 2 }, 1 }, { 62, { 3 }, 2 }, blank }, 0, held, 1,
          pat, { "delete" }, "60,-,- | 62,-,- | -,-,- @1,4" },
        { "a selection reaching the blank row", { { 60 }, blank }, 0, key, 1, key, { "delete" }, "-,-,- @0,2" },
        { "cut is copy and delete", { { 60, { 5 } }, { 62, { 7 } }, blank }, 0, held, 0, held,
          { "ctrl + x", "cursor down", "ctrl + v" }, "60,-,- | 62,-,- | -,-,- @1,3" },
    });
}

// Paste lands at the cursor, which is the selection's end, and it only pastes into the column it
// was copied from.
TEST(AssignKeys, CopyAndPaste)
{
    // In the pattern case, p2, p? and - land on rows 3 to 5, so an unknown id becomes p0 and none
    // leaves p3 in place. In the overlap case, rows 0 and 1 are pasted at row 1 from their copied
    // values, giving 1 and 2 rather than 1 and 1.
    runCases({
        { "held keys", { { 60, { 1, 2 } }, { 61 }, { 62 }, blank }, 0, held, 0, held,
          { "ctrl + c", "cursor down", "cursor down", "ctrl + v" }, "60,1.2,- | 61,-,- | 62,1.2,- | -,-,- @2,3" },
        { "another column pastes nothing", { { 60, { 1, 2 } }, { 61 }, blank }, 0, held, 0, held,
          { "ctrl + c", "cursor down", "cursor right", "ctrl + v" }, "60,1.2,- | 61,-,- | -,-,- @1,4" },
        { "nothing copied pastes nothing", { { 60, { 1 } }, { 61 }, blank }, 1, held, 1, held, { "ctrl + v" },
          "60,1,- | 61,-,- | -,-,- @1,3" },
        { "patterns, an unknown id as the first pattern, none as nothing",
          { { 60, {}, 2 }, { 61, {}, TriggerSetup::unknownPattern }, { 62 }, { 63, {}, 3 }, { 64, {}, 3 }, { 65, {}, 3 },
            blank },
          0, pat, 2, pat, { "ctrl + c", "cursor down", "ctrl + v" },
          "60,-,p2 | 61,-,p? | 62,-,- | 63,-,p2 | 64,-,p0 | 65,-,p3 | -,-,- @3,4" },
        { "keys are never pasted", { { 60, { 1 }, 1 }, { 61 }, blank }, 0, key, 0, pat,
          { "ctrl + c", "cursor down", "ctrl + home", "ctrl + v" }, "60,1,p1 | 61,1,p1 | -,-,- @1,2" },
        { "an overlapping paste copies the rows as they were", { { 60, { 1 } }, { 61, { 2 } }, { 62, { 3 } }, blank }, 0,
          held, 1, held, { "ctrl + c", "ctrl + v" }, "60,1,- | 61,1,- | 62,2,- | -,-,- @1,3" },
        { "rows past the list are passed over", { { 60, { 1 } }, { 61, { 2 } }, blank }, 0, held, 1, held,
          { "ctrl + c", "cursor down", "ctrl + v" }, "60,1,- | 61,2,- | -,1,- | -,-,- @2,3" },
    });
}

// Every handled key ends with the list's rules: one blank trigger at the end
// (blanks before a keyed trigger stay), keys sorted within their runs.
TEST(AssignKeys, ListRulesAfterEveryKey)
{
    // A press the grid swallows, such as "d", is enough to apply the list's rules with no other
    // change. The sorted runs end at keyless triggers, so 50 and 40 sort only among themselves.
    runCases({
        { "a trigger made blank by a paste leaves one blank row", { { 60 }, { -1, { 5 } }, blank }, 2, held, 2,
          held, { "ctrl + c", "cursor up", "ctrl + v" }, "60,-,- | -,-,- @1,3" },
        { "trailing blanks shrink to one, earlier ones stay", { blank, { 60 }, blank, blank, blank }, 0, key, 0, key,
          { "d" }, "-,-,- | 60,-,- | -,-,- @0,2" },
        { "a list without a blank row gets one", { { 62 }, { 60 } }, 0, key, 0, key, { "d" },
          "60,-,- | 62,-,- | -,-,- @1,2" },
        { "runs between keyless triggers sort on their own", { { 62 }, { 61 }, { -1, {}, 0 }, { 50 }, { 40 } }, 3, key,
          3, key, { "d" }, "61,-,- | 62,-,- | -,-,p0 | 40,-,- | 50,-,- | -,-,- @4,2" },
    });
}

// Escape is handled only while learning. Return toggles learning on the key and held keys columns.
// On the pattern column, Return makes the trigger's pattern current and is still handled where the
// trigger has none.
TEST(AssignKeys, ReturnAndEscape)
{
    TriggerPage page(3);
    page.setTriggers({ { 60, {}, 2 }, { 62 }, blank });

    struct Step
    {
        const char* key;
        bool handled;
        std::string expected;
    };
    const std::vector<Step> steps {
        { "escape", false, "60,-,p2 | 62,-,- | -,-,- @0,2" },
        { "return", true, "60,-,p2 | 62,-,- | -,-,- @0,2 learning" },
        { "return", true, "60,-,p2 | 62,-,- | -,-,- @0,2" },
        { "return", true, "60,-,p2 | 62,-,- | -,-,- @0,2 learning" },
        { "escape", true, "60,-,p2 | 62,-,- | -,-,- @0,2" },
        { "cursor right", true, "60,-,p2 | 62,-,- | -,-,- @0,3" },
        { "return", true, "60,-,p2 | 62,-,- | -,-,- @0,3 learning" },
        { "cursor right", true, "60,-,p2 | 62,-,- | -,-,- @0,4" }, // a cursor move ends learning
        { "return", true, "60,-,p2 | 62,-,- | -,-,- @0,4 current p2" },
        { "cursor down", true, "60,-,p2 | 62,-,- | -,-,- @1,4 current p2" },
        { "return", true, "60,-,p2 | 62,-,- | -,-,- @1,4 current p2" }, // no pattern: handled, nothing changes
        { "escape", false, "60,-,p2 | 62,-,- | -,-,- @1,4 current p2" },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.expected);
        EXPECT_EQ(page.press(step.key), step.handled) << step.key;
        EXPECT_EQ(page.dump(), step.expected);
        // After each step the source's MIDI flag matches the learn setting, and the learning timer
        // runs only while that flag is on.
        EXPECT_EQ(page.source().midiEnabled, page.settings.learnTriggerNotes.get());
        EXPECT_EQ(page.source().isTimerRunning(), page.source().midiEnabled);
    }
}

// These keys belong to other components, so press must report them as not handled.
TEST(AssignKeys, KeysLeftToOthersAreNotHandled)
{
    TriggerPage page(3);
    page.setTriggers({ { 60 }, blank });
    page.moveTo(0, key);
    for (const auto* k : { "f11", "ctrl + f5", "ctrl + delete", "ctrl + cursor down", "x", "escape", "ctrl + a" })
        EXPECT_FALSE(page.press(k)) << k;

    // With useNumpad off, a numpad digit is not read as a pattern number, and the dump shows no
    // change.
    page.settings.useNumpad = false;
    page.moveTo(0, pat);
    EXPECT_FALSE(page.press("numpad 2"));
    EXPECT_EQ(page.dump(), "60,-,- | -,-,- @0,4");
}

// Sixteen full triggers leave no room for a blank row; deleting one brings it
// back.
TEST(AssignKeys, SixteenTriggersFillTheGrid)
{
    TriggerPage page(3);
    std::vector<TriggerSetup> full;
    // Keys 40 to 54 and the blank row make sixteen rows.
    for (int i = 0; i < 15; ++i)
        full.push_back({ 40 + i });
    full.push_back(blank);
    page.setTriggers(full);
    page.moveTo(15, key);
    // + on the blank row 15, under 54, gives it key 55; the list stays at sixteen with no blank
    // row after it.
    page.press("+");
    ASSERT_EQ(page.song().triggers.size(), 16);
    EXPECT_EQ(page.song().triggers.getLast()->note.get(), 55);

    // Deleting the key of row 3, which has no pattern, removes that trigger. The list's rules then
    // add a blank row at the end again, keeping sixteen, and the cursor stays on row 3.
    page.moveTo(3, key);
    page.press("delete");
    ASSERT_EQ(page.song().triggers.size(), 16);
    EXPECT_TRUE(page.song().triggers.getLast()->isBlank());
    EXPECT_EQ(page.source().getFocusRow(), 3);
}
