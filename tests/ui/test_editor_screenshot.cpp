#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/Screenshot.h"
#include "support/WindowFixture.h"

// The window with the example song's first pattern while a chord plays, in
// both themes, narrow and wide, written to <build>/ui-screenshots/ for a
// reviewer to look at.

using nubrix::test::OpenEditor;
using nubrix::test::savePng;
using nubrix::test::screenshotFolder;
using nubrix::test::WindowShot;

namespace
{
// The colour of the grid's row background at the left edge of a row, in the
// window's image.
juce::Colour rowBackgroundAt(const juce::Image& image, NubrixAudioProcessorEditor& editor, int row)
{
    auto& table = editor.patternPage.table;
    const auto area = editor.getLocalArea(&table, table.getRowPosition(row, true));
    return image.getPixelAt(area.getX() + 3, area.getCentreY());
}
} // namespace

TEST(EditorScreenshot, PatternPageWhileAChordPlays)
{
    // The variant is a selection with the cell editor open.
    const WindowShot shots[] = {
        { "Dark", 730, 530, false },
        { "Dark", 1200, 600, false },
        { "Light", 730, 530, true },
        { "Light", 1200, 600, false },
    };

    for (const auto& shot : shots)
    {
        const auto name = shot.name("editor", "editing");
        SCOPED_TRACE(name);

        OpenEditor e(shot.width, shot.height, true);
        e.settings().setTheme(shot.theme);
        e.loadDemoSong();
        e.editor->refreshUI();

        e.playChord({ 60, 64, 67 }, 50);
        e.editor->refreshUI();

        auto& options = e.settings().refreshOptions;
        const int playing = options.playingRow.load();
        ASSERT_GE(playing, 0);

        auto& page = e.editor->patternPage;
        if (shot.variant)
        {
            // Rows 2 to 5 of three note columns selected, the cell editor
            // open on the focused corner.
            auto& source = page.source;
            source.anchorColumn = 2;
            source.anchorRow = playing == 2 ? 6 : 2;
            source.focusColumn = 4;
            source.focusRow = 5;
            source.selecting = true;
            page.table.showTextEditor('7');
            ASSERT_TRUE(page.table.isTextEditorOpen());
        }

        const auto image = e.editor->createComponentSnapshot(e.editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ(image.getWidth(), shot.width);

        // The playing row stands out from a plain row (neither a beat row
        // nor the focused one).
        const int plainRow = playing == 6 ? 7 : 6;
        EXPECT_NE(rowBackgroundAt(image, *e.editor, playing), rowBackgroundAt(image, *e.editor, plainRow));
        EXPECT_EQ(page.table.getHeader().isColumnVisible(6), shot.width >= 1168);

        const auto file = screenshotFolder().getChildFile(name + ".png");
        EXPECT_TRUE(savePng(image, file)) << file.getFullPathName();
    }
}
