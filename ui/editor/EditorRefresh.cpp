#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"
#include "ui/toolkit/BaseTable.h"

// The window learns what changed only here: the refresh timer turns the
// one-shot flags and the due timed records into control values and repaints,
// and the settings poll picks up what another instance saved.

namespace
{
// The gate-reduce slider's own reach. The song and the host go from -100 to
// 100: the slider widens to show such a value and narrows again after it.
constexpr double gateSliderMinimum = 0.0, gateSliderMaximum = 50.0;

juce::String tempoText(double bpm) { return juce::String(bpm, 2); }
} // namespace

void NubrixAudioProcessorEditor::timerCallback(int timerID)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    if (timerID == settingsPollTimerId)
    {
        pollSettingsFile();
        return;
    }
    if (timerID != refreshTimerId)
        return;

    // Repainted once the resize corner is let go: the pictures are made at
    // the final size only. The system's own button state, as a host may take
    // the release before the window hears of it.
    if (resizePending && !isAnyMouseButtonHeld())
    {
        resizePending = false;
        repaint();
    }

    // Outside every slider callback: a hold nothing holds any more ends here.
    for (auto& held : patternSliderHolds)
        held.hold.releaseIfLetGo();

    moveFocusToPage();
    refreshUI();
    wasShowing = isShowing();

    // After this pass's own requests to the X server (each isShowing() asks
    // one), which may have left input unhandled.
    inputWake.wake();
}

void NubrixAudioProcessorEditor::pollSettingsFile()
{
    if (!settings->reload(true))
        return;

    if (lookAndFeel->themeName != settings->themeName)
        settings->setTheme(settings->themeName);

    // Drawn by the next refresh pass with what was just read.
    settings->refreshOptions.raiseAll();
}

bool NubrixAudioProcessorEditor::isAnyMouseButtonHeld() const
{
    // Off the desktop no button can be down on the window (and without a
    // display there is no system to ask).
    return getPeer() != nullptr && juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown();
}

void NubrixAudioProcessorEditor::moveFocusToPage()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const bool justShown = !wasShowing && isShowing();
    const bool focusInside = focused != nullptr && (focused == this || isParentOf(focused));

    // An open prompt owns the keyboard: the host's focus return or a closing
    // menu can hand it back to the grid after the prompt took it. A field of
    // the prompt keeps it (the user may click into the second one).
    if (prompt.isVisible())
    {
        if ((justShown || focusInside) && !prompt.hasKeyboardFocus(true))
            prompt.focusFirstField();
        return;
    }

    // A text editor keeps the focus: a grid's cell editor, a slider's box.
    if (dynamic_cast<juce::TextEditor*>(focused) != nullptr)
        return;

    if (justShown || focusInside)
        focusPageOnShow(focused);
}

void NubrixAudioProcessorEditor::focusPageOnShow(juce::Component* focused)
{
    const auto holdsFocus = [focused](juce::Component& page) {
        return focused != nullptr && (focused == &page || page.isParentOf(focused));
    };

    if (patternPage.isShowing())
    {
        if (!holdsFocus(patternPage))
            patternPage.grabKeyboardFocus();
    }
    else if (assignPage.isShowing() && !holdsFocus(assignPage))
    {
        assignPage.grabKeyboardFocus();
    }
}

ArpPattern* NubrixAudioProcessorEditor::currentPattern() const
{
    // An index past the list (after "next" on the last pattern) means the
    // first pattern, as the engine plays it.
    return settings->song.getCurrentPattern();
}

