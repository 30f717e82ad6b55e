#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

namespace
{
// The pattern menu: every item is a key of keyPressed. An item without text
// is a separator.
struct PatternMenuEntry
{
    const char* text;
    const char* shortcut;
};

constexpr PatternMenuEntry patternMenuEntries[] = {
    { "Add new", "Ctrl + F1" },
    { "Rename", "Ctrl + F2" },
    { nullptr, nullptr },
    { "Copy", "Ctrl + F4" },
    { "Paste", "Ctrl + F5" },
    { "Duplicate", "Ctrl + F6" },
    { "Duplicate and chain after", "Ctrl + F7" },
    { nullptr, nullptr },
    { "Clear", "Ctrl + F3" },
    { "Delete", "Ctrl + Del" },
    { nullptr, nullptr },
    { "Previous pattern", "Ctrl + Up" },
    { "Next pattern", "Ctrl + Down" },
    { nullptr, nullptr },
    { "Move pattern up", "Ctrl + Shift + Alt + Up" },
    { "Move pattern down", "Ctrl + Shift + Alt + Down" },
    { nullptr, nullptr },
    { "Clear pressed notes", "Esc" },
    { "Restore last held notes ", "F11" },
    { "Restore last pressed notes ", "F12" },
    { nullptr, nullptr },
    { "Chain this pattern after previous", "F10" },
};
} // namespace

bool NubrixAudioProcessorEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    // Compared as the grid compares keys: lower case, "command" as "ctrl",
    // modifiers in the order ctrl, shift, alt.
    const auto description = PatternTable::describeKey(key);
    auto& engine = settings->engine;
    auto& options = settings->refreshOptions;

    // After a change of the pattern list: the selector and every area.
    const auto listChanged = [this, &options] {
        refreshPatternCombo();
        options.raiseAll();
        options.markSongEdited();
    };

    if (description == "ctrl + f1")
    {
        settings->addPattern(false);
        listChanged();
    }
    else if (description == "ctrl + f2")
        renamePattern();
    else if (description == "ctrl + f4")
        settings->copyCurrentPattern();
    else if (description == "ctrl + f5")
    {
        settings->pasteCurrentPattern();
        listChanged();
    }
    else if (description == "ctrl + f6" || description == "ctrl + f7")
    {
        settings->duplicateCurrentPattern(description == "ctrl + f7");
        listChanged();
    }
    else if (description == "ctrl + f3")
        confirmOnCurrentPattern("Really Clear Pattern?", &NubrixAudioProcessorEditor::clearPatternResult);
    else if (description == "ctrl + delete")
    {
        if (settings->song.patterns.size() >= 2)
            confirmOnCurrentPattern("Really Delete Pattern?", &NubrixAudioProcessorEditor::deletePatternResult);
    }
    else if (description == "escape")
        engine.clearHeldNotes(false);
    else if (description == "f11")
        engine.restoreNotes(true);
    else if (description == "f12")
        engine.restoreNotes(false);
    else if (description == "f10")
    {
        settings->toggleChainOfCurrentPattern();
        refreshPatternCombo();
        options.markSongEdited();
    }
    // The state saves the current pattern: a selection is an edit too.
    else if (description == "ctrl + cursor up")
    {
        if (settings->selectPreviousPattern())
            options.markSongEdited();
    }
    else if (description == "ctrl + cursor down")
    {
        if (engine.moveNextPattern(false))
            options.markSongEdited();
    }
    else if (description == "ctrl + shift + alt + cursor up" || description == "ctrl + shift + alt + cursor down")
    {
        if (settings->moveCurrentPattern(description.endsWith("up")))
            options.markSongEdited();
        refreshPatternCombo();
    }
    else
        return false;

    return true;
}

juce::String NubrixAudioProcessorEditor::currentPatternId() const
{
    const auto* pattern = settings->song.getCurrentPattern();
    return pattern != nullptr ? pattern->id.get() : juce::String();
}

void NubrixAudioProcessorEditor::confirmOnCurrentPattern(const juce::String& question,
                                                         bool (NubrixAudioProcessorEditor::*result)(int,
                                                                                                  const juce::String&))
{
    // The answer acts on the pattern the question was about: a trigger key or
    // a chain may switch patterns while the prompt is open.
    prompt.confirm(question, [this, result, id = currentPatternId()](int choice) {
        return (this->*result)(choice, id);
    });
}

void NubrixAudioProcessorEditor::renamePattern()
{
    const auto* pattern = settings->song.getCurrentPattern();
    if (pattern == nullptr)
        return;

    prompt.init("Rename Pattern");
    auto* field = prompt.addTextEdit({}, pattern->name.get(), 30, true, 30);
    prompt.okText = "RENAME";
    prompt.show([this, field, id = pattern->id.get()](int choice) {
        return renamePatternResult(choice, field->getText(), id);
    });
}

