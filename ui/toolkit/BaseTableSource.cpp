/*
 * Implements the grid model's cursor and its painting. The focused cell and selection anchor live
 * in public fields, are read through the clamping getters, and are moved by the row and column
 * steppers, the clicks and the selection calls. A row paints its background first, then each cell
 * in turn: focus mark, selection mark, text colour, fitted font, content, grid lines. Colours come
 * from the grid's look-and-feel, or from a fallback table. Each paint and click entry point holds
 * an ArpSong::SongScope on the settings' song while it runs. The moves check canFocusCell, so an
 * open cell editor freezes the cursor; the focus setters call focusedCellChanged only when the
 * stored focus actually changes.
 */
#include "ui/toolkit/BaseTableSource.h"

#include "core/AppSettings.h"
#include "ui/toolkit/BaseTable.h"
#include "ui/toolkit/LookAndFeel1.h"

#include <cmath>

namespace
{
// What the grid paints with when its look-and-feel is not one of ours: the
// dark theme's colours.
const juce::uint32 fallbackColours[LookAndFeel1::numColourSlots] = {
    0xFF2F3132, 0xFF484E50, 0xFFFFFFFF, 0xFFA0A0A0, 0xFFAAAAAA, 0xFF0D4A73, 0xFF00BFFF, 0xFF00BFFF,
    0xFF5C5C5C, 0xFF222323, 0xFFFFFFFF, 0xFF1D1D1D, 0xFF222323, 0xFF484E50, 0xFFCCCCCC, 0xFF777777,
    0xFF3CCFFB, 0xFFCCCCCC, 0xFF3CCFFB, 0xFFFF2F1B, 0xFFFFBB00, 0xFF00BFFF, 0xFFFF00AA, 0xFFAAAAAA,
    0xFF111111, 0xFF333333, 0xFF333333, 0x88FF0000, 0xFF62686B, 0x88FFFFFF, 0xFF000000, 0xFF202020,
    0xFF484E50, 0xFF373D40, 0xFF111111, 0xFFAAAAAA, 0xFFFFBB00,
};

// Red, green and blue scaled and truncated; alpha kept.
juce::Colour scaleRgb(juce::Colour colour, float factor)
{
    // Each channel is multiplied in float and truncated, so 0xFF at 0.5 becomes 127 (255 * 0.5 =
    // 127.5); the shown callers pass 0.5 and 0.625.
    return juce::Colour((juce::uint8) (colour.getRed() * factor),
                        (juce::uint8) (colour.getGreen() * factor),
                        (juce::uint8) (colour.getBlue() * factor),
                        colour.getAlpha());
}

bool isBetween(int value, int end1, int end2)
{
    // Inclusive at both ends and independent of their order: isBetween(3, 5, 2) and isBetween(5,
    // 5, 2) are both true.
    return value >= juce::jmin(end1, end2) && value <= juce::jmax(end1, end2);
}
} // namespace

//==============================================================================
BaseTableSource::BaseTableSource(AppSettings* settingsToUse) : settings(settingsToUse) {}

BaseTableSource::~BaseTableSource() = default;

//==============================================================================
int BaseTableSource::getRowState(int, bool) { return plainRow; }
bool BaseTableSource::isCellDisabled(int, int) { return false; }
bool BaseTableSource::isRowDisabled(int) { return false; }

bool BaseTableSource::canFocusCell(int row, int)
{
    // While the grid's editor is open every cell refuses focus, so the steppers and clicks that
    // ask here leave the focus where it is.
    if (table != nullptr && table->isTextEditorOpen())
        return false;

    // Only the row is checked here; the column argument is left to overrides.
    return canFocusDisabledCell() || !isRowDisabled(row);
}

