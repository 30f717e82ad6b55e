/*
 * Checks the toolkit's extended slider and list box when drawn with LookAndFeel1. SliderFixture
 * builds a slider from -1 to 127, and valueBoxOf finds its value box among the slider's children;
 * the tests write into that box and its editor and read the value back. ListFixture fills a list
 * source with four values out of order and registers two recording listeners. That lets the
 * selection, setSelectedValue and mouse-wheel tests read both the selected row and the log of
 * notifications. The last test paints rows directly to see whose LED cache gets used.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "ui/toolkit/ExtendedControls.h"
#include "ui/toolkit/LookAndFeel1.h"

#include <vector>

namespace
{
//==============================================================================
// A slider's value box, as the slider makes it through its look-and-feel.
juce::Label* valueBoxOf(juce::Slider& slider)
{
    // The first Label child is returned, or null when the slider has none.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

struct SliderFixture
{
    SliderFixture()
    {
        slider.setLookAndFeel(&lnf);
        slider.setSliderStyle(juce::Slider::LinearHorizontal);
        // false leaves the box editable, so text can be written into it the way a typed value
        // would be.
        slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 60, 20);
        // The bottom of the range, -1, is the value that reads as OFF.
        slider.setRange(-1.0, 127.0, 1.0);
        slider.setBounds(0, 0, 200, 20);
    }
    ~SliderFixture() { slider.setLookAndFeel(nullptr); }

    LookAndFeel1 lnf;
    SliderExtended slider;
};

TEST(SliderExtended, MinusOneReadsAndTypesAsOff)
{
    SliderFixture f;

    struct ValueCase
    {
        double value;
        const char* text;
    };
    // Only -1 turns into OFF; every other whole value shows as its number.
    for (const auto& c : { ValueCase { -1.0, "OFF" }, ValueCase { 0.0, "0" }, ValueCase { 64.0, "64" },
                           ValueCase { 127.0, "127" } })
        EXPECT_EQ(f.slider.getTextFromValue(c.value), juce::String(c.text)) << c.value;

    // Typed into the value box, the way the slider reads its editor's text.
    auto* box = valueBoxOf(f.slider);
    ASSERT_NE(box, nullptr);

    struct TypedCase
    {
        const char* typed;
        double value;
        const char* shown;
    };
    // OFF is read in any letter case, text above the range is clamped to 127, and a typed -1 is
    // shown back as OFF.
    const TypedCase typed[] = {
        { "12", 12.0, "12" },  { "OFF", -1.0, "OFF" }, { "40", 40.0, "40" }, { "off", -1.0, "OFF" },
        { "5", 5.0, "5" },     { "oFf", -1.0, "OFF" }, { "500", 127.0, "127" }, // clamped to the range
        { "-1", -1.0, "OFF" },
    };
    for (const auto& c : typed)
    {
        // Sending the change synchronously makes the slider read the text before the checks run.
        box->setText(c.typed, juce::sendNotificationSync);
        EXPECT_EQ(f.slider.getValue(), c.value) << c.typed;
        EXPECT_EQ(box->getText(), juce::String(c.shown)) << c.typed;
    }
}

TEST(SliderValueBox, EditorCentresItsTextAndSelectsItWhole)
{
    SliderFixture f;
    f.slider.setColour(juce::Slider::backgroundColourId, juce::Colour(0xFF123456u));
    f.slider.setValue(64.0);

    // The cast fails unless LookAndFeel1 built the box as a CenteredEditableLabel.
    auto* box = dynamic_cast<CenteredEditableLabel*>(valueBoxOf(f.slider));
    ASSERT_NE(box, nullptr) << "the value box comes from createSliderTextBox";
    EXPECT_EQ(box->getFont().getTypefaceName(), f.lnf.textFont.getTypefaceName());
    EXPECT_EQ(box->findColour(juce::Label::textColourId), juce::Colours::white);

    box->showEditor();
    auto* editor = dynamic_cast<CenteredTextEditor*>(box->getCurrentTextEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ(editor->getText(), "64");
    // The editor takes the slider's background colour, which was set at the start of this test.
    EXPECT_EQ(editor->findColour(juce::TextEditor::backgroundColourId), juce::Colour(0xFF123456u));

    // Wherever it is placed, the whole value is selected again.
    editor->setHighlightedRegion({ 1, 1 });
    // Moving the editor by one pixel is enough to select the whole text again: for 64 that is the
    // range 0 to 2.
    editor->setBounds(editor->getBounds().translated(0, 1));
    EXPECT_EQ(editor->getHighlightedRegion(), juce::Range<int>(0, 2));

    // Typing replaces the value.
    editor->insertTextAtCaret("off");
    // false keeps the typed text, so the label passes off to the slider, which reads it as -1.
    box->hideEditor(false);
    EXPECT_EQ(f.slider.getValue(), -1.0);
}

//==============================================================================
// Records every listBoxValueChanged with the value the source holds by then.
struct RecordingListener : ListBoxListener
{
    RecordingListener(const char* n, std::vector<juce::String>& l)
        : name(n), log(l)
    {
    }

    void listBoxValueChanged(juce::ListBox* listBox, ListBoxSource* source) override
    {
        // Reads the value from the source at notification time, and marks the entry when the list
        // passed in is not the one the source was built with.
        log.push_back(juce::String(name) + ":" + juce::String(source->getSelectedValue())
                      + (listBox == source->listBox ? "" : " (wrong list)"));
    }

    const char* name;
    std::vector<juce::String>& log;
};

// The window's not-found list: values 1, 2, 4, 3.
struct ListFixture
{
    ListFixture()
    {
        list.setLookAndFeel(&lnf);
        // Values are added out of order, so rows and values differ: row 2 holds 4 and row 3 holds
        // 3.
        for (const auto& [value, text] : { std::pair { 1, "Play as 1" }, std::pair { 2, "Prev pressed" },
                                           std::pair { 4, "Cycle pressed" }, std::pair { 3, "Don't play" } })
            source.addItem(value, text);
        list.setBounds(0, 0, 120, 80);
        source.addListener(&first);
        source.addListener(&second);
        source.addListener(&second); // only once
    }
    ~ListFixture() { list.setLookAndFeel(nullptr); }

    LookAndFeel1 lnf;
    ListBoxExtended list;
    ListBoxSource source { &list };
    std::vector<juce::String> log;
    RecordingListener first { "first", log };
    RecordingListener second { "second", log };
};

TEST(ListBoxSource, SelectionTellsListenersLastAddedFirstAfterRecordingTheItem)
{
    ListFixture f;
    EXPECT_EQ(f.list.getModel(), &f.source);

    // Each listener is told once, the last added first, and each already reads the new value 4.
    f.list.selectRow(2);
    EXPECT_EQ(f.log, (std::vector<juce::String> { "second:4", "first:4" }));

    f.log.clear();
    f.list.deselectAllRows();
    EXPECT_EQ(f.source.selectedItem, nullptr);
    // With nothing selected, the source reports value 0.
    EXPECT_EQ(f.log, (std::vector<juce::String> { "second:0", "first:0" }));
}

TEST(ListBoxExtended, SetSelectedValueSelectsByValueWithoutNotification)
{
    ListFixture f;

    // Even when asked to send a notification, setSelectedValue tells no listener, as the empty log
    // at the end shows.
    f.list.setSelectedValue(4, juce::sendNotification);
    EXPECT_EQ(f.list.getSelectedRow(), 2);
    EXPECT_EQ(f.source.getSelectedValue(), 4);

    f.list.setSelectedValue(9); // unknown: the selection stays
    EXPECT_EQ(f.list.getSelectedRow(), 2);
    EXPECT_EQ(f.source.getSelectedValue(), 4);

    f.list.setSelectedValue(3);
    EXPECT_EQ(f.list.getSelectedRow(), 3);
    EXPECT_TRUE(f.log.empty());
}

TEST(ListBoxExtended, RowsFillTheListHeight)
{
    LookAndFeel1 lnf;
    ListBoxExtended list;
    ListBoxSource source(&list);
    const auto defaultHeight = list.getRowHeight();

    list.setBounds(0, 0, 100, 60);
    EXPECT_EQ(list.getRowHeight(), defaultHeight) << "no items: left alone";

    for (int value : { 1, 2, 3 })
        source.addItem(value, juce::String(value));
    list.setBounds(0, 0, 100, 61);
    // Three rows share 61 pixels by whole division, 20 each.
    EXPECT_EQ(list.getRowHeight(), 20);
    list.setBounds(0, 0, 100, 2);
    // Two pixels over three rows would give 0, so the row height is raised to 1.
    EXPECT_EQ(list.getRowHeight(), 1);
    // The list does not take keyboard focus.
    EXPECT_FALSE(list.getWantsKeyboardFocus());
}

TEST(ListBoxExtended, MouseWheelStepsThroughTheItemsAndStopsAtTheEnds)
{
    struct Case
    {
        int selectedValue; // 0: nothing selected
        float deltaX, deltaY;
        int row;
        size_t notifications;
    };
    // A negative deltaY moves one row down and a positive one moves up; with no vertical movement,
    // a positive deltaX counts as up. At either end, or with nothing selected, the selection stays
    // and no listener hears of it. A real move tells both listeners once each, giving 2 log
    // entries.
    const Case cases[] = {
        { 1, 0.0f, -0.5f, 1, 2 },  // down: next row
        { 2, 0.0f, 0.5f, 0, 2 },   // up: previous row
        { 3, 0.0f, -0.5f, 3, 0 },  // down on the last row
        { 1, 0.0f, 0.5f, 0, 0 },   // up on the first row
        { 4, 0.5f, 0.0f, 1, 2 },   // sideways counts as up
        { 0, 0.0f, -0.5f, -1, 0 }, // no selection
    };

    for (const auto& c : cases)
    {
        ListFixture f;
        if (c.selectedValue != 0)
            f.list.setSelectedValue(c.selectedValue);

        auto mouse = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        // A bare event at the origin, with the list as both its event component and its
        // originator.
        const juce::MouseEvent event(mouse, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &f.list, &f.list, now, {}, now,
                                     0, false);
        juce::MouseWheelDetails wheel {};
        wheel.deltaX = c.deltaX;
        wheel.deltaY = c.deltaY;
        f.list.mouseWheelMove(event, wheel);

        SCOPED_TRACE(juce::String(c.selectedValue) + " " + juce::String(c.deltaY));
        EXPECT_EQ(f.list.getSelectedRow(), c.row);
        EXPECT_EQ(f.log.size(), c.notifications);
    }
}

TEST(ListBoxSource, RowsDrawTheLedOfTheListsOwnLookAndFeel)
{
    LookAndFeel1 own;
    LookAndFeel1 other; // built last: the process-wide default
    // The LookAndFeel1 built last has become the process-wide default, as this assertion checks.
    ASSERT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &other);

    ListBoxExtended list;
    list.setLookAndFeel(&own);
    ListBoxSource source(&list);
    source.addItem(1, "Low to high");

    juce::Image image(juce::Image::ARGB, 100, 20, true);
    juce::Graphics g(image);
    // Painting a row draws its LED through the list's own look-and-feel, so only that cache fills.
    source.paintListBoxItem(0, g, 100, 20, true);
    source.paintListBoxItem(5, g, 100, 20, true); // no such row: nothing

    EXPECT_EQ(own.imageCache.leds.size(), 1u);
    EXPECT_TRUE(other.imageCache.leds.empty());

    // Under a foreign look-and-feel the row draws its text without an LED.
    juce::LookAndFeel_V4 foreign;
    list.setLookAndFeel(&foreign);
    // The row still paints under a look-and-feel that is not a LookAndFeel1.
    source.paintListBoxItem(0, g, 100, 20, false);
    list.setLookAndFeel(nullptr);
}
} // namespace
