#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

// What the pattern controls do when the user works them. The refresh sets
// them back from the model without notification, so these run only on the
// user's own changes.

namespace
{
void tellHost(AppSettings& settings)
{
    if (settings.onPatternChanged)
        settings.onPatternChanged();
}
} // namespace

void NubrixAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    auto& engine = settings->engine;
    auto& options = settings->refreshOptions;

    if (button == holdButton.get())
    {
        // Restore, lock or release is decided where the held notes live, so
        // no block can change them between the look and the act.
        engine.cycleHoldLocks();
    }
    else if (button == settingsButton.get())
    {
        showSettingsMenu();
    }
    else if (button == speedMenuButton.get())
    {
        showSpeedMenu();
    }
    else if (button == usedCCMenuButton.get())
    {
        showUsedCCMenu();
    }
    else if (button == chainButton.get())
    {
        // The first pattern stays unchained, without a moment a block could see.
        settings->toggleChainOfCurrentPattern();
        refreshPatternCombo();
        options.markSongEdited();
    }
    else if (button == previousPatternButton.get())
    {
        // The state saves the current pattern.
        if (settings->selectPreviousPattern()) // no wrap to the last pattern
            options.markSongEdited();
    }
    else if (button == nextPatternButton.get())
    {
        if (engine.moveNextPattern(false))
            options.markSongEdited();
    }
    else if (button == patternMenuButton.get())
    {
        showPatternMenu();
    }
    else if (button == exportMenuButton.get())
    {
        showExportMenu();
    }
    else if (button == &holdModeToggle)
    {
        holdModeToggleClicked();
    }
    else if (button == &moveNotesLeftToggle)
    {
        if (auto* pattern = currentPattern())
            pattern->setMoveLeftWhenNoteReleased(moveNotesLeftToggle.getToggleState());
        tellHost(*settings);
        options.raise(RefreshUIOptions::PatternControls);
    }
    else if (button == &debugToggle)
    {
        settings->arpEnabled = !settings->arpEnabled.get();
    }
}

void NubrixAudioProcessorEditor::holdModeToggleClicked()
{
    // The song's state is flipped; the toggle's own state is not read.
    auto& song = settings->song;
    const bool on = !song.holdMode.get();
    song.holdMode = on;

    // One command: on locks the first eight notes, off releases them (and
    // raises the slot flag), decided on the engine's thread.
    settings->engine.holdModeChanged(on);
    tellHost(*settings);
}

void NubrixAudioProcessorEditor::setUpSliderHolds()
{
    for (auto& held : patternSliderHolds)
    {
        held.hold.onTake = [this, &held] {
            const ArpSong::SongScope songScope(settings->song);
            held.target = GestureTarget::currentPatternOf(settings->song);
        };
    }
}

ArpPattern* NubrixAudioProcessorEditor::patternForSlider(const juce::Slider& slider) const
{
    // A trigger key or a chain may switch the pattern mid-drag, and a host
    // may restore a song while a number is being typed.
    for (const auto& held : patternSliderHolds)
        if (&held.slider == &slider && held.hold.isHeld())
            return held.target.findPattern(settings->song);
    return currentPattern();
}

bool NubrixAudioProcessorEditor::isSliderHeld(const juce::Slider& slider) const
{
    for (const auto& held : patternSliderHolds)
        if (&held.slider == &slider)
            return held.hold.isHeld();
    return false;
}

void NubrixAudioProcessorEditor::sliderValueChanged(juce::Slider* slider)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    auto* pattern = patternForSlider(*slider);
    if (pattern == nullptr)
        return;

    auto& options = settings->refreshOptions;
    const int value = (int) slider->getValue();

    if (slider == &stepsSlider)
    {
        pattern->setSteps(value); // raises the whole-grid flag when it changes
        tellHost(*settings);
    }
    else if (slider == &ccSlider)
    {
        // The controller number is no host parameter.
        pattern->lastCC = value;
        options.raise(RefreshUIOptions::CCColumn);
        options.markSongEdited();
    }
    else if (slider == &shuffleSlider)
    {
        pattern->setShuffle(value); // raises the gate and offset columns when it changes
        tellHost(*settings);
    }
    else if (slider == &gateReduceSlider)
    {
        pattern->setGateAdjust(value);
        tellHost(*settings);
    }
    else
    {
        return;
    }

    options.raise(RefreshUIOptions::PatternControls);
    refreshUI();
}

