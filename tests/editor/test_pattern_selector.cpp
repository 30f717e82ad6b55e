// The pattern selector's menu, opened and chosen from as a click does: the
// menu closes at once and reports when the message loop gets to it, while
// the refresh pass, a restore or a change of the pattern list may come first.

#include "EditorMenusFixture.h"

#include "core/NubrixAudioProcessor.h"
#include "support/RealInput.h"

#include <memory>

using namespace nubrix::test;

namespace
{
struct SelectorMenu : ::testing::Test
{
    SelectorMenu()
    {
        for (auto* p : s().song.patterns.view())
            ids.add(p->id.get());
        s().gridNumbersFromZero = false;
        const ArpSong::SongScope songScope(s().song);
        s().setCurrentPattern(1);
        w.editor().refreshPatternCombo();
    }

    void TearDown() override { juce::PopupMenu::dismissAllActiveMenus(); }

    AppSettings& s() { return w.settings(); }
    PatternSelector& selector() { return w.editor().patternCombo; }
    juce::String currentId() { return s().song.getCurrentPattern()->id.get(); }

    juce::Component* open() { return openSelectorMenu(w.editor()); }

    // A refresh pass in the message loop after the menu's report, before
    // anything the report itself posts.
    void thenARefreshPass()
    {
        juce::MessageManager::callAsync([window = juce::Component::SafePointer<NubrixAudioProcessorEditor>(&w.editor())] {
            if (window != nullptr)
                window->timerCallback(NubrixAudioProcessorEditor::refreshTimerId);
        });
    }

    void restoreAnotherSong()
    {
        NubrixAudioProcessor other;
        for (int i = 0; i < 7; ++i)
            other.settings.addPattern(false);
        other.settings.setCurrentPattern(5);
        juce::MemoryBlock state;
        other.getStateInformation(state);
        w.window.processor.setStateInformation(state.getData(), (int) state.getSize());
    }

    MenusWindow w { 8 };
    juce::StringArray ids; // A to H
};
} // namespace

TEST_F(SelectorMenu, APickLandsThoughARefreshPassRunsBeforeItsNotice)
{
    // The refresh pass finds the selector showing another pattern than the
    // current one and fills it again.
    auto* menu = open();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(chooseRow(*menu, "4: D"));
    thenARefreshPass();
    letTheMenuReport();

    EXPECT_EQ(currentId(), ids[3]);
    EXPECT_EQ(selector().getText(), "4: D");
}

TEST_F(SelectorMenu, APickNamesItsPatternByIdWhateverMovedWhileTheMenuWasOpen)
{
    // The list changes under the open menu, and the selector is filled again.
    auto* menu = open();
    ASSERT_NE(menu, nullptr);
    {
        const ArpSong::SongScope songScope(s().song);
        ASSERT_TRUE(s().deletePattern(ids[0]));
        w.editor().refreshPatternCombo();
    }
    ASSERT_EQ(selector().getItemText(2), "3: D");

    ASSERT_TRUE(chooseRow(*menu, "4: D"));
    letTheMenuReport();
    EXPECT_EQ(currentId(), ids[3]) << "D, now third";

    // A pick of a pattern that went meanwhile selects nothing.
    menu = open();
    ASSERT_NE(menu, nullptr);
    {
        const ArpSong::SongScope songScope(s().song);
        ASSERT_TRUE(s().deletePattern(ids[5]));
    }
    ASSERT_TRUE(chooseRow(*menu, "5: F"));
    letTheMenuReport();
    EXPECT_EQ(currentId(), ids[3]);
}

TEST_F(SelectorMenu, APickFromARestoredOverSongSelectsNothing)
{
    // No refresh pass comes between: what the pick itself does decides.
    w.editor().stopTimer(NubrixAudioProcessorEditor::refreshTimerId);
    auto* menu = open();
    ASSERT_NE(menu, nullptr);
    restoreAnotherSong();
    const auto restoredCurrent = currentId();
    ASSERT_TRUE(chooseRow(*menu, "4: D"));
    letTheMenuReport();
    EXPECT_EQ(currentId(), restoredCurrent) << "the restored song keeps the pattern it opened on";
    EXPECT_EQ(s().song.patterns.size(), 8);

    // Nor do the song commands reach the restored song.
    menu = open();
    ASSERT_NE(menu, nullptr);
    restoreAnotherSong();
    ASSERT_TRUE(chooseRow(*menu, "Clear patterns"));
    letTheMenuReport();
    EXPECT_EQ(s().song.patterns.size(), 8);
}

TEST_F(SelectorMenu, TheSongCommandsLandThoughARefreshPassRunsBeforeTheirNotice)
{
    auto* menu = open();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(chooseRow(*menu, "Clear patterns"));
    thenARefreshPass();
    letTheMenuReport();
    EXPECT_EQ(s().song.patterns.size(), 1);

    menu = open();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(chooseRow(*menu, "Load demo patterns"));
    thenARefreshPass();
    letTheMenuReport();
    EXPECT_GT(s().song.patterns.size(), 1);
}
