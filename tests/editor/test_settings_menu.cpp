/*
 * Tests the editor's settings popup menu through EditorMenusTestAccess: the items, ticks and
 * column break it builds from the current settings, and what choosing an item does to the value,
 * the settings file, the refresh flags, the settings button and the host. The helpers look items
 * up by tag and choose them as a pick from a freshly built menu would. They also read the file
 * back through a second AppSettings and list the ticked tags in menu order. Most cases open their
 * own MenusWindow, so no choice carries into the next case.
 */
#include "EditorMenusFixture.h"

#include <functional>

using nubrix::test::MenusWindow;

namespace
{
// Linear scan of itemList; with duplicate tags the first wins. A missing tag records a non-fatal
// failure and returns a default item, so the test goes on and reports the later mismatches too.
PopupMenuItem findItem(const PopupMenuEx& menu, const juce::String& tag)
{
    for (const auto& item : menu.itemList)
        if (item.tag == tag)
            return item;
    ADD_FAILURE() << "no item " << tag;
    return {};
}

void choose(MenusWindow& w, const juce::String& tag)
{
    // The menu is rebuilt on every call, so the chosen item carries the ticks and text of the
    // values as they stand at that moment.
    EditorMenusTestAccess::chooseSetting(w.editor(), findItem(EditorMenusTestAccess::settingsMenu(w.editor()), tag));
}

// The per-user settings as another instance reads them from the window's file.
std::unique_ptr<AppSettings> readBack(MenusWindow& w)
{
    // A second instance pointed at the same folder and reloaded sees only what reached the file,
    // not what the window holds in memory.
    auto other = std::make_unique<AppSettings>();
    other->setStorageOptions(w.window.settingsFolder);
    other->reload(false);
    return other;
}

juce::String ticks(const PopupMenuEx& menu)
{
    // Tags are joined in menu order, so an expected string fixes both which items are ticked and
    // their order.
    juce::StringArray on;
    for (const auto& item : menu.itemList)
        if (item.isTicked)
            on.add(item.tag);
    return on.joinIntoString(",");
}

void clearFlags(AppSettings& s)
{
    // Every flag is lowered so the checks after a choice see only what that choice raised.
    for (auto& flag : s.refreshOptions.flags)
        flag = false;
    s.refreshOptions.currentPatternChanged = false;
}
} // namespace

