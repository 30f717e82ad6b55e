// A menu built from one pattern lands on that pattern, or nowhere: between
// opening a menu and choosing from it the current pattern moves on (a chain,
// a trigger key) or a host restores another song.

#include "EditorMenusFixture.h"

#include "core/NubrixAudioProcessor.h"

#include <functional>

using namespace nubrix::test;

namespace
{
// These are the four menus an item can come from; openAndChoose builds each one and answers it
// through its own pair of calls.
enum class Menu
{
    usedCCs,
    pattern,
    settings,
    grid
};

// A host restores a song of two patterns, shaped by `shape` first.
void restoreAnotherSong(MenusWindow& w, const std::function<void(AppSettings&)>& shape = {})
{
    // A separate processor builds the song, so its state can be written out; the names X and Y
    // tell its patterns apart from A, B and C in the window's dump.
    NubrixAudioProcessor other;
    other.settings.addPattern(false);
    other.settings.song.patterns[0]->name.set("X", nullptr);
    other.settings.song.patterns[1]->name.set("Y", nullptr);
    if (shape)
        shape(other.settings);
    juce::MemoryBlock state;
    other.getStateInformation(state);
    // Loading the state into the window's processor replaces its song while a menu built on the
    // old song is still waiting for a choice.
    w.window.processor.setStateInformation(state.getData(), (int) state.getSize());
}

// Makes C, the pattern at index 2, current, as a chain or a trigger key would.
void selectC(MenusWindow& w) { w.settings().setCurrentPattern(2); }

ArpPattern& pattern(MenusWindow& w, int index) { return *w.settings().song.patterns[index]; }

// Opens the menu on the current pattern, runs `between`, then chooses the
// item whose text, shortcut or tag is `name`, as the menu's callback does.
void openAndChoose(MenusWindow& w, Menu menu, const juce::String& name, const std::function<void(MenusWindow&)>& between)
{
    auto& e = w.editor();
    // This is the pattern that is current as the menu opens; both the builder and the chosen-item
    // handler receive it, which ties the choice to the pattern the menu was built from.
    const auto builtFrom = EditorMenusTestAccess::current(e);
    // Only the used-controller and grid builders take builtFrom; the pattern and settings menus
    // are built through the test access from the state at this moment.
    const auto items = menu == Menu::usedCCs    ? e.makeUsedCCMenu(builtFrom).itemList
                       : menu == Menu::pattern  ? EditorMenusTestAccess::patternMenu(e).itemList
                       : menu == Menu::settings ? EditorMenusTestAccess::settingsMenu(e).itemList
                                                : e.patternPage.buildPopupMenu(builtFrom).itemList;
    PopupMenuItem chosen;
    bool found = false;
    // Every item is checked and the last match wins; an item can match by its text, by its
    // shortcut such as Ctrl + F5, or by its tag.
    for (const auto& item : items)
        if (item.text == name || item.shortcutKeyDescription == name || item.tag == name)
        {
            chosen = item;
            found = true;
        }
    // On failure ASSERT_TRUE returns from this function, so between and the choice are both
    // skipped when no item matched.
    ASSERT_TRUE(found) << name;

    // This runs after the menu is built and before the choice: a switch, a restore, or the arming
    // of a lookup pause.
    between(w);

    // The scope is taken after between has run, and it lasts until the handler call returns.
    const ArpSong::SongScope songScope(w.settings().song);
    switch (menu)
    {
        case Menu::usedCCs: e.usedCCMenuItemChosen(chosen, builtFrom); break;
        case Menu::pattern: EditorMenusTestAccess::choosePattern(e, chosen, builtFrom); break;
        case Menu::settings: EditorMenusTestAccess::chooseSetting(e, chosen, builtFrom); break;
        case Menu::grid: e.patternPage.popupMenuItemChosen(chosen, builtFrom); break;
    }
}
} // namespace

