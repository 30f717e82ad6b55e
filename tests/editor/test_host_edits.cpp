// What the host hears of the user's edits. Hosts learn that a session needs
// saving only from the processor's nonParameterStateChanged notice (or from a
// host parameter that moved): every edit of what the state saves must reach
// them, once per refresh pass, and nothing else may.

#include "EditorMenusFixture.h"

#include "support/GridFixture.h"

#include <functional>

using nubrix::test::GridFixture;
using nubrix::test::MenusWindow;

namespace
{
// What the processor tells its host.
struct HostListener : juce::AudioProcessorListener
{
    // A host parameter that moves is not counted here; only the non-parameter state notice is.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Other change notices, such as a program or latency change, pass without being counted.
        if (details.nonParameterStateChanged)
            ++stateChanges;
    }

    // Counted from the moment the listener is added; tests read it before and after an action and
    // compare.
    int stateChanges = 0;
};

// Three patterns A, B, C with triggers on keys 24, 25 and 26, on a
// processor prepared to play.
struct EditWindow : MenusWindow
{
    // The listener is added before the first pass, so any notice sent while the window opens would
    // be caught by the check below.
    EditWindow() : MenusWindow(3, 730, 530, true)
    {
        processor().addListener(&host);
        pass();
        EXPECT_EQ(host.stateChanges, 0) << "opening the window is no edit";
    }

    // The listener is a member and dies before the base class that owns the processor, so it is
    // removed here to leave the processor no pointer to it.
    ~EditWindow() { processor().removeListener(&host); }

    NubrixAudioProcessor& processor() { return window.processor; }

    // One refresh pass, as the window's timer runs it.
    void pass() { editor().refreshUI(); }

    // Moves the pattern grid's focus straight to a cell, with no key or click, so an edit can
    // start from a chosen cell.
    void focusGrid(int row, int columnId)
    {
        auto& source = editor().patternPage.source;
        source.focusRow = row;
        source.focusColumn = columnId;
    }

    // Sets the trigger table's focus, then sends the key to that table through GridFixture and
    // returns whether the key was taken.
    bool pressTrigger(int row, int columnId, const juce::String& key)
    {
        auto& source = editor().assignPage.source;
        source.focusRow = row;
        source.focusColumn = columnId;
        return GridFixture::press(editor().assignPage.table, key);
    }

    // Calls a menu handler through a member pointer with an item that carries only the tag, as
    // though that row had been chosen.
    void chooseItem(void (NubrixAudioProcessorEditor::*chosen)(PopupMenuItem&), const juce::String& tag)
    {
        PopupMenuItem item;
        item.tag = tag;
        (editor().*chosen)(item);
    }
    // From a menu opened on the current pattern.
    void chooseItem(void (NubrixAudioProcessorEditor::*chosen)(PopupMenuItem&, const GestureTarget&),
                    const juce::String& tag)
    {
        // This overload holds a song scope for the call and gives the handler the current pattern
        // as its target.
        PopupMenuItem item;
        item.tag = tag;
        const ArpSong::SongScope songScope(settings().song);
        (editor().*chosen)(item, GestureTarget::currentPatternOf(settings().song));
    }

    // Calls the editor's handler directly, without going through the button's own click.
    void click(std::unique_ptr<juce::DrawableButton>& button) { editor().buttonClicked(button.get()); }

    // The listener the processor reports to; its count is what every test here checks.
    HostListener host;
};

using Action = std::function<void(EditWindow&)>;

// One way the user can edit; an empty setUp is skipped by the loop below.
struct EditPath
{
    const char* name;
    Action setUp; // done and told before the edit
    Action edit;
};

// Presses each key in order, with the focus left wherever it was.
Action keys(juce::StringArray list)
{
    return [list](EditWindow& w) {
        for (const auto& key : list)
            w.press(key);
    };
}

// Focuses one cell of the pattern grid, then presses one key there.
Action atCell(int row, int columnId, const juce::String& key)
{
    return [=](EditWindow& w) {
        w.focusGrid(row, columnId);
        w.press(key);
    };
}

// The text field is filled only when the prompt has one, so the same helper serves prompts with
// and without text; the answer is always yes.
Action answered(const juce::String& key)
{
    return [key](EditWindow& w) {
        w.press(key);
        if (auto* field = w.promptField())
            field->setText("Renamed");
        w.answer(true);
    };
}

// The result of pressTrigger is dropped here.
Action onTrigger(int row, int columnId, const juce::String& key)
{
    return [=](EditWindow& w) { w.pressTrigger(row, columnId, key); };
}

