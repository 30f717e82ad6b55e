/*
 * Computes, without painting, the rectangles, sizes and colours used by the toolkit's drawing. It
 * covers the window scale against the 730 x 530 design, where a button's glyph and label go, the
 * LED picture, grid meter bars and their colours, scaled sunken panels and the prompt dialog. Each
 * function takes sizes and flags and returns a plain struct, sharing only the design constants and
 * the truncation helper. parseButtonText's result feeds layoutButton, and layoutPrompt's
 * contentBottom feeds promptPanelArea.
 */
#include "ui/toolkit/DrawingGeometry.h"

#include <cmath>

namespace drawing
{
namespace
{
constexpr float designWidth = 730.0f;
constexpr float designHeight = 530.0f;

// A plain cast, so fractions go toward zero: 7.9 gives 7 and -0.5 gives 0. Every pixel value in
// this file is rounded this way.
int truncated(float value)
{
    return (int) value;
}
} // namespace

WindowScale windowScale(int editorWidth, int editorHeight)
{
    // An editor of 1460 x 1060 gives a scale of 2 x 2.
    return { (float) editorWidth / designWidth, (float) editorHeight / designHeight };
}

//==============================================================================
ButtonText parseButtonText(const juce::String& text)
{
    // The two plain signs are rewritten into glyph form first, so they take the glyph path below.
    const auto rewritten = text == "+" ? juce::String("{U}") : text == "-" ? juce::String("{T}") : text;

    ButtonText result;
    if (!rewritten.startsWith("{"))
    {
        result.label = rewritten;
        return result;
    }

    // "{G} LABEL": the glyph letter, two characters skipped unseen, the label.
    result.hasGlyph = true;
    result.glyph = rewritten.substring(1, 2);
    // A text of four characters or fewer, such as "{Q}", leaves an empty label, so the glyph is
    // drawn alone and filling the button.
    result.label = rewritten.substring(4);
    return result;
}

ButtonLayout layoutButton(const ButtonText& text, int width, int height, int labelWidth)
{
    const auto w = (float) width;
    const auto h = (float) height;

    ButtonLayout layout;
    auto label = text.label;

    if (text.hasGlyph)
    {
        layout.drawGlyph = true;
        if (label.isNotEmpty())
        {
            layout.glyphHeight = 0.4f * h;
            // At 100 x 40 the glyph area is {7, 10, 85, 24} and the glyph height is 16.
            layout.glyphArea = { truncated(0.075f * w), truncated(0.25f * h), truncated(0.85f * w),
                                 truncated(0.6f * h) };
            // Clearing the label also centres the glyph and skips the label block below.
            if (labelWidth > width)
                label.clear();
        }
        else
        {
            layout.glyphHeight = 0.6f * h;
            layout.glyphArea = { 0, 0, width, height };
        }
        layout.glyphJustification = label.isNotEmpty() ? juce::Justification::left : juce::Justification::centred;
    }

    if (label.isNotEmpty())
    {
        layout.drawLabel = true;
        layout.label = label;
        layout.labelHeight = 0.3f * h;
        const auto hh = juce::jmin(height, 16);
        // (height - hh) / 2 is an integer division done before the float add: at height 40, y =
        // truncated(2.2 + 12) = 14.
        const auto y = truncated(0.055f * h + (float) ((height - hh) / 2));
        // At 100 x 40 the label area is {25, 14, 60, 16} with a glyph and {10, 14, 80, 16} without
        // one.
        if (text.hasGlyph)
            layout.labelArea = { truncated(0.25f * w), y, truncated(w - 0.4f * w), hh };
        else
            layout.labelArea = { truncated(0.1f * w), y, truncated(w - 0.2f * w), hh };
    }

    return layout;
}

//==============================================================================
LedGeometry ledGeometry(int size)
{
    LedGeometry led;
    // At size 40: half is 20 and k is 2. The body and rim are both {2, 2, 16, 16}, the highlight
    // is {4, 4, 8, 8} centred at (8, 8), and the picture is drawn at (0, 10).
    led.half = truncated((float) size * 0.5f);
    led.k = truncated((float) size * 0.05f);
    // Clamped so that a size under 8 gives an empty body rather than a negative one.
    const auto m = juce::jmax(led.half - 4, 0);
    led.body = { 2, 2, m, m };
    led.rim = { led.k, led.k, led.half - 2 * led.k, led.half - 2 * led.k };
    const auto spot = 0.4f * (float) led.half;
    led.highlight = { (float) (2 * led.k), (float) (2 * led.k), spot, spot };
    led.highlightCentre = { (float) (4 * led.k), (float) (4 * led.k) };
    led.highlightEdge = { spot, spot };
    led.drawnAt = { 0, (int) std::floor((float) size / 4.0f) };
    return led;
}

//==============================================================================
MeterGeometry meterGeometry(int barPosition, int width, int height, float overflowFraction)
{
    MeterGeometry meter;
    meter.split = juce::jlimit(0, juce::jmax(width, 0), barPosition);

    // At the full position the bar spans width - 6: barPosition 50 in a 100-wide cell gives 47.
    // The zero-width test avoids dividing by zero.
    const auto barWidth = width > 0 ? truncated((float) meter.split / (float) width * (float) (width - 6)) : 0;
    const auto barHeight = juce::jmax(height - 8, 0);
    meter.bar = { 3, 4, juce::jmax(barWidth, 0), barHeight };
    meter.outline = { 1, 2, juce::jmax(width, 2) - 2, juce::jmax(height, 4) - 4 };

    if (overflowFraction > 0.0f)
        meter.overflowBar = { 3, 4, (int) std::ceil((float) meter.bar.getWidth() * overflowFraction), barHeight };

    return meter;
}

MeterColours meterColours(juce::Colour barColour, juce::Colour textColour, int row, bool focused,
                          bool selected, bool rowHasNotes, int stepCount)
{
    // -1 means no dimming. Being past the step count is tested first, so such a row gets 0.2 even
    // when it has notes.
    const auto dimAlpha = row >= stepCount ? 0.2f : !rowHasNotes ? 0.5f : -1.0f;
    const auto dimmed = [dimAlpha](juce::Colour c) { return dimAlpha >= 0.0f ? c.withAlpha(dimAlpha) : c; };

    MeterColours colours;
    colours.bar = dimmed(selected ? barColour.brighter(0.4f) : barColour.withAlpha(0.9f));
    colours.outline = focused ? colours.bar.brighter(1.0f) : colours.bar;
    colours.overflow = barColour.brighter(0.4f);
    colours.textOverBar = focused ? juce::Colours::white : textColour;
    colours.textBesideBar = dimmed(focused ? juce::Colours::white : barColour);
    return colours;
}

//==============================================================================
juce::Rectangle<int> sunkenAreaBounds(juce::Rectangle<int> area, WindowScale scale)
{
    // Each part is scaled and truncated on its own. At scale 1.5, an area at x 1 with width 1
    // stays x 1, width 1, and ends at 2 rather than 3.
    return { truncated((float) area.getX() * scale.sx), truncated((float) area.getY() * scale.sy),
             truncated((float) area.getWidth() * scale.sx), truncated((float) area.getHeight() * scale.sy) };
}

//==============================================================================
PromptLayout layoutPrompt(WindowScale scale, int width, const std::vector<int>& rowHeights, int buttonCount)
{
    const auto x = [&scale](float v) { return truncated(v * scale.sx); };
    const auto y = [&scale](float v) { return truncated(v * scale.sy); };

    PromptLayout layout;
    layout.closeButton = { x(575), y(106), x(20), y(20) };
    layout.title = { x(160), y(110), x(410), y(16) };

    // rowY stays in design units and is scaled only where it is used.
    int rowY = 150;
    for (const auto height : rowHeights)
    {
        layout.rows.push_back({ x(170), y((float) rowY), x(410), y((float) height) });
        rowY += height;
    }

    const auto step = 110.0f * scale.sx;
    // Centres the buttons within width. At scale 1, width 730 and 3 buttons, the first x is 15 +
    // (730 - 330) / 2 = 215, then 325 and 435.
    auto buttonX = x(15) + (width - truncated((float) buttonCount * scale.sx * 110.0f)) / 2;
    for (int i = 0; i < buttonCount; ++i)
    {
        layout.buttons.push_back({ buttonX, y((float) (rowY + 20)), x(100), y(30) });
        buttonX = truncated((float) buttonX + step);
    }

    // The buttons end at rowY + 50, so contentBottom is their bottom edge in design units.
    layout.contentBottom = rowY + 50;
    return layout;
}

juce::Rectangle<int> promptPanelArea(int contentBottom)
{
    // The panel ends 10 below contentBottom: rows of 20 and 20 give contentBottom 240 and a panel
    // of {150, 100, 450, 150}.
    return { 150, 100, 450, contentBottom - 90 };
}
} // namespace drawing