// Patterns A, B and C; each menu opens on B.
TEST(GestureMenus, EachItemLandsOnThePatternAndSongItWasOpenedOn)
{
    // Each case gets a fresh window of A, B and C with B current. arrange shapes the window,
    // between moves the selection or the song after the menu is built, and check reads the result.
    struct Case
    {
        const char* name;
        Menu menu;
        const char* item;
        std::function<void(MenusWindow&)> arrange, between;
        std::function<void(MenusWindow&)> check;
    };
    // B uses controllers 74 and 1 in rows 3 and 5, so the used-controller menu lists 74; B and C
    // start with different lastCC values, which shows which pattern took the choice.
    const auto usesControllers = [](MenusWindow& w) {
        pattern(w, 1).rows[3].setCC(74, 20);
        pattern(w, 1).rows[5].setCC(1, 64);
        pattern(w, 1).lastCC = 1;
        pattern(w, 2).lastCC = 5;
    };
    // The offset gate reduction is off in both B and C, so a toggle that landed in the wrong
    // pattern would show up as true.
    const auto gateReductionOff = [](MenusWindow& w) {
        for (int i : { 1, 2 })
            pattern(w, i).adjustNoteLengthForOffsets = false;
    };
    const auto sharingOff = [](MenusWindow& w) { w.settings().song.globalPatternSettings = false; };
    // The dump begins with the pattern names, separated by spaces, up to the first " |"; the cases
    // read a trailing ^ as a pattern chained after the one before it.
    const auto names = [](MenusWindow& w) { return w.dump().upToFirstOccurrenceOf(" |", false, false); };
    // Note 3 goes into row 0 of both B and C, and the grid's cursor is placed on row 0, column 2,
    // so a grid command acts on that cell.
    const auto noteInFirstRows = [](MenusWindow& w) {
        for (int i : { 1, 2 })
            pattern(w, i).rows[0].cols[0].noteIndex = 3;
        w.editor().patternPage.source.focusRow = 0;
        w.editor().patternPage.source.focusColumn = 2;
    };

    // After a switch, the choice must act on B or on nothing: the names stay A B C wherever the
    // command would have changed C. After a restore, the restored patterns must not take a choice
    // made on the old song.
    const Case cases[] = {
        { "used controller, after a switch", Menu::usedCCs, "74", usesControllers, selectC,
          [](MenusWindow& w) {
              EXPECT_EQ(pattern(w, 1).lastCC.get(), 74) << "the menu's own pattern takes it";
              EXPECT_EQ(pattern(w, 2).lastCC.get(), 5);
          } },
        { "used controller, after a restore", Menu::usedCCs, "74", usesControllers,
          [](MenusWindow& w) { restoreAnotherSong(w); },
          [](MenusWindow& w) {
              // Neither X nor Y may take controller 74 from a menu built on the song that was
              // replaced.
              for (auto* p : w.settings().song.patterns.view())
                  EXPECT_NE(p->lastCC.get(), 74) << p->name.get();
          } },
        { "paste", Menu::pattern, "Ctrl + F5",
          [](MenusWindow& w) {
              // The clipboard holds a copy of A, and B is current again when the menu opens; the
              // paste must not land on C after the switch.
              w.settings().setCurrentPattern(0);
              w.settings().copyCurrentPattern();
              w.settings().setCurrentPattern(1);
          },
          selectC, [names](MenusWindow& w) { EXPECT_EQ(names(w), "A B C"); } },
        { "copy", Menu::pattern, "Ctrl + F4", nullptr, selectC,
          [](MenusWindow& w) {
              // The switch does not block copy, which still puts B, the menu's own pattern, on the
              // clipboard.
              ASSERT_NE(w.settings().patternClipboard, nullptr);
              EXPECT_EQ(w.settings().patternClipboard->name.get(), "B");
          } },
        { "duplicate", Menu::pattern, "Ctrl + F6", nullptr, selectC,
          [names](MenusWindow& w) { EXPECT_EQ(names(w), "A B C"); } },
        { "duplicate and chain after", Menu::pattern, "Ctrl + F7", nullptr, selectC,
          [names](MenusWindow& w) { EXPECT_EQ(names(w), "A B C"); } },
        { "move down", Menu::pattern, "Ctrl + Shift + Alt + Down", nullptr,
          [](MenusWindow& w) { w.settings().setCurrentPattern(0); },
          [names](MenusWindow& w) { EXPECT_EQ(names(w), "A B C"); } },
        { "next pattern", Menu::pattern, "Ctrl + Down", nullptr, selectC,
          [](MenusWindow& w) { EXPECT_EQ(w.settings().song.getCurrentPatternIndex(), 2); } },
        { "delete asks nothing about another pattern", Menu::pattern, "Ctrl + Del", nullptr, selectC,
          [](MenusWindow& w) { EXPECT_FALSE(w.prompt().isVisible()); } },
        { "chain, after a switch", Menu::pattern, "F10", nullptr, selectC,
          [names](MenusWindow& w) { EXPECT_EQ(names(w), "A B C"); } },
        { "chain: the opposite of the tick shown", Menu::pattern, "F10", nullptr,
          [](MenusWindow& w) { w.settings().toggleChainOfCurrentPattern(); },
          [names](MenusWindow& w) { EXPECT_EQ(names(w), "A B^ C"); } },
        { "add new, after a restore", Menu::pattern, "Ctrl + F1", nullptr,
          [](MenusWindow& w) { restoreAnotherSong(w); },
          [names](MenusWindow& w) { EXPECT_EQ(names(w), "X Y"); } },
        { "grid delete", Menu::grid, "Delete", noteInFirstRows, selectC,
          [](MenusWindow& w) { EXPECT_EQ(pattern(w, 2).rows[0].cols[0].noteIndex.get(), 3); } },
        { "grid transpose", Menu::grid, "Inc", noteInFirstRows, selectC,
          [](MenusWindow& w) { EXPECT_EQ(pattern(w, 2).rows[0].cols[0].noteIndex.get(), 3); } },
        { "grid gate reduction, after a switch", Menu::grid, "Reduce gate by offset amount to prevent overlap",
          gateReductionOff, selectC,
          [](MenusWindow& w) { EXPECT_FALSE(pattern(w, 2).adjustNoteLengthForOffsets.get()); } },
        { "grid gate reduction: the opposite of the tick shown", Menu::grid,
          "Reduce gate by offset amount to prevent overlap", gateReductionOff,
          [](MenusWindow& w) { pattern(w, 1).adjustNoteLengthForOffsets = true; },
          [](MenusWindow& w) { EXPECT_TRUE(pattern(w, 1).adjustNoteLengthForOffsets.get()); } },
        { "sharing on takes the menu's pattern's values", Menu::settings, "GlobalPatternSettings",
          [](MenusWindow& w) {
              // With sharing off, B's shuffle is 30 and C's is 10; turning sharing on must carry
              // B's 30 into the global shuffle, not C's 10.
              w.settings().song.globalPatternSettings = false;
              pattern(w, 1).shuffle = 30;
              pattern(w, 2).shuffle = 10;
          },
          selectC,
          [](MenusWindow& w) {
              EXPECT_TRUE(w.settings().song.globalPatternSettings.get());
              EXPECT_EQ(w.settings().song.globalShuffle.get(), 30);
          } },
        { "sharing off, after a restore", Menu::settings, "GlobalPatternSettings", nullptr,
          [](MenusWindow& w) {
              // The restored song already shares, with a global shuffle of 40, and its first
              // pattern has its own shuffle of 7; the sharing item from the old menu must change
              // neither.
              restoreAnotherSong(w, [](AppSettings& s) {
                  s.song.globalPatternSettings = true;
                  s.song.globalShuffle = 40;
                  s.song.patterns[0]->shuffle = 7;
              });
          },
          [](MenusWindow& w) {
              EXPECT_TRUE(w.settings().song.globalPatternSettings.get()) << "the restored song keeps sharing";
              EXPECT_EQ(pattern(w, 0).shuffle.get(), 7) << "and its patterns their own values";
          } },
        { "sharing: the opposite of the tick shown", Menu::settings, "GlobalPatternSettings", sharingOff,
          [](MenusWindow& w) { w.settings().song.globalPatternSettings = true; },
          [](MenusWindow& w) { EXPECT_TRUE(w.settings().song.globalPatternSettings.get()); } },
    };

    // Each case starts from a new window, so no case sees another's song, clipboard or selection.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MenusWindow w(3);
        w.settings().setCurrentPattern(1);
        if (c.arrange)
            c.arrange(w);
        openAndChoose(w, c.menu, c.item, c.between);
        c.check(w);
    }
}

