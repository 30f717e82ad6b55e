/*
 * Builds the settings popup in two columns and applies the chosen item by its tag. The left column
 * holds the file-saved global settings and the right one the song's own settings. showSettingsMenu
 * builds the menu and opens it with the current pattern as its gesture target. When an item is
 * chosen, applySettingsMenuItem dispatches on the tag; the button is then released, the settings
 * file saved and every refresh flag raised, so the next refresh pass redraws whatever changed.
 * Switching pattern sharing copies values between the song and its patterns and then shows them on
 * the host's parameters.
 */
#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

PopupMenuEx NubrixAudioProcessorEditor::buildSettingsMenu() const
{
    auto& s = *settings;
    auto& song = s.song;
    PopupMenuEx menu;

    // Each item gets no shortcut text; its tag is what applySettingsMenuItem matches, and the tick
    // shows the value as it is while the menu is built.
    const auto item = [&menu](const juce::String& text, const juce::String& tag, bool ticked, bool enabled = true) {
        menu.addItemEx(text, {}, enabled, ticked, tag, -1);
    };

    menu.addSectionHeader("Settings (global)");
    item("Send all notes off", "AllNotesOff", false);
    item("Send CCs while editing", "19", s.sendCCsWhileEditing);
    item("Use numpad", "UseNumpad", s.useNumpad);
    item("Focus grid when mouse over", "FocusGridOnMouseOver", s.focusGridOnMouseOver);
    // Ticked only when the window's current width and height both equal the stored default, so
    // resizing by one pixel clears the tick.
    item("Set this window size as default (" + juce::String(getWidth()) + " x " + juce::String(getHeight()) + ")",
         "SaveWinSize", getWidth() == s.windowWidth.get() && getHeight() == s.windowHeight.get());
    item("Set custom window size", "SetWinSize", false);
    item("Open GL", "OpenGL", s.openGL);
    menu.addSeparator();
    item("Grid numbering starts from 0", "GridNumbersFromZero", s.gridNumbersFromZero);
    // Both numbering items read the same flag, so exactly one of the pair is ever ticked.
    item("Grid numbering starts from 1", "GridNumbersFromOne", !s.gridNumbersFromZero.get());
    menu.addSeparator();
    item("Grid wrapping", "5", s.gridWrapping);
    // Greyed out while grid wrapping is off, though its own value is kept.
    item("Grid wrap between chained patterns", "18", s.gridWrappingChained, s.gridWrapping);
    menu.addSeparator();
    item("Middle C is C3", "C3", s.middleC.get() == 3);
    item("Middle C is C4", "C4", s.middleC.get() == 4);
    menu.addSeparator();
    item("Sustain pedal: Thru", "SustainPedalThru", s.sustainPedal.get() == 0);
    item("Sustain pedal: Run arp", "SustainPedalRunArp", s.sustainPedal.get() == 1);
    item("Sustain pedal: Toggle hold mode", "SustainPedalHoldMode", s.sustainPedal.get() == 2);
    menu.addSeparator();
    item("Default velocity: 96", "Vel96", s.defaultVelocity.get() == 96);
    item("Default velocity: 100", "Vel100", s.defaultVelocity.get() == 100);
    item("Default velocity: 127", "Vel127", s.defaultVelocity.get() == 127);
    menu.addSeparator();
    item("Theme: Dark", "Dark", s.themeName == "Dark");
    item("Theme: Light", "Light", s.themeName == "Light");
    menu.addSeparator();
    item("Check for updates on startup", "95", s.checkForUpdates);
    item("About", "About", false);

    menu.addColumnBreak();
    menu.addSectionHeader("Settings (instance)");
    item("Patterns share same note priority/not found/gate reduce/shuffle", "GlobalPatternSettings",
         song.globalPatternSettings);
    menu.addSeparator();
    // The stored delay is in hundredths of a step (25 for 1/4, 100 for 1); any other value leaves
    // all four items unticked.
    const int delay = song.offlineDelaySteps;
    item("Offline delay: None (opening chords difficult)", "DelayOff", delay == 0);
    item("Offline delay: 1/4 step (default)", "Delay1/4", delay == 25);
    item("Offline delay: 1/2 step", "Delay1/2", delay == 50);
    item("Offline delay: 1 step", "Delay1", delay == 100);
    return menu;
}

void NubrixAudioProcessorEditor::showSettingsMenu()
{
    showMenuAt(buildSettingsMenu(), *settingsButton, &NubrixAudioProcessorEditor::settingsMenuItemChosen,
               GestureTarget::currentPatternOf(settings->song));
}

// The file is saved after every choice, instance items included, and raising all flags lets the
// timer's refresh pass bring every control in line with the new values.
void NubrixAudioProcessorEditor::settingsMenuItemChosen(PopupMenuItem& item, const GestureTarget& builtFrom)
{
    applySettingsMenuItem(item, builtFrom);
    settingsButton->setToggleState(false, juce::dontSendNotification);
    settings->save();
    settings->refreshOptions.raiseAll();
}

