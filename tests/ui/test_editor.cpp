#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/GridFixture.h"
#include "support/WindowFixture.h"

// The window as far as the pages need it: its look-and-feel, the pattern page
// in its tab, the size written for the pages and the song, the 25 ms refresh,
// and the keys the pattern grid passes on.

using nubrix::test::GridFixture;
using nubrix::test::OpenEditor;

namespace
{
RefreshUIArea dueNow(int type, int row)
{
    RefreshUIArea area;
    area.type = type;
    area.time = juce::Time::getMillisecondCounterHiRes() - 1.0;
    area.row = row;
    return area;
}
} // namespace

TEST(Editor, WritesItsSizeForThePagesAndTheSong)
{
    OpenEditor e(730, 530, false);
    auto& lnf = e.settings().lookAndFeel;

    for (const int width : { 1168, 1167, 1460 })
    {
        e.editor->setSize(width, 800);
        EXPECT_EQ(lnf.editorWidth, width);
        EXPECT_EQ(lnf.editorHeight, 800);
        EXPECT_EQ(e.settings().song.windowWidth.get(), width);
        EXPECT_EQ(e.settings().song.windowHeight.get(), 800);
        EXPECT_EQ(e.settings().wideGridLayout.get(), width >= 1168) << width;
        EXPECT_EQ(e.editor->patternPage.table.getHeader().isColumnVisible(6), width >= 1168) << width;
    }
}

