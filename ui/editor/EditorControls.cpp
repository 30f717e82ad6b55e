/*
 * Builds the editor's controls around the pages once, then keeps the pattern combo and menus in
 * step with the song. setUpControls pairs each caption with its owner, sets ranges and styles,
 * fills the option lists, and registers the editor as listener to each control. It fills the
 * pattern combo through refreshPatternCombo before listening to it. refreshPatternCombo rebuilds
 * the combo from the settings' current pick, attaching one gesture target per pattern row, and
 * raises the pattern-controls refresh flag. The showMenuAt overloads route a chosen menu item to
 * an editor member through showForWindow, which drops the choice if the editor has gone and
 * otherwise runs it inside a song scope.
 */
#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

// The controls around the pages: texts, ranges, styles, names, colours and
// listeners. Their values come from the refresh; their places from resized().

void NubrixAudioProcessorEditor::setUpControls()
{
    // Captions sit on their owner's left; neither takes the keyboard.
    const std::pair<LabelExtended*, juce::Component*> captions[] = {
        { &bpmCaption, &bpmSlider },
        { &holdOptionsCaption, &holdModeToggle },
        { &moveNotesLeftCaption, &moveNotesLeftToggle },
        { &notePriorityCaption, &notePriorityList },
        { &notFoundCaption, &notFoundList },
        { &stepsCaption, &stepsSlider },
        { &ccCaption, &ccSlider },
        { &shuffleCaption, &shuffleSlider },
        { &gateReduceCaption, &gateReduceSlider },
        { &patternCaption, &patternCombo },
    };
    // The texts pair with captions by index, so both arrays must keep the same order and count.
    // The third entry is empty, so the move-notes-left caption shows no text.
    const char* const captionTexts[] = { "BPM",      "HOLD OPTIONS", "",        "NOTE PRIORITY", "NOT FOUND",
                                         "STEPS",    "CC",           "SHUFFLE %", "GATE REDUCE %", "PATTERN" };
    for (size_t i = 0; i < std::size(captions); ++i)
    {
        auto& [caption, owner] = captions[i];
        caption->setText(captionTexts[i], juce::dontSendNotification);
        caption->attachToComponent(owner, true);
        caption->setWantsKeyboardFocus(false);
        owner->setWantsKeyboardFocus(false);
        caption->scaleFont = true;
        caption->fontScale = 0.5;
        addAndMakeVisible(*caption);
    }

    notesPressedCaption.setText("NOTES PRESSED", juce::dontSendNotification);
    notesPressedCaption.setName("notesPressedLabel");
    notesPressedCaption.scaleFont = true;
    notesPressedCaption.fontScale = 0.5;
    notesPressedCaption.setJustificationType(juce::Justification::centred);
    // Mouse events on this caption also reach the editor's own mouse handlers.
    notesPressedCaption.addMouseListener(this, false);
    addAndMakeVisible(notesPressedCaption);

    // A drag from the export button reaches mouseDrag.
    exportDragButton->addMouseListener(this, false);

    holdModeToggle.setButtonText("HOLD MODE");
    holdModeToggle.addListener(this);
    addAndMakeVisible(holdModeToggle);
    moveNotesLeftToggle.setButtonText("MOVE NOTES LEFT");
    moveNotesLeftToggle.addListener(this);
    addAndMakeVisible(moveNotesLeftToggle);

    bpmValueLabel.labelStyle = 3;
    bpmValueLabel.scaleFont = true;
    bpmValueLabel.fontScale = 1.0;
    bpmValueLabel.setEnabled(false);
    addAndMakeVisible(bpmValueLabel);

    const auto& colours = lookAndFeel->colours;
    struct SliderSetup
    {
        juce::Slider* slider;
        juce::Slider::SliderStyle style;
        double maximum;
    };
    const SliderSetup sliders[] = {
        { &stepsSlider, juce::Slider::IncDecButtons, 16.0 },
        { &ccSlider, juce::Slider::IncDecButtons, 127.0 },
        { &shuffleSlider, juce::Slider::LinearBar, 100.0 },
        { &gateReduceSlider, juce::Slider::LinearBar, 50.0 },
    };
    for (const auto& entry : sliders)
    {
        entry.slider->setSliderStyle(entry.style);
        // Every slider first gets the text-edit background; the two lines after the loop then
        // override it for shuffle and gate reduce, so they must stay after it.
        entry.slider->setColour(juce::Slider::backgroundColourId, colours[LookAndFeel1::textEditBgActive]);
        entry.slider->setNumDecimalPlacesToDisplay(0);
        entry.slider->setRange(entry.slider == &stepsSlider ? 1.0 : 0.0, entry.maximum, 1.0);
        acceptWholeNumbersOnly(*entry.slider);
        entry.slider->addListener(this);
        addAndMakeVisible(*entry.slider);
    }
    shuffleSlider.setColour(juce::Slider::backgroundColourId, colours[LookAndFeel1::gridStartOffset]);
    gateReduceSlider.setColour(juce::Slider::backgroundColourId, colours[LookAndFeel1::gridGate]);

    // Values are the pattern's codes; "not found" lists 4 before 3.
    notePrioritySource->addItem(1, "LOW TO HIGH");
    notePrioritySource->addItem(2, "HIGH TO LOW");
    notePrioritySource->addItem(3, "ORDER PRESSED");
    notePrioritySource->addListener(this);
    // Each option list draws its rows 20 pixels high.
    notePriorityList.setRowHeight(20);
    addAndMakeVisible(notePriorityList);

    notFoundSource->addItem(1, "PLAY AS 1");
    notFoundSource->addItem(2, "PREV PRESSED");
    notFoundSource->addItem(4, "CYCLE PRESSED");
    notFoundSource->addItem(3, "DON'T PLAY");
    notFoundSource->addListener(this);
    notFoundList.setRowHeight(20);
    addAndMakeVisible(notFoundList);

    // Filled before the window listens, so filling reports nothing.
    refreshPatternCombo();
    patternCombo.setEditableText(false);
    patternCombo.setJustificationType(juce::Justification::centredLeft);
    patternCombo.addListener(this);
    // A pick from the combo's own handler passes both the item ID and the gesture target of that
    // row to patternPicked.
    patternCombo.onPick = [this](int itemId, const GestureTarget& target) { patternPicked(itemId, target); };
    addAndMakeVisible(patternCombo);

    // Every button gets its text in the brace form, and the loop clears its tooltip and keeps it
    // out of keyboard focus.
    const std::pair<juce::DrawableButton*, const char*> iconButtons[] = {
        { speedMenuButton.get(), "{Q}" },       { patternMenuButton.get(), "{Q}" },
        { previousPatternButton.get(), "{S}" }, { nextPatternButton.get(), "{V}" },
        { chainButton.get(), "{k}" },           { holdButton.get(), "{L} HOLD" },
        { settingsButton.get(), "{X} SETTINGS" }, { usedCCMenuButton.get(), "{Q}" },
        { exportDragButton.get(), "{I}" },      { exportMenuButton.get(), "{Q}" },
    };
    for (auto& [button, text] : iconButtons)
    {
        button->setButtonText(text);
        button->addListener(this);
        button->setWantsKeyboardFocus(false);
        button->setTooltip({});
        addAndMakeVisible(*button);
    }

    // The window decides the chain button's state; a click alone does not.
    chainButton->setToggleable(true);

    // Each slot has a number label showing slot + 1 and a slot label. The slot labels share the
    // name heldNoteSlotName and carry the slot index in tag, so a mouse event from any of them
    // identifies which slot it came from.
    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& number = heldNoteNumberLabels[(size_t) slot];
        auto& label = heldNoteSlotLabels[(size_t) slot];
        label.setEnabled(false);
        number.setJustificationType(juce::Justification::centred);
        number.setText(juce::String(slot + 1), juce::dontSendNotification);
        number.scaleFont = true;
        number.fontScale = 0.5;
        label.labelStyle = 3;
        label.scaleFont = true;
        label.fontScale = 1.0;
        label.setName(heldNoteSlotName);
        label.tag = slot;
        label.addMouseListener(this, false);
        addAndMakeVisible(number);
        addAndMakeVisible(label);
    }
}

