#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

void NubrixAudioProcessorEditor::checkForUpdate(bool) {}

void NubrixAudioProcessorEditor::showAboutDialog() {}

void NubrixAudioProcessorEditor::showCustomWindowSize() {}
