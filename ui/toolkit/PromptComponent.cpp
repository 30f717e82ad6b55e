/*
 * Runs an in-window modal prompt that owns its rows, images and buttons. A caller calls init, adds
 * captions, fields and images, sets the button texts and flags, then calls show with a callback.
 * show adds the buttons and lays them out with drawing::layoutPrompt, scaled by the LookAndFeel1
 * window size. buttonClicked and keyPressed both end in finish, which runs the callback and
 * decides whether cleanUp hides the prompt. The generation counter lets a callback start a new
 * dialog without finish tearing it down.
 */
#include "ui/toolkit/PromptComponent.h"

#include "ui/toolkit/DrawingGeometry.h"
#include "ui/toolkit/LookAndFeel1.h"

namespace
{
std::unique_ptr<juce::DrawableButton> makeButton(const juce::String& name, juce::DrawableButton::ButtonStyle style)
{
    // The name is also the button's first text; show may replace it later.
    auto button = std::make_unique<juce::DrawableButton>(name, style);
    button->setButtonText(name);
    // Keys belong to the prompt and its fields: a focused button would take
    // Return for itself.
    button->setWantsKeyboardFocus(false);
    return button;
}

// The window's scale from the prompt's own look-and-feel; 1 under any other
// look-and-feel or before the window has a size.
drawing::WindowScale scaleOf(const LookAndFeel1* lnf)
{
    if (lnf == nullptr || lnf->editorWidth <= 0 || lnf->editorHeight <= 0)
        return {};
    return drawing::windowScale(lnf->editorWidth, lnf->editorHeight);
}
} // namespace

//==============================================================================
PromptComponent::PromptComponent()
    : closeButton(makeButton("{H}", juce::DrawableButton::ImageRaw)),
      okButton(makeButton("OK", juce::DrawableButton::ImageAboveTextLabel)),
      custom1Button(makeButton("CUSTOM1", juce::DrawableButton::ImageAboveTextLabel)),
      custom2Button(makeButton("CUSTOM2", juce::DrawableButton::ImageAboveTextLabel)),
      cancelButton(makeButton("CANCEL", juce::DrawableButton::ImageAboveTextLabel))
{
    // The prompt listens to its own keys; each text field also gets this listener in addTextEdit,
    // so Escape and Return typed into a field reach keyPressed too.
    addKeyListener(this);
    for (auto* button : { closeButton.get(), okButton.get(), custom1Button.get(), custom2Button.get(),
                          cancelButton.get() })
        button->addListener(this);

    setWantsKeyboardFocus(true);
    // The prompt stays hidden until show; init and cleanUp leave it hidden as well.
    setVisible(false);
}

PromptComponent::~PromptComponent()
{
    // The owner may be half destroyed by now.
    onHideWithKeyboard = nullptr;
    // With onHideWithKeyboard cleared, cleanUp here only deletes the rows and children and calls
    // nothing outside.
    cleanUp();
}

//==============================================================================
void PromptComponent::init(juce::String title)
{
    cleanUp();
    // The bump comes after cleanUp, so a finish already running for the old dialog sees a new
    // generation and leaves this one standing.
    ++generation;

    titleLabel.setText(title, juce::dontSendNotification);
    okText = "OK";
    cancelText = "CANCEL";
    showCancel = true;
    showCustom1 = false;
    showCustom2 = false;
    images.clear();
    imageBounds.clear();
    // With no rows yet, isValid is true and OK starts enabled.
    updateOkButton();
}

void PromptComponent::addCaption(juce::String text, int height)
{
    if (text.isEmpty())
        return;

    auto label = std::make_unique<LabelExtended>();
    label->setText(text, juce::dontSendNotification);
    label->labelStyle = 2;
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->scaleFont = true;
    label->fontScale = 0.5;
    addAndMakeVisible(label.get());
    // Captions are never required; their height feeds the layout as a row height in design units.
    controls.add(new PromptComponentControl { std::move(label), false, height });
}

juce::TextEditor* PromptComponent::addTextEdit(juce::String caption, juce::String text, int maxLength,
                                               bool required, int height)
{
    const auto* lnf = LookAndFeel1::from(*this);
    // Without a LookAndFeel1 the field gets this fixed accent colour and keeps its default font.
    const auto accent = lnf != nullptr ? lnf->colours[LookAndFeel1::textEditBgActive] : juce::Colour(0xFF00BFFFu);

    auto editor = std::make_unique<juce::TextEditor>(caption);
    editor->setJustification(juce::Justification::centred);
    editor->setColour(juce::TextEditor::highlightColourId, accent.darker(0.9f));
    editor->setColour(juce::CaretComponent::caretColourId, accent);
    editor->setText(text, false);
    if (lnf != nullptr)
        editor->applyFontToAllText(lnf->textFont.withHeight(scaleOf(lnf).sy * 20.0f));
    editor->setInputRestrictions(maxLength, {});
    editor->moveCaretToStartOfLine(false);
    // The caret goes to the line start, then to the end with selection, so the initial text ends
    // up selected and typing replaces it.
    editor->moveCaretToEnd(true);

    // The caption is added before the field, so it gets the row above the field.
    addCaption(caption, height);

    editor->addKeyListener(this);
    editor->onTextChange = [this] { updateOkButton(); };
    auto* field = editor.get();
    addAndMakeVisible(field);
    controls.add(new PromptComponentControl { std::move(editor), required, height });

    // An empty required field disables OK at once; onTextChange keeps checking it after each edit.
    if (required)
        updateOkButton();
    return field;
}

