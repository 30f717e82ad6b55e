#pragma once

#include <JuceHeader.h>

#include "ui/toolkit/ExtendedControls.h"

#include <functional>
#include <memory>

// One row of the prompt: a caption or a text field.
struct PromptComponentControl
{
    std::unique_ptr<juce::Component> component;
    bool required = false; // a text field that must not be empty
    int height = 30;       // design units
};

//==============================================================================
// The window's one in-window modal dialog: it darkens the window, draws a
// sunken panel with a title bar, stacks caption and text-field rows and shows
// up to four buttons. The callback gets 0 for OK, 1 and 2 for the two extra
// buttons and -1 for cancel, the close glyph and Escape; its answer decides
// whether OK and the extras close the prompt (cancel always does).
//
// Laid out to the design size 730 x 530, scaled by the window size that its
// LookAndFeel1 holds. Message thread only.
class PromptComponent : public juce::Component, public juce::Button::Listener, public juce::KeyListener
{
public:
    PromptComponent();
    ~PromptComponent() override;

    // Starts a new dialog in place of any earlier one.
    void init(juce::String title);
    // A caption row; an empty text adds nothing.
    void addCaption(juce::String text, int height = 30);
    // A caption row (unless empty) and a text field row; the field is owned
    // by the prompt until the next init.
    juce::TextEditor* addTextEdit(juce::String caption, juce::String text, int maxLength, bool required = true,
                                  int height = 30);
    // Takes ownership of the image; its rectangle is in design units.
    void addImage(juce::Image* image, juce::Rectangle<float> area);
    void show(std::function<bool(int)> resultCallback);
    // A message with OK only; any button closes it.
    void showMsg(juce::String text, juce::String title);
    // An OK/CANCEL question; the question is the title.
    void confirm(juce::String question, std::function<bool(int)> resultCallback);
    // True when no required text field is empty (after trimming).
    bool isValid() const;
    // Deletes the rows, drops the callback, removes the children and hides.
    void cleanUp();

    // The keyboard into the first text field, or into the prompt when it has none.
    void focusFirstField();
    // A key that reached a component behind the open prompt goes to the
    // prompt instead, as if typed into its first field; true while it shows.
    bool takeKeyFromBehind(const juce::KeyPress& key);
    // The open prompt lying over this component in its window, or nullptr.
    static PromptComponent* findOpenOver(const juce::Component& component);

    // Called when the prompt hides while it holds the keyboard, so that its
    // owner can hand the keys on (the field that had them is gone).
    std::function<void()> onHideWithKeyboard;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    using juce::Component::keyPressed;

    int contentBottom = 0;
    juce::String okText { "OK" };
    juce::String cancelText { "CANCEL" };
    juce::String custom1Text { "CUSTOM1" };
    juce::String custom2Text { "CUSTOM2" };
    bool showCancel = true;
    bool showCustom1 = false;
    bool showCustom2 = false;
    std::unique_ptr<juce::DrawableButton> closeButton;
    juce::OwnedArray<PromptComponentControl> controls;
    juce::OwnedArray<juce::Image> images;
    juce::Array<juce::Rectangle<float>> imageBounds;
    LabelExtended titleLabel;
    std::function<bool(int)> callback;
    std::unique_ptr<juce::DrawableButton> okButton;
    std::unique_ptr<juce::DrawableButton> custom1Button;
    std::unique_ptr<juce::DrawableButton> custom2Button;
    std::unique_ptr<juce::DrawableButton> cancelButton;

private:
    // The shown buttons in the order they stand on screen.
    juce::Array<juce::DrawableButton*> getShownButtons() const;
    juce::TextEditor* firstTextField() const;
    void updateOkButton();
    void finish(int result, bool always);

    // Counts init calls, so that a callback that opens a new dialog keeps it.
    int generation = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PromptComponent)
};
