#pragma once

#include <JuceHeader.h>

namespace nubrix::test
{
// Where screenshot tests write their PNG files: <build>/ui-screenshots/.
juce::File screenshotFolder();

// Writes the image as a PNG file, replacing one already there and creating
// the folder; false when the file cannot be written.
bool savePng(const juce::Image& image, const juce::File& file);

// One picture of the editor window: a theme, a window size and one variant
// of the page (learning, editing, ...) on or off.
struct WindowShot
{
    const char* theme;
    int width, height;
    bool variant;

    // "<prefix>-<theme>-<width>x<height>", with "-<variantName>" when the
    // variant is on.
    juce::String name(const juce::String& prefix, const juce::String& variantName) const;
};
} // namespace nubrix::test