TEST(SettingsMenu, ItemsColumnsAndTicks)
{
    // The window size is 1200 x 800 and matches the saved size below, so "Set this window size as
    // default" is ticked and shows that size.
    MenusWindow w(2, 1200, 800);
    auto& s = w.settings();
    // Every value set: the settings file holds what earlier tests saved.
    s.sendCCsWhileEditing = true;
    s.useNumpad = true;
    s.focusGridOnMouseOver = true;
    s.openGL = true;
    s.gridNumbersFromZero = true;
    s.checkForUpdates = true;
    s.windowWidth = 1200;
    s.windowHeight = 800;
    s.gridWrapping = false;
    s.gridWrappingChained = true;
    s.middleC = 3;
    s.sustainPedal = 2;
    s.defaultVelocity = 127;
    s.themeName = "Light";
    s.song.offlineDelaySteps = 50;
    s.song.globalPatternSettings = true;

    const auto menu = EditorMenusTestAccess::settingsMenu(w.editor());
    const auto lines = nubrix::test::describeMenu(menu);
    // In each line the third field is "e" when the item is enabled and the fourth is "t" when it
    // is ticked. The chained-wrap item is ticked but not enabled while grid wrapping is off, and
    // an offline delay of 50 ticks the 1/2 step item.
    EXPECT_EQ(lines.joinIntoString("\n"),
              juce::StringArray({ "#Settings (global)",
                                  "Send all notes off||e|-",
                                  "Send CCs while editing||e|t",
                                  "Use numpad||e|t",
                                  "Focus grid when mouse over||e|t",
                                  "Set this window size as default (1200 x 800)||e|t",
                                  "Set custom window size||e|-",
                                  "Open GL||e|t",
                                  "---",
                                  "Grid numbering starts from 0||e|t",
                                  "Grid numbering starts from 1||e|-",
                                  "---",
                                  "Grid wrapping||e|-",
                                  "Grid wrap between chained patterns||-|t",
                                  "---",
                                  "Middle C is C3||e|t",
                                  "Middle C is C4||e|-",
                                  "---",
                                  "Sustain pedal: Thru||e|-",
                                  "Sustain pedal: Run arp||e|-",
                                  "Sustain pedal: Toggle hold mode||e|t",
                                  "---",
                                  "Default velocity: 96||e|-",
                                  "Default velocity: 100||e|-",
                                  "Default velocity: 127||e|t",
                                  "---",
                                  "Theme: Dark||e|-",
                                  "Theme: Light||e|t",
                                  "---",
                                  "Check for updates on startup||e|t",
                                  "About||e|-",
                                  "#Settings (instance)",
                                  "Patterns share same note priority/not found/gate reduce/shuffle||e|t",
                                  "---",
                                  "Offline delay: None (opening chords difficult)||e|-",
                                  "Offline delay: 1/4 step (default)||e|-",
                                  "Offline delay: 1/2 step||e|t",
                                  "Offline delay: 1 step||e|-" })
                  .joinIntoString("\n"));

    // The column break stands between "About" and the second header.
    int breakAfter = -1, index = 0;
    // The index counts every item the iterator yields, headers and separators included, which
    // lines up with the described lines. That is why it can be compared with the index of the
    // "About" line.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next(); ++index)
        if (it.getItem().shouldBreakAfter)
            breakAfter = index;
    EXPECT_EQ(breakAfter, lines.indexOf("About||e|-"));

    // itemList holds only the 28 choosable items: the 39 described lines less 2 headers and 9
    // separators.
    EXPECT_EQ(menu.itemList.size(), 28);
    // Tags are used as they stand. "19", "18" and "95" are the send-CCs, chained-wrap and
    // check-for-updates items, and the chained-wrap item stays ticked although it is disabled.
    EXPECT_EQ(ticks(menu), "19,UseNumpad,FocusGridOnMouseOver,SaveWinSize,OpenGL,GridNumbersFromZero,18,C3,"
                           "SustainPedalHoldMode,Vel127,Light,95,GlobalPatternSettings,Delay1/2");

    // Values outside a group's set leave it without a tick; another size
    // is not the default.
    s.middleC = 5;
    s.defaultVelocity = 90;
    // The theme compare is case-sensitive: "light" ticks neither theme.
    s.themeName = "light";
    s.song.offlineDelaySteps = 200;
    // The saved default stays 1200 x 800, so at 1300 x 800 the item loses its tick and its text
    // shows the new size.
    w.editor().setSize(1300, 800);
    const auto other = EditorMenusTestAccess::settingsMenu(w.editor());
    EXPECT_EQ(ticks(other), "19,UseNumpad,FocusGridOnMouseOver,OpenGL,GridNumbersFromZero,18,SustainPedalHoldMode,95,"
                            "GlobalPatternSettings");
    EXPECT_EQ(findItem(other, "SaveWinSize").text, "Set this window size as default (1300 x 800)");
}

