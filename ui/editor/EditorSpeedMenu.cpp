#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

// The song's speed and its playback-start quantise. Both are song values,
// saved with the host's project; the ticks are read from the song each time
// the menu opens.

namespace
{
struct SpeedItem
{
    const char* text;
    const char* tag;
    float speed;
};

constexpr SpeedItem speedItems[] = {
    { "Speed: Normal", "1", 1.0f },
    { "Speed: Double", "2", 2.0f },
    { "Speed: Half", "0.5", 0.5f },
    { "Speed: 3/4", "0.75", 0.75f },
};

struct StartItem
{
    const char* text;
    const char* tag;
    int startPos;
};

constexpr StartItem startItems[] = {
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

    PopupMenuEx menu;
    for (const auto& item : speedItems)
        menu.addItemEx(item.text, {}, true, speed == item.speed, item.tag);
    menu.addSeparator();
    for (const auto& item : startItems)
        menu.addItemEx(item.text, {}, true, startPos == item.startPos, item.tag);
    return menu;
}

void NubrixAudioProcessorEditor::showSpeedMenu()
{
    speedMenuButton->setToggleState(true, juce::dontSendNotification);

    juce::Component::SafePointer<NubrixAudioProcessorEditor> window(this);
    makeSpeedMenu().showEx(speedMenuButton.get(), [window](PopupMenuItem& item) {
        if (window != nullptr)
            window->speedMenuItemChosen(item);
    });
}

void NubrixAudioProcessorEditor::speedMenuItemChosen(PopupMenuItem& item)
{
    auto& song = settings->song;
    for (const auto& start : startItems)
    {
        if (item.tag == start.tag)
        {
            song.startPos = start.startPos;
            return;
        }
    }

    song.speed = (float) item.tag.getDoubleValue();
    settings->refreshOptions.raise(RefreshUIOptions::PatternControls);
}
