/*
 * Drives the pattern controls through the editor's own sliders, lists, buttons and menus, then
 * reads back the pattern and song values, the raised refresh flags and a count of host
 * notifications. ControlsFixture builds the song, wraps the pattern-change callback to count
 * notifications and clears the flags, so each test starts from a known state. The table-driven
 * test resets every value and control before each case, so a case never sees what the previous one
 * wrote. The remaining tests cover typed value boxes, previous/next/chain, the selector's special
 * items, the hold controls (offline and across threaded host blocks) and the used-controller menu.
 */
#include <gtest/gtest.h>

#include "engine/test_playback_support.h"
#include "test_refresh_support.h"

#include <functional>
#include <thread>
#include <vector>

// The pattern controls worked as a user works them, on a real processor and
// window: the model they write (pattern and song-wide values), the refresh
// flags they raise and how often the host is told. The window is not on
// show, so no refresh pass consumes the flags in between.

using namespace nubrix::test;

namespace
{
// The previous/next test expects three patterns after set-up (indices 0 to 2), with index 1
// current.
struct ControlsFixture : ::testing::Test
{
    void SetUp() override
    {
        // Two added patterns plus the song's existing one; making index 1 current gives both
        // previous and next somewhere to go.
        for (int i = 0; i < 2; ++i)
            settings().addPattern(false);
        settings().setCurrentPattern(1);
        // The selector is refilled and the message loop pumped so that it lists the new patterns
        // before any test picks from it; its ids are index + 1 (id 3 selects index 2).
        w().refreshPatternCombo();
        GridFixture::pumpMessages(20);
        // The original callback still runs after the count, so the processor's own reaction to a
        // pattern change is kept.
        auto original = settings().onPatternChanged;
        settings().onPatternChanged = [this, original] {
            ++hostNotifications;
            original();
        };
        // Without this, the flags raised by set-up itself would show in every test's describeFlags
        // result.
        clearFlags(settings().refreshOptions);
    }

    AppSettings& settings() { return e.settings(); }
    NubrixAudioProcessorEditor& w() { return *e.editor; }
    // Looked up on every call, so it follows any change of the current pattern.
    ArpPattern& pattern() { return *settings().song.getCurrentPattern(); }

    // The current pattern's own values, then the song-wide ones.
    std::string model()
    {
        const auto& p = pattern();
        const auto& s = settings().song;
        juce::String t;
        // Booleans are cast to int so they print as 0 or 1, matching the expected strings.
        t << "steps=" << p.steps.get() << " cc=" << p.lastCC.get() << " | own: shuffle=" << p.shuffle.get()
          << " gate=" << p.gateAdjust.get() << " prio=" << p.notePriority.get() << " nf=" << p.noteNotFound.get()
          << " left=" << (int) p.moveLeftWhenNoteReleased.get() << " | song: shuffle=" << s.globalShuffle.get()
          << " gate=" << s.globalGateAdjust.get() << " prio=" << s.globalNotePriority.get()
          << " nf=" << s.globalNoteNotFound.get() << " left=" << (int) s.globalMoveLeft.get()
          << " | arp=" << (int) settings().arpEnabled.get();
        return t.toStdString();
    }

