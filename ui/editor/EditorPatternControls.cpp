#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

void NubrixAudioProcessorEditor::buttonClicked(juce::Button*) {}

void NubrixAudioProcessorEditor::sliderValueChanged(juce::Slider*) {}

void NubrixAudioProcessorEditor::listBoxValueChanged(juce::ListBox*, ListBoxSource*) {}

void NubrixAudioProcessorEditor::comboBoxChanged(juce::ComboBox*) {}

void NubrixAudioProcessorEditor::showUsedCCMenu() {}