TEST(SettingsMenu, EachChoiceChangesItsValueSavesAndRedraws)
{
    // Each case holds a tag, a before step that sets a value the choice should change, a reader
    // that turns the value into text, and the text expected after the choice.
    struct Case
    {
        const char* tag;
        std::function<void(AppSettings&)> before;
        std::function<juce::String(const AppSettings&)> value;
        const char* expected;
    };
    const auto flag = [](bool v) { return juce::String(v ? "on" : "off"); };
    // The window opens at 876 x 636, so SaveWinSize stores "876x636". The sustain items store 0
    // for Thru, 1 for Run arp and 2 for Toggle hold mode. An unknown tag leaves the theme "Dark",
    // yet the checks below still apply to it.
    const Case cases[] = {
        { "19", [](AppSettings& s) { s.sendCCsWhileEditing = true; },
          [&](const AppSettings& s) { return flag(s.sendCCsWhileEditing); }, "off" },
        { "UseNumpad", [](AppSettings& s) { s.useNumpad = false; },
          [&](const AppSettings& s) { return flag(s.useNumpad); }, "on" },
        { "FocusGridOnMouseOver", [](AppSettings& s) { s.focusGridOnMouseOver = true; },
          [&](const AppSettings& s) { return flag(s.focusGridOnMouseOver); }, "off" },
        { "SaveWinSize", [](AppSettings&) {},
          [](const AppSettings& s) { return juce::String(s.windowWidth.get()) + "x" + juce::String(s.windowHeight.get()); },
          "876x636" },
        { "GridNumbersFromZero", [](AppSettings& s) { s.gridNumbersFromZero = false; },
          [&](const AppSettings& s) { return flag(s.gridNumbersFromZero); }, "on" },
        { "GridNumbersFromOne", [](AppSettings& s) { s.gridNumbersFromZero = true; },
          [&](const AppSettings& s) { return flag(s.gridNumbersFromZero); }, "off" },
        { "5", [](AppSettings& s) { s.gridWrapping = false; },
          [&](const AppSettings& s) { return flag(s.gridWrapping); }, "on" },
        { "18", [](AppSettings& s) { s.gridWrappingChained = true; },
          [&](const AppSettings& s) { return flag(s.gridWrappingChained); }, "off" },
        { "C4", [](AppSettings& s) { s.middleC = 3; }, [](const AppSettings& s) { return juce::String(s.middleC.get()); },
          "4" },
        { "C3", [](AppSettings& s) { s.middleC = 4; }, [](const AppSettings& s) { return juce::String(s.middleC.get()); },
          "3" },
        { "SustainPedalRunArp", [](AppSettings&) {},
          [](const AppSettings& s) { return juce::String(s.sustainPedal.get()); }, "1" },
        { "SustainPedalHoldMode", [](AppSettings&) {},
          [](const AppSettings& s) { return juce::String(s.sustainPedal.get()); }, "2" },
        { "SustainPedalThru", [](AppSettings& s) { s.sustainPedal = 2; },
          [](const AppSettings& s) { return juce::String(s.sustainPedal.get()); }, "0" },
        { "Vel96", [](AppSettings&) {}, [](const AppSettings& s) { return juce::String(s.defaultVelocity.get()); },
          "96" },
        { "Vel127", [](AppSettings&) {}, [](const AppSettings& s) { return juce::String(s.defaultVelocity.get()); },
          "127" },
        { "Vel100", [](AppSettings& s) { s.defaultVelocity = 90; },
          [](const AppSettings& s) { return juce::String(s.defaultVelocity.get()); }, "100" },
        { "Light", [](AppSettings&) {}, [](const AppSettings& s) { return s.themeName; }, "Light" },
        { "Dark", [](AppSettings& s) { s.setTheme("Light"); }, [](const AppSettings& s) { return s.themeName; },
          "Dark" },
        { "95", [](AppSettings& s) { s.checkForUpdates = true; },
          [&](const AppSettings& s) { return flag(s.checkForUpdates); }, "off" },
        { "OpenGL", [](AppSettings& s) { s.openGL = true; }, [&](const AppSettings& s) { return flag(s.openGL); },
          "off" },
        { "NoSuchTag", [](AppSettings&) {}, [](const AppSettings& s) { return s.themeName; }, "Dark" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tag);
        MenusWindow w(2, 876, 636);
        auto& s = w.settings();
        // The starting value is saved before the choice so that readBack can only pass if the
        // choice itself wrote the new value.
        c.before(s);
        s.save();
        // Cleared after save(), so flags raised by the setup do not count toward what the choice
        // raises.
        clearFlags(s);
        // Set as if the menu were open; every choice, even an unknown one, must leave it
        // untoggled.
        w.editor().settingsButton->setToggleState(true, juce::dontSendNotification);

        if (juce::String(c.tag) == "NoSuchTag")
        {
            // "NoSuchTag" is not in the menu and findItem would record a failure, so the item is
            // built by hand.
            PopupMenuItem unknown;
            unknown.tag = c.tag;
            EditorMenusTestAccess::chooseSetting(w.editor(), unknown);
        }
        else
            choose(w, c.tag);

        EXPECT_EQ(c.value(s), c.expected);
        EXPECT_EQ(c.value(*readBack(w)), c.expected) << "as saved";
        EXPECT_FALSE(w.editor().settingsButton->getToggleState());
        for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
            EXPECT_EQ(s.refreshOptions.flags[area].load(), area != RefreshUIOptions::CCColumn) << area;
        EXPECT_FALSE(s.refreshOptions.currentPatternChanged.load());
        // No settings choice reaches the host.
        EXPECT_EQ(w.hostNotifications, 0);
        // Only the OpenGL choice opens the prompt.
        EXPECT_EQ(w.prompt().isVisible(), juce::String(c.tag) == "OpenGL");
    }
}

