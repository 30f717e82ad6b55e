/*
 * Checks that the editor's refresh pass shows model changes made outside its handlers.
 * `ShownWindow` builds a settled window, and each test changes something from outside: host
 * parameters, program changes, the engine's pattern step, a restored state, a trigger key, a
 * settings file saved by another process, or the debug setting. Each then drives `refreshUI` or
 * the timer callbacks by hand and reads the controls back through `describeControls` and
 * `describeFlags`. Calling these by hand keeps the tests from depending on when the timer fires.
 */
#include <gtest/gtest.h>

#include "engine/test_playback_support.h"
#include "test_refresh_support.h"

#include <functional>
#include <vector>

// A change of the model from outside the window's handlers, then one pass
// of the refresh, then what the controls show. A second pass must find
// nothing stale: no model value may keep the refresh rewriting the
// controls on every pass.

using namespace nubrix::test;

namespace
{
// A shown window over a song of three patterns, pattern 1 current, the
// controls up to date and every flag clear.
struct ShownWindow : ::testing::Test
{
    // Two passes and a short message pump come before the flag check, so every test starts with
    // controls that already match the model and with an empty flag list.
    void SetUp() override
    {
        for (int i = 0; i < 2; ++i)
            settings().addPattern(false);
        settings().song.patterns[1]->name.set("Verse", nullptr);
        settings().setCurrentPattern(1);
        w().refreshPatternCombo();
        pass();
        pass();
        GridFixture::pumpMessages(20);
        ASSERT_EQ(describeFlags(options()), "");
    }

    AppSettings& settings() { return e.settings(); }
    RefreshUIOptions& options() { return settings().refreshOptions; }
    NubrixAudioProcessorEditor& w() { return *e.editor; }
    // Calls `refreshUI` directly rather than through the timer callback, so the pass runs exactly
    // when a test asks for it.
    void pass() { w().refreshUI(); }

    OpenEditor e { 730, 530, true };
};

struct RefreshCase
{
    const char* name;
    std::function<void(OpenEditor&)> change;
    // Each entry only has to appear somewhere in the `describeControls` text; order and the other
    // parts are not checked.
    std::vector<const char*> shows; // parts of describeControls()
};

std::vector<RefreshCase> refreshCases()
{
    return {
        { "host steps", [](OpenEditor& e) { *e.processor.stepsParameter = 5; }, { "steps=5" } },
        { "host shuffle", [](OpenEditor& e) { *e.processor.shuffleParameter = 40; }, { "shuffle=40" } },
        // The song and the host reach further than the slider's 0 to 50.
        { "host gate below the slider", [](OpenEditor& e) { *e.processor.gateAdjustParameter = -40; }, { "gate=-40" } },
        { "host gate above the slider", [](OpenEditor& e) { *e.processor.gateAdjustParameter = 90; }, { "gate=90" } },
        { "host hold mode", [](OpenEditor& e) { *e.processor.holdModeParameter = true; }, { "hold=1" } },
        { "host note priority", [](OpenEditor& e) { *e.processor.notePriorityParameter = 2; },
          { "prio=3", "left=1" } },
        { "host not found", [](OpenEditor& e) { *e.processor.notFoundParameter = 2; }, { "nf=4" } },
        { "host move left", [](OpenEditor& e) { *e.processor.moveNotesLeftParameter = false; }, { "left=0" } },
        { "program change", [](OpenEditor& e) { e.processor.setCurrentProgram(2); },
          { "combo='2: New Pattern'", "chain=off" } },
        { "program change to the first", [](OpenEditor& e) { e.processor.setCurrentProgram(0); },
          { "combo='0: New Pattern'", "chain=disabled,off" } },
        { "chained pattern", [](OpenEditor& e) { e.settings().song.patterns[1]->chainAfterPreviousPattern = true; },
          { "chain=on" } },
        { "next after the last plays the first",
          [](OpenEditor& e) {
              // Pattern 2 is the last of three, so moving to the next one wraps to pattern 0. With
              // zero-based numbering the combo then reads '0: New Pattern', and chaining is
              // disabled because the first pattern has no previous one.
              e.settings().engine.setCurrentPattern(2);
              e.settings().engine.moveNextPattern(false);
          },
          { "combo='0: New Pattern'", "chain=disabled,off" } },
        { "tempo with many decimals", [](OpenEditor& e) { e.settings().song.bpm = 123.456789; }, { "bpm=123.46" } },
        { "controllers in the rows", [](OpenEditor& e) { e.settings().song.patterns[1]->rows[4].setCC(7, 99); },
          { "usedCC=on" } },
        { "numbers from 1", [](OpenEditor& e) { e.settings().gridNumbersFromZero = false; },
          { "combo='2: Verse'" } },
        { "last pressed notes", [](OpenEditor& e) { e.settings().engine.lastPressedNotes = { 60, 64 }; },
          { "export=on" } },
        { "restored song",
          [](OpenEditor& e) {
              // The state comes from a separate processor whose first pattern is renamed and set
              // to 3 steps. Restoring it replaces the whole song, so the combo falls back to
              // pattern 0.
              NubrixAudioProcessor other;
              other.settings.song.patterns[0]->name.set("Alpha", nullptr);
              other.settings.song.patterns[0]->setSteps(3);
              juce::MemoryBlock state;
              other.getStateInformation(state);
              e.processor.setStateInformation(state.getData(), (int) state.getSize());
          },
          { "combo='0: Alpha'", "steps=3", "chain=disabled,off" } },
    };
}
} // namespace

