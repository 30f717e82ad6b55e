/*
 * Exports the song as a MIDI file from the editor's export buttons. Dragging the drag button
 * writes the file through MidiExport and hands its path to the system as an external file drag.
 * The menu button lists MidiExport's items, and a chosen item's tag goes back to MidiExport to
 * apply.
 */
#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"
#include "ui/editor/MidiExport.h"

void NubrixAudioProcessorEditor::mouseDrag(const juce::MouseEvent& e)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    if (exportDragButton == nullptr || e.eventComponent != exportDragButton.get())
        return;

    // A press brings many drag events: it exports and drags once.
    if (e.mouseDownTime == exportPressTime)
        return;
    // Recording the press time makes every later drag event of this same press return early.
    exportPressTime = e.mouseDownTime;

    const auto written = MidiExport::exportToFile(*settings);
    // On failure the user sees the error and no drag starts.
    if (!written.ok())
    {
        prompt.showMsg(written.error, MidiExport::menuTitle);
        return;
    }
    startExternalDrag(juce::StringArray(written.file.getFullPathName()));
}

void NubrixAudioProcessorEditor::startExternalDrag(const juce::StringArray& files)
{
    // Copied, not moved, by the drop target; the system finds the component
    // under the dragging mouse itself.
    juce::DragAndDropContainer::performExternalDragDropOfFiles(files, false, nullptr, [] {});
}

void NubrixAudioProcessorEditor::showExportMenu()
{
    if (exportMenuButton == nullptr)
        return;
    exportMenuButton->setToggleState(true, juce::dontSendNotification);

    PopupMenuEx menu;
    menu.addSectionHeader(MidiExport::menuTitle);
    for (const auto& item : MidiExport::menuItems(*settings, MidiExport::copyLiveState(*settings)))
    {
        if (item.separatorBefore)
            menu.addSeparator();
        menu.addItemEx(item.text, {}, item.enabled, item.ticked, item.tag, -1);
    }

    showMenuAt(menu, *exportMenuButton, &NubrixAudioProcessorEditor::exportMenuItemChosen);
}

void NubrixAudioProcessorEditor::exportMenuItemChosen(PopupMenuItem& item)
{
    // The tag is the one MidiExport gave the item when building the menu.
    MidiExport::applyMenuChoice(*settings, item.tag);
}
