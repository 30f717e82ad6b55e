/*
 * Opens the editor window through the test fixture and checks how it sets up its controls. It
 * covers each caption's text, owner and font scaling; the four numeric sliders' ranges, styles and
 * backgrounds; and the two list boxes, whose items are keyed by value. It also covers the pattern
 * combo after a refill, the icon buttons and their stacking against the tabs, and the eight
 * held-note slots. Each test builds its own fixture, so no state carries between tests.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/WindowFixture.h"

// The set-up of the window's controls: captions and their owners, ranges,
// list items, the pattern selector, icon buttons and held-note slots.

using nubrix::test::OpenEditor;

TEST(WindowControls, CaptionsSitOnTheirOwnersLeft)
{
    OpenEditor e(730, 530, false);
    auto& w = e.window();
    // Each entry pairs a caption with the control it must be attached to and the text it must
    // show.
    const std::tuple<LabelExtended*, juce::Component*, const char*> captions[] = {
        { &w.bpmCaption, &w.bpmSlider, "BPM" },
        { &w.holdOptionsCaption, &w.holdModeToggle, "HOLD OPTIONS" },
        { &w.moveNotesLeftCaption, &w.moveNotesLeftToggle, "" },
        { &w.notePriorityCaption, &w.notePriorityList, "NOTE PRIORITY" },
        { &w.notFoundCaption, &w.notFoundList, "NOT FOUND" },
        { &w.stepsCaption, &w.stepsSlider, "STEPS" },
        { &w.ccCaption, &w.ccSlider, "CC" },
        { &w.shuffleCaption, &w.shuffleSlider, "SHUFFLE %" },
        { &w.gateReduceCaption, &w.gateReduceSlider, "GATE REDUCE %" },
        { &w.patternCaption, &w.patternCombo, "PATTERN" },
    };
    for (const auto& [caption, owner, text] : captions)
    {
        // Tags every failure in this pass with the expected text, since all ten captions fail on
        // the same source line.
        SCOPED_TRACE(text);
        EXPECT_EQ(caption->getText(), text);
        EXPECT_EQ(caption->getAttachedComponent(), owner);
        EXPECT_TRUE(caption->isAttachedOnLeft());
        EXPECT_TRUE(caption->isVisible());
        // Every caption must have font scaling on with a scale of exactly 0.5; EXPECT_DOUBLE_EQ
        // allows only a few units of rounding.
        EXPECT_TRUE(caption->scaleFont);
        EXPECT_DOUBLE_EQ(caption->fontScale, 0.5);
    }

    // The tempo shows in its label; the slider only anchors its caption.
    EXPECT_FALSE(w.bpmSlider.isVisible());
    // The slider is outside the window's hierarchy, yet the caption attached to it is still a
    // direct child of the window.
    EXPECT_EQ(w.bpmSlider.getParentComponent(), nullptr);
    EXPECT_EQ(w.bpmCaption.getParentComponent(), &w);
    // Disabled and in style 3, the same as the held-note slot labels checked in the last test.
    EXPECT_FALSE(w.bpmValueLabel.isEnabled());
    EXPECT_EQ(w.bpmValueLabel.labelStyle, 3);
}

TEST(WindowControls, SliderRangesStylesAndColours)
{
    // Opened closed first so that the Light theme is saved before the window is built, since the
    // expected colours come from that theme's table.
    OpenEditor e(OpenEditor::Closed {});
    e.settings().themeName = "Light";
    e.settings().save();
    e.open(false);
    auto& w = e.window();
    const auto& colours = e.settings().lookAndFeel.colours;

    struct Case
    {
        juce::Slider* slider;
        juce::Slider::SliderStyle style;
        double minimum, maximum;
        juce::Colour background;
    };
    // Steps (1 to 16) and CC (0 to 127) are increment/decrement boxes; shuffle (0 to 100) and gate
    // reduce (0 to 50) are bars coloured like their grid counterparts.
    const Case cases[] = {
        { &w.stepsSlider, juce::Slider::IncDecButtons, 1, 16, colours[LookAndFeel1::textEditBgActive] },
        { &w.ccSlider, juce::Slider::IncDecButtons, 0, 127, colours[LookAndFeel1::textEditBgActive] },
        { &w.shuffleSlider, juce::Slider::LinearBar, 0, 100, colours[LookAndFeel1::gridStartOffset] },
        { &w.gateReduceSlider, juce::Slider::LinearBar, 0, 50, colours[LookAndFeel1::gridGate] },
    };
    for (const auto& c : cases)
    {
        // Labels each case by its formatted maximum, as the case struct carries no name.
        SCOPED_TRACE(c.slider->getTextFromValue(c.maximum));
        EXPECT_EQ(c.slider->getSliderStyle(), c.style);
        EXPECT_EQ(c.slider->getMinimum(), c.minimum);
        EXPECT_EQ(c.slider->getMaximum(), c.maximum);
        EXPECT_EQ(c.slider->getInterval(), 1.0);
        EXPECT_EQ(c.slider->getNumDecimalPlacesToDisplay(), 0);
        EXPECT_EQ(c.slider->findColour(juce::Slider::backgroundColourId), c.background);
    }

    // Taken once: a later theme leaves them as they were.
    const auto before = w.shuffleSlider.findColour(juce::Slider::backgroundColourId);
    e.settings().setTheme("Dark");
    EXPECT_EQ(w.shuffleSlider.findColour(juce::Slider::backgroundColourId), before);
}

TEST(WindowControls, ListsAreChosenByValueNotByRow)
{
    OpenEditor e(730, 530, false);
    auto& w = e.window();

    // Writes each item as its value then its text, in row order, so one string shows both the row
    // order and the value behind each row.
    const auto dump = [](ListBoxSource& source) {
        juce::StringArray items;
        for (auto* item : source.items)
            items.add(juce::String(item->value) + " " + item->text);
        return items.joinIntoString(", ");
    };
    EXPECT_EQ(dump(*w.notePrioritySource), "1 LOW TO HIGH, 2 HIGH TO LOW, 3 ORDER PRESSED");
    // The values here are out of row order (value 4 in row 2, value 3 in row 3), which the
    // selection checks below depend on.
    EXPECT_EQ(dump(*w.notFoundSource), "1 PLAY AS 1, 2 PREV PRESSED, 4 CYCLE PRESSED, 3 DON'T PLAY");
    EXPECT_EQ(w.notePriorityList.getRowHeight(), 20);
    EXPECT_EQ(w.notFoundList.getModel(), w.notFoundSource.get());

    // Selecting value 4 must land on row 2, and row 3 must report value 3; a list that confused
    // rows with values would give 3 and 4 instead.
    w.notFoundList.setSelectedValue(4);
    EXPECT_EQ(w.notFoundList.getSelectedRow(), 2);
    w.notFoundList.selectRow(3);
    EXPECT_EQ(w.notFoundSource->getSelectedValue(), 3);
}

TEST(WindowControls, PatternSelectorListsTheSongAndSelectsTheCurrentPattern)
{
    OpenEditor e(730, 530, false);
    auto& w = e.window();
    auto& settings = e.settings();
    settings.addPattern(false);
    settings.addPattern(false);
    settings.song.patterns[2]->chainAfterPreviousPattern = true;
    settings.setCurrentPattern(1);
    // Clears the flag raised while setting up, so the isRaised check below can only pass if
    // refreshPatternCombo raises it itself.
    settings.refreshOptions.consume(RefreshUIOptions::PatternControls);

    w.refreshPatternCombo();
    juce::StringArray items;
    for (int i = 0; i < w.patternCombo.getNumItems(); ++i)
        items.add(juce::String(w.patternCombo.getItemId(i)) + " " + w.patternCombo.getItemText(i));
    // Item ids are the pattern index plus one, and the text is the index, a caret for a pattern
    // chained after the previous one, then the name; the two actions take negative ids apart from
    // the patterns.
    EXPECT_EQ(items.joinIntoString(", "),
              "1 0: New Pattern, 2 1: New Pattern, 3 2^: New Pattern, -1 Load demo patterns, -2 Clear patterns");
    EXPECT_EQ(w.patternCombo.getSelectedId(), 2);
    EXPECT_TRUE(settings.refreshOptions.isRaised(RefreshUIOptions::PatternControls));
    EXPECT_FALSE(w.patternCombo.isTextEditable());

    // An index past the list selects nothing.
    settings.engine.currentPattern = 7;
    w.refreshPatternCombo();
    // Index 7 would be id 8, which no item has, so the combo holds id 0, which JUCE uses for no
    // selection.
    EXPECT_EQ(w.patternCombo.getSelectedId(), 0);

    // A pattern switched by the engine (a trigger key, a chain) right after
    // a refill stays switched: nothing left over from the refill selects the
    // pattern of that moment again.
    settings.setCurrentPattern(1);
    w.refreshPatternCombo();
    settings.setCurrentPattern(2);
    // Lets any callbacks queued by the refill run before checking that the engine's switch to
    // pattern 2 survived them.
    OpenEditor::pumpMessages(50);
    EXPECT_EQ(settings.engine.currentPattern.get(), 2);
}

TEST(WindowControls, IconButtonsAndHeldNoteSlots)
{
    OpenEditor e(730, 530, true);
    auto& w = e.window();

    using Style = juce::DrawableButton::ButtonStyle;
    // Each entry is the button, its text, its style and its component name; ImageRaw draws only
    // the image, while ImageAboveTextLabel leaves room for the text below it.
    const std::tuple<juce::DrawableButton*, const char*, Style, const char*> buttons[] = {
        { w.speedMenuButton.get(), "{Q}", juce::DrawableButton::ImageAboveTextLabel, "D" },
        { w.patternMenuButton.get(), "{Q}", juce::DrawableButton::ImageAboveTextLabel, "D" },
        { w.previousPatternButton.get(), "{S}", juce::DrawableButton::ImageRaw, "D" },
        { w.nextPatternButton.get(), "{V}", juce::DrawableButton::ImageRaw, "D" },
        { w.chainButton.get(), "{k}", juce::DrawableButton::ImageRaw, "D" },
        { w.holdButton.get(), "{L} HOLD", juce::DrawableButton::ImageAboveTextLabel, "Hold" },
        { w.settingsButton.get(), "{X} SETTINGS", juce::DrawableButton::ImageAboveTextLabel, "Settings" },
        { w.usedCCMenuButton.get(), "{Q}", juce::DrawableButton::ImageAboveTextLabel, "D" },
        { w.exportDragButton.get(), "{I}", juce::DrawableButton::ImageAboveTextLabel, "D" },
        { w.exportMenuButton.get(), "{Q}", juce::DrawableButton::ImageAboveTextLabel, "D" },
    };
    for (const auto& [button, text, style, name] : buttons)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(button->getButtonText(), text);
        EXPECT_EQ(button->getStyle(), style);
        EXPECT_EQ(button->getName(), name);
        EXPECT_FALSE(button->getWantsKeyboardFocus());
        EXPECT_TRUE(button->isShowing());
    }

    // The export buttons lie above the tabs.
    const auto& children = w.getChildren();
    // JUCE draws later children on top, so a larger index than the tabs means the button is
    // painted over the tab strip and gets clicks there first.
    EXPECT_GT(children.indexOf(w.exportMenuButton.get()), children.indexOf(&w.tabs));
    EXPECT_GT(children.indexOf(w.exportDragButton.get()), children.indexOf(&w.tabs));

    // A click shows the chain's state only as the window sets it.
    EXPECT_TRUE(w.chainButton->isToggleable());
    e.click(e.centreOf(*w.chainButton));
    EXPECT_FALSE(w.chainButton->getToggleState());

    for (int i = 0; i < 8; ++i)
    {
        auto& slot = w.heldNoteSlotLabels[(size_t) i];
        auto& number = w.heldNoteNumberLabels[(size_t) i];
        EXPECT_EQ(number.getText(), juce::String(i + 1));
        EXPECT_EQ(slot.getName(), "notePressedLabelValue");
        // The tag is the zero-based slot index, while the number label counts from 1.
        EXPECT_EQ(slot.tag, i);
        EXPECT_EQ(slot.labelStyle, 3);
        EXPECT_FALSE(slot.isEnabled());
        // Each number label lies just below its slot label.
        EXPECT_EQ(children.indexOf(&slot), children.indexOf(&number) + 1);
    }
    EXPECT_EQ(w.notesPressedCaption.getName(), "notesPressedLabel");
    EXPECT_EQ(w.notesPressedCaption.getText(), "NOTES PRESSED");
}
