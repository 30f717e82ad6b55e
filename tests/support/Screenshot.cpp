/*
 * Writes PNG files for screenshot tests under the build folder and names each shot from its theme,
 * size and variant.
 */
#include "support/Screenshot.h"

namespace nubrix::test
{
juce::File screenshotFolder()
{
    return juce::File(NUBRIX_BINARY_DIR).getChildFile("ui-screenshots");
}

bool savePng(const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // JUCE's FileOutputStream appends to an existing file, so the old file goes first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

juce::String WindowShot::name(const juce::String& prefix, const juce::String& variantName) const
{
    // For example, prefix "editor", theme "dark", 1200 by 800 with the variant on and named
    // "learning" gives "editor-dark-1200x800-learning".
    return prefix + "-" + theme + "-" + juce::String(width) + "x" + juce::String(height)
           + (variant ? "-" + variantName : juce::String());
}
} // namespace nubrix::test