TEST_F(ShownWindow, OnePassShowsEveryOutsideChange)
{
    // Numbering starts at zero by default, so pattern index 1, named Verse, shows as '1: Verse'.
    // The "numbers from 1" case turns the same pattern into '2: Verse'.
    const auto before = describeControls(w());
    EXPECT_EQ(before, "combo='1: Verse' bpm=125.00 hold=0 left=1 prio=1 nf=1 steps=16 cc=0 shuffle=0 gate=0 "
                      "usedCC=off export=off chain=off");

    for (const auto& c : refreshCases())
    {
        // Every case gets its own editor and song, so no change carries over into the next case.
        // The fixture's window serves only for the baseline above.
        OpenEditor fresh(730, 530, true, false);
        for (int i = 0; i < 2; ++i)
            fresh.settings().addPattern(false);
        fresh.settings().song.patterns[1]->name.set("Verse", nullptr);
        fresh.settings().setCurrentPattern(1);
        fresh.editor->refreshPatternCombo();
        fresh.editor->refreshUI();
        fresh.editor->refreshUI();

        c.change(fresh);
        fresh.editor->refreshUI();
        const auto shown = describeControls(*fresh.editor);
        for (const auto* part : c.shows)
            EXPECT_NE(shown.find(part), std::string::npos) << c.name << ": " << shown;

        // Another pass settles; after it nothing is stale.
        fresh.editor->refreshUI();
        // A settled window must report no stale control and must show exactly what the single pass
        // after the change showed. Otherwise some value would keep the refresh rewriting the
        // controls on every pass.
        fresh.editor->refreshUI();
        EXPECT_FALSE(fresh.editor->areControlsStale()) << c.name;
        EXPECT_EQ(describeControls(*fresh.editor), shown) << c.name;
        GridFixture::pumpMessages(5);
    }
}

TEST_F(ShownWindow, ASwitchByATriggerKeyShowsInTheSelectorAndTheGrid)
{
    // Trigger note 72 selects pattern 2. The engine may only switch on a later block, so up to 40
    // blocks run before the switch is asserted.
    addTrigger(settings(), 72, 2);
    e.runBlock({ 72 });
    for (int i = 0; i < 40 && settings().engine.currentPattern.get() != 2; ++i)
        e.runBlock();
    ASSERT_EQ(settings().engine.currentPattern.get(), 2);
    EXPECT_EQ(describeFlags(options()).find("current") != std::string::npos, true);

    pass();
    EXPECT_EQ(w().patternCombo.getText(), "2: New Pattern");
    // The combo's item id is one above the pattern index: pattern 2 has id 3.
    EXPECT_EQ(w().patternCombo.getSelectedId(), 3);
    EXPECT_EQ(w().patternPage.source.getCurrentPattern(), settings().song.patterns[2]);
    // One pass also repaints the grid and clears its flag, so the grid shows the new current
    // pattern without waiting for another pass.
    EXPECT_FALSE(options().isRaised(RefreshUIOptions::PatternGrid)) << "the grid was repainted";
}

