/*
 * Draws JUCE's widgets and the plug-in's own pictures for LookAndFeel1: buttons with bevelled
 * bodies and icon glyphs, toggles as LEDs, labels styled by the control that owns them, bar
 * sliders, text-only tabs, sunken panels and grid-cell meters. Sizes and layouts come from the
 * drawing:: helpers, and colours come from the theme's colour slots. LED pictures are rendered
 * once and kept in imageCache.leds, keyed by state, size and currentImageCacheId(), which is
 * rebuilt only when the theme name or editor size changes. On a miss, older pictures are dropped.
 * drawSplitText serves both sliders and meters, drawing one text clipped into two colours.
 */
#include "ui/toolkit/DrawingGeometry.h"
#include "ui/toolkit/ExtendedControls.h"
#include "ui/toolkit/LookAndFeel1.h"

#include <algorithm>
#include <cmath>

namespace
{
// Drawing options of a label: a LabelExtended's own, overridden by a slider
// or combo box that the label belongs to; a plain label counts as style 1.
struct LabelOptions
{
    // 0 draws at most the background, 1 uses the fallback face with extra kerning, 2 uses the text
    // face, and 3 is a filled value box; any other value draws only the background.
    int style = 1;
    bool scaleFont = false;
    // Used only with scaleFont: the height is the label height times this, truncated, so h 20 and
    // 0.75 give 15.
    double fontScale = 1.0;
    // Both stay empty unless a LabelExtended supplies them; a set background replaces style 3's
    // own fill.
    std::optional<juce::Colour> background;
    std::optional<juce::Colour> textColour;
    bool hoverHighlight = false;
};

// The parent test runs after the LabelExtended copy, so a slider's or combo box's label gets its
// style and scaleFont forced but keeps its fontScale, colours and hover flag.
LabelOptions labelOptions(juce::Label& label)
{
    LabelOptions options;
    if (auto* extended = dynamic_cast<LabelExtended*>(&label))
    {
        options.style = extended->labelStyle;
        options.scaleFont = extended->scaleFont;
        options.fontScale = extended->fontScale;
        options.background = extended->overrideColour1;
        options.textColour = extended->overrideColour2;
        options.hoverHighlight = extended->hoverHighlight;
    }

    auto* parent = label.getParentComponent();
    if (auto* slider = dynamic_cast<juce::Slider*>(parent))
    {
        // A bar slider writes its value across the bar itself.
        options.style = slider->getSliderStyle() == juce::Slider::LinearBar ? 0 : 3;
        options.scaleFont = true;
    }
    else if (dynamic_cast<juce::ComboBox*>(parent) != nullptr)
    {
        options.style = 3;
        options.scaleFont = true;
    }
    return options;
}

// Text in two colours split at x: left of it in `left`, right of it in
// `right`. The context comes back unclipped.
void drawSplitText(juce::Graphics& g, const juce::String& text, int width, int height, int x, juce::Colour left,
                   juce::Colour right)
{
    {
        const juce::Graphics::ScopedSaveState state(g);
        // x beyond width leaves the right part zero wide through jmax; for width 100 and x 30 the
        // left colour covers 0..30 and the right 30..100.
        g.reduceClipRegion(0, 0, x, height);
        g.setColour(left);
        g.drawFittedText(text, 0, 0, width, height, juce::Justification::centred, 1, 0.0f);
    }
    {
        const juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(x, 0, juce::jmax(width - x, 0), height);
        g.setColour(right);
        g.drawFittedText(text, 0, 0, width, height, juce::Justification::centred, 1, 0.0f);
    }
}
} // namespace

//==============================================================================
void LookAndFeel1::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                        bool highlighted, bool down)
{
    // The backgroundColour JUCE passes is ignored; the theme's slots decide.
    drawCustomButton(g, button, highlighted, down, true);
}

void LookAndFeel1::drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool)
{
    // The text is drawn with the body.
}

void LookAndFeel1::drawDrawableButton(juce::Graphics& g, juce::DrawableButton& button, bool highlighted, bool down)
{
    // ImageRaw buttons draw only text or glyph, in the navigation colours.
    drawCustomButton(g, button, highlighted, down, button.getStyle() != juce::DrawableButton::ImageRaw);
}

