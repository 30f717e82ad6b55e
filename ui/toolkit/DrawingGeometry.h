#pragma once

#include <JuceHeader.h>

#include <vector>

// The arithmetic of the toolkit's drawing, kept apart from the painting so that
// it can be checked without pixels. Every rectangle is in the coordinates of
// the component being drawn.
namespace drawing
{
// Scale of the editor window against its design size of 730 x 530.
struct WindowScale
{
    float sx = 1.0f;
    float sy = 1.0f;
};
WindowScale windowScale(int editorWidth, int editorHeight);

//==============================================================================
// Button texts: "{Q}" names glyph Q of the icon font, "{X} SETTINGS" glyph X
// with the label "SETTINGS". "+" and "-" stand for the glyphs U and T.
struct ButtonText
{
    bool hasGlyph = false;
    juce::String glyph; // one character when hasGlyph
    juce::String label; // the text after the glyph, or the whole plain text
};
ButtonText parseButtonText(const juce::String& text);

// Where a button's glyph and label go. labelWidth is the width of the label
// in the fallback font at its stored height, rounded up: a label wider than
// the button is dropped and the glyph is centred instead.
struct ButtonLayout
{
    bool drawGlyph = false;
    juce::Rectangle<int> glyphArea;
    float glyphHeight = 0.0f;
    juce::Justification glyphJustification = juce::Justification::centred;

    bool drawLabel = false;
    juce::String label;
    juce::Rectangle<int> labelArea;
    float labelHeight = 0.0f;
};
ButtonLayout layoutButton(const ButtonText& text, int width, int height, int labelWidth);

//==============================================================================
// The LED picture: a size x size image whose LED square takes its top-left
// quarter; it is drawn at the left edge, vertically centred in its box.
struct LedGeometry
{
    int half = 0;
    int k = 0; // rim width and corner radius
    juce::Rectangle<int> body;
    juce::Rectangle<int> rim;
    juce::Rectangle<float> highlight;
    juce::Point<float> highlightCentre;
    juce::Point<float> highlightEdge;
    juce::Point<int> drawnAt;
};
LedGeometry ledGeometry(int size);

//==============================================================================
// A grid cell's value bar.
struct MeterGeometry
{
    int split = 0; // x where the text changes from the first colour to the second
    juce::Rectangle<int> bar;
    juce::Rectangle<int> outline;
    juce::Rectangle<int> overflowBar; // empty when there is no overflow
};
MeterGeometry meterGeometry(int barPosition, int width, int height, float overflowFraction);

struct MeterColours
{
    juce::Colour bar;
    juce::Colour outline;
    juce::Colour overflow;
    juce::Colour textOverBar;
    juce::Colour textBesideBar;
};
// Rows at or past the step count are dimmed most, rows without notes less.
MeterColours meterColours(juce::Colour barColour, juce::Colour textColour, int row, bool focused,
                          bool selected, bool rowHasNotes, int stepCount);

//==============================================================================
// A sunken panel's rectangle, scaled to the window when asked.
juce::Rectangle<int> sunkenAreaBounds(juce::Rectangle<int> area, WindowScale scale);

//==============================================================================
// The prompt dialog's layout at the window's size.
struct PromptLayout
{
    juce::Rectangle<int> closeButton;
    juce::Rectangle<int> title;
    std::vector<juce::Rectangle<int>> rows;
    std::vector<juce::Rectangle<int>> buttons; // in the order they are given
    int contentBottom = 0;                     // in design units
};
// rowHeights are design units; width is the prompt's width in pixels.
PromptLayout layoutPrompt(WindowScale scale, int width, const std::vector<int>& rowHeights, int buttonCount);

// The sunken panel behind the prompt's rows, in design units.
juce::Rectangle<int> promptPanelArea(int contentBottom);
} // namespace drawing