bool BaseTableSource::canFocusDisabledCell() { return false; }
bool BaseTableSource::hasNumberedCell() { return true; }
bool BaseTableSource::getHighlightFullRowPlayingState() { return true; }
void BaseTableSource::focusedCellChanged() {}
bool BaseTableSource::getGridWrapping() { return false; }
bool BaseTableSource::selectionEnabled() { return true; }
int BaseTableSource::getMoveIncrement() { return 1; }
void BaseTableSource::gridWrappedRowTop() {}
void BaseTableSource::gridWrappedRowBottom() {}
void BaseTableSource::paintCellContent(juce::Graphics&, int, int, int, int, juce::Colour, bool) {}
bool BaseTableSource::gridNumbersFromZero() { return false; }
int BaseTableSource::getCellTextMaxWidth(int) { return 5; }
void BaseTableSource::showPopupMenu() {}
bool BaseTableSource::canDrawBorders() { return true; }
bool BaseTableSource::canDrawSelection() { return true; }
bool BaseTableSource::canDrawFocusedCell() { return true; }
bool BaseTableSource::isOrientationHorizontal() { return false; }
bool BaseTableSource::hasColumnHeaders() { return false; }

//==============================================================================
int BaseTableSource::getColumnCount() const
{
    if (table == nullptr)
        return 0;

    // Takes the highest id among all header columns, hidden ones included, rather than their
    // count: ids 1, 2 and 5 give 5.
    const auto& header = table->getHeader();
    int highest = 0;
    for (int i = 0; i < header.getNumColumns(false); ++i)
        highest = juce::jmax(highest, header.getColumnIdOfIndex(i, false));
    return highest;
}

int BaseTableSource::getFirstDataColumn()
{
    return hasNumberedCell() ? 2 : 1;
}

int BaseTableSource::getFirstFocusableRow()
{
    const int rows = getNumRows();
    // With disabled cells focusable, row 0 is the first reachable row.
    if (canFocusDisabledCell())
        return 0;

    int row = 0;
    // Scans down past disabled rows; when every row is disabled the result is getNumRows(), one
    // past the last row.
    while (row < rows && isRowDisabled(row))
        ++row;
    return row;
}

int BaseTableSource::getLastFocusableRow()
{
    const int last = getNumRows() - 1;
    if (canFocusDisabledCell())
        return last;

    // Scans up but stops at row 0 even when it is disabled; with no rows at all this returns -1.
    int row = last;
    while (row > 0 && isRowDisabled(row))
        --row;
    return row;
}

int BaseTableSource::getFocusRow()
{
    // Clamps only the value returned, never the stored field: focusRow -3 reads as the first
    // focusable row, and 40 in a 16-row grid reads as the last focusable row.
    if (focusRow < 0)
        return getFirstFocusableRow();
    if (focusRow >= getNumRows())
        return getLastFocusableRow();
    return focusRow;
}

int BaseTableSource::getFocusColumn()
{
    const int columns = getColumnCount();
    // Below 1 reads as column 1; above columns + 1 reads as the highest column id; the stored
    // field is untouched.
    if (focusColumn < 1)
        return 1;
    if (focusColumn > columns + 1)
        return columns;
    return focusColumn;
}

bool BaseTableSource::isFocusedCell(int columnId, int row)
{
    return getFocusColumn() == columnId && getFocusRow() == row;
}

//==============================================================================
juce::Rectangle<int> BaseTableSource::getSelection(bool)
{
    const int column = getFocusColumn();
    const int row = getFocusRow();

    // Reading the selection writes fields: a missing anchor is pinned to the focus here. Example:
    // anchor (5, 2) and focus (3, 7) give x 3, y 2, width 2, height 5, so the last column is x +
    // width = 5.
    if (anchorColumn == -1)
        anchorColumn = column;
    if (anchorRow == -1)
        anchorRow = row;

    return { juce::jmin(anchorColumn, column), juce::jmin(anchorRow, row),
             std::abs(anchorColumn - column), std::abs(anchorRow - row) };
}

