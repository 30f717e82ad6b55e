#include <gtest/gtest.h>

#include "test_refresh_support.h"

// The refresh timer keeps the keyboard on the page on show, but never takes
// it from a text editor or from an open prompt.

using namespace nubrix::test;

namespace
{
struct FocusedWindow : ::testing::Test
{
    void SetUp() override
    {
        w().toFront(true);
        GridFixture::pumpMessages(200);
        ticks(2);
        ASSERT_TRUE(w().patternPage.table.hasKeyboardFocus(false));
    }

    NubrixAudioProcessorEditor& w() { return *e.editor; }

    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            w().timerCallback(NubrixAudioProcessorEditor::refreshTimerId);
    }

    bool pressKey(const juce::KeyPress& key)
    {
        auto* peer = w().getPeer();
        return peer != nullptr && peer->handleKeyPress(key);
    }

    OpenEditor e { 730, 530, true, false };
};
} // namespace

TEST_F(FocusedWindow, TheFocusFollowsThePageOnShowAndComesBackToIt)
{
    w().tabs.setCurrentTabIndex(1);
    ticks(1);
    EXPECT_TRUE(w().assignPage.hasKeyboardFocus(true));

    w().tabs.setCurrentTabIndex(0);
    ticks(1);
    EXPECT_TRUE(w().patternPage.hasKeyboardFocus(true));

    // A control that took the focus gives it back to the page.
    w().stepsSlider.setWantsKeyboardFocus(true);
    w().stepsSlider.grabKeyboardFocus();
    ticks(1);
    EXPECT_TRUE(w().patternPage.hasKeyboardFocus(true));
}

TEST_F(FocusedWindow, ATextEditorKeepsTheFocus)
{
    w().stepsSlider.showTextBox();
    auto* editor = dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent());
    ASSERT_NE(editor, nullptr);
    ticks(3);
    EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), editor);
    w().stepsSlider.hideTextBox(true);
}

TEST_F(FocusedWindow, AnOpenPromptKeepsTheKeysSoEscapeClosesItAndLeavesTheGridAlone)
{
    auto& engine = e.settings().engine;
    engine.addHeldNote(60, -1);

    int answer = 0;
    w().prompt.confirm("Delete the pattern?", [&answer](int result) {
        answer = result;
        return true;
    });
    ASSERT_TRUE(w().prompt.isVisible());
    ASSERT_TRUE(w().prompt.hasKeyboardFocus(true));

    ticks(3);
    EXPECT_TRUE(w().prompt.hasKeyboardFocus(true));

    // Escape goes to the prompt; at the grid it would drop the held notes.
    EXPECT_TRUE(pressKey(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(answer, -1);
    EXPECT_FALSE(w().prompt.isVisible());
    EXPECT_EQ(engine.getHeldNotesCopy().size(), 1);

    ticks(1);
    EXPECT_TRUE(w().patternPage.hasKeyboardFocus(true)) << "closed, the page has the keys again";
}
