#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

namespace
{
// The pattern menu: every item is a command of keyPressed, shown with its
// key. An item without text is a separator.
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

NubrixAudioProcessorEditor::PatternCommand NubrixAudioProcessorEditor::patternCommandOf(const juce::KeyPress& key)
{
    // The commands by their keys, compared as the grid compares keys: lower
    // case, "command" as "ctrl", modifiers in the order ctrl, shift, alt. A
    // menu item is told apart by its shortcut's key.
    struct PatternKey
    {
        const char* description;
        PatternCommand command;
    };
    static constexpr PatternKey patternKeys[] = {
        { "ctrl + f1", PatternCommand::addNew },
        { "ctrl + f2", PatternCommand::rename },
        { "ctrl + f4", PatternCommand::copy },
        { "ctrl + f5", PatternCommand::paste },
        { "ctrl + f6", PatternCommand::duplicate },
        { "ctrl + f7", PatternCommand::duplicateAndChain },
        { "ctrl + f3", PatternCommand::clear },
        { "ctrl + delete", PatternCommand::remove },
        { "escape", PatternCommand::clearPressedNotes },
        { "f11", PatternCommand::restoreHeldNotes },
        { "f12", PatternCommand::restorePressedNotes },
        { "f10", PatternCommand::chain },
        { "ctrl + cursor up", PatternCommand::previous },
        { "ctrl + cursor down", PatternCommand::next },
        { "ctrl + shift + alt + cursor up", PatternCommand::moveUp },
        { "ctrl + shift + alt + cursor down", PatternCommand::moveDown },
    };

    const auto description = PatternTable::describeKey(key);
    for (const auto& entry : patternKeys)
        if (description == entry.description)
            return entry.command;
    return PatternCommand::none;
}

bool NubrixAudioProcessorEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    const auto command = patternCommandOf(key);
    if (command == PatternCommand::none)
        return false;

    // The current pattern, looked up once for the whole command.
    runPatternCommand(command, settings->currentPlace(settings->song.data()));
    return true;
}

void NubrixAudioProcessorEditor::runPatternCommand(PatternCommand command, const PatternPlace& place)
{
    auto& engine = settings->engine;
    auto& options = settings->refreshOptions;
    const auto target = GestureTarget::patternOf(settings->song, place.pattern());

    // After a change of the pattern list: the selector and every area.
    const auto listChanged = [this, &options] {
        refreshPatternCombo();
        options.raiseAll();
        options.markSongEdited();
    };

    switch (command)
    {
        case PatternCommand::none: break;
        case PatternCommand::addNew:
            if (place.version == nullptr)
                break;
            if (settings->addPatternTo(*place.version, false))
                listChanged();
            else
                showNoRoomForPattern("Add new", *place.version);
            break;
        case PatternCommand::rename: renamePattern(target); break;
        case PatternCommand::copy:
            if (const auto* pattern = place.pattern())
                settings->copyPattern(*pattern, *place.version);
            break;
        case PatternCommand::paste:
            settings->pastePattern(place);
            listChanged();
            break;
        case PatternCommand::duplicate:
        case PatternCommand::duplicateAndChain:
            if (settings->duplicatePattern(place, command == PatternCommand::duplicateAndChain))
                listChanged();
            else if (place.pattern() != nullptr)
                showNoRoomForPattern(command == PatternCommand::duplicate ? "Duplicate" : "Duplicate and chain after",
                                     *place.version);
            break;
        case PatternCommand::clear:
            confirmOnPattern("Really Clear Pattern?", target, &NubrixAudioProcessorEditor::clearPatternResult);
            break;
        case PatternCommand::remove:
            if (place.pick.list.size() >= 2)
                confirmOnPattern("Really Delete Pattern?", target, &NubrixAudioProcessorEditor::deletePatternResult);
            break;
        case PatternCommand::clearPressedNotes: engine.clearHeldNotes(false); break;
        case PatternCommand::restoreHeldNotes: engine.restoreNotes(true); break;
        case PatternCommand::restorePressedNotes: engine.restoreNotes(false); break;
        case PatternCommand::chain:
            settings->toggleChainOf(place);
            refreshPatternCombo();
            options.markSongEdited();
            break;
        // The state saves the current pattern: a selection is an edit too.
        case PatternCommand::previous:
            if (settings->selectPreviousPattern(place))
                options.markSongEdited();
            break;
        case PatternCommand::next:
            if (settings->selectNextPattern(place))
                options.markSongEdited();
            break;
        case PatternCommand::moveUp:
        case PatternCommand::moveDown:
            if (settings->movePattern(place, command == PatternCommand::moveUp))
                options.markSongEdited();
            refreshPatternCombo();
            break;
    }
}

