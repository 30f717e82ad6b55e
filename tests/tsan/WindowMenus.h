#pragma once

// The window's private menu handlers, as the stress tests reach them (one
// definition for the whole stress program).

#include "ui/editor/NubrixAudioProcessorEditor.h"

struct EditorMenusTestAccess
{
    // The settings menu's sharing switch: opened on the current pattern,
    // chosen at once (a restore may land in between).
    static void switchSharing(NubrixAudioProcessorEditor& e)
    {
        const auto& song = e.settings->song;
        bool shownOn = false;
        GestureTarget builtFrom;
        {
            const ArpSong::SongScope songScope(song);
            shownOn = song.globalPatternSettings.get();
            builtFrom = GestureTarget::currentPatternOf(song);
        }
        e.switchPatternSharing(shownOn, builtFrom);
    }

    // The pattern menu's item with this shortcut, opened on the current
    // pattern and chosen at once.
    static void choosePattern(NubrixAudioProcessorEditor& e, const juce::String& shortcut)
    {
        const ArpSong::SongScope songScope(e.settings->song);
        const auto builtFrom = GestureTarget::currentPatternOf(e.settings->song);
        for (auto item : e.buildPatternMenu(builtFrom).itemList)
            if (item.shortcutKeyDescription == shortcut)
                return e.patternMenuItemChosen(item, builtFrom);
    }
};
