#pragma once

#include <JuceHeader.h>

#include "ui/toolkit/BaseTableSource.h"

class ArpPattern;
class ArpRow;

//==============================================================================
// The data source of the pattern grid: the current pattern of the song as 16
// rows. Keeps no copy of the pattern: every call resolves the current pattern
// afresh, so a switch from the keys, the window, a trigger note or a chain
// shows on the next paint. Message thread only.
class PatternSource : public BaseTableSource
{
public:
    static constexpr int numGridRows = 16;

    PatternSource(AppSettings* settings, BaseTable* grid);

    int getNumRows() override;
    juce::Component* refreshComponentForCell(int row, int columnId, bool isRowSelected,
                                             juce::Component* existingComponentToUpdate) override;

    int getRowState(int row, bool forRowBackground) override;
    bool isCellDisabled(int row, int columnId) override;
    bool isRowDisabled(int row) override;
    bool canFocusDisabledCell() override;
    bool getGridWrapping() override;
    int getMoveIncrement() override;
    void gridWrappedRowTop() override;
    void gridWrappedRowBottom() override;
    void paintCellContent(juce::Graphics& g, int row, int columnId, int width, int height, juce::Colour textColour,
                          bool inSelection) override;
    bool gridNumbersFromZero() override;
    int getCellTextMaxWidth(int columnId) override;
    void showPopupMenu() override;

    // The pattern the grid shows (nullptr only in a song without patterns).
    ArpPattern* getCurrentPattern() const;

    // The value bar of a value column (10 to 13): its value, text, length as
    // a fraction of the cell and colour slot. No bar when the text is empty.
    struct ValueBar
    {
        int value = 0;
        juce::String text;
        float fraction = 0.0f;
        int colourSlot = 0;
        bool dimWithoutNotes = true;
        float overflow = 0.0f;
    };
    ValueBar getValueBar(const ArpRow& row, int columnId) const;

private:
    void paintNoteCell(juce::Graphics& g, const ArpRow& row, int columnId, int width, int height,
                       juce::Colour textColour);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatternSource)
};