void NubrixAudioProcessorEditor::refreshPatternCombo()
{
    // Cleared without a change notice: a notice arriving later would select
    // the pattern current at this moment again, undoing a trigger key or a
    // chain that switched patterns in between.
    patternCombo.clear(juce::dontSendNotification);
    patternCombo.addSectionHeading("Current Song Patterns");

    // The list with the selection that goes with it.
    const auto& song = settings->song;
    // The pick supplies both the pattern list and the current index into it.
    const auto pick = settings->currentPick(song.data());
    const auto& patterns = pick.list;
    std::vector<GestureTarget> rows;
    for (int i = 0; i < patterns.size(); ++i)
    {
        // Item IDs are row + 1, because a JUCE combo box reserves ID 0 for "nothing selected".
        patternCombo.addItem(patterns[i]->getNameWithIndex(), i + 1);
        // Targets are pushed in row order, so the n-th target belongs to item ID n + 1.
        rows.push_back(GestureTarget::patternOf(song, patterns[i]));
    }
    patternCombo.setItemTargets(GestureTarget::songOf(song), std::move(rows));

    patternCombo.addSeparator();
    patternCombo.addItem("Load demo patterns", loadDemoPatternsId);
    patternCombo.addItem("Clear patterns", clearPatternsId);

    const int current = pick.index;
    // An index outside the list, such as -1 or any index on an empty list, selects ID 0 and leaves
    // the combo showing no pattern.
    patternCombo.setSelectedId(juce::isPositiveAndBelow(current, patterns.size()) ? current + 1 : 0,
                               juce::dontSendNotification);

    settings->refreshOptions.raise(RefreshUIOptions::PatternControls);
}