void LookAndFeel1::drawCustomButton(juce::Graphics& g, juce::Button& button, bool highlighted, bool down,
                                    bool withBody)
{
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    const auto scale = drawing::windowScale(editorWidth, editorHeight);
    // Active when pressed or toggled on.
    const auto active = down || button.getToggleState();
    const auto disabled = !button.isEnabled(); // also when a parent is disabled

    // The label goes in the context's font as it was on entry.
    const auto labelFontBase = g.getCurrentFont();

    if (withBody)
    {
        auto c1 = colours[buttonBg1];
        auto c2 = colours[buttonBg2];
        if (disabled)
        {
            c1 = c1.darker(0.2f);
            c2 = c2.darker(0.2f);
        }

        // The outer body is inset 2 px; the inner panel by 15% of the height, so h 40 gives i 6
        // and an inner rectangle of w-12 by 28. jmax keeps tiny buttons at zero size instead of
        // negative.
        const juce::Rectangle<float> outer(2.0f, 2.0f, (float) juce::jmax(w - 4, 0), (float) juce::jmax(h - 4, 0));
        const auto i = (int) (0.15f * (float) h);
        const juce::Rectangle<int> innerInt(i, i, juce::jmax(w - 2 * i, 0), juce::jmax(h - 2 * i, 0));
        const auto inner = innerInt.toFloat();

        // Horizontal gradient on the outer body, vertical on the inner, both scaled in corner
        // radius by the window's horizontal factor.
        g.setGradientFill(juce::ColourGradient(c2, 0.0f, 0.0f, c1, (float) w, 0.0f, false));
        g.fillRoundedRectangle(outer, 5.0f * scale.sx);
        g.setGradientFill(juce::ColourGradient(c1, 0.0f, 0.0f, c2, 0.0f, (float) h, false));
        g.fillRoundedRectangle(inner, 3.75f * scale.sx);

        g.setColour(juce::Colours::black.withAlpha(0.2f));
        g.drawRoundedRectangle(outer, 5.0f * scale.sx, 1.0f);
        g.setColour(juce::Colours::black.withAlpha(0.05f));
        g.drawRoundedRectangle(inner, 3.75f * scale.sx, 1.0f);
    }

    juce::Colour colour;
    // Precedence: disabled, then active, then hover, then an explicitly set textColourId, then the
    // theme's plain text slot.
    if (disabled)
        colour = colours[buttonTextDisabled].brighter(0.2f);
    else if (active)
        colour = colours[withBody ? buttonTextActive : buttonNavTextActive];
    else if (highlighted)
        colour = colours[buttonTextActive].darker(0.1f);
    else if (button.isColourSpecified(juce::DrawableButton::textColourId))
        colour = button.findColour(juce::DrawableButton::textColourId);
    else
        colour = colours[withBody ? buttonText : buttonNavText];

    const auto parsed = drawing::parseButtonText(button.getButtonText());
    // Measured only when both a glyph and a label are present, in the fallback face, so
    // layoutButton can place them side by side.
    const auto labelWidth = parsed.hasGlyph && parsed.label.isNotEmpty()
                                ? (int) std::ceil(fallbackFont.getStringWidthFloat(parsed.label))
                                : 0;
    const auto layout = drawing::layoutButton(parsed, w, h, labelWidth);

    // Setting iconFont here is why the entry font was captured above: the label must not inherit
    // it.
    if (layout.drawGlyph)
    {
        g.setColour(colour.withAlpha(disabled ? 0.2f : 0.8f));
        g.setFont(iconFont.withHeight(layout.glyphHeight));
        g.drawFittedText(parsed.glyph, layout.glyphArea, layout.glyphJustification, 1, 0.0f);
    }

    if (layout.drawLabel)
    {
        // The label keeps the entry font's face at the layout's height, never bold.
        auto font = labelFontBase.withHeight(layout.labelHeight);
        font.setBold(false);
        g.setColour(colour.withAlpha(1.0f));
        g.setFont(font);
        g.drawFittedText(layout.label, layout.labelArea, juce::Justification::centred, 1, 0.0f);
    }
}