void PromptComponent::addImage(juce::Image* image, juce::Rectangle<float> area)
{
    images.add(image);
    imageBounds.add(area);
}

void PromptComponent::show(std::function<bool(int)> resultCallback)
{
    // The texts are applied only here, so changes to okText and the other texts after show have no
    // effect until the next show.
    okButton->setButtonText(okText);
    addAndMakeVisible(titleLabel);
    addAndMakeVisible(okButton.get());

    closeButton->setButtonText("{H}");
    if (const auto* lnf = LookAndFeel1::from(*this))
        closeButton->setColour(juce::DrawableButton::textColourId, lnf->colours[LookAndFeel1::text]);
    addAndMakeVisible(closeButton.get());

    const auto showButton = [this](bool shown, juce::DrawableButton& button, const juce::String& text) {
        if (!shown)
            return;
        button.setButtonText(text);
        addAndMakeVisible(button);
    };
    showButton(showCustom1, *custom1Button, custom1Text);
    showButton(showCustom2, *custom2Button, custom2Text);
    showButton(showCancel, *cancelButton, cancelText);

    if (titleLabel.getText().isEmpty())
        titleLabel.setText("Untitled", juce::dontSendNotification);

    // Stored last, after the buttons exist, so a click can only reach finish with this callback.
    callback = std::move(resultCallback);
    setVisible(true);
    toFront(true);
    // Called directly because the buttons just added change the layout's button count even when
    // the size has not changed.
    resized();

    // Typing goes straight into the first field.
    focusFirstField();
}

void PromptComponent::showMsg(juce::String text, juce::String title)
{
    cleanUp();
    setVisible(false);
    init(title);
    addCaption(text);
    // Set after init, which turns cancel back on.
    showCancel = false;
    // The callback always answers true, so OK closes the message.
    show([](int) { return true; });
}

void PromptComponent::confirm(juce::String question, std::function<bool(int)> resultCallback)
{
    cleanUp();
    setVisible(false);
    // The question becomes the title, and no caption rows are added.
    init(question);
    show(std::move(resultCallback));
}

bool PromptComponent::isValid() const
{
    for (const auto* control : controls)
        if (control->required)
            if (const auto* field = dynamic_cast<const juce::TextEditor*>(control->component.get()))
                if (field->getText().trim().isEmpty())
                    return false;
    return true;
}

void PromptComponent::cleanUp()
{
    // Checked before the children go: once the focused field is removed, focus can no longer be
    // traced to the prompt.
    const bool hadKeyboard = isVisible() && hasKeyboardFocus(true);

    // Deletes the row components, since OwnedArray owns the controls.
    controls.clear();
    callback = nullptr;
    removeAllChildren();
    setVisible(false);

    // Called only when a visible prompt held the focus, so hiding an already hidden prompt stays
    // silent.
    if (hadKeyboard && onHideWithKeyboard)
        onHideWithKeyboard();
}

juce::TextEditor* PromptComponent::firstTextField() const
{
    for (auto* control : controls)
        if (auto* field = dynamic_cast<juce::TextEditor*>(control->component.get()))
            return field;
    return nullptr;
}

void PromptComponent::focusFirstField()
{
    // Off screen nothing can take the keyboard; the window's focus rule
    // hands it over once it shows.
    if (!isShowing())
        return;
    // A field that exists but is not yet on screen cannot take focus, so the prompt takes it
    // instead.
    if (auto* field = firstTextField(); field != nullptr && field->isShowing())
        field->grabKeyboardFocus();
    else
        grabKeyboardFocus();
}

bool PromptComponent::takeKeyFromBehind(const juce::KeyPress& key)
{
    if (!isVisible())
        return false;

    focusFirstField();
    auto* field = firstTextField();
    // Escape and Return as the prompt takes them; they may close it.
    if (keyPressed(key, field != nullptr ? static_cast<juce::Component*>(field) : this))
        return true;
    if (field != nullptr)
        field->keyPressed(key);
    // Whatever the field leaves stays with the prompt: nothing behind it acts.
    return true;
}

PromptComponent* PromptComponent::findOpenOver(const juce::Component& component)
{
    // Walks up through each ancestor and checks its children, so a prompt added beside any
    // container of the component is found.
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        for (auto* child : parent->getChildren())
            if (auto* prompt = dynamic_cast<PromptComponent*>(child);
                prompt != nullptr && prompt->isVisible() && !prompt->isParentOf(&component))
                return prompt;
    return nullptr;
}

void PromptComponent::updateOkButton()
{
    okButton->setEnabled(isValid());
}

