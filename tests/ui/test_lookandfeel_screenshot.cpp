/*
 * Draws one reference image for each of the Dark and Light built-in themes and saves it as a PNG
 * in the screenshot folder. Each image shows every icon letter in a button-coloured box, at a
 * large size and at a small size beside the same letter in the text font. It also shows two
 * icon-plus-label layouts, a sample line in each font family, and a swatch with its name for every
 * colour slot. Before saving, the test checks that each large glyph cell has enough pixels that
 * differ from the box colour to show that a glyph was drawn.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/Screenshot.h"
#include "ui/toolkit/LookAndFeel1.h"

namespace
{
using Slot = LookAndFeel1::ColourSlot;

// Each character is drawn once in the icon font; the loops take their count from this string's
// length.
const char* const iconLetters = "HIkLQSTUVX";

using nubrix::test::savePng;
using nubrix::test::screenshotFolder;

// Compares whole ARGB values exactly, so anti-aliased edge pixels also count as different; an
// empty image gives 0.
int countPixelsDifferentFrom(const juce::Image& image, juce::Colour background)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) != background)
                ++count;
    return count;
}
} // namespace

// Renders the icon glyphs and sample text in both themes so that a reviewer can
// look at them: <build>/ui-screenshots/lookandfeel-<theme>.png.
TEST(LookAndFeelScreenshot, GlyphsAndTextInBothThemes)
{
    for (const auto* theme : { "Dark", "Light" })
    {
        // A fresh look-and-feel for each theme, so no colour or font from the previous theme
        // carries over.
        LookAndFeel1 lnf;
        lnf.applyBuiltInTheme(theme);
        // The popup-menu sample line below labels itself with this 730 x 530 size.
        lnf.editorWidth = 730;
        lnf.editorHeight = 530;

        const auto c = [&lnf](Slot slot) { return lnf.colours[(size_t) slot]; };

        // Cleared to transparent first; the gradient then covers the full 560-pixel height, from
        // bg1 at the top to bg2 at the bottom.
        juce::Image image(juce::Image::ARGB, 730, 560, true);
        juce::Graphics g(image);
        g.setGradientFill(juce::ColourGradient(c(LookAndFeel1::bg1), 0.0f, 0.0f, c(LookAndFeel1::bg2), 0.0f, 560.0f, false));
        g.fillAll();

        // The glyphs, large and at button size, with their letters.
        const juce::String letters(iconLetters);
        for (int i = 0; i < letters.length(); ++i)
        {
            // Boxes are 60 wide on a 70 pitch: letter 9 starts at 645 and ends at 705, inside the
            // 730 width.
            const auto x = 15 + i * 70;
            g.setColour(c(LookAndFeel1::controlBg));
            g.fillRoundedRectangle((float) x, 15.0f, 60.0f, 60.0f, 5.0f);
            g.setColour(c(LookAndFeel1::buttonTextActive));
            g.setFont(lnf.iconFont.withHeight(36.0f));
            g.drawFittedText(letters.substring(i, i + 1), x, 15, 60, 60, juce::Justification::centred, 1, 0.0f);

            g.setColour(c(LookAndFeel1::buttonText));
            g.setFont(lnf.iconFont.withHeight(14.0f));
            // The small glyph sits in a 24-wide box at the left, and the same letter in the text
            // font starts 30 pixels to its right.
            g.drawFittedText(letters.substring(i, i + 1), x, 80, 24, 20, juce::Justification::centred, 1, 0.0f);
            g.setColour(c(LookAndFeel1::text));
            g.setFont(lnf.textFont.withHeight(14.0f));
            g.drawText(letters.substring(i, i + 1), x + 30, 80, 30, 20, juce::Justification::centredLeft);
        }

        // A glyph with a label, as an icon button lays them out.
        g.setColour(c(LookAndFeel1::buttonText));
        // Heights 16 and 12 are 0.4 and 0.3 of 40, with the glyph 8 pixels and the label 37 pixels
        // in from the button's left edge.
        g.setFont(lnf.iconFont.withHeight(0.4f * 40.0f));
        g.drawFittedText("X", 15 + 8, 115 + 10, 130, 24, juce::Justification::centredLeft, 1, 0.0f);
        g.setFont(juce::Font(0.3f * 40.0f)); // the default font: the fallback family
        g.drawFittedText("SETTINGS", 15 + 37, 115 + 12, 90, 16, juce::Justification::centred, 1, 0.0f);
        g.setFont(lnf.iconFont.withHeight(0.4f * 40.0f));
        g.drawFittedText("L", 175 + 8, 115 + 10, 130, 24, juce::Justification::centredLeft, 1, 0.0f);
        g.setFont(juce::Font(0.3f * 40.0f));
        g.drawFittedText("HOLD", 175 + 37, 115 + 12, 90, 16, juce::Justification::centred, 1, 0.0f);

        // Sample text in the three families.
        g.setColour(c(LookAndFeel1::text));
        g.setFont(lnf.fallbackFont.withHeight(20.0f));
        // The resolved typeface name is printed, so the image shows which family was actually
        // found.
        g.drawText("Fallback " + lnf.fallbackFont.getTypefaceName() + ": PATTERN ASSIGN 0123", 15, 160, 700, 26,
                   juce::Justification::centredLeft);
        g.setFont(lnf.textFont.withHeight(20.0f));
        g.drawText("Text " + lnf.textFont.getTypefaceName() + ": Gate Vel Offset CC # 100% C#3 -12", 15, 190, 700, 26,
                   juce::Justification::centredLeft);
        g.setFont(lnf.getPopupMenuFont());
        g.drawText("Popup menu font at 730 x 530: Load demo patterns   Ctrl+Shift+C", 15, 220, 700, 22,
                   juce::Justification::centredLeft);

        // Every colour slot with its name.
        for (int slot = 0; slot < LookAndFeel1::numColourSlots; ++slot)
        {
            // Four swatches per row on a 178 pitch and 29 rows apart: slot 5 lands at x 193, y
            // 284.
            const auto x = 15 + (slot % 4) * 178;
            const auto y = 255 + (slot / 4) * 29;
            g.setColour(juce::Colours::black);
            g.drawRect(x, y, 24, 24);
            g.setColour(c((Slot) slot));
            g.fillRect(x + 1, y + 1, 22, 22);
            g.setColour(c(LookAndFeel1::text));
            g.setFont(lnf.textFont.withHeight(14.0f));
            const auto* name = LookAndFeel1::getThemeAttributeName(slot);
            // A slot with no theme attribute name is labelled "gridRepeat".
            g.drawText(name != nullptr ? juce::String(name) : juce::String("gridRepeat"), x + 30, y, 145, 24,
                       juce::Justification::centredLeft);
        }

        // Each glyph cell shows the glyph: pixels that are not the box colour.
        for (int i = 0; i < letters.length(); ++i)
        {
            // The cell is inset 8 pixels from the 60 x 60 box, beyond its 5-pixel corner radius,
            // so the gradient outside the rounded corners is never counted.
            const auto cell = image.getClippedImage({ 15 + i * 70 + 8, 23, 44, 44 });
            EXPECT_GT(countPixelsDifferentFrom(cell, c(LookAndFeel1::controlBg)), 40) << theme << " glyph " << letters[i];
        }

        const auto file = screenshotFolder().getChildFile(juce::String("lookandfeel-") + theme + ".png");
        // On failure the message gives the target path.
        EXPECT_TRUE(savePng(image, file)) << file.getFullPathName();
    }
}