void BaseTableSource::setRowIndex(int row)
{
    const int column = getFocusColumn();
    // The direction comes from the stored, unclamped focusRow; a target equal to it steps upward.
    const int step = focusRow < row ? 1 : -1;

    // Walks from the target in the direction of travel until a cell accepts focus. Reaching row 0
    // or the row count abandons the move; with the editor open no cell accepts, so the walk always
    // ends at an edge.
    while (!canFocusCell(row, column))
    {
        row += step;
        if (row <= 0 || row >= getNumRows())
            return;
    }

    if (row == focusRow)
        return;

    focusRow = row;

    // Scrolls ahead of the cursor: moving down asks for the row eight below to be on screen,
    // moving up the row seven above.
    if (table != nullptr && table->hasScrollBars())
        table->scrollToEnsureRowIsOnscreen(step > 0 ? focusRow + 8 : focusRow - 7);

    focusedCellChanged();
}

void BaseTableSource::setColIndex(int columnId)
{
    // Checked against the clamped focus row; a refused or unchanged column neither notifies nor
    // scrolls.
    if (canFocusCell(getFocusRow(), columnId) && columnId != focusColumn)
    {
        focusColumn = columnId;
        focusedCellChanged();
    }
}

void BaseTableSource::startSelection()
{
    if (!selectionEnabled())
        return;

    // The anchor starts at the current focus, so the selection begins as the single focused cell.
    anchorColumn = getFocusColumn();
    anchorRow = getFocusRow();
    selecting = true;
}

void BaseTableSource::clearSelection()
{
    if (!selectionEnabled())
        return;

    selecting = false;
    // The anchor collapses onto the focus rather than to -1, so a later getSelection is a 0 x 0
    // rectangle at the focus.
    anchorColumn = getFocusColumn();
    anchorRow = getFocusRow();
}

void BaseTableSource::moveRowBy(int delta)
{
    // Pins a missing anchor row to the old focus before the move, so the selection stretches from
    // there.
    if (selecting && anchorRow == -1)
        anchorRow = getFocusRow();

    const int target = getFocusRow() + delta;
    // Wrapping needs both the user's setting and the page's getGridWrapping; with no settings it
    // is off.
    const bool wrapping = settings != nullptr && settings->gridWrapping.get() && getGridWrapping();

    // Wrapped rows are counted from the first focusable row, so that rows
    // before it are never landed on.
    const auto wrapped = [this, target]
    {
        const int first = getFirstFocusableRow();
        const int count = getLastFocusableRow() - first + 1;
        // When every row is disabled, count falls below 1 (first is the row count, last is 0) and
        // the row stays as stored.
        if (count < 1)
            return focusRow;
        // The double modulo keeps C++'s negative remainders in range. With first 1 and last 15
        // (count 15): target 0 gives (-1 % 15 + 15) % 15 = 14, so row 15; target 16 gives row 1.
        return first + ((target - first) % count + count) % count;
    };

    int row = target;
    if (target < getFirstFocusableRow())
    {
        // Past the top without wrapping the target becomes row 0.
        if (!wrapping)
            row = 0;
        else
        {
            // The hook is told before the wrapped row is computed and set.
            gridWrappedRowTop();
            row = wrapped();
        }
    }
    else if (target > getLastFocusableRow())
    {
        // Past the bottom without wrapping the move is dropped and the cursor stays put.
        if (!wrapping)
            return;

        gridWrappedRowBottom();
        row = wrapped();
    }

    setRowIndex(row);
}

void BaseTableSource::moveColBy(int delta)
{
    const int columns = getColumnCount();
    // Only delta's sign decides the direction; start is restored when no visible column is found.
    const int start = focusColumn;

    // Each pass moves one column; hidden columns are passed over. A grid whose
    // data columns are all hidden would never stop, hence the bound.
    for (int pass = 0; pass <= columns; ++pass)
    {
        // A refusal (an open editor, a disabled row) returns at once, leaving the column wherever
        // earlier passes put it.
        if (!canFocusCell(getFocusRow(), getFocusColumn() + delta))
            return;

        if (selecting && anchorColumn == -1)
            anchorColumn = getFocusColumn();

        const int column = getFocusColumn();
        int next = 0;
        // Moving right from the last column goes to column 2 when wrapping, else stays. Moving
        // left from column 2 goes to the last column when wrapping, else stays, so this stepping
        // never enters column 1. With 5 columns and wrapping on, +1 from 5 gives 2.
        if (delta >= 0)
            next = column < columns ? column + 1 : (getGridWrapping() ? 2 : columns);
        else
            next = column >= 3 ? column - 1 : (getGridWrapping() ? columns : 2);

        setColIndex(next);

        // Stops on the first visible column reached; landing on a hidden one starts another pass.
        if (table != nullptr && table->getHeader().isColumnVisible(focusColumn))
            return;
        if (next == column)
            break; // at the edge, on a hidden column
    }

    setColIndex(start);
}

