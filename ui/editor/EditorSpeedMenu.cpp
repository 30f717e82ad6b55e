#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

// The song's speed and its playback-start quantise. Both are song values,
// saved with the host's project; the ticks are read from the song each time
// the menu opens.

namespace
{
// An item, its tag and the value that choosing it stores.
struct Choice
{
    const char* text;
    const char* tag;
    double value;
};

constexpr Choice speedChoices[] = {
    { "Speed: Normal", "1", 1.0 },
    { "Speed: Double", "2", 2.0 },
    { "Speed: Half", "0.5", 0.5 },
    { "Speed: 3/4", "0.75", 0.75 },
};

constexpr Choice startChoices[] = {
    { "DAW playback start quantise: Every step", "StartEvery1", 1 },
    { "DAW playback start quantise: Every 4 steps (default)", "StartEvery4", 2 },
    { "DAW playback start quantise: Every 8 steps ", "StartEvery8", 3 },
    { "DAW playback start quantise: Every 16 steps  (bar start)", "StartEvery16", 4 },
    { "DAW playback start quantise: Loop start (if looping)", "StartFromLoopStart", -1 },
};
} // namespace

PopupMenuEx NubrixAudioProcessorEditor::makeSpeedMenu() const
{
    const auto& song = settings->song;
    const float speed = song.speed.get();
    const int startPos = song.startPos.get();

    // The four speeds are exact in single precision.
    PopupMenuEx menu;
    for (const auto& item : speedChoices)
        menu.addItemEx(item.text, {}, true, speed == (float) item.value, item.tag);
    menu.addSeparator();
    for (const auto& item : startChoices)
        menu.addItemEx(item.text, {}, true, startPos == (int) item.value, item.tag);
    return menu;
}

void NubrixAudioProcessorEditor::showSpeedMenu()
{
    speedMenuButton->setToggleState(true, juce::dontSendNotification);

    showMenuAt(makeSpeedMenu(), *speedMenuButton, &NubrixAudioProcessorEditor::speedMenuItemChosen);
}

void NubrixAudioProcessorEditor::speedMenuItemChosen(PopupMenuItem& item)
{
    auto& song = settings->song;
    // Both settings are the song's; the host saves them.
    settings->refreshOptions.markSongEdited();
    for (const auto& start : startChoices)
    {
        if (item.tag == start.tag)
        {
            song.startPos = (int) start.value;
            return;
        }
    }

    song.speed = (float) item.tag.getDoubleValue();
    settings->refreshOptions.raise(RefreshUIOptions::PatternControls);
}
