#pragma once

#include <JuceHeader.h>

#include "core/GestureTarget.h"
#include "ui/toolkit/BaseTableSource.h"

#include <vector>

class AppSettings;
class ArpSong;
class ArpTrigger;

// The trigger grid's data source: row i shows trigger i of the song (its key,
// its stored held keys, its pattern) and the source keeps the trigger list's
// two rules: exactly one blank trigger at the end (unless 16 triggers fill the
// grid) and the triggers sorted by key. It also runs note learning: while
// learning is on, a 30 ms timer looks at the engine's held notes and takes
// them into the trigger under the cursor.
//
// Threads: message thread only. The audio thread reads the same triggers, so
// every change goes through the song's sharing scheme (single fields written
// whole, the list and a trigger's stored notes published whole). The engine's
// held notes are read through its published copy, never its own list.
class AssignSource : public BaseTableSource, public juce::Timer
{
public:
    static constexpr int numRows = 16;
    static constexpr int maxTriggers = 16;
    static constexpr int learnIntervalMs = 30;

    enum ColumnId
    {
        keyColumn = 2,
        heldKeysColumn = 3,
        patternColumn = 4
    };

    explicit AssignSource(AppSettings* settings);
    // Ends learning: a page that goes away must not leave the engine silent.
    ~AssignSource() override;

    int getNumRows() override;
    int getRowState(int row, bool forRowBackground) override;
    bool isRowDisabled(int row) override;
    void focusedCellChanged() override;
    void paintCellContent(juce::Graphics& g, int row, int columnId, int width, int height, juce::Colour textColour,
                          bool inSelection) override;
    bool gridNumbersFromZero() override;
    int getCellTextMaxWidth(int columnId) override;
    void showPopupMenu() override;

    // The learning step.
    void timerCallback() override;

    // The trigger at the focus row, or nullptr when that row holds none.
    ArpTrigger* getCurrentRowTrigger();

    // One blank trigger at the end, the focus inside the list, sorted keys.
    void checkNewRecord();

    // Sorts the runs of keyed triggers by key; the focus follows its key.
    void sortKeys();

    // Switches note learning on or off.
    void setMidiEnabled(bool on);

    //==========================================================================
    // The trigger list as the grid edits it.

    ArpSong& getSong() const;
    int getTriggerCount() const;
    ArpTrigger* getTrigger(int index) const;
    bool isKeyTaken(int key) const;
    // The stored notes as the grid reads them (a copy).
    static std::vector<int> getHeldNotes(const ArpTrigger& trigger);
    // The grid's writes of a trigger; each one that changes the song marks
    // it edited, for the host.
    void setKey(ArpTrigger& trigger, int key);
    void setHeldNotes(ArpTrigger& trigger, std::vector<int> notes);
    void setPatternId(ArpTrigger& trigger, const juce::String& patternId);
    // Removes and deletes the trigger at index; pointers to it are invalid
    // afterwards.
    void removeTrigger(int index);

    // The note name with the octave numbered by the middle-C setting.
    juce::String getNoteName(int note) const;
    // The three cell texts of a trigger.
    juce::String getKeyText(const ArpTrigger& trigger) const;
    juce::String getHeldKeysText(const ArpTrigger& trigger) const;
    juce::String getPatternText(const ArpTrigger& trigger) const;

    bool midiEnabled = false;

private:
    // The song learning began in: a restore ends it, before a note played
    // for the old song's trigger lands in the new one.
    GestureTarget learnSong;

    // The notes of the engine's held-note slots, gaps left out, in slot
    // order, from its published copy; allLocked tells whether every slot is
    // locked.
    std::vector<int> readPlayedNotes(bool& allLocked) const;
    bool hasPlayedNotes() const;
    void repaintFocusRow();
    void repaintGrid();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AssignSource)
};