TEST_F(ShownWindow, AHiddenWindowLeavesTheFlagsForItsFirstPassOnShow)
{
    // A pass on a hidden window applies nothing and clears no flag: the slider stays at 16 and the
    // raised flags stay queued. The first pass after the window shows applies the steps and
    // empties the flag list.
    w().setVisible(false);
    *e.processor.stepsParameter = 7;
    options().raise(RefreshUIOptions::TriggerGrid);
    pass();
    EXPECT_EQ(describeFlags(options()), "8 10");
    EXPECT_EQ(w().stepsSlider.getValue(), 16.0);

    w().setVisible(true);
    pass();
    EXPECT_EQ(describeFlags(options()), "");
    EXPECT_EQ(w().stepsSlider.getValue(), 7.0);
}

TEST_F(ShownWindow, SettingsSavedByAnotherInstanceArePickedUpByOnePoll)
{
    // Nobody read or saved the file since this window did: nothing to do.
    w().timerCallback(NubrixAudioProcessorEditor::settingsPollTimerId);
    // With no outside save since this window read the file, a poll raises no flag.
    EXPECT_EQ(describeFlags(options()), "");

    // Another instance of the process, on the same settings file.
    NubrixAudioProcessor other;
    // The other processor points at the same settings folder, reloads it and saves new values. The
    // next poll of this window reads that file back.
    other.settings.setStorageOptions(e.settingsFolder);
    other.settings.reload(false);
    other.settings.themeName = "Light";
    other.settings.gridNumbersFromZero = false;
    other.settings.save();

    w().timerCallback(NubrixAudioProcessorEditor::settingsPollTimerId);
    EXPECT_EQ(settings().lookAndFeel.themeName, "Light");
    EXPECT_EQ(describeFlags(options()), "0 1 2 3 4 5 6 8 9 10 11");

    pass();
    // The new setting numbers from one, so pattern index 1 now shows as '2: Verse'.
    EXPECT_EQ(w().patternCombo.getText(), "2: Verse") << "the selector follows the new numbering";
    EXPECT_EQ(w().patternCombo.getItemText(0), "1: New Pattern");
    pass();
    // The second pass after the poll leaves no control stale.
    EXPECT_FALSE(w().areControlsStale());

    // And back.
    other.settings.themeName = "Dark";
    other.settings.save();
    w().timerCallback(NubrixAudioProcessorEditor::settingsPollTimerId);
    EXPECT_EQ(settings().lookAndFeel.themeName, "Dark");
}

TEST_F(ShownWindow, DebugInformationShowsOnlyWhileItsSettingIsOn)
{
    pass();
    EXPECT_FALSE(w().debugLabel.isVisible());

    settings().debugShowInfo = true;
    // With the arpeggiator off, the two keys of the block count as two held notes and two
    // note-ons, which the third and fourth debug lines show.
    settings().arpEnabled = false;
    e.runBlock({ 60, 64 });
    pass();
    ASSERT_TRUE(w().debugLabel.isVisible());
    EXPECT_TRUE(w().debugToggle.isVisible());
    EXPECT_FALSE(w().debugToggle.getToggleState());
    const auto lines = juce::StringArray::fromLines(w().debugLabel.getText());
    ASSERT_EQ(lines.size(), 7);
    // The label's lines end in CR LF; `fromLines` still splits them into the seven lines checked
    // below.
    EXPECT_EQ(w().debugLabel.getText().upToFirstOccurrenceOf("\n", true, false).getLastCharacters(2), "\r\n");
    EXPECT_TRUE(lines[0].startsWith("Loaded timestamp: "));
    EXPECT_TRUE(lines[1].startsWith("Step: "));
    EXPECT_EQ(lines[2], "Held notes size: 2");
    EXPECT_EQ(lines[3], "Current note ons: 2");
    EXPECT_TRUE(lines[4].startsWith("Quantised note messages: "));
    EXPECT_TRUE(lines[5].startsWith("Step notes: "));
    EXPECT_TRUE(lines[6].startsWith("Recorded messages: "));

    settings().debugShowInfo = false;
    pass();
    EXPECT_FALSE(w().debugLabel.isVisible());
    EXPECT_FALSE(w().debugToggle.isVisible());
}