// Makes B current, so paths that look back from it (previous, chain) have A before them.
void selectSecond(EditWindow& w) { w.settings().setCurrentPattern(1); }

// Column ids shortened for the tables of paths below.
constexpr int note = ArpRow::firstNoteColumn, gate = ArpRow::gateColumn;
constexpr int triggerKey = AssignSource::keyColumn, triggerHeld = AssignSource::heldKeysColumn,
              triggerPattern = AssignSource::patternColumn;
} // namespace

// Each path must change the saved song and make exactly one notice across two passes.
TEST(HostEdits, EveryEditPathTellsTheHostOnceAtTheNextPass)
{
    // A default-made Action is empty, so paths with none as setUp skip it.
    const Action none;
    const EditPath paths[] = {
        // The pattern grid: cells, selections, rows, undo.
        { "note digit", none, atCell(0, note, "5") },
        { "typed gate",
          [](EditWindow& w) { w.focusGrid(2, gate); },
          [](EditWindow& w) {
              // The value is typed into the focused gate cell, then committed by return.
              GridFixture::type(w.grid(), "75");
              GridFixture::dispatch(w.grid(), juce::KeyPress::createFromDescription("return"));
          } },
        { "delete cells", atCell(0, note, "5"), atCell(0, note, "delete") },
        { "cut cells", atCell(0, note, "5"), atCell(0, note, "ctrl + x") },
        { "paste cells", keys({ "5", "cursor up", "ctrl + c" }), atCell(3, note, "ctrl + v") },
        { "duplicate rows", atCell(0, note, "5"), atCell(0, note, "d") },
        { "value step", none, atCell(0, gate, "+") },
        { "length switch", none, keys({ "g" }) },
        { "insert row", atCell(0, note, "5"), atCell(0, note, "insert") },
        { "delete row", atCell(0, note, "5"), atCell(0, note, "ctrl + backspace") },
        { "rotate rows", atCell(0, note, "5"), keys({ "alt + cursor down" }) },
        { "undo", atCell(0, note, "5"), keys({ "ctrl + z" }) },
        { "redo", keys({ "5", "ctrl + z" }), keys({ "ctrl + y" }) },
        // The window's pattern commands, through the grid.
        { "add pattern", none, keys({ "ctrl + F1" }) },
        { "paste pattern", keys({ "ctrl + F4" }), keys({ "ctrl + F5" }) },
        { "duplicate pattern", none, keys({ "ctrl + F6" }) },
        { "duplicate and chain", none, keys({ "ctrl + F7" }) },
        { "chain shortcut", selectSecond, keys({ "F10" }) },
        { "move pattern", none, keys({ "ctrl + shift + alt + cursor down" }) },
        { "next pattern", none, keys({ "ctrl + cursor down" }) },
        { "previous pattern", selectSecond, keys({ "ctrl + cursor up" }) },
        { "cursor past a chained pattern's end",
          [](EditWindow& w) {
              // Wrapping on and B chained after A, so cursor down from row 15 is meant to carry
              // past A's end.
              w.settings().gridWrapping = true;
              w.settings().gridWrappingChained = true;
              w.settings().song.patterns[1]->chainAfterPreviousPattern = true;
          },
          atCell(15, note, "cursor down") },
        { "rename", none, answered("ctrl + F2") },
        { "clear pattern", none, answered("ctrl + F3") },
        { "delete pattern", none, answered("ctrl + delete") },
        // Pattern controls that no host parameter reports.
        { "controller slider", none, [](EditWindow& w) { w.editor().ccSlider.setValue(33, juce::sendNotificationSync); } },
        { "used-CC menu", none,
          [](EditWindow& w) { w.chooseItem(&NubrixAudioProcessorEditor::usedCCMenuItemChosen, "75"); } },
        { "chain button", selectSecond, [](EditWindow& w) { w.click(w.editor().chainButton); } },
        { "next button", none, [](EditWindow& w) { w.click(w.editor().nextPatternButton); } },
        { "previous button", selectSecond, [](EditWindow& w) { w.click(w.editor().previousPatternButton); } },
        { "pattern selector", none,
          [](EditWindow& w) { w.editor().patternCombo.setSelectedId(3, juce::sendNotificationSync); } },
        { "demo patterns", none,
          [](EditWindow& w) {
              // This id in the selector loads the demo patterns instead of picking a pattern.
              w.editor().patternCombo.setSelectedId(NubrixAudioProcessorEditor::loadDemoPatternsId,
                                                    juce::sendNotificationSync);
          } },
        { "clear patterns", none,
          [](EditWindow& w) {
              w.editor().patternCombo.setSelectedId(NubrixAudioProcessorEditor::clearPatternsId,
                                                    juce::sendNotificationSync);
          } },
        // The song's settings in the menus.
        { "pattern sharing", none,
          [](EditWindow& w) {
              // As the menu shows it: the switch sets the opposite of its tick.
              for (const auto& item : EditorMenusTestAccess::settingsMenu(w.editor()).itemList)
                  if (item.tag == "GlobalPatternSettings")
                      EditorMenusTestAccess::chooseSetting(w.editor(), item);
          } },
        { "offline delay", none,
          [](EditWindow& w) {
              // Only the tag is set; no menu is built for this choice.
              PopupMenuItem item;
              item.tag = "Delay1/2";
              EditorMenusTestAccess::chooseSetting(w.editor(), item);
          } },
        { "speed", none, [](EditWindow& w) { w.chooseItem(&NubrixAudioProcessorEditor::speedMenuItemChosen, "2"); } },
        { "playback start", none,
          [](EditWindow& w) { w.chooseItem(&NubrixAudioProcessorEditor::speedMenuItemChosen, "StartEvery8"); } },
        // The trigger grid.
        { "trigger key step", none, onTrigger(0, triggerKey, "+") },
        { "trigger key delete", none, onTrigger(1, triggerKey, "delete") },
        { "trigger pattern digit", none, onTrigger(0, triggerPattern, "2") },
        { "trigger pattern paste", onTrigger(0, triggerPattern, "ctrl + c"), onTrigger(1, triggerPattern, "ctrl + v") },
        { "trigger held keys step",
          [](EditWindow& w) { w.settings().song.triggers[0]->heldNotes.set({ 60, 64 }, &w.settings().reclaimer); },
          onTrigger(0, triggerHeld, "+") },
        { "trigger selects its pattern", none, onTrigger(2, triggerPattern, "return") },
        { "trigger learns a key",
          [](EditWindow& w) {
              // Holds key 70, then runs up to 100 more blocks until the engine shows a held note,
              // so learning has a key to take; the limit stops the loop if none arrives.
              w.window.runBlock({ 70 });
              for (int i = 0; i < 100 && w.settings().engine.heldNotesSnapshot.read().isEmpty(); ++i)
                  w.window.runBlock();
          },
          [](EditWindow& w) {
              w.pressTrigger(0, triggerKey, "return"); // learning on
              // The timer callback is called directly so the learned key is taken without waiting
              // for the real timer.
              w.editor().assignPage.source.timerCallback();
          } },
    };

    // Each path gets a fresh window, so a notice from one path cannot count for another.
    for (const auto& path : paths)
    {
        // Names the path in any failure below.
        SCOPED_TRACE(path.name);
        EditWindow w;
        if (path.setUp)
            path.setUp(w);
        // The pass after setUp lets setUp's own notice be told before the baseline is read, so
        // only the edit is counted.
        w.pass();
        const int before = w.host.stateChanges;
        // Captured so the check below proves the path really edits what the state saves.
        const auto songBefore = w.settings().song.getXmlText();

        path.edit(w);
        // Two passes: the notice should come at the first, and the second must add nothing, giving
        // a difference of exactly one.
        w.pass();
        w.pass();

        // An ASSERT here leaves the whole test, so paths after a failing one do not run.
        ASSERT_NE(w.settings().song.getXmlText(), songBefore) << "the edit must change the saved song";
        EXPECT_EQ(w.host.stateChanges - before, 1);
    }
}