//==============================================================================
void NubrixAudioProcessorEditor::refreshUI()
{
    // Before the guard: a hidden window's edits must reach the host too.
    tellHostOfSongEdits();

    if (!isVisible() || !isShowing())
        return;

    auto& options = settings->refreshOptions;

    refreshDebugInfo();

    if (options.consume(RefreshUIOptions::TriggerGrid))
        assignPage.table.repaint();

    if (!options.isRaised(RefreshUIOptions::PatternControls) && areControlsStale())
        options.raise(RefreshUIOptions::PatternControls);

    if (options.consume(RefreshUIOptions::PatternGrid))
    {
        for (int area = RefreshUIOptions::FocusedRow; area <= RefreshUIOptions::CCColumn; ++area)
            options.consume(area);
        patternPage.table.repaint();
    }

    applyDueAreas();

    // Raised again meanwhile: the next pass repaints the whole grid anyway,
    // and the single areas wait for it.
    if (!options.isRaised(RefreshUIOptions::PatternGrid))
        refreshGridAreas();

    if (options.consumePatternListChanged())
        refreshPatternCombo();

    if (options.consumeCurrentPatternChanged())
    {
        if (const auto* pattern = currentPattern())
            patternCombo.setText(pattern->getNameWithIndex(), juce::dontSendNotification);
        patternPage.refreshColumnText();
    }

    if (options.consume(RefreshUIOptions::HeldNoteSlots))
        refreshHeldNoteSlots();

    if (options.consume(RefreshUIOptions::PatternControls))
        refreshPatternControls();
}

void NubrixAudioProcessorEditor::tellHostOfSongEdits()
{
    // The hosts' only sign that a session needs saving when no parameter
    // moved: the VST3 wrapper sets the dirty flag, the LV2 one sends
    // state:StateChanged with its next block.
    if (settings->refreshOptions.consumeSongEdited())
        processor.updateHostDisplay(juce::AudioProcessorListener::ChangeDetails {}.withNonParameterStateChanged(true));
}

void NubrixAudioProcessorEditor::refreshDebugInfo()
{
    if (!settings->debugShowInfo.get())
    {
        debugLabel.setVisible(false);
        debugToggle.setVisible(false);
        return;
    }

    // Only the engine's published counts: its lists belong to the audio thread.
    const auto& engine = settings->engine;
    const juce::String lineEnd("\r\n");
    juce::String text;
    text << "Loaded timestamp: " << juce::Time(settings->settingsFileTime).toString(true, true) << lineEnd
         << "Step: " << juce::String(engine.publishedBlockStartStep.get()) << " - "
         << juce::String(engine.publishedBlockEndStep.get()) << lineEnd
         << "Held notes size: " << engine.getHeldNotesCopy().size() << lineEnd
         << "Current note ons: " << engine.publishedPressedKeysCount.get() << lineEnd
         << "Quantised note messages: " << engine.publishedQuantisedNotesCount.get() << lineEnd
         << "Step notes: " << engine.publishedPendingMessagesCount.get() << lineEnd
         << "Recorded messages: " << engine.publishedRecordedMessagesCount.get();

    debugLabel.setText(text, juce::dontSendNotification);
    debugToggle.setToggleState(settings->arpEnabled.get(), juce::dontSendNotification);
    debugLabel.setVisible(true);
    debugToggle.setVisible(true);
}

bool NubrixAudioProcessorEditor::areControlsStale() const
{
    const auto* pattern = currentPattern();
    if (pattern == nullptr)
        return false;

    const auto& song = settings->song;
    // A slider the user holds shows the hold's value, whatever the model says.
    const auto differs = [this](const juce::Slider& slider, int value) {
        return !isSliderHeld(slider) && slider.getValue() != (double) value;
    };

    // Each control against the text or value it would be given, so that no
    // model value keeps the controls stale for ever.
    return patternCombo.getText() != pattern->getNameWithIndex()
           || bpmValueLabel.getText() != tempoText(song.bpm.get())
           || holdModeToggle.getToggleState() != song.holdMode.get()
           || moveNotesLeftToggle.getToggleState() != pattern->getEffectiveMoveLeft()
           || notePrioritySource->getSelectedValue() != pattern->getEffectiveNotePriority()
           || notFoundSource->getSelectedValue() != pattern->getEffectiveNoteNotFound()
           || differs(stepsSlider, pattern->steps.get()) || differs(ccSlider, pattern->lastCC.get())
           || differs(shuffleSlider, pattern->getEffectiveShuffle())
           || differs(gateReduceSlider, pattern->getEffectiveGateAdjust())
           // The engine writes the last pressed notes without a flag.
           || exportDragButton->isEnabled() == settings->engine.getLastPressedNotesCopy().isEmpty();
}