TEST(Editor, PatternPageInItsTabWithTheInstanceLookAndFeel)
{
    // Another instance's look-and-feel is the process-wide default.
    LookAndFeel1 other;
    juce::LookAndFeel::setDefaultLookAndFeel(&other);
    {
        OpenEditor e(730, 530, false);
        auto& tabs = e.editor->tabs;
        ASSERT_EQ(tabs.getNumTabs(), 2);
        EXPECT_EQ(tabs.getTabNames()[0], "PATTERN");
        EXPECT_EQ(tabs.getTabContentComponent(0), &e.editor->patternPage);
        EXPECT_EQ(tabs.getTabContentComponent(1), &e.editor->assignPage);
        EXPECT_EQ(e.settings().currentTab.get(), 0);
        EXPECT_EQ(&e.editor->patternPage.table.getLookAndFeel(), &e.settings().lookAndFeel);
        EXPECT_TRUE(e.editor->patternPage.isShowing() || !e.editor->isShowing());
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

TEST(Editor, RefreshConsumesTheGridFlags)
{
    OpenEditor e(730, 530, true);
    auto& options = e.settings().refreshOptions;
    e.settings().showRepeatColumn = true;

    // Hidden windows leave every flag for later.
    e.editor->setVisible(false);
    options.raise(RefreshUIOptions::OffsetCaption);
    e.editor->refreshUI();
    EXPECT_TRUE(options.isRaised(RefreshUIOptions::OffsetCaption));
    e.editor->setVisible(true);

    // Single areas, one by one.
    for (const int area : { RefreshUIOptions::FocusedRow, RefreshUIOptions::FocusedColumn, RefreshUIOptions::FocusedCell,
                            RefreshUIOptions::SelectionArea, RefreshUIOptions::GateColumn,
                            RefreshUIOptions::OffsetColumn, RefreshUIOptions::CCColumn, RefreshUIOptions::OffsetCaption })
    {
        options.raise(area);
        e.editor->refreshUI();
        EXPECT_FALSE(options.isRaised(area)) << area;
    }
    EXPECT_EQ(e.editor->patternPage.offsetLabel.getText(), "REPEAT");

    // The whole grid takes the single areas with it; the controls' and the
    // slots' flags wait for the window's controls.
    options.raiseAll();
    options.raise(RefreshUIOptions::CCColumn);
    e.settings().showRepeatColumn = false;
    options.currentPatternChanged = true;
    e.editor->refreshUI();
    for (int area = RefreshUIOptions::FocusedRow; area <= RefreshUIOptions::PatternGrid; ++area)
        EXPECT_FALSE(options.isRaised(area)) << area;
    EXPECT_FALSE(options.currentPatternChanged.load());
    EXPECT_EQ(e.editor->patternPage.offsetLabel.getText(), "OFFSET");
}

TEST(Editor, RefreshMovesThePlayingRowAndLightsSlots)
{
    OpenEditor e(730, 530, true);
    auto& options = e.settings().refreshOptions;

    options.addArea(dueNow(RefreshUIArea::playingRowType, 5));
    options.addArea(dueNow(RefreshUIArea::noteStartType, 1));
    options.addArea(dueNow(RefreshUIArea::noteStartType, 9)); // past the eight slots
    auto later = dueNow(RefreshUIArea::playingRowType, 6);
    later.time += 60000.0;
    options.addArea(later);
    options.consume(RefreshUIOptions::HeldNoteSlots);

    e.editor->refreshUI();
    EXPECT_EQ(options.playingRow.load(), 5);
    EXPECT_EQ(options.previousPlayingRow, 5);
    EXPECT_EQ(options.getSlotState(1).level.get(), 100);
    EXPECT_FALSE(options.isRaised(RefreshUIOptions::HeldNoteSlots)) << "the same pass draws the slots";
    EXPECT_EQ(options.getNumQueuedAreas(), 1); // the row not yet due

    options.addArea(dueNow(RefreshUIArea::playingRowType, -1));
    e.editor->refreshUI();
    EXPECT_EQ(options.playingRow.load(), -1);

    // From the engine: a held chord makes rows play.
    e.playChord({ 60, 64, 67 }, 60);
    e.editor->refreshUI();
    EXPECT_GE(options.playingRow.load(), 0);
}

TEST(Editor, ShownWindowGivesTheGridTheKeys)
{
    OpenEditor e(730, 530, true, false);
    e.editor->toFront(true);

    // The refresh timer's first pass after the window shows moves the focus.
    GridFixture::pumpMessages(200);
    auto& table = e.editor->patternPage.table;
    ASSERT_TRUE(table.hasKeyboardFocus(false));

    // Keys typed into the window reach the grid, and what the grid does not
    // take reaches the window.
    auto* peer = e.editor->getPeer();
    ASSERT_NE(peer, nullptr);
    peer->handleKeyPress(juce::KeyPress('5', juce::ModifierKeys(), '5'));
    EXPECT_EQ(e.settings().song.getCurrentPattern()->rows[0].cols[0].noteIndex.get(), 5);

    e.settings().engine.addHeldNote(60, -1);
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_TRUE(e.settings().engine.getHeldNotesCopy().isEmpty());
}

TEST(Editor, KeysTheGridPassesOn)
{
    OpenEditor e(730, 530, false, false);
    auto& settings = e.settings();
    auto& engine = settings.engine;
    auto& table = e.editor->patternPage.table;
    settings.addPattern(false);
    settings.setCurrentPattern(0);

    engine.addHeldNote(60, -1);
    engine.addHeldNote(64, -1);
    engine.lastPressedNotes = { 48, 52, 55 };
    ASSERT_EQ(engine.getHeldNotesCopy().size(), 2);

    EXPECT_FALSE(GridFixture::press(table, "x"));
    EXPECT_EQ(engine.getHeldNotesCopy().size(), 2);

    EXPECT_TRUE(GridFixture::press(table, "escape"));
    EXPECT_TRUE(engine.getHeldNotesCopy().isEmpty());

    EXPECT_TRUE(GridFixture::press(table, "f12"));
    ASSERT_EQ(engine.getHeldNotesCopy().size(), 3);
    EXPECT_EQ(engine.getHeldNotesCopy()[0].note, 48);

    EXPECT_TRUE(GridFixture::press(table, "ctrl + cursor down"));
    EXPECT_EQ(settings.getCurrentPatternIndex(), 1);
}
