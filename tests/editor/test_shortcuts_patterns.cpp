/*
 * Drives the window's pattern shortcuts through MenusWindow::press and checks each result through
 * dump(). Table-driven cases cover the direct keys, and separate ones cover the prompted Clear,
 * Delete and Rename, whose effect waits for answer(). Further tests cover the rename length limit,
 * prompts that outlive a pattern switch or deletion, the clipboard, the held-note keys, which keys
 * the editor takes or leaves, and the trigger grid ignoring them.
 */
#include "EditorMenusFixture.h"

using nubrix::test::MenusWindow;

namespace
{
// One case: a key description, the pattern count, the starting current index, the names to chain
// and the expected dump.
struct KeyCase
{
    const char* key;
    int patterns;
    int current;
    const char* chained; // names of patterns chained before the key
    const char* expected;
};

// The match is a substring test, so "BC" would chain both B and C.
void chain(MenusWindow& w, const juce::String& names)
{
    for (auto* p : w.settings().song.patterns.view())
        if (names.contains(p->name.get()))
            p->chainAfterPreviousPattern = true;
}
} // namespace

// Dump: names ("^" chained) | current index | each trigger's pattern | host told.
TEST(WindowShortcuts, EachPatternKeyThroughTheGrid)
{
    // New and duplicated patterns go right after the current one and become current; F7 chains the
    // copy, while F6 leaves C's own chain as it was. Ctrl+Up stops at the first pattern without
    // telling the host, while Ctrl+Down from the last wraps to the first and tells it even with
    // one pattern. A pattern moved to the front loses its chain.
    const KeyCase cases[] = {
        { "ctrl + F1", 1, 0, "", "A New Pattern | 1 | A | 1" },
        { "ctrl + F1", 3, 0, "", "A B C New Pattern | 3 | A,B,C | 1" },
        { "ctrl + F4", 3, 1, "", "A B C | 1 | A,B,C | 0" },
        { "ctrl + F5", 3, 1, "", "A B C | 1 | A,B,C | 0" }, // empty clipboard
        { "ctrl + F6", 3, 1, "C", "A B B C^ | 2 | A,B,C | 1" },
        { "ctrl + F7", 3, 1, "", "A B B^ C | 2 | A,B,C | 1" },
        { "ctrl + F7", 3, 2, "", "A B C C^ | 3 | A,B,C | 1" },
        { "ctrl + F6", 1, 0, "", "A A | 1 | A | 1" },
        { "F10", 3, 1, "", "A B^ C | 1 | A,B,C | 0" },
        { "F10", 3, 1, "B", "A B C | 1 | A,B,C | 0" },
        { "F10", 3, 0, "", "A B C | 0 | A,B,C | 0" },
        { "ctrl + cursor up", 3, 0, "", "A B C | 0 | A,B,C | 0" },
        { "ctrl + cursor up", 3, 2, "", "A B C | 1 | A,B,C | 1" },
        { "ctrl + cursor down", 3, 2, "", "A B C | 0 | A,B,C | 1" },
        { "ctrl + cursor down", 3, 0, "", "A B C | 1 | A,B,C | 1" },
        { "ctrl + cursor down", 1, 0, "", "A | 0 | A | 1" }, // index 1 names no pattern: the first
        { "ctrl + shift + alt + cursor up", 3, 0, "", "A B C | 0 | A,B,C | 0" },
        { "ctrl + shift + alt + cursor up", 3, 2, "", "A C B | 1 | A,B,C | 1" },
        { "ctrl + shift + alt + cursor up", 2, 1, "B", "B A | 0 | A,B | 1" },
        { "ctrl + shift + alt + cursor down", 3, 2, "", "A B C | 2 | A,B,C | 0" },
        { "ctrl + shift + alt + cursor down", 3, 0, "B", "B A C | 1 | A,B,C | 1" },
        { "ctrl + shift + alt + cursor down", 1, 0, "", "A | 0 | A | 0" },
        { "ctrl + delete", 1, 0, "", "A | 0 | A | 0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.key) + " on " + juce::String(c.current) + " of " + juce::String(c.patterns));
        MenusWindow w(c.patterns);
        chain(w, c.chained);
        w.settings().engine.currentPattern = c.current;

        // Each key is taken even when it changes nothing, as with Copy, an empty-clipboard Paste
        // or a move at an end.
        EXPECT_TRUE(w.press(c.key));
        EXPECT_EQ(w.dump(), c.expected);
        EXPECT_FALSE(w.prompt().isVisible());
        // The first pattern is never left chained.
        EXPECT_FALSE(w.settings().song.patterns[0]->chainAfterPreviousPattern.get());
    }
}

TEST(WindowShortcuts, PromptedCommandsActOnOkOnly)
{
    struct PromptCase
    {
        const char* key;
        int patterns;
        int current;
        const char* chained;
        bool ok;
        const char* title;
        const char* expected;
    };
    // Clear keeps the pattern's place and chain flag but puts a new pattern there. Delete moves
    // the current index back by one, staying at 0 when the first goes, and the pattern that
    // becomes first loses its chain. A cancelled answer changes nothing.
    const PromptCase cases[] = {
        { "ctrl + F3", 3, 1, "B", true, "Really Clear Pattern?", "A New Pattern^ C | 1 | A,?,C | 1" },
        { "ctrl + F3", 3, 1, "", false, "Really Clear Pattern?", "A B C | 1 | A,B,C | 0" },
        { "ctrl + F3", 1, 0, "", true, "Really Clear Pattern?", "New Pattern | 0 | ? | 1" },
        { "ctrl + delete", 3, 1, "", true, "Really Delete Pattern?", "A C | 0 | A,-,C | 1" },
        { "ctrl + delete", 3, 2, "", true, "Really Delete Pattern?", "A B | 1 | A,B,- | 1" },
        { "ctrl + delete", 3, 0, "B", true, "Really Delete Pattern?", "B C | 0 | -,B,C | 1" },
        { "ctrl + delete", 2, 1, "", false, "Really Delete Pattern?", "A B | 1 | A,B | 0" },
        { "ctrl + F2", 3, 1, "", true, "Rename Pattern", "A Zed C | 1 | A,Zed,C | 0" },
        { "ctrl + F2", 3, 1, "", false, "Rename Pattern", "A B C | 1 | A,B,C | 0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.key) + (c.ok ? " OK" : " CANCEL") + " on " + juce::String(c.current));
        MenusWindow w(c.patterns);
        chain(w, c.chained);
        w.settings().engine.currentPattern = c.current;
        const auto before = w.dump();

        EXPECT_TRUE(w.press(c.key));
        ASSERT_TRUE(w.prompt().isVisible());
        EXPECT_EQ(w.prompt().titleLabel.getText(), c.title);
        EXPECT_EQ(w.dump(), before); // nothing happens before the answer

        // Only the rename prompt has a field, and it opens holding the current name.
        if (auto* field = w.promptField())
        {
            EXPECT_EQ(field->getText(), "B");
            EXPECT_EQ(w.prompt().okButton->getButtonText(), "RENAME");
            // Typed as the framework hands characters to the field; the
            // surrounding blanks are trimmed on OK.
            field->selectAll();
            for (auto ch : juce::String("  Zed  "))
                field->keyPressed(juce::KeyPress(0, {}, ch));
        }

        w.answer(c.ok);
        EXPECT_FALSE(w.prompt().isVisible());
        EXPECT_EQ(w.dump(), c.expected);
    }
}

TEST(WindowShortcuts, RenameFieldTakesThirtyCharacters)
{
    MenusWindow w(2);
    w.press("ctrl + F2");
    auto* field = w.promptField();
    ASSERT_NE(field, nullptr);
    field->selectAll();
    // Forty characters are typed; the first pattern ends up with only the first thirty.
    for (auto ch : juce::String("0123456789012345678901234567890123456789"))
        field->keyPressed(juce::KeyPress(0, {}, ch));
    w.answer(true);
    EXPECT_EQ(w.settings().song.patterns[0]->name.get(), "012345678901234567890123456789");
}

// A trigger key or a chain can switch patterns while the prompt is open: the
// answer still acts on the pattern the prompt was opened for.
TEST(WindowShortcuts, PromptAnswersActOnThePatternTheyWereAskedAbout)
{
    struct SwitchCase
    {
        const char* key;
        int switchTo;
        const char* expected;
    };
    // Each prompt was opened for B. After the switch, Delete still removes B, C stays current at
    // its new index 1, and Clear and Rename likewise act on B.
    const SwitchCase cases[] = {
        { "ctrl + delete", 2, "A C | 1 | A,-,C | 2" }, // B went; C stays current
        { "ctrl + F3", 2, "A New Pattern C | 2 | A,?,C | 1" },
        { "ctrl + F2", 0, "A Zed C | 0 | A,Zed,C | 1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        MenusWindow w(3);
        w.settings().engine.currentPattern = 1;
        w.press(c.key);
        w.settings().setCurrentPattern(c.switchTo);
        if (auto* field = w.promptField())
            field->setText("Zed");
        w.answer(true);
        EXPECT_EQ(w.dump(), c.expected);
    }

    // Gone by the time of the answer: nothing happens.
    MenusWindow w(3);
    w.settings().engine.currentPattern = 1;
    w.press("ctrl + F3");
    // B is deleted by id while its Clear prompt is open, so the later OK has no pattern to act on.
    w.settings().deletePattern(w.settings().song.patterns[1]->id.get());
    const auto before = w.dump();
    w.answer(true);
    EXPECT_EQ(w.dump(), before);
}

TEST(WindowShortcuts, ClipboardAcrossCopyDuplicateAndPaste)
{
    MenusWindow w(3);
    auto& song = w.settings().song;
    w.settings().engine.currentPattern = 0;
    // These values on A must survive copy and paste.
    song.patterns[0]->lastCC = 7;
    song.patterns[0]->rows[3].gate = 250;

    w.press("ctrl + F4");
    w.settings().engine.currentPattern = 2;
    w.press("ctrl + F5");
    // Paste replaces C at the current index with A's contents; C's trigger now shows ? and the
    // host is told once.
    EXPECT_EQ(w.dump(), "A B A | 2 | A,B,? | 1");
    EXPECT_EQ(song.patterns[2]->rows[3].gate.get(), 250);
    EXPECT_EQ(song.patterns[2]->lastCC.get(), 7);
    const auto firstPaste = song.patterns[2]->id.get();
    // A second paste of the same clipboard gets yet another id, unlike both the first paste's and
    // the source's.
    w.press("ctrl + F5");
    EXPECT_NE(song.patterns[2]->id.get(), firstPaste);
    EXPECT_NE(song.patterns[2]->id.get(), song.patterns[0]->id.get());

    // Duplicate leaves the duplicated pattern on the clipboard.
    w.settings().engine.currentPattern = 1;
    // The copy of B goes in at index 2 as the current pattern, pushing the pasted one to 3; the
    // host count keeps adding up across presses.
    w.press("ctrl + F6");
    EXPECT_EQ(w.dump(), "A B B A | 2 | A,B,? | 3");
    w.press("ctrl + F5");
    EXPECT_EQ(w.dump(), "A B B A | 2 | A,B,? | 4");
    EXPECT_NE(song.patterns[2]->id.get(), song.patterns[1]->id.get());
}

TEST(WindowShortcuts, HeldNoteKeys)
{
    MenusWindow w(1);
    auto& engine = w.settings().engine;
    engine.setHeldNotesFromArray({ 60, 64, 67 });
    // Remembering the held notes locks each slot, the L in the listing below.
    engine.updateLastHeldNotes();
    // Lowering the flag lets the check after Escape show that Escape raised it.
    w.settings().refreshOptions.flags[RefreshUIOptions::HeldNoteSlots] = false;

    const auto heldNotes = [&engine] {
        juce::StringArray notes;
        for (auto* slot : engine.heldNotes)
            notes.add(juce::String(slot->note) + (slot->locked ? "L" : ""));
        return notes.joinIntoString(" ");
    };
    ASSERT_EQ(heldNotes(), "60L 64L 67L");

    EXPECT_TRUE(w.press("escape"));
    EXPECT_EQ(heldNotes(), "");
    EXPECT_TRUE(w.settings().refreshOptions.flags[RefreshUIOptions::HeldNoteSlots].load());

    // F11 brings back the notes remembered by updateLastHeldNotes, locked again.
    EXPECT_TRUE(w.press("F11"));
    EXPECT_EQ(heldNotes(), "60L 64L 67L");

    // No pressed notes yet: nothing to restore.
    w.press("escape");
    // The key is still taken, though the slots stay empty.
    EXPECT_TRUE(w.press("F12"));
    EXPECT_EQ(heldNotes(), "");
}

TEST(WindowShortcuts, KeysTheWindowTakesAndLeaves)
{
    MenusWindow w(2);
    for (const char* key : { "ctrl + F1", "ctrl + F2", "ctrl + F3", "ctrl + F4", "ctrl + F5", "ctrl + F6",
                             "ctrl + F7", "ctrl + delete", "escape", "F10", "F11", "F12", "ctrl + cursor up",
                             "ctrl + cursor down", "ctrl + shift + alt + cursor up",
                             "ctrl + shift + alt + cursor down", "command + F4" })
    {
        SCOPED_TRACE(key);
        // Every key then meets the editor with no prompt showing.
        w.prompt().setVisible(false);
        EXPECT_TRUE(w.editor().keyPressed(juce::KeyPress::createFromDescription(key), &w.editor()));
    }
    // Unbound keys, including ones with extra or missing modifiers, go unhandled and change
    // nothing.
    for (const char* key : { "F9", "shift + F1", "ctrl + shift + F1", "ctrl + alt + cursor up", "ctrl + x" })
    {
        SCOPED_TRACE(key);
        const auto before = w.dump();
        EXPECT_FALSE(w.editor().keyPressed(juce::KeyPress::createFromDescription(key), &w.editor()));
        EXPECT_EQ(w.dump(), before);
    }
}

TEST(WindowShortcuts, TheTriggerGridHandsNothingOn)
{
    MenusWindow w(2);
    const auto before = w.dump();
    for (const char* key : { "ctrl + F1", "ctrl + F6", "ctrl + cursor down", "ctrl + shift + alt + cursor down" })
        w.window.editor->assignPage.table.keyPressed(juce::KeyPress::createFromDescription(key));
    EXPECT_EQ(w.dump(), before);
    EXPECT_FALSE(w.prompt().isVisible());
}