void NubrixAudioProcessorEditor::refreshPatternControls()
{
    const auto* pattern = currentPattern();
    if (pattern == nullptr)
        return;

    const auto& song = settings->song;
    bpmValueLabel.setText(tempoText(song.bpm.get()), juce::dontSendNotification);
    holdModeToggle.setToggleState(song.holdMode.get(), juce::dontSendNotification);
    moveNotesLeftToggle.setToggleState(pattern->getEffectiveMoveLeft(), juce::dontSendNotification);
    usedCCMenuButton->setEnabled(!pattern->getUsedCCs().isEmpty());
    // Left alone while held: setting it would move a drag's bar under the
    // mouse and close an open value box, dropping what was typed.
    const auto setUnlessHeld = [this](juce::Slider& slider, int value) {
        if (!isSliderHeld(slider))
            slider.setValue(value, juce::dontSendNotification);
    };
    setUnlessHeld(ccSlider, pattern->lastCC.get());
    setUnlessHeld(shuffleSlider, pattern->getEffectiveShuffle());

    const int gate = pattern->getEffectiveGateAdjust();
    if (!isSliderHeld(gateReduceSlider))
        gateReduceSlider.setRange(juce::jmin(gateSliderMinimum, (double) gate),
                                  juce::jmax(gateSliderMaximum, (double) gate), 1.0);
    setUnlessHeld(gateReduceSlider, gate);

    setUnlessHeld(stepsSlider, pattern->steps.get());
    exportDragButton->setEnabled(!settings->engine.getLastPressedNotesCopy().isEmpty());
    notePriorityList.setSelectedValue(pattern->getEffectiveNotePriority(), juce::dontSendNotification);
    notFoundList.setSelectedValue(pattern->getEffectiveNoteNotFound(), juce::dontSendNotification);
    chainButton->setEnabled(pattern->getIndexInSong() > 0);
    chainButton->setToggleState(pattern->chainAfterPreviousPattern.get(), juce::dontSendNotification);

    // A selector filled before another instance renumbered the patterns, or
    // while the current index lay past the list, shows another text than
    // the pattern's: fill it again, and name the pattern when no item does.
    const auto name = pattern->getNameWithIndex();
    if (patternCombo.getText() != name)
        refreshPatternCombo();
    if (patternCombo.getText() != name)
        patternCombo.setText(name, juce::dontSendNotification);
}

//==============================================================================
// Grid areas and the timed records

void NubrixAudioProcessorEditor::refreshGridAreas()
{
    auto& options = settings->refreshOptions;
    auto& table = patternPage.table;
    auto& source = patternPage.source;

    if (options.consume(RefreshUIOptions::FocusedRow))
        table.repaintRow(source.getFocusRow());

    if (options.consume(RefreshUIOptions::FocusedColumn))
        repaintGridColumn(table.getVisibleIndexOfColumn(source.getFocusColumn()));

    if (options.consume(RefreshUIOptions::FocusedCell))
        table.repaintCell(table.getVisibleIndexOfColumn(source.getFocusColumn()), source.getFocusRow());

    if (options.consume(RefreshUIOptions::SelectionArea))
        table.repaintRect(source.getSelection());

    if (options.consume(RefreshUIOptions::GateColumn))
        repaintGridColumn(visibleIndexOfValueColumn(ArpRow::gateColumn));

    if (options.consume(RefreshUIOptions::OffsetColumn))
        repaintGridColumn(visibleIndexOfValueColumn(ArpRow::offsetColumn));

    if (options.consume(RefreshUIOptions::OffsetCaption))
        patternPage.refreshColumnText();

    if (options.consume(RefreshUIOptions::CCColumn))
        repaintGridColumn(visibleIndexOfValueColumn(ArpRow::ccColumn));
}