TEST(SettingsMenu, ThemeAndMessagesAndSongSettings)
{
    MenusWindow w(2);
    auto& s = w.settings();

    choose(w, "Light");
    EXPECT_EQ(s.lookAndFeel.themeName, "Light");
    choose(w, "Dark");
    EXPECT_EQ(s.lookAndFeel.themeName, "Dark");

    choose(w, "OpenGL");
    // The OpenGL choice answers with a message in the window's prompt, titled after the item.
    EXPECT_EQ(w.prompt().titleLabel.getText(), "Open GL");

    // Song settings go with the song, not into the file.
    for (auto [tag, delay] : { std::pair { "DelayOff", 0 }, { "Delay1/2", 50 }, { "Delay1", 100 }, { "Delay1/4", 25 } })
    {
        choose(w, tag);
        // The delay counts hundredths of a step: 25 is 1/4 step, 50 is 1/2 and 100 is 1.
        EXPECT_EQ(s.song.offlineDelaySteps.get(), delay) << tag;
    }

    // Grid numbering refills the pattern selector at once.
    s.gridNumbersFromZero = true;
    choose(w, "GridNumbersFromOne");
    // The pattern selector's entries are numbered from the chosen base right after the choice,
    // with no refresh pass between.
    EXPECT_EQ(w.editor().patternCombo.getItemText(0), "1: A");
    choose(w, "GridNumbersFromZero");
    EXPECT_EQ(w.editor().patternCombo.getItemText(0), "0: A");
}

