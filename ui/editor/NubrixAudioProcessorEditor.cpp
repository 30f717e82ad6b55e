#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

NubrixAudioProcessorEditor::NubrixAudioProcessorEditor(NubrixAudioProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p), settings(p.settings)
{
    // Every child draws with the instance's own look-and-feel.
    setLookAndFeel(&settings.lookAndFeel);
    setSize(LookAndFeel1::designWidth, LookAndFeel1::designHeight);
}

NubrixAudioProcessorEditor::~NubrixAudioProcessorEditor()
{
    // The look-and-feel outlives the window, but the window must not point
    // at it once it is gone.
    setLookAndFeel(nullptr);
}

void NubrixAudioProcessorEditor::paint(juce::Graphics& g)
{
    auto& lnf = settings.lookAndFeel;
    g.fillAll(lnf.colours[LookAndFeel1::bg1]);
    g.setColour(lnf.colours[LookAndFeel1::text]);
    g.setFont(lnf.textFont.withHeight(24.0f * (float) getHeight() / (float) LookAndFeel1::designHeight));
    g.drawText("Nubrix", getLocalBounds(), juce::Justification::centred, false);
}

void NubrixAudioProcessorEditor::resized()
{
    // Fonts and cached pictures scale with the window's size.
    settings.lookAndFeel.editorWidth = getWidth();
    settings.lookAndFeel.editorHeight = getHeight();
}
