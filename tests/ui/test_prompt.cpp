/*
 * Drives the prompt dialog through a desktop window that has its own LookAndFeel1. It checks the
 * layout at the design size and at 1.5 times it, which buttons show and in what order, and how
 * results reach the callback. Most tests build a PromptWindow, fill the prompt with init and add
 * calls, then open it with show, confirm or showMsg. Clicks and key presses go through the
 * window's peer, and each is followed by a pass over the message queue so asynchronous updates
 * land before the checks. The callback made by recorder logs each result, and its boolean answer
 * decides whether an OK or custom button closes the prompt.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "ui/toolkit/LookAndFeel1.h"
#include "ui/toolkit/PromptComponent.h"

#include <vector>

namespace juce
{
// The Linux message loop's single step (the modal loops are switched off).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Rect = juce::Rectangle<int>;

// Runs queued messages one at a time until the system queue reports none pending. The cap of 100
// ends the loop even if handling a message keeps posting new ones.
void dispatchPendingMessages()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

// A stand-in for the editor window: on the desktop, drawing with its own
// LookAndFeel1 whose size it writes, and holding the one prompt over its whole
// area.
struct PromptWindow : juce::Component
{
    // The look-and-feel is set before the prompt is added, so the prompt inherits it.
    // addChildComponent leaves the prompt hidden until one of its show calls, and setSize runs
    // resized, which records the size in lnf.
    explicit PromptWindow(int width = 730, int height = 530)
    {
        lnf.applyBuiltInTheme("Dark");
        setLookAndFeel(&lnf);
        addChildComponent(prompt);
        setSize(width, height);
        // Putting the window on the desktop gives it a peer, which press and type reach through
        // getPeer().
        addToDesktop(0);
        setVisible(true);
    }

    ~PromptWindow() override
    {
        // The prompt is cleaned up while the window and its look-and-feel still exist.
        prompt.cleanUp();
        removeFromDesktop();
        // The Component base is destroyed after the lnf member, so the pointer to lnf is cleared
        // here first.
        setLookAndFeel(nullptr);
    }

    void resized() override
    {
        // LookAndFeel1 sizes its drawing from these fields, so they follow every resize, while the
        // prompt always covers the whole window.
        lnf.editorWidth = getWidth();
        lnf.editorHeight = getHeight();
        prompt.setBounds(getLocalBounds());
    }

    // A key as the window system delivers it: to the focused component, its
    // key listeners first, then up through its parents.
    bool press(const juce::String& description)
    {
        // Returns whether any component used the key, so tests can tell a swallowed key from one
        // that passed through.
        const auto used = getPeer()->handleKeyPress(juce::KeyPress::createFromDescription(description));
        dispatchPendingMessages();
        return used;
    }

    void type(const juce::String& text)
    {
        // Each character goes in as its own key press with no modifiers, using the character as
        // both key code and text.
        for (auto c : text)
            getPeer()->handleKeyPress(juce::KeyPress((int) c, {}, c));
        dispatchPendingMessages();
    }

    void click(juce::Button& button)
    {
        button.triggerClick();
        dispatchPendingMessages();
    }

    // The callback records its results and answers with `answer`.
    std::function<bool(int)> recorder(bool answer = true)
    {
        // The returned bool answers the prompt: in the tests below, false keeps it open after OK
        // or a custom button, but not after cancel, close or Escape.
        return [this, answer](int result) {
            results.push_back(result);
            return answer;
        };
    }

    LookAndFeel1 lnf;
    PromptComponent prompt;
    std::vector<int> results;
};

// A button the prompt shows: one of its children, visible.
bool isShown(PromptComponent& prompt, juce::Button& button)
{
    return button.getParentComponent() == &prompt && button.isVisible();
}

juce::TextEditor* fieldAt(PromptComponent& prompt, int row)
{
    // Controls hold their components in the order added, caption first when there is one; the cast
    // yields null for a row that is not a text field.
    return dynamic_cast<juce::TextEditor*>(prompt.controls[row]->component.get());
}

//==============================================================================
TEST(Prompt, LayoutAtTheDesignSizeAndOneAndAHalfTimesIt)
{
    struct Case
    {
        int width, height;
        bool caption;
        Rect field, ok, cancel, close, title;
        int contentBottom;
    };
    // The first two cases are at the design size 730 x 530 and the last two at 1095 x 795, which
    // is 1.5 times it, so 170, 150, 410, 30 becomes 255, 225, 615, 45. A caption pushes the field
    // and buttons down 30 design pixels (45 scaled), while contentBottom is 230 or 260 at both
    // sizes, so it stays in design units.
    const Case cases[] = {
        { 730, 530, false, { 170, 150, 410, 30 }, { 270, 200, 100, 30 }, { 380, 200, 100, 30 },
          { 575, 106, 20, 20 }, { 160, 110, 410, 16 }, 230 },
        { 730, 530, true, { 170, 180, 410, 30 }, { 270, 230, 100, 30 }, { 380, 230, 100, 30 },
          { 575, 106, 20, 20 }, { 160, 110, 410, 16 }, 260 },
        { 1095, 795, false, { 255, 225, 615, 45 }, { 404, 300, 150, 45 }, { 569, 300, 150, 45 },
          { 862, 159, 30, 30 }, { 240, 165, 615, 24 }, 230 },
        { 1095, 795, true, { 255, 270, 615, 45 }, { 404, 345, 150, 45 }, { 569, 345, 150, 45 },
          { 862, 159, 30, 30 }, { 240, 165, 615, 24 }, 260 },
    };

    for (const auto& c : cases)
    {
        PromptWindow window(c.width, c.height);
        auto& prompt = window.prompt;
        prompt.init("Rename Pattern");
        prompt.addTextEdit(c.caption ? "Name" : "", "Pattern 1", 40, true, 30);
        prompt.show(window.recorder());

        SCOPED_TRACE(juce::String(c.width) + (c.caption ? " with caption" : ""));
        // The caption is a control of its own, so a caption makes two controls.
        ASSERT_EQ(prompt.controls.size(), c.caption ? 2 : 1);
        if (c.caption)
        {
            // The caption sits directly above the field with the field's height: at the design
            // size its top is 180 minus 30, which is 150.
            EXPECT_EQ(prompt.controls[0]->component->getY(), c.field.getY() - c.field.getHeight());
        }
        EXPECT_EQ(prompt.controls.getLast()->component->getBounds(), c.field);
        EXPECT_EQ(prompt.okButton->getBounds(), c.ok);
        EXPECT_EQ(prompt.cancelButton->getBounds(), c.cancel);
        EXPECT_EQ(prompt.closeButton->getBounds(), c.close);
        EXPECT_EQ(prompt.titleLabel.getBounds(), c.title);
        EXPECT_EQ(prompt.contentBottom, c.contentBottom);
        EXPECT_EQ(prompt.getBounds(), Rect(0, 0, c.width, c.height));
    }
}

TEST(Prompt, ButtonsShownAndTheirOrder)
{
    struct Case
    {
        const char* name;
        bool cancel, custom1, custom2;
        std::vector<juce::String> order; // left to right
        int firstX;
    };
    // Each added button moves the first one left by 55, half of a 100-wide button plus a 10 gap,
    // so the row stays centred on x 375. OK alone spans 325 to 425; OK and cancel together span
    // 270 to 480.
    const Case cases[] = {
        { "OK alone", false, false, false, { "OK" }, 325 },
        { "OK and cancel", true, false, false, { "OK", "CANCEL" }, 270 },
        { "about box", false, true, true, { "OK", "Manual", "Check For Update" }, 215 },
        { "all four", true, true, true, { "OK", "Manual", "Check For Update", "CANCEL" }, 160 },
    };

    for (const auto& c : cases)
    {
        PromptWindow window;
        auto& prompt = window.prompt;
        prompt.init("About");
        prompt.showCancel = c.cancel;
        prompt.showCustom1 = c.custom1;
        prompt.showCustom2 = c.custom2;
        prompt.custom1Text = "Manual";
        prompt.custom2Text = "Check For Update";
        prompt.show(window.recorder());

        std::vector<juce::DrawableButton*> shown;
        // The close button is checked on its own below; it is not part of this row.
        for (auto* button : { prompt.okButton.get(), prompt.custom1Button.get(), prompt.custom2Button.get(),
                              prompt.cancelButton.get() })
            if (isShown(prompt, *button))
                shown.push_back(button);
        // Order is read from the buttons' positions, not from their child order.
        std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->getX() < b->getX(); });

        std::vector<juce::String> order;
        for (auto* button : shown)
            order.push_back(button->getButtonText());
        EXPECT_EQ(order, c.order) << c.name;
        EXPECT_EQ(shown.front()->getX(), c.firstX) << c.name;
        EXPECT_TRUE(isShown(prompt, *prompt.closeButton)) << c.name;
    }
}

TEST(Prompt, ConfirmAndMessageFillThePromptAnew)
{
    PromptWindow window;
    auto& prompt = window.prompt;

    // These are set before confirm to show which texts confirm resets and which it keeps.
    prompt.okText = "DOWNLOAD";
    prompt.custom1Text = "Manual";
    prompt.confirm("Really Clear Pattern?", window.recorder());
    EXPECT_TRUE(prompt.isVisible());
    EXPECT_EQ(prompt.titleLabel.getText(), "Really Clear Pattern?");
    EXPECT_TRUE(prompt.controls.isEmpty());
    EXPECT_EQ(prompt.okButton->getButtonText(), "OK");
    EXPECT_EQ(prompt.custom1Text, "Manual") << "the extra texts are kept";
    EXPECT_TRUE(isShown(prompt, *prompt.cancelButton));

    prompt.showMsg("Pattern saved", "");
    // showMsg with an empty title falls back to Untitled and turns the message into a single label
    // control.
    EXPECT_EQ(prompt.titleLabel.getText(), "Untitled");
    ASSERT_EQ(prompt.controls.size(), 1);
    EXPECT_EQ(dynamic_cast<LabelExtended*>(prompt.controls[0]->component.get())->getText(), "Pattern saved");
    EXPECT_FALSE(isShown(prompt, *prompt.cancelButton));

    window.click(*prompt.okButton);
    EXPECT_FALSE(prompt.isVisible());
    // showMsg replaced the recorder with its own callback, so closing the message records nothing.
    EXPECT_TRUE(window.results.empty()) << "the message's own callback ran, not the question's";
}

TEST(Prompt, ResultsAndWhenThePromptCloses)
{
    struct Case
    {
        const char* action;
        bool answer;
        int result;
        bool closes;
    };
    // OK and the custom buttons report 0, 1 and 2, and they close the prompt only when the
    // callback answers true. Cancel, the close button and Escape report -1 and close it whatever
    // the answer.
    const Case cases[] = {
        { "ok", true, 0, true },        { "ok", false, 0, false },      { "custom1", true, 1, true },
        { "custom1", false, 1, false }, { "custom2", true, 2, true },    { "custom2", false, 2, false },
        { "cancel", false, -1, true },  { "close", false, -1, true },   { "escape", false, -1, true },
    };

    for (const auto& c : cases)
    {
        PromptWindow window;
        auto& prompt = window.prompt;
        prompt.init("Window Size");
        prompt.addTextEdit("Width", "1095", 5, true, 30);
        // Both custom buttons are turned on so that each can be clicked.
        prompt.showCustom1 = prompt.showCustom2 = true;
        prompt.show(window.recorder(c.answer));

        const juce::String action(c.action);
        if (action == "ok")
            window.click(*prompt.okButton);
        else if (action == "custom1")
            window.click(*prompt.custom1Button);
        else if (action == "custom2")
            window.click(*prompt.custom2Button);
        else if (action == "cancel")
            window.click(*prompt.cancelButton);
        else if (action == "close")
            window.click(*prompt.closeButton);
        else
            EXPECT_TRUE(window.press("escape"));

        SCOPED_TRACE(juce::String(c.action) + (c.answer ? " answered true" : " answered false"));
        EXPECT_EQ(window.results, std::vector<int> { c.result });
        EXPECT_EQ(prompt.isVisible(), !c.closes);
        if (c.closes)
        {
            EXPECT_TRUE(prompt.controls.isEmpty());
            // Closing empties the control list and takes every child component off the prompt.
            EXPECT_EQ(prompt.getNumChildComponents(), 0);
        }
        else
        {
            ASSERT_EQ(prompt.controls.size(), 2);
            // Row 0 is the Width caption, so the field is row 1, and it still holds its text.
            EXPECT_EQ(fieldAt(prompt, 1)->getText(), "1095");
        }
    }
}

TEST(Prompt, EscapeCancelsEvenWithoutACancelButton)
{
    PromptWindow window;
    window.prompt.init("Check For Updates");
    window.prompt.showCancel = false;
    window.prompt.show(window.recorder(false));
    // Escape reaches the prompt through the peer and is used even though no cancel button is
    // shown.
    EXPECT_TRUE(window.press("escape"));
    EXPECT_EQ(window.results, std::vector<int> { -1 });
    EXPECT_FALSE(window.prompt.isVisible());

    // Once hidden, the prompt does not use Escape, so its callback is not run a second time.
    EXPECT_FALSE(window.press("escape")) << "a hidden prompt takes no keys";
    EXPECT_EQ(window.results.size(), 1u);
}

TEST(Prompt, ReturnPressesOkOnlyWithOneFieldAndOkEnabled)
{
    struct Case
    {
        const char* name;
        std::vector<juce::String> fields; // initial texts; none: a confirmation
        const char* typed;
        std::vector<int> results;
    };
    // Return acts only when there is exactly one field and its required text is neither empty nor
    // blank. Otherwise nothing is recorded and the prompt stays open.
    const Case cases[] = {
        { "one field", { "Pattern 1" }, "", { 0 } },
        { "one field, typed over", { "Pattern 1" }, "Bass", { 0 } },
        { "two fields", { "730", "530" }, "", {} },
        { "no field", {}, "", {} },
        { "required field empty", { "" }, "", {} },
        { "required field blank", { "   " }, "", {} },
        { "empty field typed into", { "" }, "Lead", { 0 } },
    };

    for (const auto& c : cases)
    {
        PromptWindow window;
        auto& prompt = window.prompt;
        prompt.init("Rename Pattern");
        for (const auto& text : c.fields)
            prompt.addTextEdit("", text, 40, true, 30);
        prompt.show(window.recorder());

        SCOPED_TRACE(c.name);
        if (c.fields.empty())
        {
            // With no field, the prompt itself holds the focus.
            EXPECT_TRUE(prompt.hasKeyboardFocus(false));
            // The prompt does not use Return here, so the key passes up through the parents and
            // the peer reports it unused.
            EXPECT_FALSE(window.press("return")) << "the prompt lets Return pass";
        }
        else
        {
            // After show, the first field holds the focus, so typed text goes into it.
            ASSERT_TRUE(fieldAt(prompt, 0)->hasKeyboardFocus(false)) << "typing goes into the first field";
            window.type(c.typed);
            window.press("return");
        }
        EXPECT_EQ(window.results, c.results);
        // The prompt stays open exactly when no result was recorded.
        EXPECT_EQ(prompt.isVisible(), c.results.empty());
    }
}

TEST(Prompt, RequiredFieldsEnableOk)
{
    PromptWindow window;
    auto& prompt = window.prompt;
    prompt.init("Window Size");
    auto* width = prompt.addTextEdit("Width", "730", 5, true, 30);
    auto* height = prompt.addTextEdit("Height", "", 5, true, 30);
    prompt.show(window.recorder());
    // Height is required and empty, so OK starts disabled.
    EXPECT_FALSE(prompt.okButton->isEnabled());

    height->setText("530");
    // The text editor reports changes through the message queue, so OK is updated only after the
    // queue has run.
    dispatchPendingMessages();
    EXPECT_TRUE(prompt.okButton->isEnabled());

    width->setText("  ");
    dispatchPendingMessages();
    EXPECT_FALSE(prompt.okButton->isEnabled());
    window.click(*prompt.okButton);
    // A click on a disabled button does not reach the prompt, so nothing is recorded.
    EXPECT_TRUE(window.results.empty()) << "a disabled OK cannot be pressed";

    // A field that is not required may stay empty.
    prompt.init("Note");
    prompt.addTextEdit("Comment", "", 20, false, 30);
    // This is checked straight after addTextEdit, before any show: a field with required false
    // leaves the prompt valid and OK enabled.
    EXPECT_TRUE(prompt.isValid());
    EXPECT_TRUE(prompt.okButton->isEnabled());
}

TEST(Prompt, FieldsTakeTheirTextLengthAndSelection)
{
    PromptWindow window(1095, 795);
    auto& prompt = window.prompt;
    prompt.init("Rename Pattern");
    // The 12 caps the field's text length, as the typing check below shows.
    auto* field = prompt.addTextEdit("Name", "Pattern 1", 12, true, 30);
    prompt.show(window.recorder());

    EXPECT_EQ(field->getName(), "Name");
    // The starting text, Pattern 1, is nine characters long and is selected whole.
    EXPECT_EQ(field->getHighlightedRegion(), juce::Range<int>(0, 9));
    EXPECT_FLOAT_EQ(field->getFont().getHeight(), 30.0f);
    EXPECT_EQ(field->getFont().getTypefaceName(), window.lnf.textFont.getTypefaceName());
    EXPECT_EQ(field->findColour(juce::CaretComponent::caretColourId),
              window.lnf.colours[LookAndFeel1::textEditBgActive]);

    window.type("A very long pattern name");
    // Typing replaces the selected starting text and stops at 12 characters: of the 24 typed, only
    // A very long and its trailing space remain.
    EXPECT_EQ(field->getText(), "A very long ");
}

TEST(Prompt, CleanUpKeepsImagesUntilTheNextInit)
{
    PromptWindow window;
    auto& prompt = window.prompt;
    prompt.init("About");
    prompt.addCaption("Nubrix");
    prompt.addCaption(""); // adds nothing
    prompt.addImage(new juce::Image(juce::Image::ARGB, 10, 10, true), { 0.0f, 350.0f, 200.0f, 180.0f });
    prompt.show(window.recorder());
    // The image is not a control and the empty caption added none, so only the Nubrix caption
    // counts.
    EXPECT_EQ(prompt.controls.size(), 1);

    window.click(*prompt.okButton);
    EXPECT_FALSE(prompt.isVisible());
    EXPECT_EQ(prompt.getNumChildComponents(), 0);
    // cleanUp removed the children but kept the image and its bounds.
    EXPECT_EQ(prompt.images.size(), 1);

    prompt.init("Next");
    // init is what drops the images and their bounds.
    EXPECT_TRUE(prompt.images.isEmpty());
    EXPECT_TRUE(prompt.imageBounds.isEmpty());
}

TEST(Prompt, CallbackThatOpensANewDialogKeepsIt)
{
    PromptWindow window;
    auto& prompt = window.prompt;
    prompt.init("Rename Pattern");
    prompt.addTextEdit("", "Pattern 1", 40, true, 30);
    // The callback replaces the question with a message and then returns true; the prompt must
    // stay open showing the message rather than close.
    prompt.show([&prompt](int) {
        prompt.showMsg("That name is taken", "Rename Pattern");
        return true;
    });

    window.click(*prompt.okButton);
    EXPECT_TRUE(prompt.isVisible());
    EXPECT_EQ(prompt.titleLabel.getText(), "Rename Pattern");
    ASSERT_EQ(prompt.controls.size(), 1);
    EXPECT_FALSE(isShown(prompt, *prompt.cancelButton));

    window.click(*prompt.okButton);
    // The message's own callback closes the prompt on OK.
    EXPECT_FALSE(prompt.isVisible());
}

TEST(Prompt, CloseGlyphTakesTheTextColourOfTheWindowsOwnLookAndFeel)
{
    PromptWindow window;
    // Built after the window's lnf, this becomes the process-wide default and gives Light colours
    // that differ from the window's Dark ones.
    LookAndFeel1 other; // the process-wide default from here on
    other.applyBuiltInTheme("Light");
    ASSERT_NE(other.colours[LookAndFeel1::text], window.lnf.colours[LookAndFeel1::text]);

    window.prompt.confirm("Delete Pattern?", window.recorder());
    // The close glyph follows the window's Dark text colour, not the default's.
    EXPECT_EQ(window.prompt.closeButton->findColour(juce::DrawableButton::textColourId),
              window.lnf.colours[LookAndFeel1::text]);
    window.prompt.cleanUp();
}
} // namespace

namespace
{
// Under a look-and-feel that is not ours the prompt still works, laid out and
// drawn at the design scale.
TEST(Prompt, UnderAForeignLookAndFeelUsesTheDesignScale)
{
    juce::LookAndFeel_V4 foreign;
    juce::Component window;
    window.setLookAndFeel(&foreign);
    window.setSize(1095, 795);
    PromptComponent prompt;
    window.addChildComponent(prompt);
    prompt.setBounds(window.getLocalBounds());

    prompt.init("Rename Pattern");
    auto* field = prompt.addTextEdit("", "Pattern 1", 40, true, 30);
    prompt.show([](int) { return true; });
    // At 1095 x 795 the field gets the design-size bounds 170, 150, 410, 30, not the 1.5-times
    // bounds a LookAndFeel1 window of this size gives.
    EXPECT_EQ(field->getBounds(), Rect(170, 150, 410, 30));

    const auto image = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f);
    // The plain Component paints nothing itself, so any alpha at its corner comes from the prompt
    // drawn over it.
    EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 0xCC) << "the window is still darkened";

    prompt.cleanUp();
    window.setLookAndFeel(nullptr);
}
} // namespace
