#pragma once

#include <JuceHeader.h>

#include <array>
#include <cstdint>
#include <vector>

//==============================================================================
// One cached picture with the key it was rendered for. A new key replaces the
// picture; an entry never holds two.
struct ImageCacheEntry
{
    juce::Image image;
    juce::String id;
};

//==============================================================================
// The look-and-feel of one plug-in instance: its three embedded fonts, the
// colour slots of the current theme, the editor window's size that fonts and
// shapes scale with, and a few cached pictures.
//
// Message thread only (the processor's constructor builds it). Applying a theme
// makes it the process-wide default look-and-feel, which components without a
// look-and-feel of their own draw with; code that needs ours from the default
// asks getDefault(), which copes with the default being somebody else's.
class LookAndFeel1 : public juce::LookAndFeel_V4
{
public:
    // Colour slots, named by their theme attributes. Slot 22, gridRepeat, has
    // no attribute: no theme changes it.
    enum ColourSlot
    {
        bg1 = 0,
        bg2,
        logo1,
        logo2,
        text,
        textEditBg,
        textEditBgActive,
        ledActive,
        ledInactive,
        controlBg,
        controlText,
        controlDisabled,
        buttonBg1,
        buttonBg2,
        buttonText,
        buttonTextDisabled,
        buttonTextActive,
        buttonNavText,
        buttonNavTextActive,
        gridGate,
        gridVel,
        gridStartOffset,
        gridRepeat,
        gridCc,
        gridBg,
        gridSep,
        gridLine,
        gridSelection,
        gridSelectedRow,
        gridPlayingRow,
        gridPlayingRowText,
        gridHighlightRow,
        sunkenBg1,
        sunkenBg2,
        shadow,
        notePressed,
        notePressedPlaying,
        numColourSlots
    };

    // The window's design size; scaled metrics are relative to it.
    static constexpr int designWidth = 730;
    static constexpr int designHeight = 530;

    LookAndFeel1();
    ~LookAndFeel1() override;

    //==========================================================================
    // Themes.

    // Reads a theme text: its name attribute into themeName and every colour
    // attribute into its slot. Values are read leniently (every character that
    // is not a hex digit is skipped); a missing attribute reads as transparent
    // black. gridRepeat is left alone. Redraws nothing: call refreshTheme.
    void loadTheme(const juce::String& xmlText);

    // Pushes the slots into JUCE's colour scheme and colour ids, makes this the
    // default look-and-feel and tells every window on the desktop.
    void refreshTheme();

    // The embedded theme text for a theme name: "Light" (exactly) gives the
    // light theme, every other name the dark one.
    static juce::String getBuiltInThemeText(const juce::String& name);

    // Loads the built-in theme for `name`, keeps `name` as the theme's name
    // (whatever the text calls itself) and refreshes.
    void applyBuiltInTheme(const juce::String& name);

    // The name of each colour slot's theme attribute; nullptr for gridRepeat.
    static const char* getThemeAttributeName(int slot);

    //==========================================================================
    // The default look-and-feel.

    // The process-wide default look-and-feel when it is one of ours, else
    // nullptr (JUCE's own, or another plug-in's in a shared process).
    static LookAndFeel1* getDefault();

    // The look-and-feel a component draws with, when it is one of ours.
    static LookAndFeel1* from(juce::Component& component);

    //==========================================================================
    // Images.

    // The part of every cached picture's key that names the theme and the
    // window size, e.g. "Dark-730x530". Users put their own prefix in front.
    juce::String getImageCacheId() const;

    //==========================================================================
    // Fonts.

    // Maps a font to one of the three embedded typefaces by its typeface name;
    // anything else (JUCE's default font included) gets fallbackFont's.
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;

    juce::Font getAlertWindowMessageFont() override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    juce::Font getLabelFont(juce::Label& label) override;

    //==========================================================================
    // Sliders and tabs.