// Nothing moved while the menu was open: each item does what its key does.
TEST(GestureMenus, ItemsChosenOnTheSamePatternStillAct)
{
    // One window serves every step here, so each choice sees what the earlier ones left; the
    // duplicate raises the count from three patterns to four.
    MenusWindow w(3);
    w.settings().setCurrentPattern(1);
    const auto nothing = [](MenusWindow&) {};

    // Controller 74 in B's row 3 makes the used-controller menu list it.
    pattern(w, 1).rows[3].setCC(74, 20);
    openAndChoose(w, Menu::usedCCs, "74", nothing);
    EXPECT_EQ(pattern(w, 1).lastCC.get(), 74);

    openAndChoose(w, Menu::pattern, "F10", nothing);
    EXPECT_TRUE(pattern(w, 1).chainAfterPreviousPattern.get());
    openAndChoose(w, Menu::pattern, "Ctrl + F6", nothing);
    EXPECT_EQ(w.settings().song.patterns.size(), 4);

    // The gate item toggles, so the check compares against the value read before the choice, not
    // against a fixed one.
    const bool gate = w.settings().song.getCurrentPattern()->adjustNoteLengthForOffsets.get();
    openAndChoose(w, Menu::grid, "Reduce gate by offset amount to prevent overlap", nothing);
    EXPECT_NE(w.settings().song.getCurrentPattern()->adjustNoteLengthForOffsets.get(), gate);

    // Sharing is on in a new song.
    openAndChoose(w, Menu::settings, "GlobalPatternSettings", nothing);
    EXPECT_FALSE(w.settings().song.globalPatternSettings.get());
    openAndChoose(w, Menu::settings, "GlobalPatternSettings", nothing);
    EXPECT_TRUE(w.settings().song.globalPatternSettings.get());

    // The grid's line increment belongs to no pattern.
    openAndChoose(w, Menu::grid, "3", selectC);
    // The item is found among the grid items by its text or tag as 3, and moving the selection to
    // C between opening and choosing does not stop it.
    EXPECT_EQ(w.settings().lineMoveIncrement.get(), 3);
}

