#pragma once

#include <JuceHeader.h>

class AppSettings;
class ArpSong;
class BaseTable;
class LookAndFeel1;

//==============================================================================
// The data side of the keyboard-driven grid: the model JUCE's table list
// paints through, and the grid's cursor (focused cell, selection anchor and
// whether a selection is being made).
//
// Cells are named by column id (1 = the row-number column "#", when numbered)
// and row (from 0). The focus is stored unclamped; every reader goes through
// getFocusRow() and getFocusColumn(), so a focus left outside the grid (say,
// after rows were disabled) needs no fixing up.
//
// Pages derive from it and describe their rows through the hooks below.
// Message thread only.
class BaseTableSource : public juce::TableListBoxModel
{
public:
    explicit BaseTableSource(AppSettings* settings = nullptr);
    ~BaseTableSource() override;

    // Row states, as getRowState returns them.
    enum RowState
    {
        plainRow = 0,
        beatRow = 1,
        focusedRow = 2,
        playingRow = 3
    };

    //==========================================================================
    // juce::TableListBoxModel
    int getNumRows() override = 0;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool rowIsSelected) override;
    void cellClicked(int row, int columnId, const juce::MouseEvent& event) override;

    //==========================================================================
    // Hooks, with their defaults.

    // 0 plain, 1 beat, 2 focused, 3 playing row.
    virtual int getRowState(int row, bool forRowBackground);
    virtual bool isCellDisabled(int row, int columnId);
    virtual bool isRowDisabled(int row);
    // False while the grid's cell editor is open, which freezes the cursor.
    virtual bool canFocusCell(int row, int columnId);
    virtual bool canFocusDisabledCell();
    virtual bool hasNumberedCell();
    virtual bool getHighlightFullRowPlayingState();
    virtual void focusedCellChanged();
    virtual bool getGridWrapping();
    virtual bool selectionEnabled();
    virtual int getMoveIncrement();
    // Told before the row is computed when the cursor wraps past the top or
    // the bottom.
    virtual void gridWrappedRowTop();
    virtual void gridWrappedRowBottom();
    virtual void paintCellContent(juce::Graphics& g, int row, int columnId, int width, int height,
                                  juce::Colour textColour, bool inSelection);
    virtual bool gridNumbersFromZero();
    // Characters a cell's text must fit; the font is fitted to that many "0"s.
    virtual int getCellTextMaxWidth(int columnId);
    virtual void showPopupMenu();
    virtual bool canDrawBorders();
    virtual bool canDrawSelection();
    virtual bool canDrawFocusedCell();
    virtual bool isOrientationHorizontal();
    virtual bool hasColumnHeaders();

    //==========================================================================
    // Cursor.

    // The selection spanning the anchor and the focus: x and y are the first
    // column id and row, width and height the differences to the last ones
    // (a single cell is 0 x 0). A missing anchor is first set to the focus.
    juce::Rectangle<int> getSelection(bool unused = false);

    // Moves the focus to `row`, passing over rows that cannot take it in the
    // direction of travel; leaves it unchanged when none can.
    void setRowIndex(int row);
    void setColIndex(int columnId);
    bool isFocusedCell(int columnId, int row);
    void startSelection();
    void clearSelection();
    void moveRowBy(int delta);
    // Only the sign counts: one visible column, never into column 1.
    void moveColBy(int delta);
    void moveTopRow(bool skipDisabled);

    // The effective focus cell, clamped into the grid.
    int getFocusRow();
    int getFocusColumn();

    // The rows the cursor can reach, computed afresh on every call.
    int getFirstFocusableRow();
    int getLastFocusableRow();

    // Number of columns of the grid's header, hidden ones included (the
    // highest column id); 0 without a grid.
    int getColumnCount() const;

    // The first data column: 2 with a "#" column, else 1.
    int getFirstDataColumn();

    // The look-and-feel the grid draws with; null when it is not one of ours
    // (no grid yet, or another look-and-feel in force).
    LookAndFeel1* getLookAndFeel1() const;

    // A theme colour of the grid's look-and-feel, or the dark theme's when
    // the grid draws with some other look-and-feel.
    juce::Colour getColour(int slot) const;

    // The font cells are drawn in (the look-and-feel's popup-menu font).
    juce::Font getCellFont() const;

    //==========================================================================
    // Fields.

    AppSettings* settings = nullptr;

    // The song of the grid's instance, or null. Every entry point of a grid
    // (a key, a click, a paint) works on one version of it: see
    // ArpSong::SongScope.
    const ArpSong* songOfGrid() const noexcept;
    juce::Array<int> cellFontHeights; // fitted font height per column id - 1, from row 0's painting
    int focusRow = 0;
    int focusColumn = 2;
    int anchorRow = -1;
    int anchorColumn = -1;
    bool selecting = false;
    BaseTable* table = nullptr;

private:
    bool gridHasKeyboardFocus() const;
    bool isInsideAnchorSpan(int row, int columnId);
    bool isInsideSelection(int row, int columnId);
    void moveFocusTo(int row, int columnId);
    int fitFontHeight(const juce::Font& font, int columnId, int width, int height);
    void clickNumberColumn(int row, bool shiftAlone);
    void clickDataCell(int row, int columnId, bool shiftAlone);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BaseTableSource)
};
