/*
 * Tests how the grid's table source paints cells and row backgrounds. Each case paints one cell or
 * row of the fixture's source onto a black image, then checks either a pixel read back from it or
 * what the fake recorded in `painted` for that cell. showsAs compares a read-back pixel with a
 * fill laid over black, so translucent slot colours can be checked too. Expected colours come from
 * the fixture's own look-and-feel through slot(). Call order matters in several tests: font
 * heights are fitted on row 0 and then reused, and a selection is built by focus, startSelection
 * and then row and column moves.
 */
#include "test_grid_fake.h"

#include "support/Screenshot.h"
#include "ui/toolkit/LookAndFeel1.h"

using namespace nubrix::test;

namespace
{
class GridPaint : public GridTest
{
protected:
    // Default cell size for paintCell and paintRow.
    static constexpr int cellWidth = 116;
    static constexpr int cellHeight = 20;

    // Paints one cell alone and returns the colour of a pixel away from its
    // text and lines.
    juce::Colour paintCell(int row, int columnId, int width = cellWidth)
    {
        // The image starts cleared and is then filled black, so showsAs can composite expected
        // fills over black and compare the result with the pixel read back.
        juce::Image image(juce::Image::ARGB, width, cellHeight, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
        source.paintCell(g, row, columnId, width, cellHeight, false);
        // Reading two pixels in from the bottom-right corner stays clear of centred text and of
        // lines drawn on the edges; with the default 116x20 cell this is pixel (114, 18).
        return image.getPixelAt(width - 2, cellHeight - 2);
    }

    // Paints only the background of a row 200 pixels wide and samples its middle, (100, 10), where
    // no cell content is drawn.
    juce::Colour paintRow(int row)
    {
        juce::Image image(juce::Image::ARGB, 200, cellHeight, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
        source.paintRowBackground(g, row, 200, cellHeight, false);
        return image.getPixelAt(100, 10);
    }

    // Reads a slot's current colour from the fixture's look-and-feel, so expectations follow
    // whatever theme the test applied.
    juce::Colour slot(LookAndFeel1::ColourSlot s) { return fx.lookAndFeel.colours[(size_t) s]; }

    // Uses the map's operator[], so a cell that was never painted reads as a default-constructed
    // record.
    FakeSource::Painted painted(int row, int columnId) { return source.painted[{ row, columnId }]; }
};

juce::String hex(juce::Colour colour)
{
    // The true argument includes the alpha byte in the text, so failure messages show translucency
    // as well.
    return colour.toDisplayString(true);
}

// A fill as it shows on the black the cells are painted on here, within the
// renderer's rounding.
::testing::AssertionResult showsAs(juce::Colour painted, juce::Colour fill)
{
    // overlaidWith composites the fill over opaque black. A half-transparent white, for example,
    // comes out as a mid grey.
    const auto expected = juce::Colours::black.overlaidWith(fill);
    // Each colour channel may differ by up to 2 to allow for rounding during rendering. Alpha is
    // not compared, since the painted image is opaque after the black fill.
    const auto near = [](juce::uint8 a, juce::uint8 b) { return std::abs((int) a - (int) b) <= 2; };
    if (near(painted.getRed(), expected.getRed()) && near(painted.getGreen(), expected.getGreen())
        && near(painted.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << hex(painted) << " is not " << hex(fill) << " on black (" << hex(expected) << ")";
}

TEST_F(GridPaint, FontHeightsAreFittedOnRowZeroAndReusedBelow)
{
    // Row 3 is painted before any row 0, so no fitted height exists yet and the recorded height
    // stays below 1.
    paintCell(3, 3);
    EXPECT_LT(painted(3, 3).fontHeight, 1.0f) << "no fitted height before row 0 was painted";

    // Painting row 0 at width 30 fits the height for column 3. The row 3 repaint that follows must
    // record that same height.
    paintCell(0, 3, 30);
    const float fitted = painted(0, 3).fontHeight;
    paintCell(3, 3);
    EXPECT_EQ(painted(3, 3).fontHeight, fitted);
    // One stored height per column. Column 3's height sits at index 2 and is stored as an int, so
    // the fractional part of the fitted float is dropped.
    EXPECT_EQ(source.cellFontHeights.size(), lastColumn);
    EXPECT_EQ(source.cellFontHeights[2], (int) fitted);

    // The fitted height is the largest at which five zeros fit the cell.
    const auto font = source.getCellFont();
    // Width of five zeros at a given height, rounded up. The fitted height must give at most 30
    // pixels, and one pixel taller must exceed 30.
    const auto probeWidth = [&font](float height) { return std::ceil(font.withHeight(height).getStringWidthFloat("00000")); };
    EXPECT_LE(probeWidth(fitted), 30.0f);
    EXPECT_GT(probeWidth(fitted + 1.0f), 30.0f);

    // A cell too narrow for any font still ends the search.
    paintCell(0, 4, 1);
    // With a 1-pixel cell no height fits, yet the search stops and records a height of at least 1.
    EXPECT_GE(painted(0, 4).fontHeight, 1.0f);
}

TEST_F(GridPaint, OnlyASelectionOfMoreThanOneCellIsMarked)
{
    // The focused cell is the anchor. A selection started there covers only that cell, which is
    // not marked.
    focus(2, 3);
    source.startSelection();
    paintCell(2, 3);
    EXPECT_FALSE(painted(2, 3).inSelection);

    // After moving one row and one column, the selection spans rows 2 to 3 and columns 3 to 4. Row
    // 4 and column 5 fall outside it.
    source.moveRowBy(1);
    source.moveColBy(1);
    for (const auto& [row, column, marked] : { std::tuple { 2, 3, true }, { 3, 4, true }, { 2, 4, true }, { 4, 4, false }, { 2, 5, false } })
    {
        paintCell(row, column);
        EXPECT_EQ(painted(row, column).inSelection, marked) << row << " " << column;
    }
}

TEST_F(GridPaint, FocusMarkShowsWhetherTheGridHasTheKeyboardFocus)
{
    focus(2, 3);
    // Without keyboard focus, the focus mark is textEditBg with each RGB channel halved and its
    // alpha kept.
    const auto editBg = slot(LookAndFeel1::textEditBg);
    const auto darkened = juce::Colour((juce::uint8) (editBg.getRed() / 2), (juce::uint8) (editBg.getGreen() / 2),
                                       (juce::uint8) (editBg.getBlue() / 2), editBg.getAlpha());

    EXPECT_TRUE(showsAs(paintCell(2, 3), darkened)) << "the grid lacks the focus";

    // F2 opens the cell editor. The cell underneath then shows only the grid background, with no
    // focus mark.
    press("f2");
    EXPECT_TRUE(showsAs(paintCell(2, 3), slot(LookAndFeel1::gridBg))) << "under the open editor";
}

TEST_F(GridPaint, TextColourFollowsTheRowState)
{
    // Row 9 is disabled and row 5 is playing. Focusing (5, 4) makes that cell both focused and on
    // the playing row.
    source.disabledRows = { 9 };
    source.states = { { 5, BaseTableSource::playingRow } };
    focus(5, 4);

    struct Case
    {
        int row, column;
        bool fullRow;
        juce::Colour expected;
    };
    // Disabled text is controlText at alpha 0x33. On a full-row playing fill, the focused cell is
    // white and the others use gridPlayingRowText. Without the full-row fill, both cells use
    // notePressedPlaying.
    const Case cases[] = {
        { 1, 3, true, slot(LookAndFeel1::controlText) },
        { 9, 3, true, slot(LookAndFeel1::controlText).withAlpha((juce::uint8) 0x33) },
        { 5, 3, true, slot(LookAndFeel1::gridPlayingRowText) },
        { 5, 4, true, juce::Colours::white },
        { 5, 3, false, slot(LookAndFeel1::notePressedPlaying) },
        { 5, 4, false, slot(LookAndFeel1::notePressedPlaying) },
    };
    for (const auto& c : cases)
    {
        // Set for each case, because the same row 5 cells are expected to change colour with this
        // flag.
        source.fullRowPlaying = c.fullRow;
        paintCell(c.row, c.column);
        EXPECT_EQ(hex(painted(c.row, c.column).textColour), hex(c.expected)) << c.row << " " << c.column;
    }

    // Without the full-row fill, the number cell alone shows the playing row.
    source.fullRowPlaying = false;
    // Column 1 is the number cell. Here it gets gridPlayingRow while the other cells keep the
    // plain background.
    EXPECT_TRUE(showsAs(paintCell(5, 1), slot(LookAndFeel1::gridPlayingRow)));
}

TEST_F(GridPaint, RowBackgroundsByState)
{
    // Row 8 is both disabled and a beat row. Row 2 is focused, but the grid lacks keyboard focus.
    source.disabledRows = { 8 };
    source.states = { { 2, BaseTableSource::focusedRow }, { 3, BaseTableSource::playingRow },
                      { 4, BaseTableSource::beatRow }, { 8, BaseTableSource::beatRow } };

    const auto highlight = slot(LookAndFeel1::gridHighlightRow);
    EXPECT_TRUE(showsAs(paintRow(1), slot(LookAndFeel1::gridBg)));
    EXPECT_TRUE(showsAs(paintRow(3), slot(LookAndFeel1::gridPlayingRow)));
    EXPECT_TRUE(showsAs(paintRow(4), highlight));
    // A disabled beat row blends the highlight in at alpha 0x66 over gridBg, instead of showing
    // the full highlight.
    EXPECT_TRUE(showsAs(paintRow(8), slot(LookAndFeel1::gridBg).overlaidWith(highlight.withAlpha((juce::uint8) 0x66))));

    // Without the keyboard focus the focused row is dimmed: neither the
    // selected-row colour nor the plain highlight.
    const auto focused = paintRow(2);
    EXPECT_FALSE(showsAs(focused, slot(LookAndFeel1::gridSelectedRow)));
    EXPECT_FALSE(showsAs(focused, highlight));
}

TEST_F(GridPaint, PaintsWithItsOwnLookAndFeelNotTheDefaultOne)
{
    // The fixture's look-and-feel is set to Light before a second instance is made. Constructing
    // that instance makes it the default, and it is then given Dark.
    fx.lookAndFeel.applyBuiltInTheme("Light");
    auto other = std::make_unique<LookAndFeel1>(); // the default now
    other->applyBuiltInTheme("Dark");
    // Row 1 must show the Light grid background from the grid's own look-and-feel, not the Dark
    // one of the default.
    ASSERT_EQ(LookAndFeel1::getDefault(), other.get());

    EXPECT_TRUE(showsAs(paintRow(1), fx.lookAndFeel.colours[LookAndFeel1::gridBg]));
    EXPECT_FALSE(showsAs(paintRow(1), other->colours[LookAndFeel1::gridBg]));

    // On a look-and-feel that is not one of ours the grid paints the dark
    // theme's colours.
    juce::LookAndFeel_V4 plain;
    // A plain JUCE look-and-feel makes getLookAndFeel1 return null. Painting then takes its
    // colours from the default instance, `other`.
    grid.setLookAndFeel(&plain);
    EXPECT_EQ(source.getLookAndFeel1(), nullptr);
    EXPECT_TRUE(showsAs(paintRow(1), other->colours[LookAndFeel1::gridBg]));
    focus(1, 3);
    // These calls check that painting a focused cell and a number cell works without one of our
    // look-and-feels. Nothing is asserted about their pixels.
    paintCell(1, 3);
    paintCell(0, 1);
    // Detaching before `plain` is destroyed at the end of the scope keeps the grid from holding a
    // pointer to a look-and-feel that no longer exists.
    grid.setLookAndFeel(nullptr);
}

//==============================================================================
// Screenshots of a filled grid in both themes at two sizes, for looking at.
TEST_F(GridPaint, Screenshots)
{
    // Each cell text is row * 10 + column. Row 3, column 4, for example, shows "34".
    for (int row = 0; row < 16; ++row)
        for (int column = 2; column <= lastColumn; ++column)
            source.cells[{ row, column }] = juce::String(row * 10 + column);
    source.disabledRows = { 12, 13, 14, 15 };
    source.states = { { 0, BaseTableSource::beatRow }, { 4, BaseTableSource::beatRow }, { 6, BaseTableSource::playingRow },
                      { 8, BaseTableSource::beatRow } };
    // The selection runs from the anchor (2, 3) two rows down and one column right, covering rows
    // 2 to 4 and columns 3 to 4.
    focus(2, 3);
    source.startSelection();
    source.moveRowBy(2);
    source.moveColBy(1);

    // The images are written under the build directory, in a "screenshots" folder.
    const auto folder = juce::File(NUBRIX_BINARY_DIR).getChildFile("screenshots");

    for (const auto* theme : { "Dark", "Light" })
        for (const int scale : { 1, 2 })
        {
            fx.lookAndFeel.applyBuiltInTheme(theme);
            // Scale 2 doubles the editor to 1460x1060, and the grid is laid out again for that
            // size.
            fx.setEditorSize(730 * scale, 530 * scale);
            fx.place(grid);
            // Clearing the stored heights forces row 0 to fit the font again for the new cell
            // size. Otherwise the heights fitted for the previous size would be reused.
            source.cellFontHeights.clear();

            const auto image = GridFixture::paintToImage(grid);
            // Names such as grid-Dark-730.png and grid-Light-1460.png give one file per theme and
            // size.
            const auto file = folder.getChildFile(juce::String("grid-") + theme + "-" + juce::String(730 * scale) + ".png");
            EXPECT_TRUE(savePng(image, file)) << file.getFullPathName();
        }
}
} // namespace