//==============================================================================
// The current pattern moves on in the instant between an item's check of its
// pattern and its command: held at the engine's look-up pause, which every
// read of the selection passes, a block's chain moves on to C just after the
// check read the selection. The item acts on the pattern its check found,
// and no other pattern changes.
namespace
{
// Arms the engine's lookup pause so that the first listRead point moves the selection to C, and
// every later point is ignored. In each loop pass it is declared after the window, so it is
// destroyed first and clears the pause while the engine still exists.
struct SwitchAfterCheck
{
    explicit SwitchAfterCheck(MenusWindow& window) : w(window) {}
    ~SwitchAfterCheck() { w.settings().engine.setLookupPause(nullptr, nullptr); }
    void arm() { w.settings().engine.setLookupPause(&SwitchAfterCheck::reached, this); }

    // The context is the object that armed the pause. Only the first listRead moves the selection;
    // later reads within the same command just see C.
    static void reached(void* context, ArpEngine::LookupPoint point)
    {
        auto& s = *static_cast<SwitchAfterCheck*>(context);
        if (point != ArpEngine::LookupPoint::listRead || s.switched)
            return;
        s.switched = true;
        s.w.settings().engine.currentPattern = 2; // the block's chain moves on
    }

    MenusWindow& w;
    bool switched = false;
};

// Captures what a command could change in a pattern: its id, its name, its chain and gate flags,
// and the text of every row from the first note column through the controller column. Equal
// strings mean the pattern is untouched.
juce::String fingerprint(const ArpPattern& p)
{
    juce::String text;
    text << p.id.get() << "|" << p.name.get() << "|" << (int) p.chainAfterPreviousPattern.get() << "|"
         << (int) p.adjustNoteLengthForOffsets.get() << "|";
    for (const auto& row : p.rows)
        for (int c = ArpRow::firstNoteColumn; c <= ArpRow::ccColumn; ++c)
            text << row.getTextAtColumn(c) << ",";
    return text;
}

// Reads the same name list as the lambda of that name in the first test.
juce::String names(MenusWindow& w) { return w.dump().upToFirstOccurrenceOf(" |", false, false); }

// Row 0 of B and C holds note 3; the grid's cursor stands on it.
void noteInFirstRows(MenusWindow& w)
{
    for (int i : { 1, 2 })
        pattern(w, i).rows[0].cols[0].noteIndex = 3;
    w.editor().patternPage.source.focusRow = 0;
    w.editor().patternPage.source.focusColumn = 2;
}

// Returns the note index in row 0, first column, of the pattern at the given index.
int firstNote(MenusWindow& w, int index) { return pattern(w, index).rows[0].cols[0].noteIndex.get(); }
} // namespace