    juce::Button* createSliderButton(juce::Slider& slider, bool isIncrement) override;
    // The value box of every slider: a label whose editor centres its text.
    juce::Label* createSliderTextBox(juce::Slider& slider) override;

    int getTabButtonSpaceAroundImage() override;
    int getTabButtonOverlap(int tabDepth) override;
    int getTabButtonBestWidth(juce::TabBarButton& button, int tabDepth) override;

    //==========================================================================
    // Drawing of JUCE's widgets. Sizes scale with the window by
    // editorWidth / 730 and editorHeight / 530.

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
    void drawDrawableButton(juce::Graphics& g, juce::DrawableButton& button, bool highlighted, bool down) override;
    void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    void drawLabel(juce::Graphics& g, juce::Label& label) override;
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;
    void drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                    juce::Slider& slider) override;
    void drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                               juce::Slider& slider) override;
    void drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar& bar, juce::Graphics& g, int w, int h) override;
    void createTabButtonShape(juce::TabBarButton& button, juce::Path& path, bool isMouseOver,
                              bool isMouseDown) override;
    void fillTabButtonShape(juce::TabBarButton& button, juce::Graphics& g, const juce::Path& path,
                            bool isMouseOver, bool isMouseDown) override;

    //==========================================================================
    // Drawing services for the pages and the window.

    // Any button: the body (when withBody) and its text, where a text in
    // braces names an icon glyph ("{Q}", "{L} HOLD"; "+" and "-" too).
    void drawCustomButton(juce::Graphics& g, juce::Button& button, bool highlighted, bool down, bool withBody);

    // An LED at the left edge of a box `size` pixels high, vertically centred.
    // The picture is rendered once per state, size, theme and window size.
    void drawLed(juce::Graphics& g, bool on, int size);

    // A sunken panel; with scaleToWindow the area is in design units.
    void drawSunkenArea(juce::Graphics& g, juce::Rectangle<int> area, bool scaleToWindow, float cornerSize);

    // The value bar and value text of one grid cell, W x H pixels. Reads
    // nothing of the look-and-feel; leaves the context as it found it.
    static void drawBgMeter(juce::Graphics& g, int barPosition, int width, int height, int row, bool focused,
                            bool selected, bool rowHasNotes, juce::Colour barColour, juce::Colour textColour,
                            juce::String text, int stepCount, float overflowFraction);

    //==========================================================================
    // Fields.

    // Size of the editor window in pixels, written by the window on every
    // resize; 0 x 0 until its first layout.
    int editorWidth = 0;
    int editorHeight = 0;

    // Built once from the embedded font files and never changed: every font
    // operation works on a copy.
    juce::Font fallbackFont; // display face, for everything that asks for no font of its own
    juce::Font textFont;     // bold condensed text face: labels, value boxes, menus
    juce::Font iconFont;     // NubrixSymbols: the icon glyphs of button texts in braces

    // One LED picture per state and size; the key names both besides the
    // theme and the window size.
    struct LedCacheEntry
    {
        bool on = false;
        int size = 0;
        juce::String imageCacheId; // getImageCacheId() when rendered
        ImageCacheEntry entry;
    };

    struct ImageCache
    {
        std::vector<LedCacheEntry> leds;
        std::uint64_t ledRenders = 0; // LED pictures rendered so far
        ImageCacheEntry background; // the window's, key "bg-" + getImageCacheId()
        ImageCacheEntry logo;       // the window's, key "logo-" + getImageCacheId()
    };
    ImageCache imageCache;

    juce::String themeName { "Default" };

    std::array<juce::Colour, numColourSlots> colours;

    // The key of an LED picture: "led-on-20-Dark-730x530".
    juce::String getLedCacheKey(bool on, int size) const;

private:
    const juce::String& currentImageCacheId();
    const juce::Image& getLedImage(bool on, int size);
    juce::Image renderLed(bool on, int size) const;

    // getImageCacheId() as last built (idText) and what it was built from.
    juce::String idThemeName, idText;
    int idWidth = -1, idHeight = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LookAndFeel1)
};
