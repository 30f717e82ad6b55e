#pragma once

#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"
#include "ui/toolkit/BaseTable.h"

#include <functional>
#include <memory>

namespace nubrix::test
{
//==============================================================================
// Everything a grid needs to run as in the window, without a display:
// - a real processor whose settings file lies in a folder of its own inside
//   the test's temporary HOME (so tests neither see the user's settings nor
//   each other's saved ones);
// - the instance's look-and-feel with the saved theme applied and the window
//   size set, made the own
//   look-and-feel of a window-sized host component, as the editor window does;
// - key presses through a grid's whole key path, and typed characters routed
//   the way JUCE routes them (see type()).
//
// Headless there is no keyboard focus; the routing treats an open overlay
// editor as the focused component, which is what it is in the window.
class GridFixture
{
public:
    explicit GridFixture(int editorWidth = LookAndFeel1::designWidth, int editorHeight = LookAndFeel1::designHeight);
    ~GridFixture();

    // Window size as the look-and-feel sees it; resizes the host too.
    void setEditorSize(int width, int height);

    // Adds a component (a grid or a whole page) to the host with its bounds.
    void place(juce::Component& component, juce::Rectangle<int> bounds);
    // Adds a grid with the bounds the pattern page gives its grid at the
    // design size (scaled with the editor size).
    void place(BaseTable& grid);

    // The key described ("shift + cursor down", "numpad 5", "ctrl + a") into
    // the grid's keyPressed(KeyPress); returns whether it was handled.
    static bool press(BaseTable& grid, const juce::String& description);
    static bool press(BaseTable& grid, const juce::KeyPress& key);

    // Delivers a key as JUCE does to the focused component: while the grid's
    // overlay editor is open, the grid's key listener sees it first, then the
    // editor, then (still unhandled) the grid's own keyPressed; otherwise the
    // grid's keyPressed alone.
    static bool dispatch(BaseTable& grid, const juce::KeyPress& key);

    // Types each character of `text` through dispatch(), as the platform
    // reports a typed character (key code and text character, no modifier).
    static void type(BaseTable& grid, const juce::String& text);
    static juce::KeyPress keyForCharacter(juce::juce_wchar character);

    //==========================================================================
    // With a display only.

    // Puts the host on the desktop as a window and waits until it shows.
    void showOnDesktop();

    // Runs the message loop for a while (menus, focus changes and async
    // updates happen there).
    static void pumpMessages(int milliseconds);

    // Delivers a key as the platform does: to the host window's peer, which
    // hands it to the focused component and its key listeners, then up.
    bool sendToPeer(const juce::KeyPress& key);

    // Paints a component into an image at its own size; the pages' painting
    // runs through the real look-and-feel.
    static juce::Image paintToImage(juce::Component& component);

    std::unique_ptr<NubrixAudioProcessor> processor;
    AppSettings& settings;
    LookAndFeel1& lookAndFeel;
    juce::Component host; // stands in for the editor window
    juce::File settingsFolder;

private:
    JUCE_DECLARE_NON_COPYABLE(GridFixture)
};

//==============================================================================
// A compact text picture of a grid, for comparing whole states at once:
//
//   #   2   3   4
//   00 [a]  b*  c*
//   01  .   .   .
//   ~02 .   .   .
//   focus r0 c2 anchor r0 c4 selecting
//
// One line per row (rows past the last disabled by "~" in front), one cell
// per visible data column with the text `cellText` gives it, the effective
// focus cell in brackets, the cells of a selection being made marked "*";
// then the effective focus, the stored anchor and the selecting flag.
// An open overlay editor adds a line: editor "text".
using CellText = std::function<juce::String(int row, int columnId)>;
juce::String dumpGrid(BaseTable& grid, const CellText& cellText);

// Only the cursor line (and the editor line when it is open).
juce::String dumpCursor(BaseTable& grid);
} // namespace nubrix::test