TEST(GestureMenus, ASwitchBetweenTheItemsCheckAndItsCommandChangesNoOtherPattern)
{
    // answer replies to the prompt a command opens; it runs after the choice has returned.
    struct Case
    {
        const char* name;
        Menu menu;
        const char* item;
        std::function<void(MenusWindow&)> arrange, answer;
        std::function<void(MenusWindow&)> check;
    };
    // Asserts that a prompt is showing and confirms it; clear and delete ask before they act.
    const auto ok = [](MenusWindow& w) {
        ASSERT_TRUE(w.prompt().isVisible());
        w.answer(true);
    };

    // With the pause armed, each command reads the selection again after its check found B, and
    // the expected names show it still acting on B. Duplicate inserts B's copy after B, move up
    // and move down move B, and clear turns B into a new pattern.
    const Case cases[] = {
        { "paste", Menu::pattern, "Ctrl + F5",
          [](MenusWindow& w) {
              w.settings().setCurrentPattern(0);
              w.settings().copyCurrentPattern();
              w.settings().setCurrentPattern(1);
          },
          nullptr, [](MenusWindow& w) { EXPECT_EQ(names(w), "A A C"); } },
        { "duplicate", Menu::pattern, "Ctrl + F6", nullptr, nullptr,
          [](MenusWindow& w) { EXPECT_EQ(names(w), "A B B C"); } },
        { "duplicate and chain after", Menu::pattern, "Ctrl + F7", nullptr, nullptr,
          [](MenusWindow& w) { EXPECT_EQ(names(w), "A B B^ C"); } },
        { "move up", Menu::pattern, "Ctrl + Shift + Alt + Up", nullptr, nullptr,
          [](MenusWindow& w) { EXPECT_EQ(names(w), "B A C"); } },
        { "move down", Menu::pattern, "Ctrl + Shift + Alt + Down", nullptr, nullptr,
          [](MenusWindow& w) { EXPECT_EQ(names(w), "A C B"); } },
        { "chain", Menu::pattern, "F10", nullptr, nullptr, [](MenusWindow& w) { EXPECT_EQ(names(w), "A B^ C"); } },
        { "previous pattern", Menu::pattern, "Ctrl + Up", nullptr, nullptr,
          [](MenusWindow& w) { EXPECT_EQ(w.settings().song.getCurrentPatternIndex(), 0); } },
        { "next pattern: the block got there first", Menu::pattern, "Ctrl + Down", nullptr, nullptr,
          [](MenusWindow& w) { EXPECT_EQ(w.settings().song.getCurrentPatternIndex(), 2); } },
        { "clear, through its prompt", Menu::pattern, "Ctrl + F3", nullptr, ok,
          [](MenusWindow& w) { EXPECT_EQ(names(w), "A New Pattern C"); } },
        { "delete, through its prompt", Menu::pattern, "Ctrl + Del", nullptr, ok,
          [](MenusWindow& w) { EXPECT_EQ(names(w), "A C"); } },
        { "rename, through its prompt", Menu::pattern, "Ctrl + F2", nullptr,
          [](MenusWindow& w) {
              // Rename's prompt has a text field, and the name R must reach B.
              ASSERT_NE(w.promptField(), nullptr);
              w.promptField()->setText("R");
              w.answer(true);
          },
          [](MenusWindow& w) { EXPECT_EQ(names(w), "A R C"); } },
        { "grid delete", Menu::grid, "Delete", noteInFirstRows, nullptr,
          [](MenusWindow& w) { EXPECT_EQ(firstNote(w, 1), 0); } },
        { "grid inc", Menu::grid, "Inc", noteInFirstRows, nullptr,
          [](MenusWindow& w) { EXPECT_EQ(firstNote(w, 1), 4); } },
        { "grid cut", Menu::grid, "Cut", noteInFirstRows, nullptr,
          [](MenusWindow& w) { EXPECT_EQ(firstNote(w, 1), 0); } },
        { "grid insert row", Menu::grid, "Insert Row", noteInFirstRows, nullptr,
          [](MenusWindow& w) {
              EXPECT_EQ(firstNote(w, 1), 0);
              EXPECT_EQ(pattern(w, 1).rows[1].cols[0].noteIndex.get(), 3);
          } },
        { "grid undo", Menu::grid, "Undo",
          [](MenusWindow& w) {
              // An undo point for B is taken before its note changes from 3 to 5, so undo brings
              // back 3 in B even though C is current.
              noteInFirstRows(w);
              w.settings().song.addUndo(true, &pattern(w, 1));
              pattern(w, 1).rows[0].cols[0].noteIndex = 5;
          },
          nullptr, [](MenusWindow& w) { EXPECT_EQ(firstNote(w, 1), 3); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MenusWindow w(3);
        w.settings().setCurrentPattern(1);
        if (c.arrange)
            c.arrange(w);
        // A and C are identified by id and fingerprint before the choice, so they can be found
        // again after patterns are inserted, moved or deleted.
        const auto aId = pattern(w, 0).id.get();
        const auto aBefore = fingerprint(pattern(w, 0));
        const auto cId = pattern(w, 2).id.get();
        const auto cBefore = fingerprint(pattern(w, 2));

        SwitchAfterCheck switchAfterCheck(w);
        // Arming happens inside between, after the menu is built, so only the choice's reads of
        // the selection reach the pause.
        openAndChoose(w, c.menu, c.item, [&switchAfterCheck](MenusWindow&) { switchAfterCheck.arm(); });
        // This shows the pause was reached, so the case really ran across a switch.
        EXPECT_TRUE(switchAfterCheck.switched);
        // The prompt is answered after the choice has returned and the selection has moved to C.
        if (c.answer)
            c.answer(w);

        c.check(w);
        // findPattern looks a pattern up by id; a deleted A or C leaves a null pointer, and the
        // check below fails on it.
        const auto* stillA = w.settings().song.findPattern(aId);
        const auto* stillC = w.settings().song.findPattern(cId);
        EXPECT_TRUE(stillA != nullptr && fingerprint(*stillA) == aBefore) << "A changed";
        EXPECT_TRUE(stillC != nullptr && fingerprint(*stillC) == cBefore) << "C changed";
    }
}

// A prompt opened from the menu is answered after a host restored the song,
// even the same song's own state: the answer does nothing.
TEST(GestureMenus, APromptAnsweredAfterARestoreOfTheSameSongDoesNothing)
{
    // Clear, delete and rename each open a prompt.
    for (const char* item : { "Ctrl + F3", "Ctrl + Del", "Ctrl + F2" })
    {
        SCOPED_TRACE(item);
        MenusWindow w(3);
        w.settings().setCurrentPattern(1);
        openAndChoose(w, Menu::pattern, item, [](MenusWindow&) {});
        ASSERT_TRUE(w.prompt().isVisible());

        // The window's own processor saves its state and loads it back, so the restored song has
        // the same names and values as before.
        juce::MemoryBlock state;
        w.window.processor.getStateInformation(state);
        w.window.processor.setStateInformation(state.getData(), (int) state.getSize());
        // The names are captured after the restore and compared again after the answer.
        const auto restored = names(w);
        ASSERT_EQ(restored, "A B C");
        // Only rename has a field; for clear and delete promptField is null, so the text step is
        // skipped.
        if (auto* field = w.promptField())
            field->setText("R");
        // Confirming the prompt must change nothing, because the song it was opened on has been
        // replaced.
        w.answer(true);

        EXPECT_EQ(names(w), restored);
    }
}

// The grid menu's Copy after a chain moved on copies the cells the menu was
// opened on, so the next Paste inserts them, not older clipboard contents.
TEST(GestureMenus, GridCopyAfterASwitchCopiesTheMenusCells)
{
    // B and C hold note 3 in row 0. A gets 7 and C is cleared to 0, so a pasted value shows which
    // source it came from.
    MenusWindow w(3);
    noteInFirstRows(w);
    pattern(w, 0).rows[0].cols[0].noteIndex = 7;
    pattern(w, 2).rows[0].cols[0].noteIndex = 0;

    w.settings().setCurrentPattern(0);
    // Ctrl + C on A puts 7 on the clipboard first, so a later paste of 7 would mean the menu's
    // copy did nothing.
    ASSERT_TRUE(w.press("ctrl + c")); // older contents: A's note 7
    w.settings().setCurrentPattern(1);
    // The cursor is placed on row 0, column 2 again, after B has become current.
    w.editor().patternPage.source.focusRow = 0;
    w.editor().patternPage.source.focusColumn = 2;

    // The copy is chosen after C has become current, and it must copy B's cell.
    openAndChoose(w, Menu::grid, "Copy", selectC);
    EXPECT_EQ(firstNote(w, 1), 3) << "copying changes nothing";
    // The paste runs on C, now current, at row 0.
    ASSERT_TRUE(w.press("ctrl + v"));
    EXPECT_EQ(firstNote(w, 2), 3) << "B's cell, copied from the menu";
}
