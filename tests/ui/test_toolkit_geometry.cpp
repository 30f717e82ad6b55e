/*
 * Table-driven tests for the drawing helpers: button-text parsing and layout, LED and meter
 * geometry, meter colours and sunken-area scaling. Each test lists its cases in a local struct
 * array, runs the helper once per case, and compares every output field with the row. A stream
 * message or SCOPED_TRACE names the failing case. Fields a case does not check are left as {} or
 * 0.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "ui/toolkit/DrawingGeometry.h"

namespace
{
using Rect = juce::Rectangle<int>;

// A text starting with "{c}" yields glyph c, and the label is whatever follows the closing brace
// and one skipped character. A lone "+" or "-" maps to the glyphs U and T. Anything else,
// including "+5" and the empty string, is a plain label with no glyph.
TEST(ButtonText, BracesNameAGlyphAndTheRestIsTheLabel)
{
    struct Case
    {
        const char* text;
        bool hasGlyph;
        const char* glyph;
        const char* label;
    };
    const Case cases[] = {
        { "{Q}", true, "Q", "" },
        { "{L} HOLD", true, "L", "HOLD" },
        { "{X} SETTINGS", true, "X", "SETTINGS" },
        { "{k}", true, "k", "" },
        { "+", true, "U", "" },
        { "-", true, "T", "" },
        { "{X}ASETTINGS", true, "X", "SETTINGS" }, // characters 3 and 4 are skipped unseen
        { "PATTERN", false, "", "PATTERN" },
        { "+5", false, "", "+5" },
        { "", false, "", "" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = drawing::parseButtonText(c.text);
        EXPECT_EQ(parsed.hasGlyph, c.hasGlyph) << c.text;
        EXPECT_EQ(parsed.glyph, juce::String(c.glyph)) << c.text;
        EXPECT_EQ(parsed.label, juce::String(c.label)) << c.text;
    }
}

// Worked numbers: a glyph alone gets 0.6 of the height (40 gives 24, 20 gives 12). A plain label
// is inset by a tenth of the width on each side and at most 16 high (100x20 gives {10, 3, 80,
// 16}), with a text height of 0.3 of the button's height.
TEST(ButtonText, LayoutPlacesGlyphAndLabelAndDropsALabelTooWide)
{
    struct Case
    {
        const char* text;
        int w, h, labelWidth;
        bool glyph;
        Rect glyphArea;
        float glyphHeight;
        bool glyphCentred;
        bool label;
        Rect labelArea;
        float labelHeight;
    };
    const Case cases[] = {
        // Glyph alone: centred in the whole button at 0.6 of its height.
        { "{Q}", 40, 40, 0, true, { 0, 0, 40, 40 }, 24.0f, true, false, {}, 0.0f },
        { "+", 30, 20, 0, true, { 0, 0, 30, 20 }, 12.0f, true, false, {}, 0.0f },
        // Glyph with a label: the glyph left in its own rectangle, the label right of it.
        { "{L} HOLD", 100, 40, 50, true, { 7, 10, 85, 24 }, 16.0f, false, true, { 25, 14, 60, 16 }, 12.0f },
        // A label wider than the button goes; the glyph is centred in the glyph rectangle.
        { "{X} SETTINGS", 60, 40, 80, true, { 4, 10, 51, 24 }, 16.0f, true, false, {}, 0.0f },
        // Plain labels, including one on a button lower than 16 pixels.
        { "PATTERN", 100, 20, 0, false, {}, 0.0f, true, true, { 10, 3, 80, 16 }, 6.0f },
        { "OK", 50, 10, 0, false, {}, 0.0f, true, true, { 5, 0, 40, 10 }, 3.0f },
    };

    for (const auto& c : cases)
    {
        const auto layout = drawing::layoutButton(drawing::parseButtonText(c.text), c.w, c.h, c.labelWidth);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(layout.drawGlyph, c.glyph);
        EXPECT_EQ(layout.drawLabel, c.label);
        // Glyph fields are compared only when the glyph is drawn, since rows without one leave
        // them unspecified.
        if (c.glyph)
        {
            EXPECT_EQ(layout.glyphArea, c.glyphArea);
            EXPECT_FLOAT_EQ(layout.glyphHeight, c.glyphHeight);
            EXPECT_EQ(layout.glyphJustification == juce::Justification::centred, c.glyphCentred);
        }
        // Likewise, label fields are compared only when the layout keeps the label.
        if (c.label)
        {
            EXPECT_EQ(layout.labelArea, c.labelArea);
            EXPECT_FLOAT_EQ(layout.labelHeight, c.labelHeight);
        }
    }
}

// Rows follow half = size / 2 and k = half / 10 in whole numbers. For example, size 30 gives half
// 15, k 1, an 11-wide body and a y of 7 where it is drawn. Size 6 shows the body's size held at
// zero rather than going negative.
TEST(LedGeometry, SquareInTheTopLeftQuarterDrawnVerticallyCentred)
{
    struct Case
    {
        int size, half, k;
        Rect body, rim;
        juce::Point<int> drawnAt;
    };
    const Case cases[] = {
        { 20, 10, 1, { 2, 2, 6, 6 }, { 1, 1, 8, 8 }, { 0, 5 } },
        { 30, 15, 1, { 2, 2, 11, 11 }, { 1, 1, 13, 13 }, { 0, 7 } },
        { 40, 20, 2, { 2, 2, 16, 16 }, { 2, 2, 16, 16 }, { 0, 10 } },
        { 6, 3, 0, { 2, 2, 0, 0 }, { 0, 0, 3, 3 }, { 0, 1 } },
    };

    for (const auto& c : cases)
    {
        const auto led = drawing::ledGeometry(c.size);
        SCOPED_TRACE(c.size);
        EXPECT_EQ(led.half, c.half);
        EXPECT_EQ(led.k, c.k);
        EXPECT_EQ(led.body, c.body);
        EXPECT_EQ(led.rim, c.rim);
        EXPECT_EQ(led.drawnAt, c.drawnAt);
        // The highlight's width and centre scale with half and k rather than being listed per row.
        EXPECT_FLOAT_EQ(led.highlight.getWidth(), 0.4f * (float) c.half);
        EXPECT_EQ(led.highlightCentre, juce::Point<float>(4.0f * (float) c.k, 4.0f * (float) c.k));
    }
}

// The outline is the cell inset to {1, 2, w - 2, h - 4}. The bar starts at (3, 4), is h - 8 high,
// and spans (w - 6) * split / w, truncated (33 in 150 gives 31.68, so 31). The split is the
// position clipped to 0..w.
TEST(MeterGeometry, BarOutlineAndOverflowAtTwoCellSizes)
{
    struct Case
    {
        int position, w, h;
        float overflow;
        int split;
        Rect bar, outline, overflowBar;
    };
    // The overflow bar is that fraction of the unrounded bar length, rounded up. For example, 0.1
    // of 31.68 is 3.17, which becomes 4.
    const Case cases[] = {
        { 50, 100, 20, 0.0f, 50, { 3, 4, 47, 12 }, { 1, 2, 98, 16 }, {} },
        { 0, 100, 20, 0.0f, 0, { 3, 4, 0, 12 }, { 1, 2, 98, 16 }, {} },
        { 150, 100, 20, 0.0f, 100, { 3, 4, 94, 12 }, { 1, 2, 98, 16 }, {} },  // clipped to the cell
        { 100, 100, 20, 0.5f, 100, { 3, 4, 94, 12 }, { 1, 2, 98, 16 }, { 3, 4, 47, 12 } }, // a gate of 800
        { 75, 150, 30, 0.0f, 75, { 3, 4, 72, 22 }, { 1, 2, 148, 26 }, {} },
        { 150, 150, 30, 0.25f, 150, { 3, 4, 144, 22 }, { 1, 2, 148, 26 }, { 3, 4, 36, 22 } },
        { 33, 150, 30, 0.1f, 33, { 3, 4, 31, 22 }, { 1, 2, 148, 26 }, { 3, 4, 4, 22 } }, // overflow rounds up
        { 5, 0, 3, 0.0f, 0, { 3, 4, 0, 0 }, { 1, 2, 0, 0 }, {} }, // a cell too small for anything
    };

    for (const auto& c : cases)
    {
        const auto meter = drawing::meterGeometry(c.position, c.w, c.h, c.overflow);
        SCOPED_TRACE(juce::String(c.position) + " in " + juce::String(c.w) + "x" + juce::String(c.h));
        EXPECT_EQ(meter.split, c.split);
        EXPECT_EQ(meter.bar, c.bar);
        EXPECT_EQ(meter.outline, c.outline);
        EXPECT_EQ(meter.overflowBar, c.overflowBar);
    }
}

TEST(MeterColours, DimmingSelectionAndFocus)
{
    // Selection swaps the bar to its brighter form, while focus changes both text colours. Dimming
    // still applies on top of either.
    const juce::Colour bar(0xFFFF2F1Bu);
    const juce::Colour text(0xFF111111u);
    const auto brighter = juce::Colour(0xFFFF6A5Cu); // bar.brighter(0.4)

    struct Case
    {
        const char* name;
        int row;
        bool focused, selected, notes;
        juce::uint32 barRgb;
        float barAlpha;
        juce::uint32 besideRgb;
        float besideAlpha;
        juce::uint32 overRgb;
    };
    const Case cases[] = {
        { "plain row", 0, false, false, true, 0xFF2F1B, 0.9f, 0xFF2F1B, 1.0f, 0x111111 },
        { "row without notes", 3, false, false, false, 0xFF2F1B, 0.5f, 0xFF2F1B, 0.5f, 0x111111 },
        { "row past the steps", 16, false, false, true, 0xFF2F1B, 0.2f, 0xFF2F1B, 0.2f, 0x111111 },
        { "past the steps wins over no notes", 20, false, false, false, 0xFF2F1B, 0.2f, 0xFF2F1B, 0.2f, 0x111111 },
        { "selected", 0, false, true, true, 0xFF6A5C, 1.0f, 0xFF2F1B, 1.0f, 0x111111 },
        { "selected and dim", 5, false, true, false, 0xFF6A5C, 0.5f, 0xFF2F1B, 0.5f, 0x111111 },
        { "focused", 0, true, false, true, 0xFF2F1B, 0.9f, 0xFFFFFF, 1.0f, 0xFFFFFF },
        { "focused and dim", 16, true, false, true, 0xFF2F1B, 0.2f, 0xFFFFFF, 0.2f, 0xFFFFFF },
    };

    for (const auto& c : cases)
    {
        const auto colours = drawing::meterColours(bar, text, c.row, c.focused, c.selected, c.notes, 16);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(colours.bar.getARGB() & 0xFFFFFFu, c.barRgb);
        EXPECT_NEAR(colours.bar.getFloatAlpha(), c.barAlpha, 0.01f);
        EXPECT_EQ(colours.textBesideBar.getARGB() & 0xFFFFFFu, c.besideRgb);
        EXPECT_NEAR(colours.textBesideBar.getFloatAlpha(), c.besideAlpha, 0.01f);
        EXPECT_EQ(colours.textOverBar.getARGB() & 0xFFFFFFu, c.overRgb);
        EXPECT_EQ(colours.textOverBar.getAlpha(), 0xFF); // never dimmed
        // The overflow bar is never dimmed; the outline brightens on the focused cell.
        EXPECT_EQ(colours.overflow, brighter);
        // The outline follows the bar's dimmed colour and is brightened by 1.0 on the focused
        // cell.
        EXPECT_EQ(colours.outline, c.focused ? colours.bar.brighter(1.0f) : colours.bar);
    }
}

// A window of 1095x795 scales the area by 1.5, while one of 730x530, or a default scale, leaves it
// unchanged. In the last check the 1.4 scale turns 3 into 4.2 and 5 into 7, and the fraction is
// dropped.
TEST(SunkenArea, ScalesDesignUnitsToTheWindow)
{
    const Rect area(150, 100, 450, 300);
    EXPECT_EQ(drawing::sunkenAreaBounds(area, drawing::windowScale(1095, 795)), Rect(225, 150, 675, 450));
    EXPECT_EQ(drawing::sunkenAreaBounds(area, drawing::windowScale(730, 530)), area);
    EXPECT_EQ(drawing::sunkenAreaBounds(area, {}), area);
    // Truncated, not rounded.
    EXPECT_EQ(drawing::sunkenAreaBounds({ 3, 3, 5, 5 }, drawing::windowScale(1022, 742)), Rect(4, 4, 7, 7));
}
} // namespace