// A tag that matches no branch changes nothing; the sharing and delay tags are marked as song
// edits before their own branch runs.
void NubrixAudioProcessorEditor::applySettingsMenuItem(const PopupMenuItem& item, const GestureTarget& builtFrom)
{
    const auto& tag = item.tag;
    auto& s = *settings;
    auto& song = s.song;

    const auto flip = [](Shared<bool>& value) { value = !value.get(); };

    // The instance column is the song's: the host saves it, not the file.
    if (tag == "GlobalPatternSettings" || tag.startsWith("Delay"))
        s.refreshOptions.markSongEdited();

    if (tag == "AllNotesOff")
    {
        // The engine looks at the sweep only while it handles the
        // all-notes-off, so the sweep must be visible first: the release
        // exchange below orders it before the request.
        if (juce::ModifierKeys::currentModifiers.isCtrlDown())
            s.noteOffSweepRequest = true;
        s.allNotesOffRequest.exchange(true);
    }
    else if (tag == "19")
        flip(s.sendCCsWhileEditing);
    else if (tag == "UseNumpad")
        flip(s.useNumpad);
    else if (tag == "FocusGridOnMouseOver")
        flip(s.focusGridOnMouseOver);
    else if (tag == "SaveWinSize")
    {
        // Stored only as the default for new windows; the open window keeps its size.
        s.windowWidth = getWidth();
        s.windowHeight = getHeight();
    }
    else if (tag == "SetWinSize")
        showCustomWindowSize();
    else if (tag == "OpenGL")
    {
        flip(s.openGL);
        // The flag is saved at once, but the current window keeps its renderer until it is
        // reopened.
        prompt.showMsg("Please close and reopen plugin window to apply change.", "Open GL");
    }
    else if (tag == "GridNumbersFromZero" || tag == "GridNumbersFromOne")
    {
        // The pattern selector's texts carry the row numbering, so they are rebuilt here rather
        // than waiting for the refresh pass.
        s.gridNumbersFromZero = tag == "GridNumbersFromZero";
        refreshPatternCombo();
    }
    else if (tag == "5")
        flip(s.gridWrapping);
    else if (tag == "18")
        flip(s.gridWrappingChained);
    else if (tag == "C3" || tag == "C4")
        s.middleC = tag == "C3" ? 3 : 4;
    else if (tag == "SustainPedalThru")
        s.sustainPedal = 0;
    else if (tag == "SustainPedalRunArp")
        s.sustainPedal = 1;
    else if (tag == "SustainPedalHoldMode")
        s.sustainPedal = 2;
    else if (tag == "Vel96" || tag == "Vel100" || tag == "Vel127")
        s.defaultVelocity = tag.substring(3).getIntValue();
    else if (tag == "Dark" || tag == "Light")
    {
        // The theme changes the look-and-feel's colours, so the whole window is repainted at once.
        s.setTheme(tag);
        repaint();
    }
    else if (tag == "95")
        flip(s.checkForUpdates);
    else if (tag == "About")
        showAboutDialog();
    else if (tag == "GlobalPatternSettings")
        switchPatternSharing(item.isTicked, builtFrom);
    else if (tag == "DelayOff")
        song.offlineDelaySteps = 0;
    else if (tag == "Delay1/4")
        song.offlineDelaySteps = 25;
    else if (tag == "Delay1/2")
        song.offlineDelaySteps = 50;
    else if (tag == "Delay1")
        song.offlineDelaySteps = 100;
}

// shownOn is the tick the item showed when the menu was built, not the value at the moment of the
// click.
void NubrixAudioProcessorEditor::switchPatternSharing(bool shownOn, const GestureTarget& builtFrom)
{
    // One song version read and written throughout.
    const ArpSong::SongScope scope(settings->song);
    // A song a host restored while the menu was open keeps its own state;
    // so does a song already in the state the item asks for.
    if (!builtFrom.isSameSong(settings->song))
        return;
    auto& song = settings->song.data();
    // A pattern with this note priority always has move-left turned on, in both directions of the
    // switch.
    constexpr int orderPressed = 3;
    // The flag changed since the menu was built, as another instance or the host set it, so acting
    // on the stale tick would undo that change.
    if (song.globalPatternSettings.get() != shownOn)
        return;

    // The values that count change under the host's parameters: they show
    // them at once, or a later sync would take what they showed for a change
    // (the pattern did not change, so nothing else is announced).
    const auto showOnHostParameters = [this] { nubrixProcessor.syncHostParameters(); };

    // Sharing goes from off to on, and the song's shared values are taken from the pattern the
    // menu was opened on.
    if (!shownOn)
    {
        // The values of the pattern the menu was opened on become the song's;
        // with that pattern gone nothing changes.
        const auto* current = builtFrom.findPattern(settings->song);
        if (current == nullptr)
            return;
        song.globalNotePriority = current->notePriority.get();
        // Any other priority leaves the song's move-left value as it was.
        if (current->notePriority.get() == orderPressed)
            song.globalMoveLeft = true;
        song.globalNoteNotFound = current->noteNotFound.get();
        song.globalGateAdjust = current->gateAdjust.get();
        song.globalShuffle = current->shuffle.get();
        song.globalPatternSettings = true;
        // The values have moved under the host's parameters, so they are pushed there at once.
        showOnHostParameters();
        return;
    }

    // Every pattern takes the song's values.
    for (auto* pattern : song.patterns.view())
    {
        // Sharing goes from on to off, and each pattern starts from the song's shared values, so
        // playback does not change when the switch is made.
        pattern->notePriority = song.globalNotePriority.get();
        if (song.globalNotePriority.get() == orderPressed)
        {
            pattern->moveLeftWhenNoteReleased = true;
            song.globalMoveLeft = true;
        }
        pattern->noteNotFound = song.globalNoteNotFound.get();
        pattern->gateAdjust = song.globalGateAdjust.get();
        pattern->shuffle = song.globalShuffle.get();
    }
    // Cleared only after the copy, so the patterns hold their values before their own settings
    // take effect.
    song.globalPatternSettings = false;
    showOnHostParameters();
}
