#include <gtest/gtest.h>

#include "support/Screenshot.h"
#include "test_refresh_support.h"

// The window while a chord plays: the playing row in the grid and the held
// notes lit in their slots, in both themes, narrow and wide, written to
// <build>/ui-screenshots/ for a reviewer to look at. The variant locks the
// chord and arms the fourth slot.

using namespace nubrix::test;

TEST(RefreshScreenshot, PlayingRowAndLitSlotsWhileAChordPlays)
{
    const WindowShot shots[] = {
        { "Dark", 730, 530, false },
        { "Dark", 1460, 1060, true },
        { "Light", 730, 530, true },
        { "Light", 1460, 1060, false },
    };

    for (const auto& shot : shots)
    {
        const auto name = shot.name("refresh", "locked");
        SCOPED_TRACE(name);

        OpenEditor e(shot.width, shot.height, true);
        e.settings().setTheme(shot.theme);
        e.settings().middleC = 3;
        e.loadDemoSong();
        e.editor->refreshUI();

        e.playChord({ 60, 64, 67 }, 30);
        if (shot.variant)
        {
            click(*e.editor->holdButton);
            e.settings().engine.nextHeldNoteSlot = 3;
        }

        // Play on until the next row strikes; its notes are due, their ends
        // not yet.
        auto& options = e.settings().refreshOptions;
        e.editor->timedRecordClock = [] { return juce::Time::getMillisecondCounterHiRes() + 1000.0; };
        e.editor->refreshUI();
        for (int i = 0; i < 40 && options.getNumQueuedAreas() == 0; ++i)
            e.runBlock();
        e.editor->timedRecordClock = [] { return juce::Time::getMillisecondCounterHiRes() + 20.0; };
        e.editor->refreshUI();
        ASSERT_GE(e.settings().refreshOptions.playingRow.load(), 0);

        const auto& colours = e.settings().lookAndFeel.colours;
        int lit = 0;
        for (int slot = 0; slot < 3; ++slot)
        {
            const auto& label = e.editor->heldNoteSlotLabels[(size_t) slot];
            EXPECT_NE(label.getText(), "-");
            if (label.findColour(juce::Label::textColourId) == colours[LookAndFeel1::notePressedPlaying])
                ++lit;
        }
        EXPECT_GT(lit, 0);

        EXPECT_EQ(e.editor->heldNoteSlotLabels[3].overrideColour1.has_value(), shot.variant);

        // As after the refresh timer's repaint that follows a resize.
        e.editor->resizePending = false;
        const auto image = e.editor->createComponentSnapshot(e.editor->getLocalBounds(), true, 1.0f);
        const auto file = screenshotFolder().getChildFile(name + ".png");
        EXPECT_TRUE(savePng(image, file)) << file.getFullPathName();
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
