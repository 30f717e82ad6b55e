/*
 * Checks the grid's data source against one fixture pattern: row states and disabled rows, text
 * widths, the value bar each column gives a row, painted cells compared pixel by pixel with
 * hand-drawn ones, cursor wrapping through chained patterns, and PNG screenshots. Each test first
 * sets up the fixture's pattern(), settings and song. It then either queries source directly or
 * drives keys() and reads cursor(), so the source is expected to read that shared state at call
 * time.
 */
#include "test_pattern_grid_fixture.h"

#include <functional>

namespace nubrix::test
{
namespace
{
using PatternGridSource = PatternGridTest;

TEST_F(PatternGridSource, RowStatesAndDisabledRows)
{
    // With twelve steps, rows 12 and above count as disabled, as the expectations at row >= 12
    // below show.
    pattern().steps = 12;
    settings.refreshOptions.playingRow = 4;
    focus(5, 2);

    // Row and expected state pairs. Playing row 4 expects 3 and focused row 5 expects 2. Rows 0, 8
    // and 12, each a multiple of four, expect 1, while rows 1 and 13 expect 0.
    const std::pair<int, int> states[] { { 0, 1 }, { 1, 0 }, { 4, 3 }, { 5, 2 }, { 8, 1 }, { 12, 1 }, { 13, 0 } };
    for (const auto& [row, state] : states)
    {
        EXPECT_EQ(source.getRowState(row, true), state) << row;
        EXPECT_EQ(source.isRowDisabled(row), row >= 12) << row;
        // Column 10 is the Gate column, so a disabled row disables its value cells too.
        EXPECT_EQ(source.isCellDisabled(row, 10), row >= 12) << row;
    }

    // The playing row wins over the focus.
    focus(4, 2);
    // Queried with false this time, row 4 is both focused and playing and still reads 3.
    EXPECT_EQ(source.getRowState(4, false), 3);

    // The cursor enters disabled rows.
    keys({ "f9" });
    // From row 4, f9 lands on row 15, the grid's last row, although only twelve steps are enabled.
    EXPECT_EQ(cursor(), "r15 c2");
}

TEST_F(PatternGridSource, CellTextWidths)
{
    // Column 1 is the row number column. Ids 2 to 9 are the eight note columns and 10 to 13 are
    // Gate, Vel, Offset and CC.
    EXPECT_EQ(source.getCellTextMaxWidth(1), 2);
    for (int id = 2; id <= 9; ++id)
        EXPECT_EQ(source.getCellTextMaxWidth(id), 4);
    for (int id = 10; id <= 13; ++id)
        EXPECT_EQ(source.getCellTextMaxWidth(id), 3);
}

TEST_F(PatternGridSource, ValueBars)
{
    auto& p = pattern();
    // Fifteen steps leave row 15 as the only disabled row, which the third case relies on.
    p.steps = 15;
    p.rows[5].gate = 90;
    p.rows[5].startOffset = 20;
    p.rows[6].gate = 400;
    p.rows[15].gate = 400;
    p.rows[3].startOffset = 30; // odd row: under shuffle its own offset does not count
    p.rows[7].repeat = 3;
    // Row 8 gets a controller value of 0, which must still show "0", unlike row 9, which has none.
    p.rows[8].ccs.set({ { 7, 0 } }, nullptr);

    // One column of one row: the view and shuffle in force, then the bar's expected text, fill,
    // part past the step, and whether it dims on a row without notes.
    struct Case
    {
        int row, columnId;
        bool repeatView;
        int shuffle;
        juce::String text;
        float fraction;
        float overflow;
        bool dimWithoutNotes;
    };
    // Gate fills as value over 100, so 400 reads 4.0 with an overflow of 0.25. Offset fills over
    // 67 and velocity and CC over 127. In the repeat view, rows 7 and 6 fill 3/3 and 1/3. A row
    // with no CC value falls below zero at -1/127, and only CC bars ignore the no-notes dimming.
    const Case cases[] {
        { 5, 10, false, 0, "80", 0.8f, 0.0f, true },           // shortened by its offset
        { 6, 10, false, 0, "400", 4.0f, 0.25f, true },         // longer than a step
        { 15, 10, false, 0, "400", 4.0f, 0.0f, true },         // disabled: no extension
        { 1, 11, false, 0, "80", 80.0f / 127.0f, 0.0f, true },
        { 3, 12, false, 50, "34", 34.0f / 67.0f, 0.0f, true }, // the shuffle delay
        { 3, 12, false, 0, "30", 30.0f / 67.0f, 0.0f, true },
        { 2, 12, false, 50, "", 0.0f, 0.0f, true },
        { 7, 12, true, 0, "3", 1.0f, 0.0f, true },
        { 6, 12, true, 0, "", 1.0f / 3.0f, 0.0f, true },
        { 3, 13, false, 0, "64", 64.0f / 127.0f, 0.0f, false },
        { 8, 13, false, 0, "0", 0.0f, 0.0f, false },
        { 9, 13, false, 0, "", -1.0f / 127.0f, 0.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.row) + "/" + juce::String(c.columnId));
        // View and shuffle are set on every pass, since earlier cases leave theirs behind.
        settings.showRepeatColumn = c.repeatView;
        song.globalShuffle = c.shuffle;
        // The row goes in as the row object itself, so no focus or selection enters the result.
        const auto bar = source.getValueBar(p.rows[(size_t) c.row], c.columnId);
        EXPECT_EQ(bar.text, c.text);
        EXPECT_FLOAT_EQ(bar.fraction, c.fraction);
        EXPECT_FLOAT_EQ(bar.overflow, c.overflow);
        EXPECT_EQ(bar.dimWithoutNotes, c.dimWithoutNotes);
    }
}

// Each cell as the grid paints it, against the same cell drawn by hand with
// the arguments its column's rule gives: the bar's length, colour, text,
// extension and the no-notes dimming.
TEST_F(PatternGridSource, CellsPaintTheirColumnsRule)
{
    auto& p = pattern();
    p.steps = 12;
    p.rows[2].vel = 90;
    p.rows[2].ccs.set({ { 7, 64 } }, nullptr); // row 2 has no notes
    // Row 5 has a note and a gate four steps long, so its bar extends; row 13 repeats this past
    // the twelve steps.
    p.rows[5].cols[0].noteIndex = 4;
    p.rows[5].gate = 400;
    p.rows[13].cols[0].noteIndex = 4;
    p.rows[13].gate = 400; // disabled: no extension
    focus(0, 2);

    // Every cell is painted into a 40 by 16 image, so a fraction of 1.0 is a 40-pixel meter.
    constexpr int w = 40, h = 16;
    const auto textColour = juce::Colours::white;
    const auto colour = [this](int slot) { return source.getColour(slot); };
    // Builds the painter for a cell as the column rule should draw it. The fill length in pixels
    // is fraction times w, so gate 4.0 passes 160 while the overflow argument carries the
    // extension.
    const auto meter = [&](int row, float fraction, bool notes, int slot, const char* text, float overflow) {
        return [=](juce::Graphics& g) {
            LookAndFeel1::drawBgMeter(g, (int) (fraction * (float) w), w, h, row, false, false, notes, colour(slot),
                                      colour(LookAndFeel1::gridBg), text, 12, overflow);
        };
    };
    const auto nothing = [](juce::Graphics&) {};
    // A centred dash in the text colour at the given alpha. Alpha 0 puts nothing into the cleared
    // image.
    const auto dash = [&](juce::uint8 alpha) {
        return [=](juce::Graphics& g) {
            g.setColour(textColour.withAlpha(alpha));
            g.drawText("-", 0, 0, w, h, juce::Justification::centred, false);
        };
    };

    struct Case
    {
        const char* name;
        int row, columnId;
        std::function<void(juce::Graphics&)> expected;
    };
    const Case cases[] {
        { "gate without notes is dimmed", 2, 10, meter(2, 1.0f, false, LookAndFeel1::gridGate, "100", 0.0f) },
        { "velocity without notes is dimmed", 2, 11, meter(2, 90.0f / 127.0f, false, LookAndFeel1::gridVel, "90", 0.0f) },
        { "controller without notes is not", 2, 13, meter(2, 64.0f / 127.0f, true, LookAndFeel1::gridCc, "64", 0.0f) },
        { "gate past the step", 5, 10, meter(5, 4.0f, true, LookAndFeel1::gridGate, "400", 0.25f) },
        { "gate past the step on a disabled row", 13, 10, meter(13, 4.0f, true, LookAndFeel1::gridGate, "400", 0.0f) },
        { "an empty offset has no bar", 2, 12, nothing },
        { "no controller value has no bar", 5, 13, nothing },
        { "an empty note cell is faint", 2, 3, dash(0x33) },
        { "an empty note cell on a disabled row is not drawn", 13, 3, dash(0) },
    };

    // The image is cleared to transparent on creation, so unpainted pixels compare equal in both
    // renders.
    const auto render = [&](const std::function<void(juce::Graphics&)>& paint) {
        juce::Image image(juce::Image::ARGB, w, h, true);
        juce::Graphics g(image);
        paint(g);
        return image;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The grid's own painting of the cell, at the same size and text colour as the expected
        // painter.
        const auto painted = render([&](juce::Graphics& g) { source.paintCellContent(g, c.row, c.columnId, w, h, textColour, false); });
        const auto expected = render(c.expected);
        // Counts every pixel that differs; the test allows none, so any change in colour, length
        // or text fails.
        int differing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                differing += painted.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
}

// A chain is a run of patterns that each chain after the previous one. Up and down moves leave one
// end of the run and come back at the other, while an unchained pattern wraps onto itself.
TEST_F(PatternGridSource, CursorWrapsThroughAChain)
{
    // Patterns A, B (chained), C (chained), D.
    for (int i = 0; i < 3; ++i)
        settings.addPattern(false);
    song.patterns[1]->chainAfterPreviousPattern = true;
    song.patterns[2]->chainAfterPreviousPattern = true;
    settings.gridWrapping = true;
    settings.gridWrappingChained = true;

    struct Case
    {
        const char* name;
        int pattern, row;
        const char* key;
        int expectedPattern;
        const char* expectedCursor;
    };
    // Page down moves four rows: from row 14 of pattern 1, 14 + 4 = 18 is past row 15, so the
    // cursor lands on row 2 of pattern 2.
    const Case cases[] {
        { "up from the second of a chain", 1, 0, "cursor up", 0, "r15 c2" },
        { "up from the chain's start", 0, 0, "cursor up", 2, "r15 c2" },
        { "down from the chain's last", 2, 15, "cursor down", 0, "r0 c2" },
        { "down within the chain", 0, 15, "cursor down", 1, "r0 c2" },
        { "a pattern alone wraps onto itself", 3, 15, "cursor down", 3, "r0 c2" },
        { "page down wraps too", 1, 14, "page down", 2, "r2 c2" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        settings.setCurrentPattern(c.pattern);
        focus(c.row, 2);
        keys({ c.key });
        EXPECT_EQ(settings.getCurrentPatternIndex(), c.expectedPattern);
        EXPECT_EQ(cursor(), c.expectedCursor);
    }

    // Chained wrapping needs wrapping itself.
    settings.gridWrapping = false;
    settings.setCurrentPattern(1);
    focus(0, 2);
    keys({ "cursor up" });
    // With plain wrapping off, cursor up on row 0 stays on the same pattern and row.
    EXPECT_EQ(settings.getCurrentPatternIndex(), 1);
    EXPECT_EQ(cursor(), "r0 c2");
}

// Writes the grid in both themes at two window widths as PNG files under the build directory's
// screenshots folder. The only assertion is that each write succeeds.
TEST_F(PatternGridSource, Screenshot)
{
    auto& p = pattern();
    p.steps = 12;
    p.rows[2].gate = 400;
    p.rows[2].cols[0].noteIndex = 4;
    p.rows[5].startOffset = 30;
    song.globalShuffle = 40;
    settings.refreshOptions.playingRow = 6;
    focus(1, 3);

    for (const auto* theme : { "Dark", "Light" })
        for (const int width : { 730, 1168 })
        {
            settings.setTheme(theme);
            // Height keeps the 730 by 530 proportion, so 1168 gives 848.
            fixture.setEditorSize(width, width * 530 / 730);
            // The table takes 600/730 of the width, for example 960 at 1168, and exactly sixteen
            // rows of height.
            table.setBounds(10, 10, width * 600 / 730, 16 * table.getRowHeight());
            const auto image = GridFixture::paintToImage(table);
            const auto name = juce::String("pattern_grid_") + theme + "_" + juce::String(width) + ".png";
            const auto file = juce::File(NUBRIX_BINARY_DIR).getChildFile("screenshots").getChildFile(name);
            file.getParentDirectory().createDirectory();
            // juce::FileOutputStream appends to a file that already exists, so the old screenshot
            // is deleted first.
            file.deleteFile();
            juce::FileOutputStream out(file);
            ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
        }
}
} // namespace
} // namespace nubrix::test