int NubrixAudioProcessorEditor::visibleIndexOfValueColumn(int columnId) const
{
    // "#" and four note columns before the value columns, or eight.
    const int noteColumnsShown = settings->wideGridLayout.get() ? 8 : 4;
    return columnId - ArpRow::gateColumn + 1 + noteColumnsShown;
}

void NubrixAudioProcessorEditor::repaintGridColumn(int visibleIndex)
{
    auto& table = patternPage.table;
    if (visibleIndex < 0 || visibleIndex >= table.getHeader().getNumColumns(true))
        return;

    const auto span = table.getVisibleColumnSpan(visibleIndex);
    table.repaint(span.getStart(), 0, span.getLength(), table.getHeight());
}

void NubrixAudioProcessorEditor::applyDueAreas()
{
    auto& options = settings->refreshOptions;
    RefreshUIArea area;

    // One due record at a time, taken under the list's lock and handled
    // outside it.
    while (options.takeNextDueArea(timedRecordClock(), area))
    {
        switch (area.type)
        {
            case RefreshUIArea::playingRowType:
                options.playingRow = area.row;
                repaintPlayingRow(options.previousPlayingRow);
                repaintPlayingRow(area.row);
                options.previousPlayingRow = area.row;
                break;

            case RefreshUIArea::noteStartType:
            case RefreshUIArea::noteMiddleType:
            case RefreshUIArea::noteEndType:
            {
                // The engine may strike held notes past the eighth slot.
                if (!juce::isPositiveAndBelow(area.row, RefreshUIOptions::numSlots))
                    break;
                const int level = area.type == RefreshUIArea::noteStartType    ? 100
                                  : area.type == RefreshUIArea::noteMiddleType ? 50
                                                                                : 0;
                options.setSlotState(area.row, level, area.transposed);
                options.raise(RefreshUIOptions::HeldNoteSlots);
                break;
            }

            default:
                break;
        }
    }
}

void NubrixAudioProcessorEditor::repaintPlayingRow(int row)
{
    if (row >= 0)
        patternPage.table.repaintRow(row);
}

void NubrixAudioProcessorEditor::refreshHeldNoteSlots()
{
    // One consistent copy of the held notes: the audio thread changes the
    // list in every block.
    const auto held = settings->engine.getHeldNotesCopy();
    const int armedSlot = settings->engine.nextHeldNoteSlot.get();
    const bool arpEnabled = settings->arpEnabled.get();
    const int middleC = settings->middleC.get();
    const auto& colours = lookAndFeel->colours;
    const auto normal = colours[LookAndFeel1::notePressed];
    const auto playing = colours[LookAndFeel1::notePressedPlaying];
    const auto lockedBackground = colours[LookAndFeel1::textEditBg];
    const auto armedBackground = lockedBackground.brighter(0.1f);

    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& label = heldNoteSlotLabels[(size_t) slot];
        auto textColour = normal;
        double scale = 0.95;
        std::optional<juce::Colour> background;
        if (slot == armedSlot)
            background = armedBackground;

        juce::String text("-");
        if (slot >= held.size())
        {
            scale = 1.0;
        }
        else
        {
            const auto& note = held.getReference(slot);
            if (note.note >= 0)
                text = juce::MidiMessage::getMidiNoteName(note.note, true, true, middleC);

            const int level = settings->refreshOptions.getSlotState(slot).level;
            if (level >= 100)
            {
                textColour = playing;
                scale = 1.0;
            }
            else if (level >= 50)
            {
                textColour = playing.darker(0.1f);
            }
            else if (!arpEnabled)
            {
                textColour = playing;
            }

            if (slot != armedSlot && note.locked)
                background = lockedBackground;
        }

        label.setColour(juce::Label::textColourId, textColour);
        label.fontScale = scale;
        label.overrideColour1 = background;
        label.setText(text, juce::dontSendNotification);
        label.repaint();
    }
}
