/*
 * Checks where the editor window places its children and how it settles its size. A table of
 * design rectangles at 730 x 530 is compared with each child's bounds at that size, and at 1460 x
 * 1060 through a doubling rule with a few named exceptions. A size of other proportions checks
 * that each axis scales and truncates on its own. Further tests run requested sizes through the
 * aspect rule, scale the value boxes, and narrow the window below the wide grid.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/WindowFixture.h"

// Every child at its design rectangle scaled to the window, the aspect rule,
// and the size kept in the song and the look-and-feel.

using nubrix::test::OpenEditor;

namespace
{
using Rect = juce::Rectangle<int>;

// Pairs a child with the rectangle it must fill; the name is printed on failure and also selects
// the exceptions in doubled.
struct Placed
{
    const char* name;
    juce::Component* child;
    Rect expected;
};

// The design rectangles at 730 x 530, where every factor is 1.
std::vector<Placed> designLayout(NubrixAudioProcessorEditor& w)
{
    // Each control sits at x 120 with its caption at x 15 on the same row.
    std::vector<Placed> placed = {
        { "bpmValueLabel", &w.bpmValueLabel, { 120, 120, 50, 20 } },
        { "bpmCaption", &w.bpmCaption, { 15, 120, 80, 20 } },
        { "speedMenuButton", w.speedMenuButton.get(), { 172, 120, 30, 20 } },
        { "holdModeToggle", &w.holdModeToggle, { 120, 160, 160, 20 } },
        { "holdOptionsCaption", &w.holdOptionsCaption, { 15, 160, 80, 20 } },
        { "moveNotesLeftToggle", &w.moveNotesLeftToggle, { 120, 185, 160, 20 } },
        { "moveNotesLeftCaption", &w.moveNotesLeftCaption, { 15, 185, 80, 20 } },
        { "notePriorityList", &w.notePriorityList, { 120, 220, 160, 60 } },
        { "notePriorityCaption", &w.notePriorityCaption, { 15, 220, 80, 20 } },
        { "notFoundList", &w.notFoundList, { 120, 295, 160, 80 } },
        { "notFoundCaption", &w.notFoundCaption, { 15, 295, 80, 20 } },
        { "stepsSlider", &w.stepsSlider, { 120, 390, 100, 20 } },
        { "stepsCaption", &w.stepsCaption, { 15, 390, 80, 20 } },
        { "ccSlider", &w.ccSlider, { 120, 420, 100, 20 } },
        { "ccCaption", &w.ccCaption, { 15, 420, 80, 20 } },
        { "usedCCMenuButton", w.usedCCMenuButton.get(), { 220, 420, 30, 20 } },
        { "gateReduceSlider", &w.gateReduceSlider, { 120, 460, 170, 20 } },
        { "gateReduceCaption", &w.gateReduceCaption, { 15, 460, 80, 20 } },
        { "shuffleSlider", &w.shuffleSlider, { 120, 490, 170, 20 } },
        { "shuffleCaption", &w.shuffleCaption, { 15, 490, 80, 20 } },
        { "patternCombo", &w.patternCombo, { 375, 15, 245, 20 } },
        { "patternCaption", &w.patternCaption, { 310, 15, 60, 20 } },
        { "patternMenuButton", w.patternMenuButton.get(), { 685, 15, 30, 20 } },
        { "chainButton", w.chainButton.get(), { 620, 15, 20, 20 } },
        { "previousPatternButton", w.previousPatternButton.get(), { 640, 15, 20, 20 } },
        { "nextPatternButton", w.nextPatternButton.get(), { 660, 15, 20, 20 } },
        { "settingsButton", w.settingsButton.get(), { 305, 50, 80, 30 } },
        { "holdButton", w.holdButton.get(), { 636, 50, 80, 30 } },
        { "notesPressedCaption", &w.notesPressedCaption, { 310, 52, 400, 30 } },
        { "tabs", &w.tabs, { 310, 165, 400, 345 } },
        { "exportMenuButton", w.exportMenuButton.get(), { 656, 163, 30, 20 } },
        { "exportDragButton", w.exportDragButton.get(), { 686, 163, 30, 20 } },
        { "prompt", &w.prompt, { 0, 0, 730, 530 } },
        { "debugLabel", &w.debugLabel, { 10, 0, 300, 160 } },
        { "debugToggle", &w.debugToggle, { 280, 10, 30, 20 } },
    };
    // Eight slots 50 pixels apart from x 311 and 48 wide, so slot 7 starts at 311 + 350 = 661; the
    // number labels sit at y 90, above the slot labels at y 120.
    for (int i = 0; i < 8; ++i)
    {
        placed.push_back({ "heldNoteNumberLabels", &w.heldNoteNumberLabels[(size_t) i], { 311 + 50 * i, 90, 48, 26 } });
        placed.push_back({ "heldNoteSlotLabels", &w.heldNoteSlotLabels[(size_t) i], { 311 + 50 * i, 120, 48, 20 } });
    }
    return placed;
}

// At twice the design size every rectangle doubles, but for the three
// buttons nudged by one pixel after scaling, the tabs that hang off the
// toggle and the export buttons kept from reaching below the tab strip.
Rect doubled(const Placed& p)
{
    const juce::String name(p.name);
    // For example, the steps slider at 120, 390, 100, 20 becomes 240, 780, 200, 40.
    auto r = Rect(p.expected.getX() * 2, p.expected.getY() * 2, p.expected.getWidth() * 2, p.expected.getHeight() * 2);
    // Doubling alone would give x 1272.
    if (name == "holdButton")
        return r.withX(1271);
    if (name == "tabs")
        return r.withY(330);
    // Doubling gives x 1312 and y 326; both export buttons sit one pixel to the left and are
    // lifted to y 320.
    if (name == "exportMenuButton")
        return r.withX(1311).withY(320);
    if (name == "exportDragButton")
        return r.withX(1371).withY(320);
    if (name == "debugLabel")
        return { 10, 0, 600, 320 }; // its corner is not scaled
    return r;
}
} // namespace

TEST(WindowLayout, DesignRectanglesAtTheDesignSizeAndDoubled)
{
    OpenEditor e(730, 530, false);
    auto& w = e.window();

    for (const auto& p : designLayout(w))
        EXPECT_EQ(p.child->getBounds(), p.expected) << p.name << " at 730 x 530";

    // Exactly twice the design keeps its aspect, so the aspect rule leaves the height at 1060.
    w.setSize(1460, 1060);
    for (const auto& p : designLayout(w))
        EXPECT_EQ(p.child->getBounds(), doubled(p)) << p.name << " at 1460 x 1060";

    // The export buttons end exactly at the bottom of the unscaled tab strip.
    EXPECT_EQ(w.exportDragButton->getBottom(), w.tabs.getY() + w.tabs.getTabBarDepth());
}

TEST(WindowLayout, WiderThanTheDesignStretchesEachSideOnItsOwn)
{
    // sx = 1.6438, sy = 1.5094: every value truncated on its own.
    OpenEditor e(1200, 800, false);
    auto& w = e.window();
    // Wider than the design ratio, so the aspect rule keeps the full 800.
    ASSERT_EQ(w.getBounds().getHeight(), 800);

    EXPECT_EQ(w.tabs.getBounds(), Rect(509, 248, 657, 520));
    // Traced: x 120 × 1.6438 = 197.26 → 197, y 160 × 1.5094 = 241.5 → 241, width 160 → 263.0 →
    // 263, height 20 → 30.19 → 30.
    EXPECT_EQ(w.holdModeToggle.getBounds(), Rect(197, 241, 263, 30));
    // Slot 7 at x 661: 1086.58 across, 48 wide: 78.90.
    EXPECT_EQ(w.heldNoteSlotLabels[7].getBounds(), Rect(1086, 181, 78, 30));
    // The caption lands on its own design rectangle after its owner moved it.
    EXPECT_EQ(w.stepsSlider.getBounds(), Rect(197, 588, 164, 30));
    // Traced: x 15 → 24.66 → 24 and width 80 → 131.5 → 131, on the slider's y of 588.
    EXPECT_EQ(w.stepsCaption.getBounds(), Rect(24, 588, 131, 30));
}

TEST(WindowLayout, TallerThanTheAspectLosesHeightWiderKeepsIt)
{
    struct Case
    {
        int width, height, expectedHeight;
    };
    // The expected height is the request capped at width × 530 / 730 and truncated: 1000 gives
    // 726.03 → 726 and 731 gives 530.73 → 530, while 1500 x 600 is already wider than the ratio
    // and keeps 600.
    const Case cases[] = {
        { 730, 530, 530 },   { 730, 600, 530 },   { 731, 531, 530 }, { 1000, 1000, 726 },
        { 949, 800, 689 },   { 1200, 800, 800 },  { 1460, 1060, 1060 }, { 1460, 1061, 1060 },
        { 1500, 600, 600 },
    };

    OpenEditor e(730, 530, false);
    auto& w = e.window();
    auto& lnf = e.settings().lookAndFeel;
    auto& song = e.settings().song;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        w.setSize(c.width, c.height);
        EXPECT_EQ(w.getWidth(), c.width);
        EXPECT_EQ(w.getHeight(), c.expectedHeight);
        // The too-tall size is written for a moment, then the corrected one.
        EXPECT_EQ(song.windowWidth.get(), c.width);
        EXPECT_EQ(song.windowHeight.get(), c.expectedHeight);
        EXPECT_EQ(lnf.editorWidth, c.width);
        EXPECT_EQ(lnf.editorHeight, c.expectedHeight);
        // The layout followed the corrected size.
        EXPECT_EQ(w.prompt.getBounds(), w.getLocalBounds());
    }
}

TEST(WindowLayout, ValueBoxesGrowWithTheWindowOnTheLeft)
{
    OpenEditor e(730, 530, false);
    auto& w = e.window();

    for (const auto size : { juce::Point<int>(730, 530), juce::Point<int>(1460, 1060) })
    {
        w.setSize(size.x, size.y);
        // Integer division gives 1 at 730 wide and 2 at 1460.
        const int factor = size.x / 730;
        for (auto* slider : { &w.stepsSlider, static_cast<juce::Slider*>(&w.ccSlider), &w.bpmSlider })
        {
            EXPECT_EQ(slider->getTextBoxPosition(), juce::Slider::TextBoxLeft);
            EXPECT_TRUE(slider->isTextBoxEditable());
            EXPECT_EQ(slider->getTextBoxWidth(), 50 * factor);
            EXPECT_EQ(slider->getTextBoxHeight(), 20 * factor);
        }
    }
}

TEST(WindowLayout, NarrowingMovesTheFocusOffHiddenNoteColumns)
{
    // Columns 6 to 9 (notes 5 to 8) show only from 1.6 times the design width.
    struct Case
    {
        int focusColumn, anchorColumn, expectedFocus, expectedAnchor;
    };
    // A hidden focus or anchor moves out of columns 6 to 9 to the nearer visible side: 6 and 7 go
    // to 5, 8 and 9 go to 10; columns outside that range, and an anchor of -1, stay as they were.
    const Case cases[] = {
        { 6, -1, 5, -1 }, { 7, -1, 5, -1 }, { 8, -1, 10, -1 }, { 9, 6, 10, 5 }, { 5, 9, 5, 10 }, { 12, -1, 12, -1 },
    };

    OpenEditor e(1200, 800, false);
    auto& source = e.window().patternPage.source;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.focusColumn) + "/" + juce::String(c.anchorColumn));
        // Each case starts from the wide size, so the wide grid is on before the focus is set.
        e.window().setSize(1200, 800);
        ASSERT_TRUE(e.settings().wideGridLayout.get());
        source.focusColumn = c.focusColumn;
        source.anchorColumn = c.anchorColumn;

        // 1000 / 730 is about 1.37, below the 1.6 that the wide grid needs.
        e.window().setSize(1000, 700);
        EXPECT_EQ(source.focusColumn, c.expectedFocus);
        EXPECT_EQ(source.anchorColumn, c.expectedAnchor);
        EXPECT_TRUE(e.window().patternPage.table.getHeader().isColumnVisible(source.getFocusColumn()));
    }

    // A digit now lands in the visible cell.
    source.focusRow = 0;
    source.focusColumn = 7;
    e.window().setSize(1200, 800);
    e.window().setSize(1000, 700);
    auto& table = e.window().patternPage.table;
    table.keyPressed(juce::KeyPress('3', juce::ModifierKeys(), '3'));
    const auto& row = e.settings().song.getCurrentPattern()->rows[0];
    // Focus moved from column 7 to column 5, that is note 4 in cols[3], where the 3 lands;
    // cols[5], the hidden column 7, keeps 0.
    EXPECT_EQ(row.cols[3].noteIndex.get(), 3);
    EXPECT_EQ(row.cols[5].noteIndex.get(), 0);
}