    OpenEditor e { 730, 530, false, false };
    int hostNotifications = 0;
};

// One table row: `shared` is written to song.globalPatternSettings before the operation, `flags`
// is the expected describeFlags text and `hostNotifications` the expected count.
struct HandlerCase
{
    const char* name;
    bool shared;
    std::function<void(NubrixAudioProcessorEditor&)> operate;
    const char* model;
    const char* flags;
    int hostNotifications;
};

// The state every case is reset to; a case that changes nothing expects this back, with no flags
// and no notification.
const char* const untouched = "steps=16 cc=0 | own: shuffle=0 gate=0 prio=1 nf=1 left=1 | "
                              "song: shuffle=0 gate=0 prio=1 nf=1 left=1 | arp=1";

// The builders take member pointers, so one table can name any slider, list or toggle of the
// editor.
std::vector<HandlerCase> handlerCases()
{
    using W = NubrixAudioProcessorEditor;
    // Synchronous notification runs the slider's listener inside setValue, so the checks that
    // follow see its effects.
    const auto slide = [](juce::Slider W::*slider, double value) {
        return [slider, value](W& w) { (w.*slider).setValue(value, juce::sendNotificationSync); };
    };
    // Rows are not values: row 2 of the priority list gives prio=3, row 2 of the not-found list
    // gives nf=4 and row 3 gives nf=3.
    const auto pick = [](ListBoxExtended W::*list, int row) {
        return [list, row](W& w) { (w.*list).selectRow(row); };
    };
    const auto toggle = [](juce::ToggleButton W::*button) { return [button](W& w) { click(w.*button); }; };

    // With shared set, a change lands in both the pattern's own value and the song's; without it,
    // only the pattern's. Setting steps to 16, its present value, raises nothing; the controller
    // raises flags but does not tell the host.
    return {
        { "steps", true, slide(&W::stepsSlider, 8),
          "steps=8 cc=0 | own: shuffle=0 gate=0 prio=1 nf=1 left=1 | song: shuffle=0 gate=0 prio=1 nf=1 left=1 | arp=1",
          "0 8", 1 },
        { "steps unchanged", true, slide(&W::stepsSlider, 16), untouched, "", 0 },
        { "controller", true, [](W& w) { w.ccSlider.setValue(74, juce::sendNotificationSync); },
          "steps=16 cc=74 | own: shuffle=0 gate=0 prio=1 nf=1 left=1 | song: shuffle=0 gate=0 prio=1 nf=1 left=1 | arp=1",
          "0 7", 0 },
        { "shuffle shared", true, slide(&W::shuffleSlider, 30),
          "steps=16 cc=0 | own: shuffle=30 gate=0 prio=1 nf=1 left=1 | song: shuffle=30 gate=0 prio=1 nf=1 left=1 | arp=1",
          "0 5 6", 1 },
        { "shuffle own", false, slide(&W::shuffleSlider, 30),
          "steps=16 cc=0 | own: shuffle=30 gate=0 prio=1 nf=1 left=1 | song: shuffle=0 gate=0 prio=1 nf=1 left=1 | arp=1",
          "0 5 6", 1 },
        { "gate shared", true, slide(&W::gateReduceSlider, 20),
          "steps=16 cc=0 | own: shuffle=0 gate=20 prio=1 nf=1 left=1 | song: shuffle=0 gate=20 prio=1 nf=1 left=1 | arp=1",
          "0", 1 },
        { "gate own", false, slide(&W::gateReduceSlider, 20),
          "steps=16 cc=0 | own: shuffle=0 gate=20 prio=1 nf=1 left=1 | song: shuffle=0 gate=0 prio=1 nf=1 left=1 | arp=1",
          "0", 1 },
        { "order pressed shared", true, pick(&W::notePriorityList, 2),
          "steps=16 cc=0 | own: shuffle=0 gate=0 prio=3 nf=1 left=1 | song: shuffle=0 gate=0 prio=3 nf=1 left=1 | arp=1",
          "", 1 },
        { "high to low own", false, pick(&W::notePriorityList, 1),
          "steps=16 cc=0 | own: shuffle=0 gate=0 prio=2 nf=1 left=1 | song: shuffle=0 gate=0 prio=1 nf=1 left=1 | arp=1",
          "", 1 },
        { "priority unchanged", true, pick(&W::notePriorityList, 0), untouched, "", 0 },
        { "third not-found row is cycle", true, pick(&W::notFoundList, 2),
          "steps=16 cc=0 | own: shuffle=0 gate=0 prio=1 nf=4 left=1 | song: shuffle=0 gate=0 prio=1 nf=4 left=1 | arp=1",
          "", 1 },
        { "fourth not-found row own", false, pick(&W::notFoundList, 3),
          "steps=16 cc=0 | own: shuffle=0 gate=0 prio=1 nf=3 left=1 | song: shuffle=0 gate=0 prio=1 nf=1 left=1 | arp=1",
          "", 1 },
        { "move left shared", true, toggle(&W::moveNotesLeftToggle),
          "steps=16 cc=0 | own: shuffle=0 gate=0 prio=1 nf=1 left=0 | song: shuffle=0 gate=0 prio=1 nf=1 left=0 | arp=1",
          "0", 1 },
        { "move left own", false, toggle(&W::moveNotesLeftToggle),
          "steps=16 cc=0 | own: shuffle=0 gate=0 prio=1 nf=1 left=0 | song: shuffle=0 gate=0 prio=1 nf=1 left=1 | arp=1",
          "0", 1 },
        { "debug toggle", true, toggle(&W::debugToggle),
          "steps=16 cc=0 | own: shuffle=0 gate=0 prio=1 nf=1 left=1 | song: shuffle=0 gate=0 prio=1 nf=1 left=1 | arp=0",
          "", 0 },
    };
}
} // namespace