void BaseTableSource::moveTopRow(bool skipDisabled)
{
    // Row 0 unless skipDisabled asks for the first row that can take focus and disabled cells
    // cannot.
    const int target = skipDisabled && !canFocusDisabledCell() ? getFirstFocusableRow() : 0;

    if (!canFocusCell(target, getFocusColumn()))
        return;

    if (selecting)
        anchorRow = getFocusRow();

    setRowIndex(target);
}

//==============================================================================
LookAndFeel1* BaseTableSource::getLookAndFeel1() const
{
    return table != nullptr ? LookAndFeel1::from(*table) : LookAndFeel1::getDefault();
}

juce::Colour BaseTableSource::getColour(int slot) const
{
    // Out-of-range slots give a default juce::Colour (transparent black) before either colour
    // source is read.
    if (!juce::isPositiveAndBelow(slot, (int) LookAndFeel1::numColourSlots))
        return {};

    if (auto* lnf = getLookAndFeel1())
        return lnf->colours[(size_t) slot];

    return juce::Colour(fallbackColours[slot]);
}

juce::Font BaseTableSource::getCellFont() const
{
    if (auto* lnf = getLookAndFeel1())
        return lnf->getPopupMenuFont();

    return juce::Font(14.0f);
}

bool BaseTableSource::gridHasKeyboardFocus() const
{
    // Passing true also counts focus held by a child, such as the overlay editor.
    return table != nullptr && table->hasKeyboardFocus(true);
}

//==============================================================================
void BaseTableSource::paintRowBackground(juce::Graphics& g, int row, int, int, bool)
{
    const ArpSong::SongScope scope(songOfGrid());
    const int state = getRowState(row, true);

    // A focused row uses the selected-row colour while the grid or its editor has keyboard focus,
    // else a brightened highlight.
    if (state == focusedRow)
    {
        g.fillAll(gridHasKeyboardFocus() ? getColour(LookAndFeel1::gridSelectedRow)
                                         : getColour(LookAndFeel1::gridHighlightRow).brighter(0.15f));
        return;
    }

    if (state == playingRow)
    {
        g.fillAll(getColour(LookAndFeel1::gridPlayingRow));
        return;
    }

    g.fillAll(getColour(LookAndFeel1::gridBg));

    if (state == beatRow)
        g.fillAll(getColour(LookAndFeel1::gridHighlightRow).withAlpha((juce::uint8) (isRowDisabled(row) ? 0x66 : 0xFF)));
}

bool BaseTableSource::isInsideSelection(int row, int columnId)
{
    // Goes through getSelection, so this may pin a missing anchor; the right and bottom edges, x +
    // width and y + height, are included.
    const auto cells = getSelection();
    return isBetween(columnId, cells.getX(), cells.getRight()) && isBetween(row, cells.getY(), cells.getBottom());
}

bool BaseTableSource::isInsideAnchorSpan(int row, int columnId)
{
    const int column = getFocusColumn();
    const int focus = getFocusRow();

    if (column == anchorColumn && focus == anchorRow)
        return false; // a one-cell selection is not shown

    // Unlike isInsideSelection this leaves a missing anchor as -1, so the span then reaches from
    // -1 to the focus.
    return isBetween(columnId, anchorColumn, column) && isBetween(row, anchorRow, focus);
}