void LookAndFeel1::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool down)
{
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    const auto scale = drawing::windowScale(editorWidth, editorHeight);

    // The LED picture is as tall as the button.
    drawLed(g, button.getToggleState() || down, h);

    const auto fontHeight = 0.6f * (float) h;
    g.setColour(findColour(juce::ToggleButton::textColourId));
    g.setFont(g.getCurrentFont().withHeight(fontHeight));
    // Text starts 15 design pixels in; the top offset centres the line, so h 20 and font 12 give y
    // 4.
    g.drawText(button.getButtonText(),
               juce::Rectangle<int>((int) (scale.sx * 15.0f), (int) std::ceil(((float) h - fontHeight) / 2.0f), w, h),
               juce::Justification::topLeft, true);
}

//==============================================================================
void LookAndFeel1::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Kept as V4's fill; only the outline is suppressed below.
    LookAndFeel_V4::fillTextEditorBackground(g, width, height, editor);
}

void LookAndFeel1::drawTextEditorOutline(juce::Graphics&, int, int, juce::TextEditor&)
{
}

void LookAndFeel1::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox&)
{
    // No arrow and no outline: the text is the box's label, drawn as a value.
    g.setColour(colours[controlBg]);
    // The corner radius is a fixed 5 px, unscaled.
    g.fillRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, 5.0f);
}

void LookAndFeel1::drawLabel(juce::Graphics& g, juce::Label& label)
{
    const auto w = label.getWidth();
    const auto h = label.getHeight();
    const auto options = labelOptions(label);

    if (options.background)
    {
        g.setColour(*options.background);
        g.fillRoundedRectangle(0.0f, 0.0f, (float) w, (float) h, 5.0f);
    }

    // Style 0 and unknown styles stop after the optional background.
    if (options.style < 1 || options.style > 3)
        return;

    auto font = options.style == 1 ? fallbackFont.withExtraKerningFactor(0.05f) : textFont;
    // A scaled height is truncated to whole pixels before use.
    font = font.withHeight(options.scaleFont ? (float) (int) ((double) h * options.fontScale)
                                             : label.getFont().getHeight());
    g.setFont(font);

    if (options.style == 3)
    {
        // Drawn only when no override background was painted; a disabled label gets the disabled
        // slot.
        if (!options.background)
        {
            g.setColour(colours[label.isEnabled() ? controlBg : controlDisabled]);
            g.fillRoundedRectangle(0.0f, 0.0f, (float) w, (float) h, 5.0f);
        }

        if (label.isBeingEdited())
            return; // the editor shows the text

        // Five design pixels of inset each side keep the text off the rounded corners.
        const auto inset = (int) (drawing::windowScale(editorWidth, editorHeight).sx * 5.0f);
        g.setColour(label.findColour(juce::Label::textColourId));
        g.drawFittedText(label.getText(), inset, 0, juce::jmax(w - 2 * inset, 0), h, juce::Justification::centred, 1,
                         0.0f);
        return;
    }

    auto colour = colours[text];
    // Hover colour wins over an override colour; the text may wrap to two lines.
    if (options.hoverHighlight && label.isMouseOver(false))
        colour = colours[buttonTextActive].darker(0.1f);
    else if (options.textColour)
        colour = *options.textColour;

    g.setColour(colour);
    g.drawFittedText(label.getText(), 0, 0, w, h, label.getJustificationType(), 2, 0.0f);
}

//==============================================================================
void LookAndFeel1::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                                    float, const juce::Slider::SliderStyle, juce::Slider& slider)
{
    g.setColour(colours[controlBg]);
    g.fillAll();

    // darker(1.0) marks a disabled slider while keeping its hue.
    auto barColour = slider.findColour(juce::Slider::backgroundColourId);
    if (!slider.isEnabled())
        barColour = barColour.darker(1.0f);

    g.setColour(barColour);
    g.drawRect(x, y, width, height, 1);

    // p is clamped to width, then 0..width is mapped onto 0..width-4, so width 104 and position 52
    // give a 50 px bar starting at 3 inside the 1 px outline.
    const auto p = juce::jmin((int) sliderPos, width);
    const auto barWidth = width > 0 ? (int) ((float) p / (float) width * (float) (width - 4)) : 0;
    g.fillRect(3, 3, juce::jmax(barWidth, 0), juce::jmax(height - 4, 0));

    const juce::Graphics::ScopedSaveState state(g);
    g.setFont(textFont.withHeight((float) slider.getHeight()));
    // The split at p prints the value in controlBg over the bar and in the bar colour beside it;
    // the saved state restores the font afterwards.
    drawSplitText(g, juce::String(slider.getValue()), width, height, juce::jmax(p, 0), colours[controlBg],
                  barColour);
}