// Every case runs on the same fixture, so each starts by undoing whatever the previous one wrote.
TEST_F(ControlsFixture, EachControlWritesTheModelRaisesItsFlagsAndTellsTheHost)
{
    for (const auto& c : handlerCases())
    {
        // A fresh current pattern with the defaults, and matching controls.
        settings().song.globalPatternSettings = c.shared;
        // Restores the pattern's defaults; lastCC is set separately since the untouched state
        // needs cc=0.
        pattern().clear(false);
        pattern().lastCC = 0;
        auto& song = settings().song;
        song.globalShuffle = 0;
        song.globalGateAdjust = 0;
        song.globalNotePriority = 1;
        song.globalNoteNotFound = 1;
        song.globalMoveLeft = true;
        settings().arpEnabled = true;
        // The controls are matched to the model without notification, so the reset itself writes
        // nothing and raises no flag.
        w().stepsSlider.setValue(16, juce::dontSendNotification);
        for (juce::Slider* slider : { (juce::Slider*) &w().ccSlider, &w().shuffleSlider, &w().gateReduceSlider })
            slider->setValue(0, juce::dontSendNotification);
        w().moveNotesLeftToggle.setToggleState(true, juce::dontSendNotification);
        // Set by value here, whereas the cases pick by row.
        w().notePriorityList.setSelectedValue(1);
        w().notFoundList.setSelectedValue(1);
        clearFlags(settings().refreshOptions);
        hostNotifications = 0;
        // Proves the reset is complete, so a failure below belongs to this case alone.
        ASSERT_EQ(model(), untouched) << c.name;

        c.operate(w());
        EXPECT_EQ(model(), c.model) << c.name;
        EXPECT_EQ(describeFlags(settings().refreshOptions), c.flags) << c.name;
        EXPECT_EQ(hostNotifications, c.hostNotifications) << c.name;
    }
}

TEST_F(ControlsFixture, AValueTheHostCannotTakeStaysOutOfTheHostButTheHostFollowsTheOthers)
{
    // The host parameters follow what the controls wrote.
    w().stepsSlider.setValue(5, juce::sendNotificationSync);
    w().gateReduceSlider.setValue(40, juce::sendNotificationSync);
    w().notFoundList.selectRow(2);
    EXPECT_EQ(e.processor.stepsParameter->get(), 5);
    EXPECT_EQ(e.processor.gateAdjustParameter->get(), 40);
    EXPECT_EQ(e.processor.notFoundParameter->getCurrentChoiceName(), "Cycle pressed");

    // Slider changes also run a refresh at once; on show the controls follow
    // in the same call.
    e.editor->addToDesktop(0);
    e.editor->setVisible(true);
    w().shuffleSlider.setValue(12, juce::sendNotificationSync);
    EXPECT_FALSE(settings().refreshOptions.isRaised(RefreshUIOptions::PatternControls));
    EXPECT_EQ(w().shuffleSlider.getValue(), 12.0);
}