int BaseTableSource::fitFontHeight(const juce::Font& font, int columnId, int width, int height)
{
    const auto probe = juce::String::repeatedString("0", juce::jmax(1, getCellTextMaxWidth(columnId)));
    // Example: height 24 gives shrink 0.1, so the font starts at 21.6 and must fit the probe
    // within 90% of the width. It drops one unit at a time until the probe's rounded-up width
    // fits, then is truncated, so 21.6 becomes 21 when it fits at once.
    const float shrink = height <= 20 ? 0.0f : (height <= 30 ? 0.1f : 0.2f);
    const float maxWidth = (float) width * (1.0f - shrink);

    // The smallest font may still be too wide for a very narrow cell: stop at 1.
    float fontHeight = (float) height * (1.0f - shrink);
    while (fontHeight > 1.0f && std::ceil(font.withHeight(fontHeight).getStringWidthFloat(probe)) > maxWidth)
        fontHeight -= 1.0f;

    return (int) fontHeight;
}

void BaseTableSource::paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    const ArpSong::SongScope scope(songOfGrid());
    // Rows past the model's count are left unpainted.
    if (row >= getNumRows())
        return;

    const int state = getRowState(row, false);
    const bool focused = isFocusedCell(columnId, row);
    const bool focusable = canFocusCell(row, columnId);
    auto font = getCellFont();

    // Focus mark.
    if (columnId >= 2 && focused && canDrawFocusedCell())
    {
        auto fill = getColour(LookAndFeel1::textEditBg);
        // A focused cell that refuses focus (the editor open) gets the plain background; a
        // focusable one is darkened to half when the grid lacks keyboard focus and the subclass
        // allows it.
        if (!focusable)
            fill = getColour(LookAndFeel1::gridBg); // the cell editor lies over it
        else if (!gridHasKeyboardFocus() && table != nullptr && table->canDarkenFocusedCell())
            fill = scaleRgb(fill, 0.5f);
        g.fillAll(fill);
    }

    // Selection mark, over the focus mark.
    bool inSelection = false;
    // Drawn only for spans wider than one cell, since isInsideAnchorSpan rejects a one-cell
    // selection.
    if (selecting && canDrawSelection() && isInsideAnchorSpan(row, columnId))
    {
        g.fillAll(getColour(LookAndFeel1::gridSelection));
        inSelection = true;
    }

    // Text colour.
    juce::Colour textColour;
    if (state == playingRow && getHighlightFullRowPlayingState())
    {
        textColour = focused && canDrawFocusedCell() ? juce::Colours::white
                                                     : getColour(LookAndFeel1::gridPlayingRowText);
    }
    else if (state == playingRow)
    {
        // When the page highlights only the number cell of a playing row, column 1 fills itself
        // with the playing-row colour.
        if (columnId == 1)
        {
            g.fillAll(getColour(LookAndFeel1::gridPlayingRow));
            textColour = getColour(LookAndFeel1::gridPlayingRowText);
        }
        else
        {
            textColour = getColour(LookAndFeel1::notePressedPlaying);
        }
    }
    else
    {
        textColour = getColour(LookAndFeel1::controlText);
        // Disabled rows and cells fade their text to alpha 0x33.
        if (isRowDisabled(row) || isCellDisabled(row, columnId))
            textColour = textColour.withAlpha((juce::uint8) 0x33);
    }
    g.setColour(textColour);

    // Font height: fitted while row 0 is painted, reused by the other rows.
    if (row == 0)
    {
        const int fitted = fitFontHeight(font, columnId, width, height);
        // The cache grows to cover every column id; rows other than 0 only read it, and before row
        // 0 has been painted they read 0, since juce::Array gives a default value past its end.
        while (cellFontHeights.size() < juce::jmax(getColumnCount(), columnId))
            cellFontHeights.add(0);
        cellFontHeights.set(columnId - 1, fitted);
    }
    g.setFont(font.withHeight((float) cellFontHeights[columnId - 1]));

    // Content.
    if (columnId == 1 && hasNumberedCell())
    {
        // Padded to two digits: the fifth row shows "05", or "04" when counting from zero; the
        // text is dimmed to 62.5%.
        const int number = gridNumbersFromZero() ? row : row + 1;
        g.setColour(scaleRgb(textColour, 0.625f));
        g.drawText(juce::String(number).paddedLeft('0', 2), 0, 0, width, height, juce::Justification::centred, false);
    }
    else
    {
        paintCellContent(g, row, columnId, width, height, textColour, inSelection);
    }

    // Grid lines: along the top of every cell, along the left of data cells.
    if (canDrawBorders())
    {
        g.setColour(getColour(LookAndFeel1::gridLine));
        g.fillRect(0, 0, width, 1);
        if (columnId >= 2)
            g.fillRect(0, 0, 1, height);
    }
}

