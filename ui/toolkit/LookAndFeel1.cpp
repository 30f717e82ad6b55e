#include "ui/toolkit/LookAndFeel1.h"

#include <BinaryData.h>

namespace
{
const char* const themeAttributeNames[LookAndFeel1::numColourSlots] = {
    "bg1",
    "bg2",
    "logo1",
    "logo2",
    "text",
    "textEditBg",
    "textEditBgActive",
    "ledActive",
    "ledInactive",
    "controlBg",
    "controlText",
    "controlDisabled",
    "buttonBg1",
    "buttonBg2",
    "buttonText",
    "buttonTextDisabled",
    "buttonTextActive",
    "buttonNavText",
    "buttonNavTextActive",
    "gridGate",
    "gridVel",
    "gridStartOffset",
    nullptr, // gridRepeat: not part of a theme
    "gridCc",
    "gridBg",
    "gridSep",
    "gridLine",
    "gridSelection",
    "gridSelectedRow",
    "gridPlayingRow",
    "gridPlayingRowText",
    "gridHighlightRow",
    "sunkenBg1",
    "sunkenBg2",
    "shadow",
    "notePressed",
    "notePressedPlaying",
};

// The colours an instance has before any theme is applied.
const juce::uint32 constructorColours[LookAndFeel1::numColourSlots] = {
    0xFF2F3132, // bg1
    0xFF484E50, // bg2
    0xFF505050, // logo1
    0xFFA0A0A0, // logo2
    0xFF5F5F5F, // text
    0x880C7FCB, // textEditBg
    0xFF00BFFF, // textEditBgActive
    0xFFFF2F1B, // ledActive
    0xFF5C5C5C, // ledInactive
    0xFF111111, // controlBg
    0xFFFFFFFF, // controlText
    0xFF5C5C5C, // controlDisabled
    0xFFFFFFFF, // buttonBg1
    0xFFC8C8C8, // buttonBg2
    0xFFCCCCCC, // buttonText
    0xFF3CCFFB, // buttonTextDisabled
    0xFF3CCFFB, // buttonTextActive
    0xFF555555, // buttonNavText
    0xFF5C9FFB, // buttonNavTextActive
    0xFFFF2F1B, // gridGate
    0xFFFFBB00, // gridVel
    0xFFFF2F1B, // gridStartOffset
    0xFFFF00AA, // gridRepeat
    0xFFAAAAAA, // gridCc
    0xFF111111, // gridBg
    0xFF333333, // gridSep
    0xFF333333, // gridLine
    0xFFFF0000, // gridSelection
    0xFF444444, // gridSelectedRow
    0xFF5C1313, // gridPlayingRow
    0xFFFFFFFF, // gridPlayingRowText
    0xFF202020, // gridHighlightRow
    0xFFC8C8C8, // sunkenBg1
    0xFFFFFFFF, // sunkenBg2
    0xFF333333, // shadow
    0xFFAAAAAA, // notePressed
    0xFFFFBB00, // notePressedPlaying
};

juce::Font fontFromMemory(const char* data, int size)
{
    return juce::Font(juce::Typeface::createSystemTypefaceFor(data, (size_t) size));
}

//==============================================================================
// Every living instance, the one that applied its theme last at the end. When
// the default look-and-feel goes away, the default passes to the last of the
// others, so windows without a look-and-feel of their own keep a living one.
struct LivingInstances
{
    juce::CriticalSection lock;
    juce::Array<LookAndFeel1*> list;

    static LivingInstances& get()
    {
        static LivingInstances instances;
        return instances;
    }
};
//==============================================================================
// Hosts build and delete plug-in instances on their own threads, while the
// default look-and-feel and the desktop belong to JUCE's message thread: off
// that thread, hold the message manager's lock while touching them.
struct MessageThreadAccess
{
    MessageThreadAccess()
    {
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            if (!mm->isThisTheMessageThread())
                lock = std::make_unique<juce::MessageManagerLock>();
    }

    std::unique_ptr<juce::MessageManagerLock> lock;
};
} // namespace

//==============================================================================
LookAndFeel1::LookAndFeel1()
    : fallbackFont(fontFromMemory(BinaryData::JuraBold_otf, BinaryData::JuraBold_otfSize)),
      textFont(fontFromMemory(BinaryData::RobotoCondensedBold_ttf, BinaryData::RobotoCondensedBold_ttfSize)),
      iconFont(fontFromMemory(BinaryData::NubrixSymbols_ttf, BinaryData::NubrixSymbols_ttfSize))
{
    for (int slot = 0; slot < numColourSlots; ++slot)
        colours[(size_t) slot] = juce::Colour(constructorColours[slot]);

    {
        auto& living = LivingInstances::get();
        const juce::ScopedLock sl(living.lock);
        living.list.add(this);
    }

    refreshTheme();
}

LookAndFeel1::~LookAndFeel1()
{
    LookAndFeel1* successor = nullptr;
    {
        auto& living = LivingInstances::get();
        const juce::ScopedLock sl(living.lock);
        living.list.removeFirstMatchingValue(this);
        successor = living.list.getLast();
    }

    // Nothing to hand over once JUCE has shut down its GUI side.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    const MessageThreadAccess access;
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
    {
        // The typefaces cached for the default font came from this instance;
        // let the next default look-and-feel pick its own.
        juce::Typeface::clearTypefaceCache();
        // nullptr brings back JUCE's own default.
        juce::LookAndFeel::setDefaultLookAndFeel(successor);
    }
}

