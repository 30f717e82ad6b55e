/*
 * Paints LookAndFeel1 drawings into small images and reads pixels back to check colours, clipping
 * and caching. DarkLookAndFeel gives each test the Dark theme and an editor size without a window,
 * and its c reads one colour slot. sameRgb compares two colours channel by channel within a
 * tolerance, and mostOpaquePixel picks out a drawing's own colour. The tests cover the meter and
 * bar slider, the LED picture cache with its keys and allocation cost, label and value-box
 * backgrounds by style, icon-button glyph colours, disabled button bodies and the sunken panel's
 * scaling.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/AllocationCounter.h"
#include "ui/toolkit/ExtendedControls.h"
#include "ui/toolkit/LookAndFeel1.h"

namespace
{
using Slot = LookAndFeel1::ColourSlot;

struct DarkLookAndFeel : LookAndFeel1
{
    // editorWidth and editorHeight are set directly, as a window's resized would set them; 730 x
    // 530 is the design size.
    DarkLookAndFeel(int width = 730, int height = 530)
    {
        applyBuiltInTheme("Dark");
        editorWidth = width;
        editorHeight = height;
    }
    // Indexes the colour table by slot.
    juce::Colour c(Slot slot) const { return colours[(size_t) slot]; }
};

// Alpha is not compared, and each channel may differ by up to the tolerance.
bool sameRgb(juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// The most opaque pixel of an image drawn onto transparency: a solid-colour
// drawing's own colour with its alpha.
juce::Colour mostOpaquePixel(const juce::Image& image)
{
    // Starting from transparent black, a fully transparent image returns transparent black; among
    // equally opaque pixels, the first in row order is kept.
    juce::Colour best = juce::Colours::transparentBlack;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > best.getAlpha())
                best = image.getPixelAt(x, y);
    return best;
}

//==============================================================================
// Whatever the meter and the bar slider clip to while writing their text, the
// cell borders drawn after them must show across the whole cell.
TEST(Drawing, MeterAndBarSliderGiveTheContextBackUnclipped)
{
    DarkLookAndFeel lnf;
    juce::Slider slider(juce::Slider::LinearBar, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&lnf);
    slider.setRange(0.0, 100.0);
    slider.setValue(50.0);
    slider.setBounds(0, 0, 100, 20);

    // Both draws split at 50 of 100, so the border is checked at x 10 and x 90, one point on each
    // side of the split.
    const std::function<void(juce::Graphics&)> draws[] = {
        [](juce::Graphics& g) {
            LookAndFeel1::drawBgMeter(g, 50, 100, 20, 0, true, false, true, juce::Colours::red,
                                      juce::Colours::black, "50", 16, 0.0f);
        },
        [&](juce::Graphics& g) {
            lnf.drawLinearSlider(g, 0, 0, 100, 20, 50.0f, 0.0f, 100.0f, juce::Slider::LinearBar, slider);
        },
    };

    for (const auto& draw : draws)
    {
        juce::Image image(juce::Image::ARGB, 100, 20, true);
        juce::Graphics g(image);
        g.setFont(11.0f);
        draw(g);

        // The clip and the font set before drawing must be restored once the draw returns.
        EXPECT_EQ(g.getClipBounds(), juce::Rectangle<int>(0, 0, 100, 20));
        EXPECT_FLOAT_EQ(g.getCurrentFont().getHeight(), 11.0f);
        g.setColour(juce::Colours::blue);
        g.drawRect(0, 0, 100, 20);
        EXPECT_EQ(image.getPixelAt(10, 0), juce::Colours::blue) << "left of the split";
        EXPECT_EQ(image.getPixelAt(90, 0), juce::Colours::blue) << "right of the split";
    }
    slider.setLookAndFeel(nullptr);
}

TEST(Drawing, MeterFillsBarAndOverflowInTheirColours)
{
    const juce::Colour bar(0xFFFF2F1Bu);
    juce::Image image(juce::Image::ARGB, 100, 20, false);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::black);
    // Position 100 fills the whole 100-pixel bar, and the 0.5 given last yields the overflow over
    // its first half.
    LookAndFeel1::drawBgMeter(g, 100, 100, 20, 0, false, false, true, bar, juce::Colours::black, {}, 16, 0.5f);

    // The overflow shows as the bar colour brightened by 0.4; the rest shows as the bar at alpha
    // 0.9 over black.
    EXPECT_TRUE(sameRgb(image.getPixelAt(20, 10), bar.brighter(0.4f))) << "overflow over the first half";
    EXPECT_TRUE(sameRgb(image.getPixelAt(80, 10), juce::Colours::black.overlaidWith(bar.withAlpha(0.9f))));
    EXPECT_EQ(image.getPixelAt(99, 10), juce::Colours::black) << "nothing past the outline";

    g.fillAll(juce::Colours::black);
    LookAndFeel1::drawBgMeter(g, 0, 100, 20, 20, false, false, true, bar, juce::Colours::black, {}, 16, 0.0f);
    EXPECT_EQ(image.getPixelAt(10, 10), juce::Colours::black) << "no bar at position 0";
    EXPECT_TRUE(sameRgb(image.getPixelAt(1, 10), juce::Colours::black.overlaidWith(bar.withAlpha(0.2f))))
        << "outline of a row past the steps";
}

//==============================================================================
TEST(Drawing, LedPictureRenderedOncePerStateSizeThemeAndWindowSize)
{
    DarkLookAndFeel lnf;
    juce::Image target(juce::Image::ARGB, 60, 60, true);
    juce::Graphics g(target);
    const auto& renders = lnf.imageCache.ledRenders;

    // A toggle at one height and list rows at another, painted frame after
    // frame: a render count, since a freed picture's address may come back.
    lnf.drawLed(g, true, 20);
    lnf.drawLed(g, false, 30);
    // Two states at two sizes make two pictures, and the 50 frames after that reuse them.
    EXPECT_EQ(renders, 2u);
    for (int frame = 0; frame < 50; ++frame)
    {
        lnf.drawLed(g, true, 20);
        lnf.drawLed(g, false, 30);
    }
    EXPECT_EQ(renders, 2u);
    EXPECT_EQ(lnf.imageCache.leds.size(), 2u);

    // Drawing from the cache costs what copying any picture costs, and no more.
    const juce::Image plain20(juce::Image::ARGB, 20, 20, true), plain30(juce::Image::ARGB, 30, 30, true);
    // The baseline is what drawing two uncached images of the same sizes allocates.
    const auto copying = nubrix::test::countAllocations([&] {
        g.drawImageAt(plain20, 0, 5);
        g.drawImageAt(plain30, 0, 7);
    });
    nubrix::test::AllocationCounter counter;
    lnf.drawLed(g, true, 20);
    lnf.drawLed(g, false, 30);
    // On failure, the counter names the first allocation it saw.
    EXPECT_EQ(counter.counts().allocations, copying.allocations) << counter.describeFirstAllocation();

    // The key names the state, the size, the theme and the window size.
    EXPECT_EQ(lnf.imageCache.leds.front().entry.id, "led-on-20-Dark-730x530");
    // getLedCacheKey builds the same form of key without drawing anything.
    EXPECT_EQ(lnf.getLedCacheKey(false, 30), "led-off-30-Dark-730x530");

    // A new window size renders afresh and forgets the old pictures.
    lnf.editorWidth = 1095;
    lnf.editorHeight = 795;
    // The key with the new size misses, and its render drops both older pictures, leaving one.
    lnf.drawLed(g, true, 20);
    EXPECT_EQ(renders, 3u);
    EXPECT_EQ(lnf.imageCache.leds.size(), 1u);
    EXPECT_EQ(lnf.imageCache.leds.front().entry.id, "led-on-20-Dark-1095x795");
    lnf.drawLed(g, true, 20);
    // Drawn again at the same size, the picture comes from the cache.
    EXPECT_EQ(renders, 3u);
}

TEST(Drawing, SecondLedSizeGetsItsOwnPicture)
{
    DarkLookAndFeel lnf;
    juce::Image target(juce::Image::ARGB, 60, 60, true);
    juce::Graphics g(target);

    lnf.drawLed(g, true, 20);
    target.clear(target.getBounds());
    lnf.drawLed(g, true, 40);

    // A 40-pixel LED is a 20 x 20 square drawn at (0, 10): its middle is lit.
    EXPECT_GT(target.getPixelAt(15, 25).getAlpha(), 0);
    // The lit colour is checked loosely, within 120 per channel.
    EXPECT_TRUE(sameRgb(target.getPixelAt(10, 20), lnf.c(LookAndFeel1::ledActive), 120));
    EXPECT_EQ(target.getPixelAt(30, 25).getAlpha(), 0) << "nothing right of the square";
    EXPECT_EQ(target.getPixelAt(10, 5).getAlpha(), 0) << "nothing above the square";
    // Each cached picture is as wide as the size it was drawn for.
    for (const auto& led : lnf.imageCache.leds)
        EXPECT_EQ(led.entry.image.getWidth(), led.size);
}

//==============================================================================
TEST(Drawing, LabelBackgroundsByStyle)
{
    DarkLookAndFeel lnf;
    const juce::Colour override1(0xFF00FF00u);

    struct Case
    {
        const char* name;
        int style;
        bool enabled;
        bool withOverride;
        juce::Colour expected;
    };
    // Style 3, the value box, fills with controlBg, or controlDisabled when disabled. An override
    // colour wins for styles 3, 1 and 0, while styles 1 and 2 without an override and the unknown
    // style 7 draw no background.
    const Case cases[] = {
        { "value box", 3, true, false, lnf.c(LookAndFeel1::controlBg) },
        { "disabled value box", 3, false, false, lnf.c(LookAndFeel1::controlDisabled) },
        { "value box with override", 3, true, true, override1 },
        { "caption with override", 1, true, true, override1 },
        { "caption", 1, true, false, juce::Colours::transparentBlack },
        { "text label", 2, true, false, juce::Colours::transparentBlack },
        { "background only", 0, true, true, override1 },
        { "unknown style", 7, true, false, juce::Colours::transparentBlack },
    };

    for (const auto& c : cases)
    {
        juce::Component parent;
        LabelExtended label;
        parent.addAndMakeVisible(label);
        parent.setEnabled(c.enabled); // a disabled parent disables the label
        label.setBounds(0, 0, 80, 20);
        label.labelStyle = c.style;
        if (c.withOverride)
            label.overrideColour1 = override1;

        juce::Image image(juce::Image::ARGB, 80, 20, true);
        juce::Graphics g(image);
        lnf.drawLabel(g, label);
        EXPECT_EQ(image.getPixelAt(10, 3), c.expected) << c.name;
    }
}

TEST(Drawing, SliderValueBoxIsABoxUnlessTheBarCarriesTheValue)
{
    DarkLookAndFeel lnf;

    for (const auto style : { juce::Slider::LinearHorizontal, juce::Slider::LinearBar })
    {
        juce::Slider slider(style, juce::Slider::TextBoxLeft);
        slider.setLookAndFeel(&lnf);
        slider.setBounds(0, 0, 200, 20);
        juce::Label* box = nullptr;
        // The last Label child is taken as the value box.
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                box = label;
        ASSERT_NE(box, nullptr);

        juce::Image image(juce::Image::ARGB, box->getWidth(), box->getHeight(), true);
        juce::Graphics g(image);
        lnf.drawLabel(g, *box);
        // Only the LinearBar's box is left transparent; the horizontal slider's box fills with
        // controlBg.
        const auto expected = style == juce::Slider::LinearBar ? juce::Colours::transparentBlack
                                                               : lnf.c(LookAndFeel1::controlBg);
        EXPECT_EQ(image.getPixelAt(6, 1), expected) << (int) style;
        slider.setLookAndFeel(nullptr);
    }
}

//==============================================================================
// Icon buttons drawn without a body (ImageRaw), where the glyph's colour shows
// on its own: the colour rules and the glyph's alpha.
TEST(Drawing, IconButtonTextColours)
{
    DarkLookAndFeel lnf;

    struct Case
    {
        const char* name;
        bool enabled, toggled, highlighted, ownColour;
        juce::Colour colour;
        float alpha;
    };
    const auto ownColour = juce::Colour(0xFF11AA22u);
    // Disabled wins over toggled and lowers the glyph to alpha 0.2. Hovering uses buttonTextActive
    // darkened by 0.1, and a textColourId set on the button replaces the plain colour.
    const Case cases[] = {
        { "plain", true, false, false, false, lnf.c(LookAndFeel1::buttonNavText), 0.8f },
        { "toggled", true, true, false, false, lnf.c(LookAndFeel1::buttonNavTextActive), 0.8f },
        { "hovered", true, false, true, false, lnf.c(LookAndFeel1::buttonTextActive).darker(0.1f), 0.8f },
        { "own text colour", true, false, false, true, ownColour, 0.8f },
        { "disabled even while toggled", false, true, false, false,
          lnf.c(LookAndFeel1::buttonTextDisabled).brighter(0.2f), 0.2f },
    };

    for (const auto& c : cases)
    {
        juce::DrawableButton button("{H}", juce::DrawableButton::ImageRaw);
        button.setButtonText("{H}");
        button.setBounds(0, 0, 40, 40);
        button.setEnabled(c.enabled);
        button.setToggleState(c.toggled, juce::dontSendNotification);
        if (c.ownColour)
            button.setColour(juce::DrawableButton::textColourId, ownColour);

        juce::Image image(juce::Image::ARGB, 40, 40, true);
        juce::Graphics g(image);
        lnf.drawDrawableButton(g, button, c.highlighted, false);

        // The glyph is the only thing drawn, so its most opaque pixel gives its colour and alpha.
        const auto pixel = mostOpaquePixel(image);
        EXPECT_TRUE(sameRgb(pixel, c.colour)) << c.name << ": " << pixel.toDisplayString(true);
        EXPECT_NEAR(pixel.getFloatAlpha(), c.alpha, 0.02f) << c.name;
    }
}

TEST(Drawing, ButtonBodyDarkensWhenDisabled)
{
    DarkLookAndFeel lnf;
    // Both gradient colours are the same grey, so the whole body is one known colour.
    lnf.colours[LookAndFeel1::buttonBg1] = juce::Colour(0xFF808080u);
    lnf.colours[LookAndFeel1::buttonBg2] = juce::Colour(0xFF808080u);

    for (const auto enabled : { true, false })
    {
        juce::TextButton button(" ");
        button.setBounds(0, 0, 60, 30);
        button.setEnabled(enabled);
        juce::Image image(juce::Image::ARGB, 60, 30, true);
        juce::Graphics g(image);
        // The red passed in does not show at the centre, which takes the theme's button colours
        // instead.
        lnf.drawButtonBackground(g, button, juce::Colours::red, false, false);

        // A disabled body is the same grey darkened by 0.2.
        const auto expected = enabled ? juce::Colour(0xFF808080u) : juce::Colour(0xFF808080u).darker(0.2f);
        EXPECT_TRUE(sameRgb(image.getPixelAt(30, 15), expected)) << enabled;
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0) << "the body starts 2 pixels in";
    }
}

TEST(Drawing, SunkenPanelScalesWithTheWindow)
{
    DarkLookAndFeel lnf(1095, 795);
    juce::Image image(juce::Image::ARGB, 1095, 795, true);
    juce::Graphics g(image);
    // The panel is given in design units, so at 1.5 times scale 150, 100, 450, 300 spans x 225 to
    // 900 and y 150 to 600. The checks therefore sit just inside the top and bottom and just
    // outside the left and right.
    lnf.drawSunkenArea(g, { 150, 100, 450, 300 }, true, 5.0f);

    EXPECT_TRUE(sameRgb(image.getPixelAt(400, 152), lnf.c(LookAndFeel1::sunkenBg1), 3)) << "top";
    EXPECT_TRUE(sameRgb(image.getPixelAt(400, 598), lnf.c(LookAndFeel1::sunkenBg2), 3)) << "bottom";
    EXPECT_EQ(image.getPixelAt(222, 300).getAlpha(), 0) << "left of the panel";
    EXPECT_EQ(image.getPixelAt(903, 300).getAlpha(), 0) << "right of the panel";
}
} // namespace
