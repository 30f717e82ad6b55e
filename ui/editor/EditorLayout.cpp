#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

// Every child sits at a fixed rectangle of the 730 x 530 design, scaled
// horizontally by width / 730 and vertically by height / 530. Each of x, y,
// w and h is its own single-precision product truncated toward zero, so a
// right edge is trunc(X sx) + trunc(W sx), never trunc((X + W) sx).

juce::Rectangle<int> NubrixAudioProcessorEditor::scaledRect(float x, float y, float w, float h, float sx, float sy)
{
    return { (int) (x * sx), (int) (y * sy), (int) (w * sx), (int) (h * sy) };
}

void NubrixAudioProcessorEditor::resized()
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    resizePending = true;

    // Written before anything is laid out: fonts, the grids' number column,
    // cached pictures and the pattern page's wide layout follow the size, and
    // the song keeps it for the next window. A too-tall size is written for
    // a moment and overwritten by the corrected one below.
    const int width = getWidth(), height = getHeight();
    auto& song = settings->song.data();
    song.windowWidth = width;
    song.windowHeight = height;
    lookAndFeel->editorWidth = width;
    lookAndFeel->editorHeight = height;

    const float sx = (float) width / (float) LookAndFeel1::designWidth;
    const float sy = (float) height / (float) LookAndFeel1::designHeight;

    // Never taller than the design aspect; the new size comes back here. A
    // wider window keeps its size and stretches more across than down.
    if (sy > sx)
    {
        setSize(width, (int) ((float) LookAndFeel1::designHeight * sx));
        return;
    }

    const auto place = [sx, sy](juce::Component& child, float x, float y, float w, float h) {
        child.setBounds(scaledRect(x, y, w, h, sx, sy));
    };
    // Sliders' value boxes: on the left, editable, 50 x 20 design units.
    const auto textBox = [sx, sy](juce::Slider& slider) {
        slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, (int) (50.0f * sx), (int) (20.0f * sy));
    };

    // An attached caption follows its owner, so the owner goes first.
    place(bpmSlider, 120, 120, 100, 20);
    textBox(bpmSlider);
    place(bpmValueLabel, 120, 120, 50, 20);
    place(bpmCaption, 15, 120, 80, 20);
    place(*speedMenuButton, 172, 120, 30, 20);
    place(holdModeToggle, 120, 160, 160, 20);
    place(holdOptionsCaption, 15, 160, 80, 20);
    place(moveNotesLeftToggle, 120, 185, 160, 20);
    place(moveNotesLeftCaption, 15, 185, 80, 20);
    place(notePriorityList, 120, 220, 160, 60);
    place(notePriorityCaption, 15, 220, 80, 20);
    place(notFoundList, 120, 295, 160, 80);
    place(notFoundCaption, 15, 295, 80, 20);
    place(stepsSlider, 120, 390, 100, 20);
    textBox(stepsSlider);
    place(stepsCaption, 15, 390, 80, 20);
    place(ccSlider, 120, 420, 100, 20);
    textBox(ccSlider);
    place(ccCaption, 15, 420, 80, 20);
    place(*usedCCMenuButton, 220, 420, 30, 20);
    place(gateReduceSlider, 120, 460, 170, 20);
    place(gateReduceCaption, 15, 460, 80, 20);
    place(shuffleSlider, 120, 490, 170, 20);
    place(shuffleCaption, 15, 490, 80, 20);
    place(patternCombo, 375, 15, 245, 20);
    place(patternCaption, 310, 15, 60, 20);
    place(*patternMenuButton, 685, 15, 30, 20);
    place(*chainButton, 620, 15, 20, 20);
    place(*previousPatternButton, 640, 15, 20, 20);
    place(*nextPatternButton, 660, 15, 20, 20);
    place(*settingsButton, 305, 50, 80, 30);

    // One pixel to the right, added before truncating.
    const auto nudged = [sx](float x) { return (int) (x * sx + 1.0f); };
    holdButton->setBounds(nudged(635), (int) (50 * sy), (int) (80 * sx), (int) (30 * sy));
    place(notesPressedCaption, 310, 52, 400, 30);

    // The tabs hang 5 design units below the hold-mode toggle's top.
    const int tabsTop = (int) ((float) holdModeToggle.getY() + 5.0f * sy);
    tabs.setBounds((int) ((float) tabsX * sx), tabsTop, (int) ((float) tabsWidth * sx),
                   (int) ((float) tabsHeight * sy));

    // The export buttons sit at the right end of the tab strip, lifted a
    // little above it but never reaching below the strip's unscaled depth.
    const int y0 = (int) ((float) tabsTop - 2.0f * sy);
    const float bottom = (float) y0 + 20.0f * sy;
    const float stripBottom = (float) (tabsTop + tabStripDepth);
    const int exportY = bottom > stripBottom ? y0 - (int) (bottom - stripBottom) : y0;
    exportMenuButton->setBounds(nudged(655), exportY, (int) (30 * sx), (int) (20 * sy));
    exportDragButton->setBounds(nudged(685), exportY, (int) (30 * sx), (int) (20 * sy));

    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto x = (float) (311 + 50 * slot);
        place(heldNoteNumberLabels[(size_t) slot], x, 90, 48, 26);
        place(heldNoteSlotLabels[(size_t) slot], x, 120, 48, 20);
    }

    prompt.setBounds(getLocalBounds());
    debugLabel.setBounds(10, 0, (int) (300 * sx), (int) (160 * sy));
    place(debugToggle, 280, 10, 30, 20);
}
