#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

void NubrixAudioProcessorEditor::paint(juce::Graphics& g)
{
    const auto& colours = lookAndFeel->colours;
    g.setGradientFill(juce::ColourGradient(colours[LookAndFeel1::bg1], 0.0f, 0.0f, colours[LookAndFeel1::bg2], 0.0f,
                                           (float) getHeight(), false));
    g.fillAll();

    const float sx = (float) getWidth() / (float) LookAndFeel1::designWidth;
    const float sy = (float) getHeight() / (float) LookAndFeel1::designHeight;
    g.setColour(colours[LookAndFeel1::text]);
    g.setFont(lookAndFeel->textFont.withHeight(24.0f * sy));
    g.drawText("Nubrix", juce::Rectangle<float>(0.0f, 0.0f, 300.0f * sx, 100.0f * sy), juce::Justification::centred,
               false);
}

//==============================================================================
// Held-note slots and the logo

void NubrixAudioProcessorEditor::mouseDown(const juce::MouseEvent&) {}

void NubrixAudioProcessorEditor::mouseUp(const juce::MouseEvent&) {}
