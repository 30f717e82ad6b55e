#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/Screenshot.h"
#include "support/WindowFixture.h"

// The window inside a frame with a title bar and a button of its own, as the
// Standalone shows it: the whole frame fits the display, its title is
// readable in both themes, and Tab leaves the keyboard with the grid.

using nubrix::test::OpenEditor;

namespace
{
// The Standalone's frame: a title bar with a focusable "Options" button.
struct Frame : juce::DocumentWindow
{
    Frame()
        : juce::DocumentWindow("Nubrix", juce::Colours::darkgrey,
                               juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
    {
        setTitleBarButtonsRequired(juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
        juce::Component::addAndMakeVisible(options);
    }

    void resized() override
    {
        juce::DocumentWindow::resized();
        options.setBounds(8, 6, 60, getTitleBarHeight() - 8);
    }

    juce::TextButton options { "Options" };
};

struct FramedWindow : OpenEditor
{
    explicit FramedWindow(const char* theme) : OpenEditor(Closed {})
    {
        settings().themeName = theme;
        settings().openGL = false; // drawn by the framework, so that a snapshot holds it
        settings().save();
        open(false);
        frame.setContentNonOwned(editor.get(), true);
        frame.setVisible(true);
        frame.toFront(true);
        pumpMessages(100);
    }

    ~FramedWindow() { frame.clearContentComponent(); }

    Frame frame;
};
} // namespace

TEST(WindowStandalone, TheFrameFitsTheDisplayAtTheLargestSize)
{
    FramedWindow e("Dark");
    const auto area = NubrixAudioProcessorEditor::primaryUserArea();
    ASSERT_TRUE(area.has_value());
    const auto border = e.frame.getContentComponentBorder();
    ASSERT_GT(border.getTop(), 0);

    const auto* limits = e.window().getConstrainer();
    EXPECT_EQ(limits->getMaximumHeight(), juce::jmax(530, area->getHeight() - border.getTopAndBottom()));
    EXPECT_EQ(limits->getMaximumWidth(), juce::jmax(730, area->getWidth() - border.getLeftAndRight()));

    // Asked for far too much, the frame with its title bar still fits.
    e.window().setBoundsConstrained({ 0, 0, 9000, 9000 });
    EXPECT_LE(e.window().getHeight() + border.getTopAndBottom(), area->getHeight());
}

TEST(WindowStandalone, TabLeavesTheKeysWithTheGrid)
{
    FramedWindow e("Dark");
    auto& table = e.window().patternPage.table;
    table.grabKeyboardFocus();
    ASSERT_TRUE(table.hasKeyboardFocus(false));

    auto* peer = e.frame.getPeer();
    ASSERT_NE(peer, nullptr);
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::tabKey));
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_FALSE(e.frame.options.hasKeyboardFocus(false));
    EXPECT_TRUE(table.hasKeyboardFocus(false));

    peer->handleKeyPress(juce::KeyPress('4', juce::ModifierKeys(), '4'));
    EXPECT_EQ(e.settings().song.getCurrentPattern()->rows[0].cols[0].noteIndex.get(), 4);
}

TEST(WindowStandalone, TitleIsReadableInBothThemes)
{
    for (const char* theme : { "Dark", "Light" })
    {
        SCOPED_TRACE(theme);
        FramedWindow e(theme);
        e.window().resizePending = false;
        const auto image = e.frame.createComponentSnapshot(e.frame.getLocalBounds(), true, 1.0f);
        EXPECT_TRUE(nubrix::test::savePng(
            image, nubrix::test::screenshotFolder().getChildFile(juce::String("standalone-") + theme + ".png")));

        // The title's text against the bar behind it.
        const auto bar = e.settings().lookAndFeel.colours[LookAndFeel1::controlBg];
        const auto title = e.frame.findColour(juce::DocumentWindow::textColourId);
        EXPECT_GT(std::abs(title.getPerceivedBrightness() - bar.getPerceivedBrightness()), 0.5f);
    }
}