//==============================================================================
const ArpSong* BaseTableSource::songOfGrid() const noexcept { return settings != nullptr ? &settings->song : nullptr; }

void BaseTableSource::cellClicked(int row, int columnId, const juce::MouseEvent& event)
{
    const ArpSong::SongScope scope(songOfGrid());
    if (table != nullptr)
    {
        // Closing the editor applies its text first, so the canFocusCell check below sees it
        // closed.
        table->grabFocusWhenShowing();
        if (table->isTextEditorOpen())
            table->hideTextEditor();
    }

    if (!canFocusCell(row, columnId))
        return;

    const bool rightButton = event.mods.isRightButtonDown();
    // A right-click inside the selection leaves focus and selection alone so the popup menu acts
    // on them; any other click moves the cursor.
    const bool keepsSelection = rightButton && isInsideSelection(row, columnId);

    if (!keepsSelection)
    {
        // Shift with a right-click counts as a plain click.
        const bool shiftAlone = event.mods.isShiftDown() && !rightButton;

        if (columnId == 1 && hasNumberedCell())
            clickNumberColumn(row, shiftAlone);
        else
            clickDataCell(row, columnId, shiftAlone);

        if (table != nullptr)
            table->repaint();
    }

    if (rightButton)
    {
        if (table != nullptr)
            table->repaintFocusedRow();
        showPopupMenu();
    }
}

void BaseTableSource::clickNumberColumn(int row, bool shiftAlone)
{
    if (shiftAlone)
    {
        anchorRow = row; // the row selection stretches to this row
        return;
    }

    // A plain click on the number cell selects the whole row: focus on the first data column,
    // anchor on the highest column id, same row.
    setRowIndex(row);

    if (selectionEnabled())
    {
        selecting = true;
        setColIndex(getFirstDataColumn());
        setRowIndex(row);
        anchorColumn = getColumnCount();
        anchorRow = row;
    }
}

void BaseTableSource::clickDataCell(int row, int columnId, bool shiftAlone)
{
    // Without selection a shift-click does nothing.
    if (!selectionEnabled())
    {
        if (!shiftAlone)
            moveFocusTo(row, columnId);
        return;
    }

    if (shiftAlone)
    {
        // The selection spans from the clicked cell to the unmoved focus.
        selecting = true;
        const int column = getFocusColumn();
        // A focus on column 1 is moved to column 2 so that the span starts at a data cell.
        setColIndex(column == 1 && hasNumberedCell() ? 2 : column);
        setRowIndex(getFocusRow());
        anchorColumn = columnId;
        anchorRow = row;
        return;
    }

    selecting = false;
    // The anchor is cleared before the move and then set to the clicked cell, giving a 0 x 0
    // selection there.
    anchorColumn = -1;
    anchorRow = -1;
    moveFocusTo(row, columnId);
    anchorColumn = columnId;
    anchorRow = row;
}

void BaseTableSource::moveFocusTo(int row, int columnId)
{
    // Sets both coordinates at once, with no passing over rows and no scrolling, unlike
    // setRowIndex; notifies only on an actual change.
    if (!canFocusCell(row, columnId))
        return;

    const bool changed = row != focusRow || columnId != focusColumn;
    focusRow = row;
    focusColumn = columnId;

    if (changed)
        focusedCellChanged();
}
