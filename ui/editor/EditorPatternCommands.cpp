#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

bool NubrixAudioProcessorEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // Compared as the grid compares keys.
    const auto description = PatternTable::describeKey(key);
    auto& engine = settings->engine;

    if (description == "escape")
        engine.clearHeldNotes(false);
    else if (description == "f11")
        engine.restoreNotes(true);
    else if (description == "f12")
        engine.restoreNotes(false);
    else if (description == "ctrl + cursor down")
        engine.moveNextPattern(false);
    else
        return false; // the pattern commands of the window come later

    return true;
}


void NubrixAudioProcessorEditor::renamePattern() {}

void NubrixAudioProcessorEditor::showPatternMenu() {}
