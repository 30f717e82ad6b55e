#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

void NubrixAudioProcessorEditor::mouseDrag(const juce::MouseEvent&) {}

void NubrixAudioProcessorEditor::showExportMenu() {}
