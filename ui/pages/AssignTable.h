#pragma once

#include <JuceHeader.h>

#include "core/GestureTarget.h"
#include "ui/toolkit/BaseTable.h"

class AssignSource;
class ArpTrigger;

// The trigger grid: the grid widget on an AssignSource with the trigger
// grid's key commands (learning, pattern digits, delete, stepping keys, held
// keys and patterns, copy, cut and paste) and its cell-editor hooks, which let
// only the pattern column take typed text. It hands no key to the window.
// Message thread only.
class AssignTable : public BaseTable
{
public:
    explicit AssignTable(AssignSource* source);
    ~AssignTable() override;

    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void focusLost(FocusChangeType cause) override;
    void resized() override;

    bool keyPressedExtended(const juce::KeyPress& key, bool& keepSelection) override;
    bool canUseNumpad() override;
    void textEditorBeforeShown(juce::TextEditor* editor) override;
    bool canShowTextEditor() override;
    juce::String getTextEditorText() override;
    bool setValueFromTextEditor(juce::String text, int columnId, int row) override;
    juce::String getAllowedTextEditorCharsRegex(int columnId, int row) override;

    // The area remembered by copy; x 0 means nothing copied.
    juce::Rectangle<int> clipboardArea;

private:
    enum class Handled
    {
        no,
        yes
    };

    Handled handleKey(const juce::KeyPress& key, const juce::String& desc, const juce::String& keyChar);
    void selectPatternByNumber(ArpTrigger* trigger, juce::int64 number);
    // The trigger the cell editor was opened on, while its song is current.
    ArpTrigger* findEditedTrigger() const;
    void deleteSelection();
    void paste();
    void stepKeys(int direction, bool octave);
    void stepHeldKeys(int direction, bool octave);
    void stepPatterns(int direction);
    void stepKeyFromCursorKey(ArpTrigger& trigger, int direction, int step, bool& passEnded);
    void stepKeyFromRowAbove(ArpTrigger& trigger, int row, int direction);

    AssignSource& assignSource;
    // What the cell editor was opened on: a typed number goes to that trigger
    // of that song, and nowhere once a host has restored another song.
    GestureTarget editSong;
    ArpTrigger* editTrigger = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AssignTable)
};