bool NubrixAudioProcessorEditor::renamePatternResult(int result, const juce::String& text, const juce::String& id)
{
    const ArpSong::SongScope songScope(settings->song); // the prompt's answer: one song version
    if (result == 0)
    {
        if (auto* pattern = settings->song.findPattern(id))
        {
            pattern->name.set(text.trim(), &settings->reclaimer);
            refreshPatternCombo();
            settings->refreshOptions.markSongEdited();
        }
    }
    return true;
}

bool NubrixAudioProcessorEditor::clearPatternResult(int result, const juce::String& id)
{
    const ArpSong::SongScope songScope(settings->song); // the prompt's answer: one song version
    if (result == 0 && settings->clearPattern(id))
    {
        refreshPatternCombo();
        settings->refreshOptions.raiseAll();
        settings->refreshOptions.markSongEdited();
    }
    return true;
}

bool NubrixAudioProcessorEditor::deletePatternResult(int result, const juce::String& id)
{
    const ArpSong::SongScope songScope(settings->song); // the prompt's answer: one song version
    if (result != 0)
        return true;

    // With a single pattern left only the display catches up.
    if (settings->deletePattern(id))
        settings->refreshOptions.markSongEdited();
    refreshPatternCombo();
    settings->refreshOptions.raiseAll();
    return true;
}

//==============================================================================
PopupMenuEx NubrixAudioProcessorEditor::buildPatternMenu(const GestureTarget& builtFrom) const
{
    const auto& engine = settings->engine;
    const auto heldDisplay = engine.getLastNotesDisplay(true);
    const auto pressedDisplay = engine.getLastNotesDisplay(false);
    const auto* current = builtFrom.findPattern(settings->song);
    const int currentIndex = current != nullptr ? current->getIndexInSong() : 0;
    const bool chained = current != nullptr && current->chainAfterPreviousPattern.get();

    PopupMenuEx menu;
    menu.addSectionHeader("Pattern");

    for (const auto& entry : patternMenuEntries)
    {
        if (entry.text == nullptr)
        {
            menu.addSeparator();
            continue;
        }

        juce::String text(entry.text);
        const juce::String shortcut(entry.shortcut);
        bool enabled = true;
        bool ticked = false;

        if (shortcut == "Ctrl + Del")
            enabled = settings->song.patterns.size() > 1;
        else if (shortcut == "F11")
        {
            text << heldDisplay;
            enabled = heldDisplay.isNotEmpty();
        }
        else if (shortcut == "F12")
        {
            text << pressedDisplay;
            enabled = pressedDisplay.isNotEmpty();
        }
        else if (shortcut == "F10")
        {
            enabled = currentIndex > 0;
            ticked = chained;
        }

        menu.addItemEx(text, shortcut, enabled, ticked, {}, -1);
    }
    return menu;
}

void NubrixAudioProcessorEditor::showPatternMenu()
{
    patternMenuButton->setToggleState(true, juce::dontSendNotification);

    const auto builtFrom = GestureTarget::currentPatternOf(settings->song);
    showMenuAt(buildPatternMenu(builtFrom), *patternMenuButton, &NubrixAudioProcessorEditor::patternMenuItemChosen,
               builtFrom);
}

void NubrixAudioProcessorEditor::patternMenuItemChosen(PopupMenuItem& item, const GestureTarget& builtFrom)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    auto& song = settings->song;
    const auto key = item.getKeyPress();
    const auto description = PatternTable::describeKey(key);

    // The held notes are no pattern's: those items run whatever is current.
    const bool onHeldNotes = description == "escape" || description == "f11" || description == "f12";
    if (description == "ctrl + f4")
    {
        // A copy takes the menu's pattern, current or not.
        if (const auto* pattern = builtFrom.findPattern(song))
            settings->copyPattern(*pattern, song.data());
    }
    else if (description == "ctrl + f1")
    {
        // Appends to the song the menu was built for.
        if (builtFrom.isSameSong(song))
            keyPressed(key, this);
    }
    else if (onHeldNotes)
    {
        keyPressed(key, this);
    }
    // Every other item acts on the current pattern and its place in the list:
    // only while the menu's pattern is still the current one. The chain item
    // sets the flag opposite to the tick it showed.
    else if (const auto* pattern = builtFrom.findCurrentPattern(song);
             pattern != nullptr
             && (description != "f10" || pattern->chainAfterPreviousPattern.get() == item.isTicked))
    {
        keyPressed(key, this);
    }

    refreshUI();
}
