/*
 * Checks LookAndFeel1's colours, themes, fonts and scaled metrics against slotTable, which lists
 * every colour slot's value after construction and under each built-in theme. A theme is an XML
 * element whose attributes are named after slots. themeText builds such texts so parsing can be
 * probed value by value, and getThemeAttributeName links slot indices to attribute names.
 * loadTheme only fills `colours`, while applyBuiltInTheme and refreshTheme also push them to JUCE
 * colour ids, and the instance becomes the default look-and-feel. The last tests cover typeface
 * mapping, the icon font's glyphs and BaseAppSettings::setTheme.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/AppSettings.h"
#include "ui/toolkit/LookAndFeel1.h"

#include <iterator>

namespace
{
using Slot = LookAndFeel1::ColourSlot;

// One slotTable row holds the expected ARGB value of a slot under Dark, under Light, and straight
// after construction.
struct SlotValues
{
    Slot slot;
    juce::uint32 dark;
    juce::uint32 light;
    juce::uint32 constructed;
};

// The colours of every slot under the two built-in themes and before any theme.
// gridRepeat has no theme attribute and keeps its constructor value.
const SlotValues slotTable[] = {
    { LookAndFeel1::bg1, 0xFF2F3132, 0xFFD0D0D0, 0xFF2F3132 },
    { LookAndFeel1::bg2, 0xFF484E50, 0xFFFCFCFC, 0xFF484E50 },
    { LookAndFeel1::logo1, 0xFFFFFFFF, 0xFF333333, 0xFF505050 },
    { LookAndFeel1::logo2, 0xFFA0A0A0, 0xFF888888, 0xFFA0A0A0 },
    { LookAndFeel1::text, 0xFFAAAAAA, 0xFF444444, 0xFF5F5F5F },
    { LookAndFeel1::textEditBg, 0xFF0D4A73, 0xFF0D4A73, 0x880C7FCB },
    { LookAndFeel1::textEditBgActive, 0xFF00BFFF, 0xFF00BFFF, 0xFF00BFFF },
    { LookAndFeel1::ledActive, 0xFF00BFFF, 0xFFFF2F1B, 0xFFFF2F1B },
    { LookAndFeel1::ledInactive, 0xFF5C5C5C, 0xFF5C5C5C, 0xFF5C5C5C },
    { LookAndFeel1::controlBg, 0xFF222323, 0xFF111111, 0xFF111111 },
    { LookAndFeel1::controlText, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF },
    { LookAndFeel1::controlDisabled, 0xFF1D1D1D, 0xFF5C5C5C, 0xFF5C5C5C },
    { LookAndFeel1::buttonBg1, 0xFF222323, 0xFFDDDDDD, 0xFFFFFFFF },
    { LookAndFeel1::buttonBg2, 0xFF484E50, 0xFFB6B6B6, 0xFFC8C8C8 },
    { LookAndFeel1::buttonText, 0xFFCCCCCC, 0xFF555555, 0xFFCCCCCC },
    { LookAndFeel1::buttonTextDisabled, 0xFF777777, 0xFF777777, 0xFF3CCFFB },
    { LookAndFeel1::buttonTextActive, 0xFF3CCFFB, 0xFF0C7FCB, 0xFF3CCFFB },
    { LookAndFeel1::buttonNavText, 0xFFCCCCCC, 0xFFCCCCCC, 0xFF555555 },
    { LookAndFeel1::buttonNavTextActive, 0xFF3CCFFB, 0xFFFF2F1B, 0xFF5C9FFB },
    { LookAndFeel1::gridGate, 0xFFFF2F1B, 0xFFFF2F1B, 0xFFFF2F1B },
    { LookAndFeel1::gridVel, 0xFFFFBB00, 0xFFFFBB00, 0xFFFFBB00 },
    { LookAndFeel1::gridStartOffset, 0xFF00BFFF, 0xFF00BFFF, 0xFFFF2F1B },
    { LookAndFeel1::gridRepeat, 0xFFFF00AA, 0xFFFF00AA, 0xFFFF00AA },
    { LookAndFeel1::gridCc, 0xFFAAAAAA, 0xFFAAAAAA, 0xFFAAAAAA },
    { LookAndFeel1::gridBg, 0xFF111111, 0xFF1A1A1A, 0xFF111111 },
    { LookAndFeel1::gridSep, 0xFF333333, 0xFF333333, 0xFF333333 },
    { LookAndFeel1::gridLine, 0xFF333333, 0xFF333333, 0xFF333333 },
    { LookAndFeel1::gridSelection, 0x88FF0000, 0x88FF0000, 0xFFFF0000 },
    { LookAndFeel1::gridSelectedRow, 0xFF62686B, 0xFF6A6A6A, 0xFF444444 },
    { LookAndFeel1::gridPlayingRow, 0x88FFFFFF, 0xFF116095, 0xFF5C1313 },
    { LookAndFeel1::gridPlayingRowText, 0xFF000000, 0xFFFFBB00, 0xFFFFFFFF },
    { LookAndFeel1::gridHighlightRow, 0xFF202020, 0xFF2A2A2A, 0xFF202020 },
    { LookAndFeel1::sunkenBg1, 0xFF484E50, 0xFFB6B6B6, 0xFFC8C8C8 },
    { LookAndFeel1::sunkenBg2, 0xFF373D40, 0xFFCCCCCC, 0xFFFFFFFF },
    { LookAndFeel1::shadow, 0xFF111111, 0xFF333333, 0xFF333333 },
    { LookAndFeel1::notePressed, 0xFFAAAAAA, 0xFFEEEEEE, 0xFFAAAAAA },
    { LookAndFeel1::notePressedPlaying, 0xFFFFBB00, 0xFFFFBB00, 0xFFFFBB00 },
};

// Keeps the table in step with the enum. A slot added without a row fails to compile.
static_assert(std::size(slotTable) == LookAndFeel1::numColourSlots, "one row per slot");

// Compares colours as raw ARGB integers, so alpha differences count too.
juce::uint32 argb(const LookAndFeel1& lnf, Slot slot)
{
    return lnf.colours[(size_t) slot].getARGB();
}

juce::String hex(juce::uint32 value)
{
    // Eight uppercase hex digits with leading zeros, so expected and actual values print alike in
    // failure messages.
    return juce::String::toHexString((juce::int64) value).paddedLeft('0', 8).toUpperCase();
}

// Builds a theme text with every colour attribute set to `value`, minus the
// attributes named in `omit`.
juce::String themeText(const juce::String& value, const juce::StringArray& omit = {}, const juce::String& tag = "theme")
{
    // The tag is a parameter because the tag name is not checked when a theme is loaded; one test
    // passes "colours".
    juce::XmlElement element(tag);
    element.setAttribute("name", "Test");
    // Slots without a theme attribute name get a null name and are skipped, so gridRepeat never
    // appears in the text.
    for (int slot = 0; slot < LookAndFeel1::numColourSlots; ++slot)
        if (const auto* name = LookAndFeel1::getThemeAttributeName(slot))
            if (!omit.contains(name))
                element.setAttribute(name, value);
    // Returns the serialised XML, the form loadTheme takes as input.
    return element.toString();
}

// The letters the icon-font test expects to have glyphs.
const char* const iconLetters = "HIkLQSTUVX";
} // namespace

//==============================================================================
TEST(LookAndFeel, ConstructorStateAndColours)
{
    LookAndFeel1 lnf;

    EXPECT_EQ(lnf.themeName, "Default");
    EXPECT_EQ(lnf.editorWidth, 0);
    EXPECT_EQ(lnf.editorHeight, 0);
    // The cache id is the theme name and the editor size joined as name-WIDTHxHEIGHT. Before any
    // layout this gives "Default-0x0".
    EXPECT_EQ(lnf.getImageCacheId(), "Default-0x0");
    // Creating an instance is enough to make it the default.
    EXPECT_EQ(LookAndFeel1::getDefault(), &lnf) << "a new look-and-feel applies its colours and becomes the default";

    for (const auto& row : slotTable)
        EXPECT_EQ(hex(argb(lnf, row.slot)), hex(row.constructed)) << "slot " << (int) row.slot;

    // The colours reach JUCE's colour ids.
    EXPECT_EQ(lnf.findColour(juce::ResizableWindow::backgroundColourId), lnf.colours[LookAndFeel1::bg2]);
    EXPECT_EQ(lnf.findColour(juce::Label::textColourId), lnf.colours[LookAndFeel1::controlText]);
    // This id gets a fixed translucent value of its own, not a slot colour.
    EXPECT_EQ(lnf.findColour(juce::Label::backgroundWhenEditingColourId).getARGB(), 0x33111111u);
    EXPECT_EQ(lnf.findColour(juce::AlertWindow::backgroundColourId), lnf.colours[LookAndFeel1::bg2]);
    EXPECT_EQ(lnf.findColour(juce::ToggleButton::textColourId), lnf.colours[LookAndFeel1::text]);
    EXPECT_EQ(lnf.findColour(juce::PopupMenu::backgroundColourId), lnf.colours[LookAndFeel1::controlBg]);
}

TEST(LookAndFeel, BuiltInThemesFillEverySlotButGridRepeat)
{
    LookAndFeel1 lnf;

    // Light is applied first so that Dark must then overwrite every slot that a theme attribute
    // backs.
    lnf.applyBuiltInTheme("Light");
    EXPECT_EQ(lnf.themeName, "Light");
    for (const auto& row : slotTable)
        EXPECT_EQ(hex(argb(lnf, row.slot)), hex(row.light)) << "Light, slot " << (int) row.slot;

    // Dark after Light must replace every attribute-backed slot.
    lnf.applyBuiltInTheme("Dark");
    EXPECT_EQ(lnf.themeName, "Dark");
    for (const auto& row : slotTable)
        EXPECT_EQ(hex(argb(lnf, row.slot)), hex(row.dark)) << "Dark, slot " << (int) row.slot;

    // Matches Dark's bg2 in the table, showing the theme reached JUCE's ids as well as `colours`.
    EXPECT_EQ(lnf.findColour(juce::ResizableWindow::backgroundColourId).getARGB(), 0xFF484E50u);
    EXPECT_EQ(lnf.findColour(juce::TextEditor::textColourId).getARGB(), 0xFFFFFFFFu);
}

TEST(LookAndFeel, BuiltInThemeTextsNameThemselvesAndHoldOnlyKnownColours)
{
    for (const auto* name : { "Dark", "Light" })
    {
        // Each built-in theme text must parse as XML and carry its own name.
        const auto element = juce::XmlDocument::parse(LookAndFeel1::getBuiltInThemeText(name));
        ASSERT_NE(element, nullptr) << name;
        EXPECT_EQ(element->getStringAttribute("name"), name);
        // The count equals numColourSlots because gridRepeat has no attribute and the name
        // attribute takes its place.
        EXPECT_EQ(element->getNumAttributes(), LookAndFeel1::numColourSlots); // name + 36 colours

        // Every attribute other than the name must be a known slot name and hold exactly eight hex
        // digits once other characters are removed.
        for (int i = 0; i < element->getNumAttributes(); ++i)
        {
            const auto attribute = element->getAttributeName(i);
            if (attribute == "name")
                continue;

            bool known = false;
            for (int slot = 0; slot < LookAndFeel1::numColourSlots; ++slot)
                if (const auto* slotName = LookAndFeel1::getThemeAttributeName(slot))
                    known = known || attribute == slotName;
            EXPECT_TRUE(known) << name << ": " << attribute;
            EXPECT_EQ(element->getAttributeValue(i).retainCharacters("0123456789abcdefABCDEF").length(), 8)
                << name << ": " << attribute;
        }
    }
}

TEST(LookAndFeel, ThemeTextIsReadLeniently)
{
    struct Case
    {
        const char* value;
        juce::uint32 expected;
    };
    // Parsing keeps only hex digits, reads them as one number and keeps the low 32 bits.
    // "#12FF6A6A6A", for example, gives 0xFF6A6A6A.
    const Case cases[] = {
        { "#FF6A6A6A", 0xFF6A6A6A },    // the usual form
        { "FF6A6A6A", 0xFF6A6A6A },     // without "#"
        { "#ffffBB00", 0xFFFFBB00 },    // either case
        { " #ff-ff:BB z00;", 0xFFFFBB00 }, // stray characters are skipped
        { "#12FF6A6A6A", 0xFF6A6A6A },  // more than eight digits: the last eight count
        { "#FF", 0x000000FF },          // fewer digits: a smaller number
        { "", 0x00000000 },             // empty: transparent black
        { "none", 0x0000000E },         // only the hex digit "e" is a digit
    };

    for (const auto& c : cases)
    {
        LookAndFeel1 lnf;
        // A fresh instance is used for each case, so no value carries over from the previous case.
        lnf.loadTheme(themeText(c.value));
        for (const auto& row : slotTable)
        {
            // gridRepeat gets no attribute from themeText, so it keeps the value it had after
            // construction.
            const auto expected = row.slot == LookAndFeel1::gridRepeat ? row.constructed : c.expected;
            EXPECT_EQ(hex(argb(lnf, row.slot)), hex(expected)) << "value '" << c.value << "', slot " << (int) row.slot;
        }
    }
}

TEST(LookAndFeel, MissingAttributesReadAsTransparentBlackAndTheTagIsNotChecked)
{
    // Light is applied first to show that missing attributes are not filled from the previous
    // theme.
    LookAndFeel1 lnf;
    lnf.applyBuiltInTheme("Light");

    // Another tag, no name and two colours missing: the missing ones do not
    // keep the Light values.
    auto text = themeText("#FF102030", { "gridSelectedRow", "bg1" }, "colours");
    // Removing the name attribute checks that themeName then becomes empty.
    text = text.replace("name=\"Test\"", "");
    lnf.loadTheme(text);

    EXPECT_EQ(lnf.themeName, "");
    // An omitted attribute reads as 0, transparent black.
    EXPECT_EQ(argb(lnf, LookAndFeel1::gridSelectedRow), 0u);
    EXPECT_EQ(argb(lnf, LookAndFeel1::bg1), 0u);
    EXPECT_EQ(argb(lnf, LookAndFeel1::bg2), 0xFF102030u);
    // The slot without an attribute keeps its value, which is the same in Light and after
    // construction.
    EXPECT_EQ(argb(lnf, LookAndFeel1::gridRepeat), 0xFFFF00AAu);

    // loadTheme alone does not push the colours to JUCE's ids.
    EXPECT_EQ(lnf.findColour(juce::ResizableWindow::backgroundColourId).getARGB(), 0xFFFCFCFCu);
    // refreshTheme pushes the loaded colours to JUCE's ids. Before this call, findColour still
    // returned Light's bg2.
    lnf.refreshTheme();
    EXPECT_EQ(lnf.findColour(juce::ResizableWindow::backgroundColourId).getARGB(), 0xFF102030u);
}

TEST(LookAndFeel, ThemeNamesSelectBuiltInThemesExactly)
{
    struct Case
    {
        const char* name;
        bool light;
    };
    // The names are case-sensitive: only "Light" selects the Light colours. Any other name,
    // unknown ones included, leaves bg1 at 0xFF2F3132.
    const Case cases[] = { { "Light", true }, { "light", false }, { "dark", false }, { "Dark", false }, { "", false }, { "Purple", false } };

    for (const auto& c : cases)
    {
        LookAndFeel1 lnf;
        lnf.applyBuiltInTheme(c.name);
        // Even names that select no theme are stored exactly as given.
        EXPECT_EQ(lnf.themeName, c.name) << "the given name replaces the text's own";
        EXPECT_EQ(argb(lnf, LookAndFeel1::bg1), c.light ? 0xFFD0D0D0u : 0xFF2F3132u) << c.name;
        // Each applied theme makes its instance the default, even though a new instance is
        // constructed in every case.
        EXPECT_EQ(LookAndFeel1::getDefault(), &lnf);
    }
}

TEST(LookAndFeel, ImageCacheKeyFollowsThemeNameAndWindowSize)
{
    LookAndFeel1 lnf;
    EXPECT_EQ(lnf.getImageCacheId(), "Default-0x0");

    // The lowercase name is kept in the cache id, even though it is not "Dark".
    lnf.applyBuiltInTheme("dark");
    lnf.editorWidth = 730;
    lnf.editorHeight = 530;
    EXPECT_EQ("led-" + lnf.getImageCacheId(), "led-dark-730x530");

    lnf.applyBuiltInTheme("Light");
    lnf.editorWidth = 1460;
    lnf.editorHeight = 1060;
    EXPECT_EQ(lnf.getImageCacheId(), "Light-1460x1060");

    // A new theme leaves the cache alone: the old pictures just stop matching.
    lnf.imageCache.background = { juce::Image(juce::Image::ARGB, 4, 4, true), "bg-Light-1460x1060" };
    lnf.applyBuiltInTheme("Dark");
    EXPECT_TRUE(lnf.imageCache.background.image.isValid());
    // After the switch to Dark, the id no longer matches "bg-" plus the current cache id, so
    // lookups miss even though the image is still held.
    EXPECT_NE(lnf.imageCache.background.id, "bg-" + lnf.getImageCacheId());
}

TEST(LookAndFeel, ScaledMetricsFollowTheWindowHeight)
{
    struct Case
    {
        int width, height;
        float popupHeight;
        int tabWidth;
    };
    // The cases fit popup height = min(26, trunc(height * 16 / 530)) and tab width = round(height
    // * 80 / 530). For 600, that is trunc(18.11) = 18 and round(90.57) = 91. A height of 0 gives
    // JUCE's smallest font height.
    const Case cases[] = {
        { 0, 0, 0.1f, 0 }, // before the window's first layout (JUCE's smallest font height)
        { 730, 530, 16.0f, 80 },
        { 1095, 795, 24.0f, 120 },
        { 1242, 900, 26.0f, 136 }, // 27.17 truncates to 27 and is capped at 26
        { 1460, 1060, 26.0f, 160 },
        { 800, 600, 18.0f, 91 }, // 18.11 truncates; 90.57 rounds
    };

    LookAndFeel1 lnf;
    // A real tab button is needed because getTabButtonBestWidth takes one. Its text does not
    // change the expected widths.
    juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
    bar.addTab("PATTERN", juce::Colours::black, 0);
    auto* tab = bar.getTabButton(0);
    ASSERT_NE(tab, nullptr);

    for (const auto& c : cases)
    {
        lnf.editorWidth = c.width;
        lnf.editorHeight = c.height;
        // Only the editor size changes between cases, and the font is recomputed on every call.
        const auto popup = lnf.getPopupMenuFont();
        EXPECT_FLOAT_EQ(popup.getHeight(), c.popupHeight) << c.width << "x" << c.height;
        EXPECT_EQ(lnf.getTabButtonBestWidth(*tab, 20), c.tabWidth) << c.width << "x" << c.height;
        EXPECT_FALSE(popup.isBold());
        EXPECT_FLOAT_EQ(popup.getExtraKerningFactor(), 0.01f);
        EXPECT_EQ(popup.getTypefaceName(), lnf.textFont.getTypefaceName());
    }

    // Tabs get no space around their image and do not overlap.
    EXPECT_EQ(lnf.getTabButtonSpaceAroundImage(), 0);
    EXPECT_EQ(lnf.getTabButtonOverlap(20), 0);
}

TEST(LookAndFeel, FontGettersStartFromTheTextFont)
{
    LookAndFeel1 lnf;

    // The alert font is the text font at height 20, with no bold, italic, scaling or kerning.
    const auto alert = lnf.getAlertWindowMessageFont();
    EXPECT_EQ(alert.getTypefaceName(), lnf.textFont.getTypefaceName());
    EXPECT_FLOAT_EQ(alert.getHeight(), 20.0f);
    EXPECT_FALSE(alert.isBold());
    EXPECT_FALSE(alert.isItalic());
    EXPECT_FLOAT_EQ(alert.getHorizontalScale(), 1.0f);
    EXPECT_FLOAT_EQ(alert.getExtraKerningFactor(), 0.0f);

    juce::Label label;
    label.setSize(100, 23);
    // Label and combo box fonts take the component's height: 23 and 31 here.
    EXPECT_FLOAT_EQ(lnf.getLabelFont(label).getHeight(), 23.0f);
    EXPECT_EQ(lnf.getLabelFont(label).getTypefaceName(), lnf.textFont.getTypefaceName());

    juce::ComboBox box;
    box.setSize(100, 31);
    EXPECT_FLOAT_EQ(lnf.getComboBoxFont(box).getHeight(), 31.0f);

    // The stored fonts are never changed by the getters.
    EXPECT_FLOAT_EQ(lnf.textFont.getHeight(), 14.0f);
    // The getters return modified copies, so all three stored fonts stay at height 14.
    EXPECT_FLOAT_EQ(lnf.fallbackFont.getHeight(), 14.0f);
    EXPECT_FLOAT_EQ(lnf.iconFont.getHeight(), 14.0f);
}

TEST(LookAndFeel, TypefaceMappingByFamilyName)
{
    LookAndFeel1 lnf;

    const auto fallbackName = lnf.fallbackFont.getTypefaceName();
    const auto textName = lnf.textFont.getTypefaceName();
    const auto iconName = lnf.iconFont.getTypefaceName();

    // Three distinct families, named by the font files themselves.
    EXPECT_TRUE(fallbackName.isNotEmpty());
    EXPECT_TRUE(textName.isNotEmpty());
    // The icon family's name is fixed, while the other two are only required to differ from it and
    // from each other.
    EXPECT_EQ(iconName, "NubrixSymbols");
    EXPECT_NE(fallbackName, textName);
    EXPECT_NE(fallbackName, iconName);
    EXPECT_NE(textName, iconName);

    struct Case
    {
        juce::String family;
        juce::Typeface::Ptr expected;
    };
    // An exact family name maps to that stored font's typeface. Any other name, the system
    // sans-serif and a lowercased text family included, maps to the fallback.
    const Case cases[] = {
        { fallbackName, lnf.fallbackFont.getTypefacePtr() },
        { textName, lnf.textFont.getTypefacePtr() },
        { iconName, lnf.iconFont.getTypefacePtr() },
        { "Some Unknown Family", lnf.fallbackFont.getTypefacePtr() },
        { juce::Font::getDefaultSansSerifFontName(), lnf.fallbackFont.getTypefacePtr() },
        { textName.toLowerCase(), lnf.fallbackFont.getTypefacePtr() }, // the match is exact
    };

    for (const auto& c : cases)
    {
        ASSERT_NE(c.expected, nullptr);
        // Plain and bold requests for a family must resolve to the same typeface.
        for (const auto style : { juce::Font::plain, juce::Font::bold })
            EXPECT_EQ(lnf.getTypefaceForFont(juce::Font(c.family, 12.0f, style)).get(), c.expected.get()) << c.family;
    }

    // JUCE's default font, as a graphics context starts with it, goes through
    // the default look-and-feel and ends up in the fallback family.
    EXPECT_EQ(juce::Font(13.0f).getTypefacePtr()->getName(), fallbackName);
    // A text font without its bold flag finds the text family again.
    auto plainText = lnf.textFont;
    // Once the bold flag is cleared, the text font still resolves by name to the text family.
    plainText.setBold(false);
    EXPECT_EQ(plainText.getTypefacePtr()->getName(), textName);
}

TEST(LookAndFeel, IconFontHasAGlyphForEveryBracedLetter)
{
    LookAndFeel1 lnf;
    auto typeface = lnf.iconFont.getTypefacePtr();
    ASSERT_NE(typeface, nullptr);

    // Each letter must map to exactly one glyph with a non-empty outline.
    for (const auto* letter = iconLetters; *letter != 0; ++letter)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        // A one-character string gives exactly one glyph when the typeface maps the letter.
        typeface->getGlyphPositions(juce::String::charToString((juce::juce_wchar) *letter), glyphs, offsets);
        ASSERT_EQ(glyphs.size(), 1) << *letter;

        juce::Path outline;
        EXPECT_TRUE(typeface->getOutlineForGlyph(glyphs[0], outline)) << *letter;
        EXPECT_FALSE(outline.isEmpty()) << *letter;

        // Inside the em square, around its middle, so centring the text centres the icon.
        const auto bounds = outline.getBounds();
        // Outlines are in em units, so the glyph must be wider than 0.4 em and lie between 0 and 1
        // horizontally.
        EXPECT_GT(bounds.getWidth(), 0.4f) << *letter;
        EXPECT_GE(bounds.getX(), 0.0f) << *letter;
        EXPECT_LE(bounds.getRight(), 1.0f) << *letter;
        EXPECT_NEAR(bounds.getCentreY(), -0.3f, 0.1f) << *letter; // y grows downwards from the baseline
    }

    // Letters the buttons never name have no drawing.
    juce::Path none;
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    // If "h" maps to no single glyph, nothing is checked. If it does, that glyph's outline must be
    // empty.
    typeface->getGlyphPositions("h", glyphs, offsets);
    if (glyphs.size() == 1)
    {
        typeface->getOutlineForGlyph(glyphs[0], none);
        EXPECT_TRUE(none.isEmpty());
    }
}

//==============================================================================
TEST(LookAndFeel, SettingsSetThemeKeepsTheGivenName)
{
    // The settings object owns a LookAndFeel1, which starts with the "Default" name.
    BaseAppSettings settings;
    EXPECT_EQ(settings.lookAndFeel.themeName, "Default");

    // The lowercase name is stored in both places and still gives Dark's bg2, in line with the
    // exact-name rule tested above.
    settings.setTheme("dark");
    EXPECT_EQ(settings.themeName, "dark");
    EXPECT_EQ(settings.lookAndFeel.themeName, "dark");
    EXPECT_EQ(argb(settings.lookAndFeel, LookAndFeel1::bg2), 0xFF484E50u);
    settings.lookAndFeel.editorWidth = 730;
    settings.lookAndFeel.editorHeight = 530;
    // The cache id carries the name exactly as it was given.
    EXPECT_EQ("led-" + settings.lookAndFeel.getImageCacheId(), "led-dark-730x530");
    // setTheme makes the settings' look-and-feel the default.
    EXPECT_EQ(LookAndFeel1::getDefault(), &settings.lookAndFeel);

    // Switching to Light replaces bg2 with Light's value from the table.
    settings.setTheme("Light");
    EXPECT_EQ(settings.lookAndFeel.themeName, "Light");
    EXPECT_EQ(argb(settings.lookAndFeel, LookAndFeel1::bg2), 0xFFFCFCFCu);
}
