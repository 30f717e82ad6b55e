#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

void NubrixAudioProcessorEditor::showSettingsMenu() {}