void LookAndFeel1::drawLinearSliderBackground(juce::Graphics&, int, int, int, int, float, float, float,
                                              const juce::Slider::SliderStyle, juce::Slider&)
{
}

void LookAndFeel1::drawLinearSliderThumb(juce::Graphics&, int, int, int, int, float, float, float,
                                         const juce::Slider::SliderStyle, juce::Slider&)
{
}

juce::Label* LookAndFeel1::createSliderTextBox(juce::Slider& slider)
{
    // Returned raw; JUCE's Slider takes ownership as its value box.
    auto* box = new CenteredEditableLabel({}, {});
    box->setFont(textFont);
    box->setColour(juce::Label::textColourId, juce::Colours::white);
    box->setColour(juce::Label::textWhenEditingColourId, juce::Colours::white);
    box->setColour(juce::CaretComponent::caretColourId, juce::Colours::black);
    box->setColour(juce::Label::backgroundWhenEditingColourId, slider.findColour(juce::Slider::backgroundColourId));
    return box;
}

//==============================================================================
void LookAndFeel1::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool, bool)
{
    // The front tab's text uses the active colour; its height is 10 design pixels, scaled
    // vertically.
    const auto isFront = button.getTabbedButtonBar().getCurrentTabIndex() == button.getIndex();
    g.setColour(colours[isFront ? buttonTextActive : buttonText]);
    g.setFont(g.getCurrentFont().withHeight(drawing::windowScale(editorWidth, editorHeight).sy * 10.0f));
    g.drawText(button.getButtonText(), button.getActiveArea(), juce::Justification::topLeft, true);
}

void LookAndFeel1::drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics& g, int, int)
{
    // Filling with transparent black paints nothing over what lies behind.
    g.fillAll(juce::Colours::transparentBlack);
}

// Leaving the path empty gives fillTabButtonShape nothing to fill.
void LookAndFeel1::createTabButtonShape(juce::TabBarButton&, juce::Path&, bool, bool)
{
    // Tabs have no shape.
}

void LookAndFeel1::fillTabButtonShape(juce::TabBarButton&, juce::Graphics&, const juce::Path&, bool, bool)
{
}

//==============================================================================
juce::String LookAndFeel1::getLedCacheKey(bool on, int size) const
{
    return juce::String("led-") + (on ? "on-" : "off-") + juce::String(size) + "-" + getImageCacheId();
}

// Compared field by field against the last build, so a hit allocates nothing.
const juce::String& LookAndFeel1::currentImageCacheId()
{
    // Rebuilt only when the theme or the window size changes, so that checking
    // a cached picture costs no allocation.
    if (idThemeName != themeName || idWidth != editorWidth || idHeight != editorHeight)
    {
        idThemeName = themeName;
        idWidth = editorWidth;
        idHeight = editorHeight;
        idText = getImageCacheId();
    }
    return idText;
}

const juce::Image& LookAndFeel1::getLedImage(bool on, int size)
{
    const auto& id = currentImageCacheId();
    auto& leds = imageCache.leds;

    // Linear search; the list holds only pictures of the current key.
    for (auto& led : leds)
        if (led.on == on && led.size == size && led.imageCacheId == id)
            return led.entry.image;

    // Pictures of an earlier theme or window size are never drawn again.
    leds.erase(std::remove_if(leds.begin(), leds.end(), [&id](const LedCacheEntry& led) { return led.imageCacheId != id; }),
               leds.end());

    LedCacheEntry led;
    led.on = on;
    led.size = size;
    led.imageCacheId = id;
    led.entry.id = getLedCacheKey(on, size);
    led.entry.image = renderLed(on, size);
    // Counts renders only, never cache hits.
    ++imageCache.ledRenders;
    // push_back may reallocate, so a reference from an earlier call is good only until the next
    // miss; drawLed uses it at once.
    leds.push_back(led);
    return leds.back().entry.image;
}