void NubrixAudioProcessorEditor::listBoxValueChanged(juce::ListBox* listBox, ListBoxSource* source)
{
    // One song version throughout: the pattern and the song-wide values a
    // shared choice is read from and written to.
    const ArpSong::SongScope songScope(settings->song);
    auto& version = settings->song.data();
    auto* pattern = currentPattern();
    if (pattern == nullptr || source == nullptr)
        return;

    // A row without a choice (nothing selected) sets nothing.
    const int value = source->getSelectedValue();
    if (value <= 0)
        return;

    if (listBox == &notePriorityList)
    {
        if (value == pattern->getEffectiveNotePriority(version))
            return;
        pattern->setNotePriority(value, version); // "order pressed" also moves notes left
        tellHost(*settings);
        settings->engine.reorderHeldNotes(-1);
    }
    else if (listBox == &notFoundList)
    {
        if (value == pattern->getEffectiveNoteNotFound(version))
            return;
        pattern->setNoteNotFound(value, version);
        tellHost(*settings);
    }
}

void NubrixAudioProcessorEditor::comboBoxChanged(juce::ComboBox* comboBox)
{
    // Menu picks arrive through patternPicked at once; a notice has only the
    // selected id, read now, against the rows as they are filled now.
    if (comboBox == &patternCombo)
    {
        const int id = patternCombo.getSelectedId();
        patternPicked(id, patternCombo.targetOf(id));
    }
}

void NubrixAudioProcessorEditor::patternPicked(int itemId, const GestureTarget& target)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    auto& song = settings->song;

    if (itemId >= 1)
    {
        // The pattern the row named, wherever it stands now; a pattern that
        // is gone (or a song that was replaced) selects nothing.
        if (const auto* pattern = target.findPattern(song))
            if (settings->setCurrentPattern(song.data(), pattern->getIndexInSong()))
                settings->refreshOptions.markSongEdited();
        // Shows the outcome at once, whatever the row said.
        refreshPatternCombo();
        return;
    }

    // The song commands act on the song the menu showed, never on one a
    // host restored while it was open.
    if ((itemId != loadDemoPatternsId && itemId != clearPatternsId) || !target.isSameSong(song))
        return;

    if (itemId == loadDemoPatternsId)
    {
        const auto demo = ArpSong::getDemoSongXml();
        song.loadFromXml(demo.get());
    }
    else
    {
        song.clear();
    }

    refreshPatternCombo();
    settings->refreshOptions.raiseAll();
    settings->refreshOptions.markSongEdited();
    // The song announces only a change of the selected index; the host must
    // see the new pattern's values even when the index stayed.
    tellHost(*settings);
}

//==============================================================================
// Used-CC menu

PopupMenuEx NubrixAudioProcessorEditor::makeUsedCCMenu(const GestureTarget& builtFrom) const
{
    PopupMenuEx menu;
    const auto* pattern = builtFrom.findPattern(settings->song);
    if (pattern == nullptr)
        return menu;

    menu.addSectionHeader("Used CCs");
    const int lastCC = pattern->lastCC.get();
    for (const int cc : pattern->getUsedCCs())
        menu.addItemEx(juce::String(cc), {}, true, cc == lastCC, juce::String(cc + 1));
    return menu;
}

void NubrixAudioProcessorEditor::showUsedCCMenu()
{
    const auto builtFrom = GestureTarget::currentPatternOf(settings->song);
    const auto* pattern = builtFrom.findPattern(settings->song);
    if (pattern == nullptr || pattern->getUsedCCs().isEmpty())
        return;

    showMenuAt(makeUsedCCMenu(builtFrom), *usedCCMenuButton, &NubrixAudioProcessorEditor::usedCCMenuItemChosen,
               builtFrom);
}

void NubrixAudioProcessorEditor::usedCCMenuItemChosen(PopupMenuItem& item, const GestureTarget& builtFrom)
{
    // The controller is one the menu's pattern uses: it goes to that pattern
    // even when another one is current now, and nowhere once it is gone.
    auto* pattern = builtFrom.findPattern(settings->song);
    if (pattern == nullptr)
        return;
    pattern->lastCC = item.tag.getIntValue() - 1;

    auto& options = settings->refreshOptions;
    options.raise(RefreshUIOptions::PatternControls);
    options.raise(RefreshUIOptions::CCColumn);
    options.markSongEdited();
}