//==============================================================================
const char* LookAndFeel1::getThemeAttributeName(int slot)
{
    return juce::isPositiveAndBelow(slot, (int) numColourSlots) ? themeAttributeNames[slot] : nullptr;
}

void LookAndFeel1::loadTheme(const juce::String& xmlText)
{
    const auto element = juce::XmlDocument::parse(xmlText);
    if (element == nullptr)
        return; // only the built-in texts come here; a broken one changes nothing

    themeName = element->getStringAttribute("name");

    for (int slot = 0; slot < numColourSlots; ++slot)
        if (const auto* attribute = themeAttributeNames[slot])
            colours[(size_t) slot] = juce::Colour((juce::uint32) element->getStringAttribute(attribute).getHexValue32());
}

void LookAndFeel1::refreshTheme()
{
    setColourScheme({ colours[bg2],
                      colours[controlBg],
                      colours[controlBg],
                      juce::Colour(0xFFCCCCCCu),
                      colours[text],
                      juce::Colour(0xFF000000u),
                      juce::Colour(0xFFFFFFFFu),
                      colours[ledActive],
                      juce::Colour(0xFFCCCCCCu) });

    setColour(juce::Slider::textBoxTextColourId, colours[controlText]);
    setColour(juce::Label::textColourId, colours[controlText]);
    setColour(juce::Label::textWhenEditingColourId, colours[controlText]);
    setColour(juce::Label::backgroundWhenEditingColourId, colours[controlBg].withAlpha((juce::uint8) 0x33));
    setColour(juce::ComboBox::textColourId, colours[controlText]);
    setColour(juce::TextEditor::textColourId, colours[controlText]);
    setColour(juce::AlertWindow::backgroundColourId, colours[bg2]);
    // A title bar (the Standalone's) is filled with the controls' background.
    setColour(juce::DocumentWindow::textColourId, colours[controlText]);

    {
        auto& living = LivingInstances::get();
        const juce::ScopedLock sl(living.lock);
        living.list.removeFirstMatchingValue(this);
        living.list.add(this);
    }

    const MessageThreadAccess access;

    // JUCE caches the typeface it found for a font name through the default
    // look-and-feel; a new default must map the default font afresh.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() != this)
        juce::Typeface::clearTypefaceCache();

    // Also tells every window on the desktop that its look-and-feel changed.
    juce::LookAndFeel::setDefaultLookAndFeel(this);
}

juce::String LookAndFeel1::getBuiltInThemeText(const juce::String& name)
{
    if (name == "Light")
        return juce::String::fromUTF8(BinaryData::Light_xml, BinaryData::Light_xmlSize);

    return juce::String::fromUTF8(BinaryData::Dark_xml, BinaryData::Dark_xmlSize);
}

void LookAndFeel1::applyBuiltInTheme(const juce::String& name)
{
    loadTheme(getBuiltInThemeText(name));
    themeName = name;
    refreshTheme();
}

//==============================================================================
LookAndFeel1* LookAndFeel1::getDefault()
{
    return dynamic_cast<LookAndFeel1*>(&juce::LookAndFeel::getDefaultLookAndFeel());
}

LookAndFeel1* LookAndFeel1::from(juce::Component& component)
{
    return dynamic_cast<LookAndFeel1*>(&component.getLookAndFeel());
}

juce::String LookAndFeel1::getImageCacheId() const
{
    return themeName + "-" + juce::String(editorWidth) + "x" + juce::String(editorHeight);
}

//==============================================================================
juce::Typeface::Ptr LookAndFeel1::getTypefaceForFont(const juce::Font& font)
{
    const auto name = font.getTypefaceName();

    for (const auto* stored : { &fallbackFont, &textFont, &iconFont })
        if (name == stored->getTypefaceName())
            return stored->getTypefacePtr();

    return fallbackFont.getTypefacePtr();
}

juce::Font LookAndFeel1::getAlertWindowMessageFont()
{
    return textFont.withHeight(20.0f)
        .withStyle(juce::Font::plain)
        .withHorizontalScale(1.0f)
        .withExtraKerningFactor(0.0f);
}

juce::Font LookAndFeel1::getPopupMenuFont()
{
    const auto height = juce::jmin(26, (int) ((float) editorHeight / (float) designHeight * 16.0f));

    auto font = textFont;
    font.setBold(false);
    return font.withHeight((float) height).withExtraKerningFactor(0.01f);
}

juce::Font LookAndFeel1::getComboBoxFont(juce::ComboBox& box)
{
    return textFont.withHeight((float) box.getHeight());
}

juce::Font LookAndFeel1::getLabelFont(juce::Label& label)
{
    return textFont.withHeight((float) label.getHeight());
}

//==============================================================================
juce::Button* LookAndFeel1::createSliderButton(juce::Slider& slider, bool isIncrement)
{
    return LookAndFeel_V2::createSliderButton(slider, isIncrement);
}

int LookAndFeel1::getTabButtonSpaceAroundImage()
{
    return 0;
}

int LookAndFeel1::getTabButtonOverlap(int)
{
    return 0;
}

int LookAndFeel1::getTabButtonBestWidth(juce::TabBarButton&, int)
{
    return juce::roundToInt((float) editorHeight / (float) designHeight * 80.0f);
}