juce::Image LookAndFeel1::renderLed(bool on, int size) const
{
    // A cleared size-by-size ARGB picture, transparent outside the LED's shapes.
    juce::Image image(juce::Image::ARGB, size, size, true);
    juce::Graphics g(image);

    const auto led = drawing::ledGeometry(size);
    const auto base = colours[on ? ledActive : ledInactive];
    const auto half = (float) led.half;
    const auto k = (float) led.k;

    // Body gradient runs from a brightened top-left to the base colour at the centre.
    g.setGradientFill(juce::ColourGradient(base.brighter(0.7f), 0.0f, 0.0f, base, half, half, false));
    g.fillRect(led.body);

    juce::Path rim;
    rim.addRoundedRectangle(led.rim.toFloat(), k);
    g.setGradientFill(juce::ColourGradient(base, 0.0f, 0.0f, base.brighter(0.8f), half, half, false));
    // An unlit LED's rim is drawn at 40% opacity.
    g.setOpacity(on ? 1.0f : 0.4f);
    g.strokePath(rim, juce::PathStrokeType(k, juce::PathStrokeType::beveled, juce::PathStrokeType::rounded));

    // A radial white glow fading to transparent gives the lens highlight.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, led.highlightCentre,
                                           juce::Colours::white.withAlpha(0.0f), led.highlightEdge, true));
    g.setOpacity(0.4f);
    g.fillRoundedRectangle(led.highlight, k);
    return image;
}

void LookAndFeel1::drawLed(juce::Graphics& g, bool on, int size)
{
    // Nothing is rendered or cached for an empty size.
    if (size <= 0)
        return;

    // ledGeometry gives the offset that centres the picture vertically at the left edge.
    const auto at = drawing::ledGeometry(size).drawnAt;
    g.drawImageAt(getLedImage(on, size), at.x, at.y);
}

//==============================================================================
void LookAndFeel1::drawSunkenArea(juce::Graphics& g, juce::Rectangle<int> area, bool scaleToWindow, float cornerSize)
{
    // Without scaleToWindow the area is used with a default-constructed scale.
    const auto scale = scaleToWindow ? drawing::windowScale(editorWidth, editorHeight) : drawing::WindowScale {};
    const auto bounds = drawing::sunkenAreaBounds(area, scale);
    const auto radius = cornerSize * scale.sx;

    g.setColour(juce::Colours::black.withAlpha(0.3f));
    // The outline's radius is one pixel above the truncated fill radius: corner 4 at factor 1.5
    // gives a fill of 6 and an outline of 7.
    g.drawRoundedRectangle(bounds.toFloat(), (float) ((int) radius + 1), 1.0f);

    // The gradient spans the area's scaled top to bottom, independent of the bounds' inset.
    const auto top = (float) area.getY() * scale.sy;
    const auto bottom = (float) area.getBottom() * scale.sy;
    g.setGradientFill(juce::ColourGradient(colours[sunkenBg1], 0.0f, top, colours[sunkenBg2], 0.0f, bottom, false));
    g.fillRoundedRectangle(bounds.toFloat(), radius);
}

//==============================================================================
void LookAndFeel1::drawBgMeter(juce::Graphics& g, int barPosition, int width, int height, int row, bool focused,
                               bool selected, bool rowHasNotes, juce::Colour barColour, juce::Colour textColour,
                               juce::String text, int stepCount, float overflowFraction)
{
    // The caller goes on drawing the cell's borders: give its context back as
    // it was, font and clip included.
    const juce::Graphics::ScopedSaveState state(g);

    // All rectangles and the text split point come from meterGeometry.
    const auto meter = drawing::meterGeometry(barPosition, width, height, overflowFraction);
    // This local palette stands in for the slot array, which a static method cannot reach.
    const auto colours = drawing::meterColours(barColour, textColour, row, focused, selected, rowHasNotes, stepCount);

    g.setColour(colours.bar);
    g.fillRect(meter.bar);
    g.setColour(colours.outline);
    g.drawRect(meter.outline, 1);

    // Drawn only when overflowFraction gives the overflow bar a size.
    if (!meter.overflowBar.isEmpty())
    {
        g.setColour(colours.overflow);
        g.fillRect(meter.overflowBar);
    }

    // Text is 60% of the cell height, so a 20 px cell gets 12 px text.
    g.setFont(g.getCurrentFont().withHeight(0.6f * (float) height));
    drawSplitText(g, text, width, height, meter.split, colours.textOverBar, colours.textBesideBar);
}
