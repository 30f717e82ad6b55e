/*
 * Checks the editor's pattern menu as describeMenu renders it, for one pattern and for three, and
 * that choosing each item does what pressing its key does on a twin window. It also checks that
 * the menu button stays toggled while the menu is open. Each MenusWindow is a fresh editor with
 * the given number of patterns, and dump() is the state that windows are compared by.
 */
#include "EditorMenusFixture.h"

using nubrix::test::MenusWindow;

using nubrix::test::describeMenu;

TEST(PatternMenu, ItemsShortcutsAndStates)
{
    // One pattern, no remembered notes.
    MenusWindow one(1);
    // Each line reads text|shortcut|e or -|t or -, the third field marking an enabled item and the
    // fourth a ticked one. With one pattern, Delete and the chain item are disabled, and with no
    // remembered notes both Restore items end in a bare space and are disabled.
    EXPECT_EQ(describeMenu(EditorMenusTestAccess::patternMenu(one.editor())).joinIntoString("\n"),
              juce::StringArray({ "#Pattern",
                                  "Add new|Ctrl + F1|e|-",
                                  "Rename|Ctrl + F2|e|-",
                                  "---",
                                  "Copy|Ctrl + F4|e|-",
                                  "Paste|Ctrl + F5|e|-",
                                  "Duplicate|Ctrl + F6|e|-",
                                  "Duplicate and chain after|Ctrl + F7|e|-",
                                  "---",
                                  "Clear|Ctrl + F3|e|-",
                                  "Delete|Ctrl + Del|-|-",
                                  "---",
                                  "Previous pattern|Ctrl + Up|e|-",
                                  "Next pattern|Ctrl + Down|e|-",
                                  "---",
                                  "Move pattern up|Ctrl + Shift + Alt + Up|e|-",
                                  "Move pattern down|Ctrl + Shift + Alt + Down|e|-",
                                  "---",
                                  "Clear pressed notes|Esc|e|-",
                                  "Restore last held notes |F11|-|-",
                                  "Restore last pressed notes |F12|-|-",
                                  "---",
                                  "Chain this pattern after previous|F10|-|-" })
                  .joinIntoString("\n"));

    // Three patterns, the second chained and current, notes remembered.
    MenusWindow three(3, 730, 530, true);
    auto& s = three.settings();
    three.window.playChord({ 60, 63 }, 40);
    // The -1 slot shows as "-" between D3 and A3 in the held-notes label checked below.
    s.engine.setHeldNotesFromArray({ 62, -1, 69 });
    s.engine.updateLastHeldNotes();
    three.window.runBlock();
    // Set after playing: the engine starts a chain from its first pattern.
    s.song.patterns[1]->chainAfterPreviousPattern = true;
    s.setCurrentPattern(1);

    const auto lines = describeMenu(EditorMenusTestAccess::patternMenu(three.editor()));
    EXPECT_TRUE(lines.contains("Delete|Ctrl + Del|e|-"));
    EXPECT_TRUE(lines.contains("Restore last held notes [ D3 - A3 ]|F11|e|-")) << lines.joinIntoString("\n");
    // The pressed-notes label is read back from the engine, so only its bracketed form is fixed
    // here.
    const auto pressed = s.engine.getLastNotesDisplay(false);
    ASSERT_TRUE(pressed.startsWith("[ ")) << pressed;
    EXPECT_TRUE(lines.contains("Restore last pressed notes " + pressed + "|F12|e|-")) << lines.joinIntoString("\n");
    EXPECT_TRUE(lines.contains("Chain this pattern after previous|F10|e|t"));

    // The menu is rebuilt on each call, so clearing the flag unticks the item at once.
    s.song.patterns[1]->chainAfterPreviousPattern = false;
    EXPECT_TRUE(describeMenu(EditorMenusTestAccess::patternMenu(three.editor()))
                    .contains("Chain this pattern after previous|F10|e|-"));
}

// Choosing an item runs its shortcut: the same outcome as the key itself,
// on one window through the menu and on another through the pattern grid.
TEST(PatternMenu, ChoosingAnItemEqualsPressingItsKey)
{
    const auto items = EditorMenusTestAccess::patternMenu(MenusWindow(3).editor()).itemList;
    // Sixteen is every entry of the first test's list except its heading and separators.
    ASSERT_EQ(items.size(), 16);

    // Starting on the first pattern and on the chained last one lets moves, F10 and previous/next
    // meet both ends.
    for (int start : { 0, 2 })
    {
        for (const auto& item : items)
        {
            SCOPED_TRACE(item.text + " on " + juce::String(start));
            MenusWindow byMenu(3), byKey(3);
            for (auto* w : { &byMenu, &byKey })
            {
                w->settings().song.patterns[2]->chainAfterPreviousPattern = true;
                w->settings().engine.currentPattern = start;
                w->settings().engine.setHeldNotesFromArray({ 60, 64 });
                w->settings().engine.updateLastHeldNotes();
                // A filled clipboard and remembered held notes give Paste and Restore something to
                // act on.
                w->settings().copyCurrentPattern();
            }

            EditorMenusTestAccess::choosePattern(byMenu.editor(), item);
            EXPECT_TRUE(byKey.press(item.getKeyPress().getTextDescription()));

            EXPECT_EQ(byMenu.dump(), byKey.dump());
            // Rename, Clear and Delete must open the same prompt by either route, left unanswered
            // here.
            EXPECT_EQ(byMenu.prompt().isVisible(), byKey.prompt().isVisible());
            EXPECT_EQ(byMenu.prompt().titleLabel.getText(), byKey.prompt().titleLabel.getText());
            EXPECT_EQ(byMenu.settings().engine.getHeldNotesCopy().size(),
                      byKey.settings().engine.getHeldNotesCopy().size());
        }
    }
}

TEST(PatternMenu, ShowingTogglesTheButtonUntilTheMenuCloses)
{
    MenusWindow w(2);
    auto* button = w.editor().patternMenuButton.get();
    EditorMenusTestAccess::showPatternMenu(w.editor());
    EXPECT_TRUE(button->getToggleState());
    juce::PopupMenu::dismissAllActiveMenus();
    // Messages are pumped so that the dismissed menu finishes closing before the button is
    // checked.
    nubrix::test::OpenEditor::pumpMessages(100);
    EXPECT_FALSE(button->getToggleState());
    // Closed without a choice, nothing changes and the host is told nothing.
    EXPECT_EQ(w.dump(), "A B | 0 | A,B | 0");
}
