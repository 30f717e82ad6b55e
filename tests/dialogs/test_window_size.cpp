#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "DialogsFixture.h"

// The window-size dialog: typed sizes are raised to the design minimum and
// cut to the display; its fields take digits only and must not be empty.

using nubrix::test::dump;
using nubrix::test::Instance;

namespace
{
// Empties a field and types the text into it, key by key, as JUCE hands
// typed characters to a text editor; the prompt hears of the change
// through the message loop.
void retype(juce::TextEditor& field, const juce::String& text)
{
    field.keyPressed(juce::KeyPress('a', juce::ModifierKeys::ctrlModifier, 'a'));
    field.keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
    for (auto c : text)
        field.keyPressed(juce::KeyPress((int) c, 0, c));
    nubrix::test::pump(20);
}

juce::TextEditor& field(PromptComponent& prompt, const juce::String& name)
{
    for (auto* control : prompt.controls)
        if (auto* editor = dynamic_cast<juce::TextEditor*>(control->component.get()))
            if (editor->getName() == name)
                return *editor;
    throw std::runtime_error("no field " + name.toStdString());
}

juce::Rectangle<int> displayArea()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}
} // namespace

TEST(WindowSizeDialog, OpensWithThePresentSize)
{
    Instance instance("http://127.0.0.1:9", false);
    instance.open(1000, 600);
    instance.editor->showCustomWindowSize();
    EXPECT_EQ(dump(instance.prompt()),
              "Window Size | Width | [Width: 1000] | Height | [Height: 600] <OK> <CANCEL>");
}

TEST(WindowSizeDialog, TypedSizeIsRaisedToTheMinimumAndCutToTheDisplay)
{
    ASSERT_NE(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);
    const auto display = displayArea();
    // After the limits, the layout's aspect rule cuts a size taller than the
    // design's (0 x 600 is raised to 730 x 600, then cut to 730 x 530).
    struct Case
    {
        const char* width;
        const char* height;
        int expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        { "500", "400", 730, 530 },
        { "729", "529", 730, 530 },
        { "730", "530", 730, 530 },
        { "1000", "600", 1000, 600 },
        { "0", "600", 730, 530 },
        { "99999", "99999", display.getWidth(), display.getHeight() },
        { "00900", "00529", 900, 530 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + c.height);
        Instance instance("http://127.0.0.1:9", false);
        auto& window = instance.open(800, 580);
        window.setTopLeftPosition(20, 30);
        window.showCustomWindowSize();

        auto& prompt = instance.prompt();
        retype(field(prompt, "Width"), c.width);
        retype(field(prompt, "Height"), c.height);
        instance.press(*prompt.okButton);

        EXPECT_EQ(dump(prompt), "hidden");
        EXPECT_EQ(window.getBounds(), juce::Rectangle<int>(20, 30, c.expectedWidth, c.expectedHeight));
        EXPECT_EQ(instance.settings().song.windowWidth.get(), c.expectedWidth);
        EXPECT_EQ(instance.settings().song.windowHeight.get(), c.expectedHeight);
        // The per-user default size is not this dialog's business.
        EXPECT_EQ(instance.settings().windowWidth.get(), -1);
    }
}

TEST(WindowSizeDialog, FieldsTakeFiveDigitsOnlyAndMustNotBeEmpty)
{
    Instance instance("http://127.0.0.1:9", false);
    auto& window = instance.open(800, 580);
    window.showCustomWindowSize();
    auto& prompt = instance.prompt();

    // Letters, signs and a sixth digit are refused.
    retype(field(prompt, "Width"), "12a-3.4567");
    retype(field(prompt, "Height"), " 9x ");
    EXPECT_EQ(dump(prompt), "Window Size | Width | [Width: 12345] | Height | [Height: 9] <OK> <CANCEL>");

    // An empty field disables OK; neither a click nor Return gets through.
    retype(field(prompt, "Height"), "");
    EXPECT_EQ(dump(prompt), "Window Size | Width | [Width: 12345] | Height | [Height: ] <OK off> <CANCEL>");
    instance.press(*prompt.okButton);
    prompt.keyPressed(juce::KeyPress(juce::KeyPress::returnKey), &field(prompt, "Height"));
    EXPECT_TRUE(prompt.isVisible());
    EXPECT_EQ(window.getBounds().getWidth(), 800);

    // CANCEL changes nothing.
    retype(field(prompt, "Height"), "700");
    instance.press(*prompt.cancelButton);
    EXPECT_EQ(dump(prompt), "hidden");
    EXPECT_EQ(window.getWidth(), 800);
    EXPECT_EQ(window.getHeight(), 580);
}
