#pragma once

#include <JuceHeader.h>

#include <functional>
#include <optional>

//==============================================================================
// A label carrying drawing options for LookAndFeel1::drawLabel, a number the
// owner attaches, and an optional repaint as the mouse enters and leaves.
class LabelExtended : public juce::Label
{
public:
    LabelExtended();

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

    // 0 only the background, 1 fallback font, 2 text font, 3 boxed value.
    int labelStyle = 1;
    // Free for the owner; the toolkit never reads it.
    int tag = -1;
    // Background fill, in place of the style's own.
    std::optional<juce::Colour> overrideColour1;
    // Text colour of styles 1 and 2.
    std::optional<juce::Colour> overrideColour2;
    // When set, the font height is the label's height times fontScale.
    bool scaleFont = false;
    double fontScale = 1.0;
    // While the mouse is over the label its text takes the hover colour.
    bool hoverHighlight = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LabelExtended)
};

//==============================================================================
class ListBoxSource;

// Told by a ListBoxSource whenever the list's selected row changes, after the
// source has recorded the selected item.
class ListBoxListener
{
public:
    virtual ~ListBoxListener() = default;
    virtual void listBoxValueChanged(juce::ListBox* listBox, ListBoxSource* source);
};

struct ListBoxSourceItem
{
    int value = 0;
    juce::String text;
};

// The model of a choice list: items of a value and a text, each row drawn as
// an LED and its text.
class ListBoxSource : public juce::ListBoxModel, public ListBoxListener
{
public:
    // Becomes the model of `list` and remembers it.
    explicit ListBoxSource(juce::ListBox* list);

    void addItem(int value, juce::String text);
    void addListener(ListBoxListener* listener);
    void removeListener(ListBoxListener* listener);

    // The value of the selected item; 0 when none is selected.
    int getSelectedValue() const;

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged(int lastRowSelected) override;

    juce::ListenerList<ListBoxListener> listeners;
    juce::OwnedArray<ListBoxSourceItem> items;
    juce::ListBox* listBox = nullptr;
    ListBoxSourceItem* selectedItem = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ListBoxSource)
};

// A transparent choice list whose rows always fill its height, selected by an
// item's value. Its model is always a ListBoxSource.
class ListBoxExtended : public juce::ListBox
{
public:
    ListBoxExtended();

    // Selects the first row whose item has `value`, without telling anyone;
    // an unknown value keeps the selection. The notification type is ignored.
    void setSelectedValue(int value, juce::NotificationType notification = juce::dontSendNotification);

    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    ListBoxSource* getSource() const;
    int findRowWithValue(int value) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ListBoxExtended)
};

//==============================================================================
// A slider on which -1 reads and types as "OFF".
class SliderExtended : public juce::Slider
{
public:
    SliderExtended() = default;

    double getValueFromText(const juce::String& text) override;
    juce::String getTextFromValue(double value) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SliderExtended)
};

// Whether the user holds a slider: from a mouse press on it or on one of its
// parts (a drag, a held inc/dec button, a click into its value box) until the
// button is up, the value box is closed and the value the gesture sent last
// has been handled. onTake runs when a hold begins, before its first value,
// so that the owner can name what the values belong to; the refresh leaves
// a held slider alone.
class SliderHold : private juce::MouseListener, private juce::Slider::Listener
{
public:
    explicit SliderHold(juce::Slider& slider);
    ~SliderHold() override;

    bool isHeld() const noexcept { return held; }
    // Ends a hold that nothing holds any more: a box closed without a new
    // value (Escape, the same number) sends nothing that would end it, and a
    // press whose part the look-and-feel made anew never hears its release.
    // The owner calls this on its own beat, never from the slider's
    // callbacks.
    void releaseIfLetGo();

    std::function<void()> onTake;

private:
    void take();
    bool isBoxOpen() const;
    bool isLetGo() const;
    void endIfOver();

    void mouseDown(const juce::MouseEvent&) override { take(); }
    void mouseUp(const juce::MouseEvent&) override { endIfOver(); }
    void sliderValueChanged(juce::Slider*) override {}
    // Every value the slider sends comes between these two.
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;

    juce::Slider& slider;
    int openNotifications = 0;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SliderHold)
};

// Text typed into the slider's value box counts only as a whole number, as in
// the grid's value cells; any other text leaves the value as it was. A number
// past the range is clamped by the slider; "OFF" stays -1 on a SliderExtended.
void acceptWholeNumbersOnly(juce::Slider& slider);

//==============================================================================
// The in-place editor of a slider's value box: its text is centred, and once
// placed the whole one-line value is selected so that typing replaces it.
class CenteredTextEditor : public juce::TextEditor,
                           public juce::ComponentListener,
                           public juce::TextEditor::Listener,
                           public juce::KeyListener
{
public:
    explicit CenteredTextEditor(const juce::String& name = {});
    ~CenteredTextEditor() override;

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    using juce::TextEditor::keyPressed;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CenteredTextEditor)
};

// A label whose editor is a CenteredTextEditor; the value box of every slider.
class CenteredEditableLabel : public juce::Label
{
public:
    CenteredEditableLabel(const juce::String& name = {}, const juce::String& text = {});

protected:
    juce::TextEditor* createEditorComponent() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CenteredEditableLabel)
};