namespace
{
// Shows the menu at its button; the choice runs while the window still
// exists, inside one song version.
template <typename Choose>
void showForWindow(NubrixAudioProcessorEditor& editor, PopupMenuEx& menu, juce::DrawableButton& button, Choose choose)
{
    // The SafePointer becomes null once the editor is deleted, so a menu answering after the
    // window has closed does nothing.
    juce::Component::SafePointer<NubrixAudioProcessorEditor> window(&editor);
    menu.showEx(&button, [window, choose](PopupMenuItem& item) {
        if (window == nullptr)
            return;
        // The song scope lives until choose returns, so the whole choice runs inside one song
        // version.
        const ArpSong::SongScope songScope(window->settings->song);
        choose(*window, item);
    });
}
} // namespace

// Used for menus whose handler needs only the chosen item; the member pointer is called on the
// window that is still alive.
void NubrixAudioProcessorEditor::showMenuAt(PopupMenuEx menu, juce::DrawableButton& button,
                                            void (NubrixAudioProcessorEditor::*chosen)(PopupMenuItem&))
{
    showForWindow(*this, menu, button,
                  [chosen](NubrixAudioProcessorEditor& window, PopupMenuItem& item) { (window.*chosen)(item); });
}

// This overload also hands the handler the gesture target the menu was built from. The lambda
// captures it by value, so it is still available when the choice arrives later.
void NubrixAudioProcessorEditor::showMenuAt(PopupMenuEx menu, juce::DrawableButton& button,
                                            void (NubrixAudioProcessorEditor::*chosen)(PopupMenuItem&,
                                                                                     const GestureTarget&),
                                            const GestureTarget& builtFrom)
{
    showForWindow(*this, menu, button, [chosen, builtFrom](NubrixAudioProcessorEditor& window, PopupMenuItem& item) {
        (window.*chosen)(item, builtFrom);
    });
}