TEST(SettingsMenu, SharingSwitchCopiesThePlayingValues)
{
    MenusWindow w(3);
    auto& s = w.settings();
    auto& song = s.song;
    song.globalPatternSettings = false;
    song.globalMoveLeft = false;
    // Sets the five per-pattern values that the sharing switch copies.
    const auto set = [](ArpPattern* p, int priority, int notFound, int gate, int shuffle, bool moveLeft) {
        p->notePriority = priority;
        p->noteNotFound = notFound;
        p->gateAdjust = gate;
        p->shuffle = shuffle;
        p->moveLeftWhenNoteReleased = moveLeft;
    };
    set(song.patterns[0], 1, 1, 0, 0, false);
    set(song.patterns[1], 3, 4, -30, 60, false);
    set(song.patterns[2], 2, 2, 10, 5, false);
    // Pattern 1 is current, so its values are the ones that become the song's when sharing is
    // switched on.
    w.settings().engine.currentPattern = 1;

    // Renders the song's shared values, with "L" for move-left and "shared" while sharing is on,
    // then each pattern's values, all in one string.
    const auto values = [&song] {
        juce::StringArray v;
        v.add("song " + juce::String(song.globalNotePriority.get()) + "/" + juce::String(song.globalNoteNotFound.get())
              + "/" + juce::String(song.globalGateAdjust.get()) + "/" + juce::String(song.globalShuffle.get()) + "/"
              + (song.globalMoveLeft.get() ? "L" : "-") + (song.globalPatternSettings.get() ? " shared" : ""));
        for (auto* p : song.patterns.view())
            v.add(juce::String(p->notePriority.get()) + "/" + juce::String(p->noteNotFound.get()) + "/"
                  + juce::String(p->gateAdjust.get()) + "/" + juce::String(p->shuffle.get()) + "/"
                  + (p->moveLeftWhenNoteReleased.get() ? "L" : "-"));
        return v.joinIntoString(" ; ");
    };

    // On: the current pattern's values become the song's; order pressed
    // (3) brings move-left with it.
    choose(w, "GlobalPatternSettings");
    // Pattern 1 has priority 3, so the song takes 3/4/-30/60 and move-left turns on, while every
    // pattern keeps its own values.
    EXPECT_EQ(values(), "song 3/4/-30/60/L shared ; 1/1/0/0/- ; 3/4/-30/60/- ; 2/2/10/5/-");

    // Off: every pattern takes the song's values.
    choose(w, "GlobalPatternSettings");
    // Switching off writes the song's values, move-left included, into all patterns.
    EXPECT_EQ(values(), "song 3/4/-30/60/L ; 3/4/-30/60/L ; 3/4/-30/60/L ; 3/4/-30/60/L");

    // Without order pressed move-left is left alone both ways.
    w.settings().engine.currentPattern = 0;
    song.patterns[0]->notePriority = 2;
    song.globalMoveLeft = false;
    choose(w, "GlobalPatternSettings");
    // Pattern 0 is now 2/4/-30/60/L. The song takes 2/4/-30/60, but with priority 2 its move-left
    // stays off.
    EXPECT_EQ(values(), "song 2/4/-30/60/- shared ; 2/4/-30/60/L ; 3/4/-30/60/L ; 3/4/-30/60/L");
    choose(w, "GlobalPatternSettings");
    // Switching off copies 2/4/-30/60 to every pattern, and each pattern keeps its move-left "L".
    EXPECT_EQ(values(), "song 2/4/-30/60/- ; 2/4/-30/60/L ; 2/4/-30/60/L ; 2/4/-30/60/L");
    EXPECT_EQ(w.hostNotifications, 0);
}

// The next block sends controller 123 on channel 1 and, with Ctrl held at
// the choice, a note-off for every key.
TEST(SettingsMenu, AllNotesOffWithAndWithoutCtrl)
{
    for (bool ctrl : { false, true })
    {
        SCOPED_TRACE(ctrl ? "with ctrl" : "without ctrl");
        MenusWindow w(1, 730, 530, true);
        w.window.runBlock();

        // The modifier state is read when the item is chosen and reset right after, so the next
        // iteration and later tests start without Ctrl.
        juce::ModifierKeys::currentModifiers =
            ctrl ? juce::ModifierKeys(juce::ModifierKeys::ctrlModifier) : juce::ModifierKeys();
        choose(w, "AllNotesOff");
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();

        juce::AudioBuffer<float> audio(2, nubrix::test::OpenEditor::blockSize);
        juce::MidiBuffer midi;
        // An empty MIDI buffer goes in, so every message that comes out was produced by the
        // requests.
        w.window.processor.processBlock(audio, midi);

        int allOff = 0, noteOffs = 0, expectedKey = 0;
        bool inOrder = true;
        for (const auto metadata : midi)
        {
            const auto m = metadata.getMessage();
            if (m.isController() && m.getControllerNumber() == 123 && m.getChannel() == 1 && m.getControllerValue() == 0)
                ++allOff;
            else if (m.isNoteOff() && m.getChannel() == 1)
            {
                // Note-offs must run through keys 0 to 127 in ascending order, and only after the
                // single controller 123.
                inOrder = inOrder && m.getNoteNumber() == expectedKey++ && allOff == 1;
                ++noteOffs;
            }
        }
        EXPECT_EQ(allOff, 1);
        EXPECT_EQ(noteOffs, ctrl ? 128 : 0);
        EXPECT_TRUE(inOrder);
        // The block serves both requests and lowers them, so the next block sends nothing more.
        EXPECT_FALSE(w.settings().allNotesOffRequest.get());
        EXPECT_FALSE(w.settings().noteOffSweepRequest.get());
    }
}