// Text typed into a slider's value box, as a user types it: the box's editor
// opens, takes the characters and Return. Only a whole number sets a value
// (clamped to the slider's range); any other text leaves the value alone.
TEST_F(ControlsFixture, TypedValueBoxTextSetsOnlyWholeNumbers)
{
    using W = NubrixAudioProcessorEditor;
    // Opens the box's editor (as a click on an IncDec box does; a click on a
    // bar would also move it) and types through the window's peer, which
    // hands the keys to the focused editor. Returns the box's text after.
    const auto typeIntoBox = [this](juce::Slider& slider, const juce::String& text) -> juce::String {
        // The value box is the slider's Label child; if several exist, the last one is used.
        juce::Label* box = nullptr;
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                box = label;
        // The marker strings can never equal a number, so a box that cannot be edited fails the
        // comparison of the shown text.
        if (box == nullptr || !box->isEditableOnSingleClick())
            return "(no editable box)";
        box->showEditor();
        auto* editor = box->getCurrentTextEditor();
        // Focus needs the window on the desktop and visible, which the test sets up before the
        // loop.
        if (editor == nullptr || !editor->hasKeyboardFocus(true))
            return "(no focused editor)";
        // Keys go through the peer, which delivers them to the component holding keyboard focus,
        // as real typing would.
        auto* peer = w().getPeer();
        for (auto character : text)
            peer->handleKeyPress(GridFixture::keyForCharacter(character));
        peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
        GridFixture::pumpMessages(5); // the editor reports Return by a message
        // A closed editor means Return was handled; the box text is then what the slider shows.
        return box->getCurrentTextEditor() == nullptr ? box->getText() : "(editor still open)";
    };

    // The start values differ from every expected result, so a kept value and a set value can be
    // told apart.
    struct Box
    {
        juce::Slider& (*slider)(W&);
        int start;
        // Gate and shuffle are read through the effective getters, which return whichever of the
        // pattern's or the song's value applies.
        int (*read)(const ArpPattern&);
    };
    const Box boxes[] {
        { [](W& w) -> juce::Slider& { return w.stepsSlider; }, 8, //
          [](const ArpPattern& p) { return p.steps.get(); } },
        { [](W& w) -> juce::Slider& { return w.ccSlider; }, 20, //
          [](const ArpPattern& p) { return p.lastCC.get(); } },
        { [](W& w) -> juce::Slider& { return w.gateReduceSlider; }, 10,
          [](const ArpPattern& p) { return p.getEffectiveGateAdjust(); } },
        { [](W& w) -> juce::Slider& { return w.shuffleSlider; }, 30,
          [](const ArpPattern& p) { return p.getEffectiveShuffle(); } },
    };

    struct Case
    {
        const char* typed;
        int steps, cc, gate, shuffle; // the model after; "keep" = the start value
    };
    // A value none of the sliders can reach, marking cases where the start value must remain.
    constexpr int keep = -1000;
    // Out-of-range numbers are clamped: "0" gives steps 1, the steps minimum, while "500" gives
    // 16, 127, 50 and 100, each slider's maximum.
    const Case cases[] {
        { "abc", keep, keep, keep, keep },
        { "", keep, keep, keep, keep },
        { "5x", keep, keep, keep, keep },
        { "x5", keep, keep, keep, keep },
        { "-3", keep, keep, keep, keep },
        { "2.5", keep, keep, keep, keep },
        { "1e1", keep, keep, keep, keep },
        { "12", 12, 12, 12, 12 },
        { "007", 7, 7, 7, 7 },
        { "0", 1, 0, 0, 0 },
        { "500", 16, 127, 50, 100 },
        { "99999999999999999999999", 16, 127, 50, 100 },
        { "OFF", keep, 0, keep, keep }, // -1 on the controller box, which ranges from 0
        { "oFf", keep, 0, keep, keep },
    };
    // "OFF" in any case parses to -1 on the controller slider; typed into the box it then clamps
    // to 0.
    for (const char* off : { "OFF", "off", "oFf" })
        EXPECT_EQ(w().ccSlider.getValueFromText(off), -1.0) << off;

    // On show, so that the box's editor takes the keyboard focus.
    e.editor->addToDesktop(0);
    e.editor->setVisible(true);
    for (const auto& c : cases)
    {
        // Same order as boxes, so expected[i] belongs to boxes[i].
        const int expected[] { c.steps, c.cc, c.gate, c.shuffle };
        for (size_t i = 0; i < std::size(boxes); ++i)
        {
            auto& slider = boxes[i].slider(w());
            SCOPED_TRACE(std::string("\"") + c.typed + "\" into box " + std::to_string(i));
            // Setting the start with notification writes it to the model; the assertion confirms
            // that before typing.
            slider.setValue(boxes[i].start, juce::sendNotificationSync);
            ASSERT_EQ(boxes[i].read(pattern()), boxes[i].start);

            const auto shown = typeIntoBox(slider, c.typed);
            const int value = boxes[i].read(pattern());
            EXPECT_EQ(value, expected[i] == keep ? boxes[i].start : expected[i]);
            // Rejected text is not left in the box; it shows the value again.
            EXPECT_EQ(shown, juce::String(value)); // the box shows the value again
        }
    }
}

