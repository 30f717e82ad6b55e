/*
 * Renders the toolkit's drawn controls on one page, in the Dark and Light themes at two window
 * sizes, and saves each image as a PNG; it also draws the window-size prompt dialog over the same
 * page. ThemedGallery owns a LookAndFeel1, applies a built-in theme and the window size to it, and
 * then builds a Gallery on top of it. Gallery lays out each control in 730 x 530 design units
 * scaled to its own size. It paints its background, LEDs, a sunken area and a strip of grid-cell
 * meters by calling the look-and-feel directly.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "ui/toolkit/ExtendedControls.h"
#include "ui/toolkit/LookAndFeel1.h"
#include "support/Screenshot.h"
#include "ui/toolkit/PromptComponent.h"

#include <memory>

namespace
{
using nubrix::test::savePng;
using nubrix::test::screenshotFolder;

// Every drawn control of the toolkit on one window-sized page, laid out in
// design units and scaled like the editor window.
struct Gallery : juce::Component
{
    // Buttons are indexed in the order they are added: 0 to 6 are the body-style row, 7 is the
    // narrow copy and 8 to 11 are raw-style. resized and the toggle states below rely on these
    // indices, so inserting a button shifts every later one.
    explicit Gallery(LookAndFeel1& own)
        : lnf(own)
    {
        setLookAndFeel(&lnf);

        const char* bodyTexts[] = { "PATTERN", "{Q}", "{X} SETTINGS", "{L} HOLD", "+", "-", "{I} EXPORT" };
        for (auto* text : bodyTexts)
            addButton(text, juce::DrawableButton::ImageOnButtonBackground);
        buttons[3]->setToggleState(true, juce::dontSendNotification);
        buttons[6]->setEnabled(false);
        addButton("{X} SETTINGS", juce::DrawableButton::ImageOnButtonBackground); // too narrow for its label
        for (auto* text : { "{S}", "{V}", "{k}", "{H}" })
            addButton(text, juce::DrawableButton::ImageRaw);
        buttons[10]->setToggleState(true, juce::dontSendNotification);

        textButton.setButtonText("CLEAR");
        addAndMakeVisible(textButton);

        for (auto* toggle : { &toggleOff, &toggleOn })
            addAndMakeVisible(toggle);
        toggleOff.setButtonText("Shared settings");
        toggleOn.setButtonText("Move notes left");
        toggleOn.setToggleState(true, juce::dontSendNotification);

        const std::pair<int, const char*> labelTexts[] = { { 1, "CAPTION STYLE 1" }, { 2, "Text style 2" },
                                                            { 3, "120.00" },         { 3, "disabled" },
                                                            { 1, "OVERRIDE" },       { 0, "hidden" } };
        for (const auto& [style, text] : labelTexts)
        {
            auto* label = labels.add(new LabelExtended());
            label->labelStyle = style;
            label->setText(text, juce::dontSendNotification);
            label->scaleFont = true;
            label->fontScale = 0.7;
            addAndMakeVisible(label);
        }
        labels[3]->setEnabled(false);
        // These override colours are copied from the look-and-feel now, so its theme must already
        // be applied when the gallery is built.
        labels[4]->overrideColour1 = lnf.colours[LookAndFeel1::controlBg];
        labels[4]->overrideColour2 = lnf.colours[LookAndFeel1::buttonTextActive];
        labels[5]->overrideColour1 = lnf.colours[LookAndFeel1::gridGate];

        combo.addItemList({ "Low to high", "High to low", "Order pressed" }, 1);
        combo.setSelectedId(2, juce::dontSendNotification);
        addAndMakeVisible(combo);

        barSlider.setSliderStyle(juce::Slider::LinearBar);
        barSlider.setRange(-1.0, 100.0, 1.0);
        // With a range of -1 to 100, a value of 40 sits (40 + 1) / 101 along the bar, about 41
        // percent.
        barSlider.setValue(40.0, juce::dontSendNotification);
        barSlider.setColour(juce::Slider::backgroundColourId, lnf.colours[LookAndFeel1::gridGate]);
        addAndMakeVisible(barSlider);

        valueSlider.setSliderStyle(juce::Slider::IncDecButtons);
        valueSlider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 60, 20);
        valueSlider.setRange(-1.0, 127.0, 1.0);
        valueSlider.setValue(-1.0, juce::dontSendNotification);
        addAndMakeVisible(valueSlider);

        // The item values are not in list order: 4 is added before 3.
        for (const auto& [value, text] : { std::pair { 1, "Play as 1" }, std::pair { 2, "Prev pressed" },
                                           std::pair { 4, "Cycle pressed" }, std::pair { 3, "Don't play" } })
            listSource.addItem(value, text);
        list.setSelectedValue(4);
        addAndMakeVisible(list);

        // Each tab gets an empty content component, which the tabbed component owns because the
        // last argument is true.
        tabs.addTab("PATTERN", juce::Colours::transparentBlack, new juce::Component(), true);
        tabs.addTab("ASSIGN", juce::Colours::transparentBlack, new juce::Component(), true);
        tabs.setOutline(0);
        addAndMakeVisible(tabs);
    }

    // Detaches the look-and-feel before destruction. In ThemedGallery the look-and-feel is
    // declared first, so it outlives the gallery.
    ~Gallery() override { setLookAndFeel(nullptr); }

    void addButton(const char* text, juce::DrawableButton::ButtonStyle style)
    {
        auto* button = buttons.add(new juce::DrawableButton(text, style));
        button->setButtonText(text);
        addAndMakeVisible(button);
    }

    // Scales each axis separately and truncates. At 1095 x 795 both factors are 1.5, so (10, 10,
    // 95, 30) becomes (15, 15, 142, 45).
    juce::Rectangle<int> scaled(int x, int y, int w, int h) const
    {
        const auto sx = (float) getWidth() / 730.0f;
        const auto sy = (float) getHeight() / 530.0f;
        return { (int) ((float) x * sx), (int) ((float) y * sy), (int) ((float) w * sx), (int) ((float) h * sy) };
    }

    void resized() override
    {
        // Seven body buttons 100 units apart and 95 wide span x from 10 to 705 of the 730 design
        // width.
        for (int i = 0; i < 7; ++i)
            buttons[i]->setBounds(scaled(10 + i * 100, 10, 95, 30));
        buttons[7]->setBounds(scaled(10, 50, 40, 30));
        for (int i = 8; i < 12; ++i)
            buttons[i]->setBounds(scaled(60 + (i - 8) * 35, 50, 30, 30));
        textButton.setBounds(scaled(210, 50, 80, 30));

        toggleOff.setBounds(scaled(300, 50, 140, 16));
        toggleOn.setBounds(scaled(300, 70, 140, 16));

        // Six labels in 118-unit steps end at 10 + 5 x 118 + 110 = 710.
        for (int i = 0; i < labels.size(); ++i)
            labels[i]->setBounds(scaled(10 + i * 118, 95, 110, 24));

        combo.setBounds(scaled(10, 130, 130, 24));
        barSlider.setBounds(scaled(150, 130, 130, 24));
        valueSlider.setBounds(scaled(290, 130, 140, 24));
        list.setBounds(scaled(440, 130, 120, 72));
        tabs.setBounds(scaled(570, 130, 150, 30));
    }

    void paint(juce::Graphics& g) override
    {
        const auto c = [this](LookAndFeel1::ColourSlot slot) { return lnf.colours[(size_t) slot]; };
        g.setGradientFill(juce::ColourGradient(c(LookAndFeel1::bg1), 0.0f, 0.0f, c(LookAndFeel1::bg2), 0.0f,
                                               (float) getHeight(), false));
        g.fillAll();

        // LEDs lit and unlit at two sizes, beside the toggles.
        for (int i = 0; i < 4; ++i)
        {
            // Even indices draw lit and odd indices unlit; the first pair is 16 units high and the
            // second 30. Moving the origin lets each LED draw from its own box's top-left corner.
            const auto box = scaled(460 + i * 30, 50, 30, i < 2 ? 16 : 30);
            const juce::Graphics::ScopedSaveState state(g);
            g.setOrigin(box.getPosition());
            lnf.drawLed(g, i % 2 == 0, box.getHeight());
        }

        lnf.drawSunkenArea(g, { 10, 215, 330, 300 }, true, 5.0f);

        // A strip of grid cells: gate, velocity, offset, repeat and CC bars.
        const struct
        {
            int percent;
            int row;
            bool focused, selected, notes;
            float overflow;
            LookAndFeel1::ColourSlot colour;
            const char* text;
        } cells[] = {
            { 50, 0, false, false, true, 0.0f, LookAndFeel1::gridGate, "50" },
            { 80, 1, false, true, true, 0.0f, LookAndFeel1::gridVel, "100" },
            { 100, 2, true, false, true, 0.0f, LookAndFeel1::gridStartOffset, "100" },
            { 30, 3, false, false, false, 0.0f, LookAndFeel1::gridRepeat, "3" },
            { 60, 4, true, true, true, 0.0f, LookAndFeel1::gridCc, "76" },
            { 100, 5, false, false, true, 0.5f, LookAndFeel1::gridGate, "800" },
            { 0, 6, false, false, true, 0.0f, LookAndFeel1::gridVel, "0" },
            { 150, 7, false, false, true, 0.0f, LookAndFeel1::gridCc, "127" },
            { 70, 12, false, false, true, 0.0f, LookAndFeel1::gridGate, "70" },
            { 70, 13, true, false, true, 0.3f, LookAndFeel1::gridGate, "1100" },
        };

        // At 730 x 530 the strip is 360 x 300, which gives ten rows 30 high and columns 180 apart.
        const auto strip = scaled(360, 215, 360, 300);
        g.setColour(c(LookAndFeel1::gridBg));
        g.fillRect(strip);
        const auto cellHeight = strip.getHeight() / 10;
        const auto cellWidth = strip.getWidth() / 2;
        for (int i = 0; i < 10; ++i)
        {
            const auto& cell = cells[i];
            for (int column = 0; column < 2; ++column)
            {
                // Column 0 is half as wide as column 1, so each meter percentage is drawn at two
                // widths.
                const auto width = column == 0 ? cellWidth / 2 : cellWidth;
                const juce::Graphics::ScopedSaveState state(g);
                g.setOrigin(strip.getX() + column * cellWidth, strip.getY() + i * cellHeight);
                // The fill is a percentage of this cell's own width: 50 percent of the 90-wide
                // left cell is 45 pixels, while 150 percent gives 135, more than the width.
                // cell.row is passed on its own, apart from i, so drawing positions 8 and 9 get
                // rows 12 and 13.
                LookAndFeel1::drawBgMeter(g, cell.percent * width / 100, width, cellHeight, cell.row, cell.focused,
                                          cell.selected, cell.notes, c(cell.colour), c(LookAndFeel1::gridBg),
                                          cell.text, 12, cell.overflow);
                g.setColour(c(LookAndFeel1::gridLine));
                g.drawRect(0, 0, width, cellHeight); // the cell border, drawn after the meter
            }
        }
    }

    LookAndFeel1& lnf;
    juce::OwnedArray<juce::DrawableButton> buttons;
    juce::TextButton textButton;
    juce::ToggleButton toggleOff, toggleOn;
    juce::OwnedArray<LabelExtended> labels;
    juce::ComboBox combo;
    SliderExtended barSlider, valueSlider;
    ListBoxExtended list;
    // Declared after list, which it points to, because members are initialised in declaration
    // order.
    ListBoxSource listSource { &list };
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
};

struct Size
{
    int width, height;
};
// The design size and one and a half times it.
const Size sizes[] = { { 730, 530 }, { 1095, 795 } };

juce::String suffix(const char* theme, Size size)
{
    // For example, "Dark" at 730 x 530 gives Dark-730x530.png.
    return juce::String(theme) + "-" + juce::String(size.width) + "x" + juce::String(size.height) + ".png";
}

// A window-sized gallery drawn with a look-and-feel of its own in a theme.
struct ThemedGallery
{
    // lnf is declared before gallery, so it already exists when applyTheme runs in gallery's
    // initialiser. The theme and size are therefore set before Gallery's constructor copies
    // colours from it.
    ThemedGallery(const char* theme, Size size)
        : gallery(applyTheme(lnf, theme, size))
    {
        gallery.setSize(size.width, size.height);
    }

    // Returns the look-and-feel it was given so the call can stand in a member initialiser.
    static LookAndFeel1& applyTheme(LookAndFeel1& lookAndFeel, const char* theme, Size size)
    {
        lookAndFeel.applyBuiltInTheme(theme);
        lookAndFeel.editorWidth = size.width;
        lookAndFeel.editorHeight = size.height;
        return lookAndFeel;
    }

    LookAndFeel1 lnf;
    Gallery gallery;
};
} // namespace

// <build>/ui-screenshots/gallery-<theme>-<size>.png: every drawn control.
TEST(GalleryScreenshot, EveryControlInBothThemesAtTwoSizes)
{
    for (const auto* theme : { "Dark", "Light" })
        for (const auto size : sizes)
        {
            ThemedGallery themed(theme, size);
            auto& lnf = themed.lnf;
            auto& gallery = themed.gallery;
            // A snapshot at scale 1.0 keeps image pixels equal to gallery coordinates.
            const auto image = gallery.createComponentSnapshot(gallery.getLocalBounds(), true, 1.0f);

            // The meters' cell borders show left of the split too.
            EXPECT_EQ(image.getPixelAt(gallery.scaled(360, 215, 1, 1).getX(), gallery.scaled(360, 215, 1, 1).getY() + 3),
                      lnf.colours[LookAndFeel1::gridLine]);
            EXPECT_TRUE(savePng(image, screenshotFolder().getChildFile("gallery-" + suffix(theme, size))));
        }
}

// <build>/ui-screenshots/prompt-<theme>-<size>.png: the window-size dialog.
TEST(GalleryScreenshot, PromptWithTwoFields)
{
    for (const auto* theme : { "Dark", "Light" })
        for (const auto size : sizes)
        {
            ThemedGallery themed(theme, size);
            auto& window = themed.gallery;
            // Declared after themed, so the prompt is destroyed first, while its parent window
            // still exists.
            PromptComponent prompt;
            window.addChildComponent(prompt);
            prompt.setBounds(window.getLocalBounds());
            prompt.init("Window Size");
            prompt.addTextEdit("Width", "1095", 5, true, 30);
            prompt.addTextEdit("Height", "", 5, true, 30);
            prompt.showCustom1 = true;
            prompt.custom1Text = "RESET";
            // The callback returns true for every result; only the drawn dialog is checked.
            prompt.show([](int) { return true; });

            const auto image = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f);
            EXPECT_TRUE(savePng(image, screenshotFolder().getChildFile("prompt-" + suffix(theme, size))));
            prompt.cleanUp();
        }
}