void NubrixAudioProcessorEditor::showNoRoomForPattern(const juce::String& commandName, const ArpSongData& version)
{
    // The song as a host saves it must come back whole: past this many
    // patterns it could pass what a state may hold.
    const int most = ArpSong::maxWindowPatterns(version.triggers.size());
    prompt.showMsg("This song holds " + juce::String(most) + " patterns, as many as a song can keep.", commandName);
}

void NubrixAudioProcessorEditor::confirmOnPattern(const juce::String& question, const GestureTarget& target,
                                                  bool (NubrixAudioProcessorEditor::*result)(int,
                                                                                           const GestureTarget&))
{
    // The answer acts on the pattern the question was about: a trigger key or
    // a chain may switch patterns while the prompt is open, and a host may
    // restore a song.
    prompt.confirm(question, [this, result, target](int choice) { return (this->*result)(choice, target); });
}

void NubrixAudioProcessorEditor::renamePattern(const GestureTarget& target)
{
    const auto* pattern = target.findPattern(settings->song);
    if (pattern == nullptr)
        return;

    prompt.init("Rename Pattern");
    auto* field = prompt.addTextEdit({}, pattern->name.get(), 30, true, 30);
    prompt.okText = "RENAME";
    prompt.show([this, field, target](int choice) { return renamePatternResult(choice, field->getText(), target); });
}

bool NubrixAudioProcessorEditor::renamePatternResult(int result, const juce::String& text, const GestureTarget& target)
{
    const ArpSong::SongScope songScope(settings->song); // the prompt's answer: one song version
    if (result == 0)
    {
        if (auto* pattern = target.findPattern(settings->song))
        {
            pattern->name.set(text.trim(), &settings->reclaimer);
            refreshPatternCombo();
            settings->refreshOptions.markSongEdited();
        }
    }
    return true;
}

bool NubrixAudioProcessorEditor::clearPatternResult(int result, const GestureTarget& target)
{
    const ArpSong::SongScope songScope(settings->song); // the prompt's answer: one song version
    if (result == 0 && settings->clearPattern(settings->placeOf(settings->song.data(), target)))
    {
        refreshPatternCombo();
        settings->refreshOptions.raiseAll();
        settings->refreshOptions.markSongEdited();
    }
    return true;
}

bool NubrixAudioProcessorEditor::deletePatternResult(int result, const GestureTarget& target)
{
    const ArpSong::SongScope songScope(settings->song); // the prompt's answer: one song version
    if (result != 0)
        return true;

    // With a single pattern left only the display catches up.
    if (settings->deletePattern(settings->placeOf(settings->song.data(), target)))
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
    const auto command = patternCommandOf(item.getKeyPress());

    // The held notes are no pattern's: those items run whatever is current.
    if (command == PatternCommand::clearPressedNotes || command == PatternCommand::restoreHeldNotes
        || command == PatternCommand::restorePressedNotes)
        runPatternCommand(command, {});
    // Appends to the song the menu was built for.
    else if (command == PatternCommand::addNew)
    {
        if (auto& version = song.data(); builtFrom.isSameSong(song))
            runPatternCommand(command, settings->currentPlace(version));
    }
    // A copy takes the menu's pattern, current or not.
    else if (command == PatternCommand::copy)
        runPatternCommand(command, settings->placeOf(song.data(), builtFrom));
    // Every other item acts on the menu's pattern and its place in the list,
    // only while it is still the current one: checked and handed to the
    // command in one look-up. The chain item sets the flag opposite to the
    // tick it showed.
    else if (const auto place = settings->placeOf(song.data(), builtFrom);
             place.isCurrent()
             && (command != PatternCommand::chain || place.pattern()->chainAfterPreviousPattern.get() == item.isTicked))
        runPatternCommand(command, place);

    refreshUI();
}