TEST_F(ControlsFixture, PreviousNextAndChainFollowTheCurrentPattern)
{
    auto& engine = settings().engine;
    // Resets the count before each click so that each result reports only that click's
    // notifications.
    const auto step = [&](std::unique_ptr<juce::DrawableButton>& button) {
        hostNotifications = 0;
        click(*button);
        return std::to_string(engine.currentPattern.get()) + " host=" + std::to_string(hostNotifications);
    };

    // From index 1 the first step back reaches 0; at 0 nothing changes and the host is not told.
    EXPECT_EQ(step(w().previousPatternButton), "0 host=1");
    EXPECT_EQ(step(w().previousPatternButton), "0 host=0") << "no wrap to the last pattern";
    EXPECT_EQ(step(w().nextPatternButton), "1 host=1");
    EXPECT_EQ(step(w().nextPatternButton), "2 host=1");
    // Past the last pattern: stored one past the end, which plays the first.
    EXPECT_EQ(step(w().nextPatternButton), "3 host=1");
    EXPECT_EQ(settings().song.getCurrentPatternIndex(), 0);
    EXPECT_EQ(w().patternPage.source.getCurrentPattern(), settings().song.patterns[0]) << "the grid shows the first";
    EXPECT_EQ(step(w().previousPatternButton), "3 host=0") << "the first pattern has no previous one";
    // The flags are never cleared inside this test, so this is the union of those raised by all
    // the clicks above.
    EXPECT_EQ(describeFlags(settings().refreshOptions), "0 1 2 3 4 5 6 8 9 10 11 current");

    // Chain: the selector is refilled with the mark; the first pattern never
    // keeps the flag.
    engine.setCurrentPattern(2);
    click(*w().chainButton);
    EXPECT_TRUE(settings().song.patterns[2]->chainAfterPreviousPattern.get());
    EXPECT_EQ(w().patternCombo.getItemText(2), "2^: New Pattern");
    EXPECT_FALSE(w().chainButton->getToggleState()) << "a click alone does not toggle it";

    engine.setCurrentPattern(0);
    click(*w().chainButton);
    EXPECT_FALSE(settings().song.patterns[0]->chainAfterPreviousPattern.get());
}

// Id 3 is index 2, because ids are index + 1.
TEST_F(ControlsFixture, PatternSelectorSelectsAndReplacesTheSongWithoutAsking)
{
    auto& song = settings().song;
    w().patternCombo.setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(settings().engine.currentPattern.get(), 2);

    // Choosing the current pattern again calls nothing.
    settings().engine.setCurrentPattern(0);
    hostNotifications = 0;
    w().patternCombo.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(hostNotifications, 0);

    // The host shows the new song's first pattern even though the index
    // stays 0.
    pattern().setSteps(5);
    e.processor.syncHostParameters();
    ASSERT_EQ(e.processor.stepsParameter->get(), 5);
    clearFlags(settings().refreshOptions);
    w().patternCombo.setSelectedId(NubrixAudioProcessorEditor::clearPatternsId, juce::sendNotificationSync);
    EXPECT_EQ(song.patterns.size(), 1);
    EXPECT_EQ(e.processor.stepsParameter->get(), 16);
    // Three items: the single pattern and the two action entries.
    EXPECT_EQ(w().patternCombo.getNumItems(), 3); // the pattern, "Load demo patterns", "Clear patterns"
    EXPECT_FALSE(w().prompt.isVisible()) << "no confirmation";
    EXPECT_EQ(describeFlags(settings().refreshOptions), "0 1 2 3 4 5 6 8 9 10 11");

    w().patternCombo.setSelectedId(NubrixAudioProcessorEditor::loadDemoPatternsId, juce::sendNotificationSync);
    const int demoPatterns = song.patterns.size();
    EXPECT_GT(demoPatterns, 1);
    // The two action entries follow one item per demo pattern.
    EXPECT_EQ(w().patternCombo.getNumItems(), demoPatterns + 2);
    EXPECT_EQ(w().patternCombo.getItemText(0), song.patterns[0]->getNameWithIndex());
    EXPECT_EQ(e.processor.stepsParameter->get(), song.getCurrentPattern()->steps.get());
}

// Three clicks cycle through lock (the "L" marks), release (keys are up, so the slots empty) and
// restore from the last held notes. Each click raises the held-note flag and tells the host
// nothing.
TEST_F(ControlsFixture, HoldButtonLocksReleasesAndBringsBackTheNotes)
{
    auto& engine = settings().engine;
    for (const int note : { 60, 64, 67 })
        engine.addHeldNote(note, -1);

    // The keys are up: a release lets the notes go.
    for (const char* expected : { "60L 64L 67L", "", "60L 64L 67L" })
    {
        hostNotifications = 0;
        clearFlags(settings().refreshOptions);
        click(*w().holdButton);
        EXPECT_EQ(describeSlots(engine), expected);
        EXPECT_TRUE(settings().refreshOptions.isRaised(RefreshUIOptions::HeldNoteSlots)) << expected;
        EXPECT_EQ(hostNotifications, 0);
    }
    EXPECT_FALSE(settings().song.holdMode.get());
}

