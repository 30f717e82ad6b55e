#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

namespace
{
float scaled(int designValue, float factor) { return (float) designValue * factor; }
} // namespace

void NubrixAudioProcessorEditor::resized()
{
    // Written before anything is laid out: fonts, the grids' number column,
    // cached pictures and the pattern page's wide layout follow the size, and
    // the song keeps it for the next window.
    settings->song.windowWidth = getWidth();
    settings->song.windowHeight = getHeight();
    lookAndFeel->editorWidth = getWidth();
    lookAndFeel->editorHeight = getHeight();

    const float sx = (float) getWidth() / (float) LookAndFeel1::designWidth;
    const float sy = (float) getHeight() / (float) LookAndFeel1::designHeight;

    // The tabs hang 5 design pixels below the hold-mode controls' row.
    const int holdRowY = (int) scaled(160, sy);
    tabs.setBounds((int) scaled(tabsX, sx), (int) ((float) holdRowY + scaled(5, sy)), (int) scaled(tabsWidth, sx),
                   (int) scaled(tabsHeight, sy));

    // The prompt covers the whole window.
    prompt.setBounds(getLocalBounds());
}

