/*
 * Tests the editor's speed and playback-start menu: the items its builder lists, the items it
 * ticks, what choosing an item writes into the song, and which refresh flags the choice raises.
 * describeMenu reduces a built menu to the tags of its ticked items. choose builds a fresh menu
 * and hands the item with the given tag to the editor's chosen-item handler, as the popup would.
 * Each test opens its own editor, and the last test also opens the real popup through its button.
 */
#include <gtest/gtest.h>

#include "test_refresh_support.h"

// The speed and playback-start menu: its items and ticks as it opens, and
// what each choice writes into the song.

using namespace nubrix::test;

namespace
{
// Each ticked item's tag is followed by a space, in menu order; a menu with nothing ticked gives
// an empty string.
std::string describeMenu(const PopupMenuEx& menu)
{
    std::string text;
    for (const auto& item : menu.itemList)
        if (item.isTicked)
            text += item.tag.toStdString() + " ";
    return text;
}

// A fresh menu is built on each call, so its items reflect the song as it is now, and the first
// item with a matching tag is the one chosen.
void choose(NubrixAudioProcessorEditor& w, const char* tag)
{
    auto menu = w.makeSpeedMenu();
    for (auto& item : menu.itemList)
        if (item.tag == tag)
        {
            w.speedMenuItemChosen(item);
            return;
        }
    // FAIL records a fatal failure and returns from this void function, so an unknown tag fails
    // the test instead of passing silently.
    FAIL() << "no item " << tag;
}
} // namespace

TEST(SpeedMenu, ItemsInOrderWithTheirTextsAndTags)
{
    OpenEditor e(730, 530, false, false);
    const auto menu = e.editor->makeSpeedMenu();
    juce::StringArray items;
    for (const auto& item : menu.itemList)
        items.add("[" + item.text + "] " + item.tag + (item.isEnabled ? "" : " disabled"));
    EXPECT_EQ(items.joinIntoString("\n"), "[Speed: Normal] 1\n"
                                          "[Speed: Double] 2\n"
                                          "[Speed: Half] 0.5\n"
                                          "[Speed: 3/4] 0.75\n"
                                          "[DAW playback start quantise: Every step] StartEvery1\n"
                                          "[DAW playback start quantise: Every 4 steps (default)] StartEvery4\n"
                                          "[DAW playback start quantise: Every 8 steps ] StartEvery8\n"
                                          "[DAW playback start quantise: Every 16 steps  (bar start)] StartEvery16\n"
                                          "[DAW playback start quantise: Loop start (if looping)] StartFromLoopStart");
}

TEST(SpeedMenu, ChoicesWriteTheSongAndTheTicksFollow)
{
    OpenEditor e(730, 530, false, false);
    auto& w = *e.editor;
    auto& song = e.settings().song;
    auto& options = e.settings().refreshOptions;
    // A new song ticks normal speed and the four-step start.
    EXPECT_EQ(describeMenu(w.makeSpeedMenu()), "1 StartEvery4 ");

    struct Choice
    {
        const char* tag;
        const char* ticks;
        const char* flags; // a speed raises the pattern controls; a start raises nothing
    };
    // The rows run in order on one song, so a start choice keeps the last speed and a speed choice
    // keeps the last start; the flags are cleared before each choice, so each row shows only what
    // its own choice raised.
    const Choice choices[] = {
        { "2", "2 StartEvery4 ", "0" },
        { "0.75", "0.75 StartEvery4 ", "0" },
        { "0.75", "0.75 StartEvery4 ", "0" }, // the ticked one again: written again
        { "StartEvery1", "0.75 StartEvery1 ", "" },
        { "StartEvery16", "0.75 StartEvery16 ", "" },
        { "StartFromLoopStart", "0.75 StartFromLoopStart ", "" },
        { "StartEvery8", "0.75 StartEvery8 ", "" },
        { "0.5", "0.5 StartEvery8 ", "0" },
        { "1", "1 StartEvery8 ", "0" },
    };
    for (const auto& c : choices)
    {
        clearFlags(options);
        choose(w, c.tag);
        EXPECT_EQ(describeMenu(w.makeSpeedMenu()), c.ticks) << c.tag;
        EXPECT_EQ(describeFlags(options), c.flags) << c.tag;
    }

    // A start position no item stands for ticks no start item; choosing one
    // replaces it.
    song.startPos = 0;
    // A startPos of 0 matches no start item, so only the speed tick is left.
    EXPECT_EQ(describeMenu(w.makeSpeedMenu()), "1 ");
    choose(w, "StartEvery4");
    // Choosing the four-step start stores 2 in startPos.
    EXPECT_EQ(song.startPos.get(), 2);
}

TEST(SpeedMenu, ThreeQuarterSpeedSurvivesSavingAndLoadingTheSong)
{
    OpenEditor e(730, 530, false, false);
    // The speed is written through the processor's state and read back by a separate instance, and
    // the float comes back as exactly 0.75.
    choose(*e.editor, "0.75");

    juce::MemoryBlock state;
    e.processor.getStateInformation(state);
    NubrixAudioProcessor restored;
    restored.setStateInformation(state.getData(), (int) state.getSize());
    EXPECT_EQ(restored.settings.song.speed.get(), 0.75f);

    // The window of the restored instance ticks it.
    restored.settings.engine.setCurrentPattern(0);
    // createEditorIfNeeded returns a plain editor, so it is cast to reach makeSpeedMenu;
    // editorBeingDeleted tells the processor before the unique_ptr deletes the window at the end
    // of the test.
    std::unique_ptr<NubrixAudioProcessorEditor> window(
        dynamic_cast<NubrixAudioProcessorEditor*>(restored.createEditorIfNeeded()));
    EXPECT_EQ(describeMenu(window->makeSpeedMenu()), "0.75 StartEvery4 ");
    restored.editorBeingDeleted(window.get());
}

TEST(SpeedMenu, TheButtonOpensTheMenuAndTheMenuClosesItsButton)
{
    OpenEditor e(730, 530, true, false);
    auto& button = *e.editor->speedMenuButton;
    // While its popup is open, the button stays toggled on.
    click(button);
    EXPECT_TRUE(button.getToggleState()) << "pressed while the menu is open";
    // This returns true only if a menu was open to dismiss, which proves the click really opened
    // one.
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
    // The dismissal reaches the button through the message loop, so messages are pumped before its
    // state is read.
    GridFixture::pumpMessages(50);
    EXPECT_FALSE(button.getToggleState());
    EXPECT_EQ(e.settings().song.speed.get(), 1.0f) << "dismissed: nothing chosen";
}
