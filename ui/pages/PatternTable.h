#pragma once

#include <JuceHeader.h>

#include <memory>

#include "ui/toolkit/BaseTable.h"

class AppSettings;
class ArpPattern;
class ArpRow;
class ArpSong;
class PatternSource;

//==============================================================================
// The pattern grid: a BaseTable over a PatternSource, driven from the keyboard.
//
// keyPressedExtended is the grid's command table (PatternTable.cpp); the cell
// editor hooks and the grid clipboard are in PatternCellEditing.cpp; the
// commands that work on a whole selection are in PatternTableCommands.cpp.
// Keys the grid does not take go to the first KeyListener among its parents
// (the editor window). Message thread only; the song is published to the
// audio thread by the core's rules (docs/THREADING.md).
class PatternTable : public BaseTable
{
public:
    explicit PatternTable(PatternSource* source);
    ~PatternTable() override;

    //==========================================================================
    // BaseTable hooks.
    bool keyPressedExtended(const juce::KeyPress& key, bool& keepSelection) override;
    bool canUseNumpad() override;
    void textEditorBeforeShown(juce::TextEditor* editor) override;
    bool canShowTextEditor() override;
    juce::String getTextEditorText() override;
    bool setValueFromTextEditor(juce::String text, int columnId, int row) override;
    juce::String getAllowedTextEditorCharsRegex(int columnId, int row) override;

    //==========================================================================
    // Keys.

    // A key as the command table compares it: lower case, modifier words in
    // the order ctrl, shift, alt, each followed by " + ", then the key's name.
    // Command counts as ctrl and option as alt, whatever order the platform
    // wrote them in.
    static juce::String describeKey(const juce::KeyPress& key);
    static juce::String normaliseKeyDescription(const juce::String& description);

    // The description's last character when it stands alone ("d" for "d",
    // "shift + d" and "ctrl + d"), else empty ("page up").
    static juce::String lastCharacterOf(const juce::String& description);

    // Runs the key's command on `pattern`, which the caller found (a menu's
    // pattern): the command looks the current pattern up no more.
    bool keyPressedOn(ArpPattern& pattern, const juce::KeyPress& key);

    //==========================================================================
    // What the commands work on.

    PatternSource* getPatternSource() const noexcept { return patternSource; }
    AppSettings* getSettings() const noexcept;
    ArpSong* getSong() const noexcept;
    ArpPattern* getCurrentPattern() const;

    // The focused row of the current pattern; nullptr when there is none.
    ArpRow* getCurrentRow() const;

    // The value a command reads from a cell: the note index, the stored gate,
    // the velocity, the repeat or start offset by the view, the value for the
    // row's pattern's lastCC (-1 without one); -1 for any other column.
    int getCellValue(const ArpRow& row, int columnId) const;

    // Holds the pattern a command works on while the command runs: the audio
    // thread may switch the current pattern meanwhile (a trigger key, the end
    // of a chained pattern), and one command must not end up in two patterns.
    // Only the outermost pin resolves the pattern.
    class PinnedPattern
    {
    public:
        explicit PinnedPattern(PatternTable& table);
        // Pins `pattern` itself (a menu's pattern, as its check found it).
        PinnedPattern(PatternTable& table, ArpPattern& pattern);
        ~PinnedPattern();

    private:
        PatternTable& table;
        bool outermost;
        JUCE_DECLARE_NON_COPYABLE(PinnedPattern)
    };

    // One undo step for a command that writes many cells: the pattern pinned,
    // one snapshot of it, then recording off until the frame closes.
    class ScopedUndoStep
    {
    public:
        explicit ScopedUndoStep(PatternTable& table);
        ~ScopedUndoStep();
        // Recording off again (after a paste inside the frame switched it on).
        void suspend();

    private:
        PinnedPattern pin;
        ArpSong* song;
        JUCE_DECLARE_NON_COPYABLE(ScopedUndoStep)
    };

    //==========================================================================
    // Grid clipboard (PatternCellEditing.cpp). Each is one undo step, except
    // copy, which changes nothing.
    void copy(const juce::Rectangle<int>& area);
    // Hidden columns are left alone unless wholeRows (duplicating carries
    // rows whole).
    void paste(int columnId, int row, bool wholeRows = false);
    void deleteSelection(const juce::Rectangle<int>& area);

    // A column the grid has but does not show: note columns 5 to 8 in the
    // narrow layout. Edits of a selection leave them alone.
    bool isColumnHidden(int columnId) const;

    std::unique_ptr<ArpPattern> clipboardPattern;
    juce::Rectangle<int> clipboardArea;

    //==========================================================================
    // Commands on the selection (PatternTableCommands.cpp). Each reports
    // nothing: the key is handled whatever they find.
    void duplicateOnce(bool& keepSelection);      // "d"
    void duplicateToEnd();                         // "e"
    void eventFill();                              // "f"
    void toggleLengthAdjustment();                 // "g"
    void legato();                                 // "l"
    void valueRamp();                              // "r"
    void transposeProgression();                   // "t"
    void valueStep(bool up, bool ctrl, bool alt);  // "+", "=", "-"

private:
    bool handleDigit(int digit, const juce::ModifierKeys& mods, bool keepSelection);
    void entryMove(bool keepSelection);
    void jumpToRow(int row);
    void undo();
    void redo();
    bool forwardToWindow(const juce::KeyPress& key);
    // Every edit of the grid tells the window that the host's state changed.
    void markSongEdited() const noexcept;

    // The cell the overlay editor was opened on: its text goes there even
    // when the current pattern changed while the user typed.
    struct EditTarget
    {
        ArpPattern* pattern = nullptr;
        juce::String patternId;
        int columnId = 0;
        int row = 0;
    };
    ArpPattern* findEditedPattern() const;
    bool applyText(ArpRow& row, const juce::String& text, int columnId);

    PatternSource* patternSource = nullptr;
    EditTarget editTarget;
    ArpPattern* pinnedPattern = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatternTable)
};