// Two note digits, an added pattern and a trigger step all come before a single pass and make a
// single notice.
TEST(HostEdits, ManyEditsInOnePassTellTheHostOnce)
{
    EditWindow w;
    w.focusGrid(0, note);
    w.press("5");
    w.press("7");
    w.press("ctrl + F1");
    w.pressTrigger(0, triggerKey, "+");
    w.pass();
    EXPECT_EQ(w.host.stateChanges, 1);

    w.pass();
    w.pass();
    EXPECT_EQ(w.host.stateChanges, 1) << "a pass without an edit tells nothing";
}

// Each of these changes what the song holds or shows, or looks like an edit,
// yet is no edit of the user's: the host hears nothing of it. An edit first
// shows that the host does hear.
TEST(HostEdits, PlaybackARestoreTheWindowSizeAndCopiesTellTheHostNothing)
{
    // Built like EditPath, with act in place of the edit.
    struct NonEdit
    {
        const char* name;
        Action setUp;
        Action act;
    };
    const NonEdit cases[] = {
        { "a restore by the host",
          nullptr,
          [](EditWindow& w) {
              // The state is written by a separate processor holding the demo song and restored
              // into this one; the 18 patterns show the restore took.
              juce::MemoryBlock state;
              NubrixAudioProcessor other;
              other.settings.song.loadFromXml(ArpSong::getDemoSongXml().get());
              other.getStateInformation(state);
              w.processor().setStateInformation(state.getData(), (int) state.getSize());
              ASSERT_EQ(w.settings().song.patterns.size(), 18);
          } },
        { "a trigger key while playing",
          nullptr,
          [](EditWindow& w) {
              // Holds keys 60, 64 and 25, B's trigger key, and runs up to 400 blocks until playing
              // has moved to B.
              w.window.runBlock({ 60, 64, 25 });
              for (int i = 0; i < 400 && w.settings().song.getCurrentPatternIndex() != 1; ++i)
                  w.window.runBlock();
              ASSERT_EQ(w.settings().song.getCurrentPatternIndex(), 1);
          } },
        { "a chain while playing",
          [](EditWindow& w) {
              // A has a single step and B chains after it, so playing reaches B soon.
              w.settings().song.patterns[0]->setSteps(1);
              w.settings().song.patterns[1]->chainAfterPreviousPattern = true;
          },
          [](EditWindow& w) {
              w.window.runBlock({ 60, 64 });
              for (int i = 0; i < 400 && w.settings().song.getCurrentPatternIndex() != 1; ++i)
                  w.window.runBlock();
              ASSERT_EQ(w.settings().song.getCurrentPatternIndex(), 1);
          } },
        { "the window's own size",
          nullptr,
          [](EditWindow& w) {
              // The new size is stored in the song, as the assert shows, yet no notice may follow.
              w.editor().setSize(w.editor().getWidth() + 100, w.editor().getHeight() + 60);
              ASSERT_EQ(w.settings().song.windowWidth.get(), w.editor().getWidth());
          } },
        { "copies", nullptr, keys({ "ctrl + c", "ctrl + F4" }) },
        { "a per-user setting",
          nullptr,
          [](EditWindow& w) {
              // A setting of the user's own, not of the song.
              PopupMenuItem item;
              item.tag = "UseNumpad";
              EditorMenusTestAccess::chooseSetting(w.editor(), item);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EditWindow w;
        if (c.setUp)
            c.setUp(w);
        // One real edit first proves the listener hears, and sets the baseline to exactly one.
        w.focusGrid(0, note);
        w.press("5");
        w.pass();
        ASSERT_EQ(w.host.stateChanges, 1);

        c.act(w);
        w.pass();
        w.pass();
        // Still one: nothing the case did was told.
        EXPECT_EQ(w.host.stateChanges, 1);
    }
}

// An edit must reach the host even when no ordinary pass follows it.
TEST(HostEdits, AnEditNoPassShowsStillReachesTheHost)
{
    {
        SCOPED_TRACE("the window closes before its next pass");
        EditWindow w;
        w.focusGrid(0, note);
        w.press("5");
        // Closed before any pass; the notice has to come at the close.
        w.window.close();
        EXPECT_EQ(w.host.stateChanges, 1);
    }
    {
        SCOPED_TRACE("the host hides the window");
        EditWindow w;
        // A hidden window still passes, and the pass still tells.
        w.editor().setVisible(false);
        w.focusGrid(0, note);
        w.press("5");
        w.pass();
        EXPECT_EQ(w.host.stateChanges, 1);
    }
}

// The sharing switch from a menu opened on B after a chain moved on to C:
// the host's parameters show the values that count at once, and no later
// switch takes what they showed before into a pattern's own values.
TEST(HostEdits, TheSharingSwitchShowsTheValuesThatCountAndLaterSwitchesKeepEveryPatternsOwn)
{
    // Both directions of the switch are checked from the same starting values.
    for (const bool turningOn : { true, false })
    {
        SCOPED_TRACE(turningOn ? "turning sharing on" : "turning sharing off");
        MenusWindow w(3);
        auto& s = w.settings();
        auto& song = s.song;
        auto& processor = w.window.processor;
        // Starts from the opposite of what the switch will set.
        song.globalPatternSettings = !turningOn;
        // The song's values differ from every pattern's, so the strings below show whose values
        // won.
        song.globalNotePriority = 2;
        song.globalNoteNotFound = 3;
        song.globalGateAdjust = -50;
        song.globalShuffle = 80;
        song.globalMoveLeft = false;
        for (int i = 0; i < 3; ++i)
        {
            auto& p = *song.patterns[i];
            // Gives A 1/1/-10/20/L/5, B 2/2/0/25/-/6 and C 1/3/10/30/L/7 in the order ownValues
            // writes them.
            p.notePriority = 1 + i % 2;
            p.noteNotFound = 1 + i;
            p.gateAdjust = 10 * i - 10;
            p.shuffle = 20 + 5 * i;
            p.moveLeftWhenNoteReleased = i != 1;
            p.steps = 5 + i;
        }

        // Each pattern's own six values as text, the patterns joined by " ; ".
        const auto ownValues = [&song] {
            juce::StringArray v;
            for (auto* p : song.patterns.view())
                v.add(juce::String(p->notePriority.get()) + "/" + juce::String(p->noteNotFound.get()) + "/"
                      + juce::String(p->gateAdjust.get()) + "/" + juce::String(p->shuffle.get()) + "/"
                      + (p->moveLeftWhenNoteReleased.get() ? "L" : "-") + "/" + juce::String(p->steps.get()));
            return v.joinIntoString(" ; ");
        };
        // The parameters turned back into the song's codes, in the same order as the strings
        // above.
        const auto shown = [&processor] {
            return juce::String(NubrixAudioProcessor::notePriorityCodeForIndex(processor.notePriorityParameter->getIndex()))
                   + "/" + juce::String(NubrixAudioProcessor::notFoundCodeForIndex(processor.notFoundParameter->getIndex()))
                   + "/" + juce::String(processor.gateAdjustParameter->get()) + "/"
                   + juce::String(processor.shuffleParameter->get()) + "/"
                   + (processor.moveNotesLeftParameter->get() ? "L" : "-") + "/"
                   + juce::String(processor.stepsParameter->get());
        };
        // The current pattern's effective values; steps has no shared value and is read as it
        // stands.
        const auto counting = [&song] {
            const auto& p = *song.getCurrentPattern();
            return juce::String(p.getEffectiveNotePriority()) + "/" + juce::String(p.getEffectiveNoteNotFound()) + "/"
                   + juce::String(p.getEffectiveGateAdjust()) + "/" + juce::String(p.getEffectiveShuffle()) + "/"
                   + (p.getEffectiveMoveLeft() ? "L" : "-") + "/" + juce::String(p.steps.get());
        };

        // The menu is built while B is current, and what it was built from is kept.
        s.setCurrentPattern(1);
        PopupMenuItem item;
        for (const auto& candidate : EditorMenusTestAccess::settingsMenu(w.editor()).itemList)
            if (candidate.tag == "GlobalPatternSettings")
                item = candidate;
        const auto builtFrom = EditorMenusTestAccess::current(w.editor());
        // Because the current pattern is now C, the choice is given builtFrom so that it acts on
        // B.
        s.setCurrentPattern(2); // a chain moves on while the menu is open
        {
            const ArpSong::SongScope songScope(song);
            // The choice is made inside a song scope, as the other menu choices here are.
            EditorMenusTestAccess::chooseSetting(w.editor(), item, builtFrom);
        }
        ASSERT_EQ(song.globalPatternSettings.get(), turningOn);

        // On: B's values become the song's, no pattern changes. Off: every
        // pattern takes the song's values.
        const auto expected = ownValues();
        // On: every string equals its starting value. Off: the first four fields become the song's
        // 2/3/-50/80, while move-left and steps keep each pattern's own.
        EXPECT_EQ(expected, turningOn ? "1/1/-10/20/L/5 ; 2/2/0/25/-/6 ; 1/3/10/30/L/7"
                                      : "2/3/-50/80/L/5 ; 2/3/-50/80/-/6 ; 2/3/-50/80/L/7");
        EXPECT_EQ(shown(), counting()) << "at once";

        // Switching to A, B, C and back to A must leave every pattern's values as they were, with
        // the parameters following each current pattern.
        for (const int next : { 0, 1, 2, 0 })
        {
            s.setCurrentPattern(next);
            EXPECT_EQ(ownValues(), expected) << "after the switch to " << next;
            EXPECT_EQ(shown(), counting()) << "after the switch to " << next;
        }
    }
}