//==============================================================================
juce::Array<juce::DrawableButton*> PromptComponent::getShownButtons() const
{
    juce::Array<juce::DrawableButton*> buttons;
    const auto addIf = [&buttons](bool shown, juce::DrawableButton* button) {
        if (shown)
            buttons.add(button);
    };

#if JUCE_MAC
    addIf(showCancel, cancelButton.get());
    addIf(showCustom1, custom1Button.get());
    addIf(showCustom2, custom2Button.get());
    addIf(true, okButton.get());
#else
    addIf(true, okButton.get());
    addIf(showCustom1, custom1Button.get());
    addIf(showCustom2, custom2Button.get());
    addIf(showCancel, cancelButton.get());
#endif
    return buttons;
}

void PromptComponent::resized()
{
    std::vector<int> rowHeights;
    for (const auto* control : controls)
        rowHeights.push_back(control->height);

    const auto buttons = getShownButtons();
    // rowHeights follows the order of controls, so layout.rows[i] belongs to controls[i].
    const auto layout = drawing::layoutPrompt(scaleOf(LookAndFeel1::from(*this)), getWidth(), rowHeights,
                                              buttons.size());

    closeButton->setBounds(layout.closeButton);
    titleLabel.scaleFont = true;
    titleLabel.fontScale = 1.0;
    titleLabel.setBounds(layout.title);

    for (int i = 0; i < controls.size(); ++i)
        controls.getUnchecked(i)->component->setBounds(layout.rows[(size_t) i]);
    for (int i = 0; i < buttons.size(); ++i)
        buttons.getUnchecked(i)->setBounds(layout.buttons[(size_t) i]);

    // paint reads this to size the sunken panel to the laid-out content.
    contentBottom = layout.contentBottom;
}

void PromptComponent::paint(juce::Graphics& g)
{
    // An alpha of 0xCC is 204 of 255, so about 80% of the window behind shows darkened.
    g.fillAll(juce::Colours::black.withAlpha((juce::uint8) 0xCC));

    auto* lnf = LookAndFeel1::from(*this);
    const auto scale = scaleOf(lnf);

    if (lnf != nullptr)
    {
        // A 5-pixel corner at any window size.
        lnf->drawSunkenArea(g, drawing::promptPanelArea(contentBottom), true, 5.0f / scale.sx);
        g.setColour(lnf->colours[LookAndFeel1::buttonBg1]);
        // Design coordinates are scaled; at sx 1.5 the bar starts at x 228 and is 669 pixels wide,
        // truncated to whole pixels.
        g.fillRoundedRectangle(152.0f * scale.sx, 102.0f * scale.sy, (float) (int) (446.0f * scale.sx),
                               (float) (int) (28.0f * scale.sy), 5.0f);
    }

    for (int i = 0; i < images.size(); ++i)
    {
        const auto& image = *images.getUnchecked(i);
        const auto area = imageBounds[i];
        const juce::Rectangle<float> target(area.getX() * scale.sx, area.getY() * scale.sy,
                                            area.getWidth() * scale.sx, area.getHeight() * scale.sy);
        // An area without size draws the image unscaled at its natural size at the prompt's
        // origin.
        if (target.getWidth() <= 0.0f || target.getHeight() <= 0.0f)
            g.drawImageAt(image, 0, 0);
        else
            g.drawImage(image, target, juce::RectanglePlacement::stretchToFit);
    }
}

//==============================================================================
void PromptComponent::buttonClicked(juce::Button* button)
{
    if (button == okButton.get())
        finish(0, false);
    else if (button == custom1Button.get())
        finish(1, false);
    else if (button == custom2Button.get())
        finish(2, false);
    else if (button == cancelButton.get() || button == closeButton.get())
        finish(-1, true);
}

void PromptComponent::finish(int result, bool always)
{
    // The callback may fill the prompt anew (and so replace itself): run a
    // copy, and leave a new dialog standing.
    const auto cb = callback;
    const auto before = generation;
    // With no callback the prompt closes. For example, if generation is 3 and the callback calls
    // init, it becomes 4, and cleanUp is skipped.
    const auto close = cb ? cb(result) : true;

    if ((always || close) && generation == before)
        cleanUp();
}

bool PromptComponent::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    if (!isVisible())
        return false;

    if (key == juce::KeyPress::escapeKey)
    {
        // buttonClicked then calls finish(-1, true), so Escape closes the prompt unless the
        // callback opened a new dialog.
        buttonClicked(cancelButton.get()); // also when cancel is hidden
        return true;
    }

    if (key == juce::KeyPress::returnKey)
    {
        int inputs = 0;
        // Rows that are juce::Label are not counted. A confirm with no rows counts 0, so Return
        // does nothing there.
        for (const auto* control : controls)
            if (dynamic_cast<const juce::Label*>(control->component.get()) == nullptr)
                ++inputs;

        // A disabled OK stays disabled for Return too.
        if (inputs == 1 && okButton->isEnabled())
        {
            buttonClicked(okButton.get());
            return true;
        }
    }
    // Unhandled keys go on to the focused component's usual handling.
    return false;
}
