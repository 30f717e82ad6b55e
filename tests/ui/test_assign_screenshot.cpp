#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/Screenshot.h"
#include "support/WindowFixture.h"

// The window on the trigger page with the example song, in both themes and
// two sizes, one of them while held keys are being learned, written to
// <build>/ui-screenshots/ for a reviewer to look at. Also the page's place
// among the window's tabs.

using nubrix::test::OpenEditor;
using nubrix::test::savePng;
using nubrix::test::screenshotFolder;
using nubrix::test::WindowShot;

namespace
{
bool press(NubrixAudioProcessorEditor& editor, const char* description)
{
    return editor.assignPage.table.keyPressed(juce::KeyPress::createFromDescription(description));
}
} // namespace

TEST(AssignScreenshot, TriggerPageWithTheExampleSong)
{
    // The variant is learning held keys.
    const WindowShot shots[] = {
        { "Dark", 730, 530, true },
        { "Light", 730, 530, false },
        { "Light", 1200, 600, true },
        { "Dark", 1200, 600, false },
    };

    for (const auto& shot : shots)
    {
        const auto name = shot.name("assign", "learning");
        SCOPED_TRACE(name);

        OpenEditor e(shot.width, shot.height, true);
        e.settings().setTheme(shot.theme);
        e.settings().middleC = 3;
        e.loadDemoSong();
        e.editor->tabs.setCurrentTabIndex(1);
        EXPECT_EQ(e.settings().currentTab.get(), 1);

        auto& page = e.editor->assignPage;
        auto& source = page.source;
        ASSERT_TRUE(page.isShowing());

        // Stored keys on the second trigger, then the cursor on the third.
        press(*e.editor, "cursor down");
        press(*e.editor, "cursor right");
        press(*e.editor, "return");
        e.runBlock({ 48, 55 });
        source.timerCallback();
        press(*e.editor, "cursor down");

        if (shot.variant)
        {
            press(*e.editor, "return");
            e.runBlock({ 60, 64, 67 });
            source.timerCallback();
            ASSERT_TRUE(e.settings().learnTriggerNotes.get());
        }
        e.editor->refreshUI();

        const auto image = e.editor->createComponentSnapshot(e.editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ(image.getWidth(), shot.width);

        // The focused Held Keys cell carries the learning mark only while
        // learning.
        const auto cellArea = e.editor->getLocalArea(&page.table, page.table.getCellPosition(3, 2, true));
        const auto* lnf = LookAndFeel1::from(page);
        const auto mark = lnf->colours[LookAndFeel1::textEditBgActive];
        EXPECT_EQ(image.getPixelAt(cellArea.getX() + 3, cellArea.getCentreY()) == mark, shot.variant);

        const auto file = screenshotFolder().getChildFile(name + ".png");
        EXPECT_TRUE(savePng(image, file)) << file.getFullPathName();
    }
}

TEST(AssignEditor, TabFollowsTheSettingAndWritesIt)
{
    OpenEditor first(730, 530, false);
    EXPECT_EQ(first.editor->tabs.getCurrentTabName(), "PATTERN");
    EXPECT_EQ(first.editor->tabs.getTabNames(), juce::StringArray({ "PATTERN", "ASSIGN" }));
    first.editor->tabs.setCurrentTabIndex(1);
    EXPECT_EQ(first.settings().currentTab.get(), 1);
    first.editor->tabs.setCurrentTabIndex(0);
    EXPECT_EQ(first.settings().currentTab.get(), 0);

    OpenEditor second(730, 530, false);
    second.settings().currentTab = 1;
    second.processor.editorBeingDeleted(second.editor.get());
    second.editor.reset();
    second.editor.reset(dynamic_cast<NubrixAudioProcessorEditor*>(second.processor.createEditorIfNeeded()));
    EXPECT_EQ(second.editor->tabs.getCurrentTabName(), "ASSIGN");
}

// Closing the window while learning must not leave the engine silent.
TEST(AssignEditor, ClosingTheWindowWhileLearningEndsIt)
{
    OpenEditor e(730, 530, true);
    e.editor->tabs.setCurrentTabIndex(1);
    press(*e.editor, "return");
    ASSERT_TRUE(e.settings().learnTriggerNotes.get());

    e.processor.editorBeingDeleted(e.editor.get());
    e.editor.reset();
    EXPECT_FALSE(e.settings().learnTriggerNotes.get());
}