TEST_F(ControlsFixture, HoldModeToggleLocksOrReleasesAndTheHostFollows)
{
    // Switching on locks the held notes and the host parameter follows; switching off empties the
    // slots but keeps the notes as the last held ones.
    auto& engine = settings().engine;
    for (const int note : { 60, 64 })
        engine.addHeldNote(note, -1);
    clearFlags(settings().refreshOptions);

    click(w().holdModeToggle);
    EXPECT_TRUE(settings().song.holdMode.get());
    EXPECT_TRUE(e.processor.holdModeParameter->get());
    EXPECT_EQ(describeSlots(engine), "60L 64L");
    EXPECT_EQ(describeFlags(settings().refreshOptions), "") << "switching on raises nothing";
    EXPECT_EQ(hostNotifications, 1);

    click(w().holdModeToggle);
    EXPECT_FALSE(settings().song.holdMode.get());
    EXPECT_FALSE(e.processor.holdModeParameter->get());
    EXPECT_EQ(describeSlots(engine), "");
    EXPECT_EQ(describeNotes(engine.lastHeldNotes), "60 64");
    EXPECT_TRUE(settings().refreshOptions.isRaised(RefreshUIOptions::HeldNoteSlots));
}

// The editor here is built with its last flag set, unlike the fixture's; blocks run through
// e.runBlock.
TEST(ControlsPlaying, HoldControlsActInTheNextBlockWhileTheHostPlays)
{
    OpenEditor e(730, 530, false, true);
    auto& engine = e.settings().engine;
    // Blocks run on a host thread of their own, so the window's changes are
    // posted to the next block as under a host.
    const auto block = [&](std::initializer_list<int> notes = {}) { std::thread([&] { e.runBlock(notes); }).join(); };
    // Notes are played, then three blocks with no input; by then all three must be held.
    block({ 60, 64, 67 });
    for (int i = 0; i < 3; ++i)
        block();
    const auto held = describeSlots(engine);
    ASSERT_EQ(held, "60 64 67");

    // Decided where the notes live: nothing changes before the next block.
    click(*e.editor->holdButton);
    EXPECT_EQ(describeSlots(engine), held);
    block();
    EXPECT_EQ(describeSlots(engine), "60L 64L 67L");

    // The keys are still down: released, the notes stay, unlocked.
    click(*e.editor->holdButton);
    block();
    EXPECT_EQ(describeSlots(engine), "60 64 67");
    EXPECT_EQ(describeNotes(engine.getLastHeldNotesCopy()), "60 64 67");

    // The toggle follows the same timing: locked after one block, unlocked after the next.
    click(e.editor->holdModeToggle);
    block();
    EXPECT_EQ(describeSlots(engine), "60L 64L 67L");
    click(e.editor->holdModeToggle);
    block();
    EXPECT_EQ(describeSlots(engine), "60 64 67");
    EXPECT_EQ(describeNotes(engine.getLastHeldNotesCopy()), "60 64 67") << "the host's echo forgets nothing";
}

TEST_F(ControlsFixture, UsedControllerMenuListsTheRowsControllersAndSetsOne)
{
    // No controller in the rows: no menu.
    click(*w().usedCCMenuButton);
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus());

    // Two rows carry controllers 74 and 1; lastCC = 1 is what ticks the "1" item.
    pattern().rows[3].setCC(74, 20);
    pattern().rows[5].setCC(1, 64);
    pattern().lastCC = 1;
    const auto builtFrom = GestureTarget::currentPatternOf(settings().song);
    const auto menu = w().makeUsedCCMenu(builtFrom);
    juce::String items;
    // Items come out in ascending controller order, each tagged with controller + 1 (1/2, 74/75).
    for (const auto& item : menu.itemList)
        items << item.text << "/" << item.tag << (item.isTicked ? "/ticked" : "") << " ";
    EXPECT_EQ(items.trim(), "1/2/ticked 74/75");

    // The second item, controller 74, chosen against the target the menu was built from.
    auto chosen = menu.itemList[1];
    clearFlags(settings().refreshOptions);
    w().usedCCMenuItemChosen(chosen, builtFrom);
    EXPECT_EQ(pattern().lastCC.get(), 74);
    // The same flags as moving the controller slider.
    EXPECT_EQ(describeFlags(settings().refreshOptions), "0 7");
}
