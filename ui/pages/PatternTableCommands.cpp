// The pattern grid's commands on a whole selection: duplicate, event fill,
// legato, value ramp, transpose progression and the value steps.
//
// Each command that writes cells is one undo step (ScopedUndoStep: one
// snapshot, recording off while it writes, on again at every way out). Cells
// are written through ArpRow's rule book, which clamps and refuses.
//
// In the narrow layout note columns 5 to 8 are hidden; edits of a selection
// leave hidden columns alone, since the user cannot see what would change.
// Duplicating carries rows whole, hidden columns included.

#include "ui/pages/PatternTable.h"

#include "core/AppSettings.h"
#include "ui/pages/PatternSource.h"

#include <cmath>

namespace
{
constexpr int lastRow = ArpPattern::numRows - 1;

bool isNoteColumn(int columnId) { return columnId >= ArpRow::firstNoteColumn && columnId <= ArpRow::lastNoteColumn; }
bool isValueColumn(int columnId) { return columnId >= ArpRow::gateColumn && columnId <= ArpRow::ccColumn; }

int noteIndexAt(const ArpRow& row, int columnId)
{
    return row.cols[(size_t) (columnId - ArpRow::firstNoteColumn)].noteIndex.get();
}

bool hasNoteBetween(const ArpRow& row, int firstColumn, int lastColumn)
{
    for (int c = firstColumn; c <= lastColumn; ++c)
        if (noteIndexAt(row, c) > 0)
            return true;
    return false;
}

// Halves go to the even neighbour, so a ramp is symmetric up and down.
int roundHalfToEven(float value) { return (int) std::nearbyint((double) value); }

// What "same values" compares: the cell's text, except that the repeat view
// compares the repeats it shows, not the start offsets behind them.
juce::String sameValuesKey(const ArpRow& row, int columnId, bool repeatView)
{
    if (columnId == ArpRow::offsetColumn && repeatView)
        return juce::String(row.repeat.get());
    return row.getTextAtColumn(columnId);
}
} // namespace

bool PatternTable::isColumnHidden(int columnId) const
{
    const auto& tableHeader = getHeader();
    return tableHeader.getIndexOfColumnId(columnId, false) >= 0 && !tableHeader.isColumnVisible(columnId);
}

//==============================================================================
// Duplicate ("d", "e")

void PatternTable::duplicateOnce(bool& keepSelection)
{
    auto& source = *patternSource;
    const auto s = source.getSelection();
    const int focusRowBefore = source.getFocusRow();
    const int selectionEnd = s.getY() + s.getHeight();

    {
        ScopedUndoStep step(*this);
        copy(s);
        if (selectionEnd < lastRow)
            paste(s.getX(), selectionEnd + 1, true);
    }

    // The selection moves onto the copy (what is left of it below row 15).
    source.setRowIndex(juce::jmin(focusRowBefore + s.getHeight(), lastRow));
    const int first = juce::jmin(selectionEnd + 1, lastRow);
    const int last = s.getY() + 2 * s.getHeight() < lastRow ? s.getY() + 2 * s.getHeight() + 1 : lastRow;

    if (source.selectionEnabled())
    {
        source.selecting = true;
        source.focusColumn = s.getX() == 1 && source.hasNumberedCell() ? 2 : s.getX();
        if (focusRowBefore == s.getY())
        {
            source.focusRow = first;
            source.anchorRow = last;
        }
        else
        {
            source.focusRow = last;
            source.anchorRow = first;
        }
        source.anchorColumn = s.getX() + s.getWidth();
        repaint();
    }

    keepSelection = true;
    getSettings()->refreshOptions.raise(RefreshUIOptions::FocusedColumn);
}

void PatternTable::duplicateToEnd()
{
    const auto s = patternSource->getSelection();

    {
        ScopedUndoStep step(*this);
        copy(s);
        for (int last = s.getY() + s.getHeight(); last < lastRow; last += 1 + s.getHeight())
        {
            // Each paste switches recording back on when it ends.
            step.suspend();
            paste(s.getX(), last + 1, true);
        }
    }

    getSettings()->refreshOptions.raise(RefreshUIOptions::FocusedColumn);
}

//==============================================================================
// Event fill ("f")

void PatternTable::eventFill()
{
    const auto s = patternSource->getSelection();
    ScopedUndoStep step(*this);

    auto* pattern = getCurrentPattern();
    if (pattern == nullptr || !isNoteColumn(s.getX()))
        return;

    const auto setIndex = [this, pattern](int row, int columnId, int index) {
        if (row <= lastRow && index <= ArpRow::maxNoteIndex && !isColumnHidden(columnId))
            pattern->rows[(size_t) row].setValueAtColumn(columnId, index, false);
    };

    // One column: counts up down the rows from the top cell.
    if (s.getWidth() == 0)
    {
        const int base = noteIndexAt(pattern->rows[(size_t) s.getY()], s.getX());
        if (base == 0)
            return;

        for (int i = s.getY() + 1; i <= s.getY() + s.getHeight(); ++i)
            setIndex(i, s.getX(), base + (i - s.getY()));
        return;
    }

    // Several columns: each row counts up across from its first cell.
    for (int i = s.getY(); i <= s.getY() + s.getHeight() && i <= lastRow; ++i)
    {
        const int base = noteIndexAt(pattern->rows[(size_t) i], s.getX());
        if (base <= 0)
            continue;

        for (int k = s.getX() + 1; k <= s.getX() + s.getWidth() && k <= ArpRow::lastNoteColumn; ++k)
            setIndex(i, k, base + (k - s.getX()));
    }
}

//==============================================================================
// Length adjustment switch ("g")

void PatternTable::toggleLengthAdjustment()
{
    if (auto* pattern = getCurrentPattern())
        pattern->adjustNoteLengthForOffsets = !pattern->adjustNoteLengthForOffsets.get();
    markSongEdited();
}

//==============================================================================
// Legato ("l"): each note row's gate reaches the next note row of the
// selection, its start offset included; the last note runs to the row after
// the selection.

void PatternTable::legato()
{
    const auto s = patternSource->getSelection();
    ScopedUndoStep step(*this);

    auto* pattern = getCurrentPattern();
    const int firstColumn = juce::jmax(s.getX(), (int) ArpRow::firstNoteColumn);
    const int lastColumn = juce::jmin(s.getX() + s.getWidth(), (int) ArpRow::lastNoteColumn);
    if (pattern == nullptr || firstColumn > lastColumn)
        return;

    const int defaultGate = getSettings()->defaultGate;
    const int lastSelected = juce::jmin(s.getY() + s.getHeight(), lastRow);
    auto& rows = pattern->rows;
    const auto setGate = [&rows](int row, int gate) { rows[(size_t) row].setValueAtColumn(ArpRow::gateColumn, gate, false); };

    int noteRow = -1;
    for (int i = s.getY(); i <= lastSelected; ++i)
    {
        int next = -1;
        if (hasNoteBetween(rows[(size_t) i], firstColumn, lastColumn))
        {
            if (noteRow < 0)
                noteRow = i;
            else
                next = i;
        }

        const int end = next >= 0 ? next : (i == lastSelected ? lastSelected + 1 : -1);
        if (noteRow < 0)
            continue;

        if (end < 0)
        {
            setGate(i, defaultGate);
            continue;
        }

        const int offset = end <= lastSelected ? rows[(size_t) end].getEffectiveStartOffset() : 0;
        setGate(noteRow, 100 * (end - noteRow) + offset);
        if (end == lastSelected)
            setGate(end, defaultGate);
        noteRow = end;
    }
}

//==============================================================================
// Value ramp ("r"): the cells between the two end rows of one value column
// go evenly from one end value to the other.

void PatternTable::valueRamp()
{
    const auto s = patternSource->getSelection();
    if (s.getWidth() != 0 || !isValueColumn(s.getX()) || s.getHeight() < 2)
        return;

    ScopedUndoStep step(*this);
    auto* pattern = getCurrentPattern();
    const int bottomRow = s.getY() + s.getHeight();
    if (pattern == nullptr || bottomRow > lastRow)
        return;

    auto& rows = pattern->rows;
    const int column = s.getX();
    const int top = getCellValue(rows[(size_t) s.getY()], column);
    const int bottom = getCellValue(rows[(size_t) bottomRow], column);
    const int difference = bottom - top;
    const float increment = (float) difference / (float) s.getHeight();

    const auto set = [&rows, column](int row, float value) {
        rows[(size_t) row].setValueAtColumn(column, roundHalfToEven(value), false);
    };

    if (difference > 0)
    {
        float value = (float) top;
        for (int i = s.getY() + 1; i < bottomRow; ++i)
            set(i, value += increment);
    }
    else
    {
        float value = (float) bottom;
        for (int i = bottomRow - 1; i > s.getY(); --i)
            set(i, value -= increment);
    }
}

//==============================================================================
// Transpose progression ("t"): the chord last played goes across the row from
// the focus, each cell the focused note index transposed by the chord note's
// distance from the chord's first note.

void PatternTable::transposeProgression()
{
    const int column = patternSource->getFocusColumn();
    if (!isNoteColumn(column) || isColumnHidden(column))
        return;

    ScopedUndoStep step(*this);
    auto* row = getCurrentRow();
    if (row == nullptr)
        return;

    int index = noteIndexAt(*row, column);
    if (index == 0)
    {
        row->setValueAtColumn(column, 1, false);
        index = 1;
    }

    const auto notes = getSettings()->engine.getLastPressedNotesCopy();
    int k = 0;
    int firstNote = 0;
    for (const int note : notes)
    {
        if (note < 0)
            continue;

        if (k == 0)
            firstNote = note;

        const int target = column + k++;
        if (target > ArpRow::lastNoteColumn)
            break;
        if (isColumnHidden(target))
            continue;

        row->setValueAtColumn(target, index, false);
        row->setValueAtColumn(target, note - firstNote, true);
    }
}

//==============================================================================
// Value steps ("+", "=", "-")

void PatternTable::valueStep(bool up, bool ctrl, bool alt)
{
    auto& source = *patternSource;
    const int column = source.getFocusColumn();
    const bool note = isNoteColumn(column);
    const int amount = alt && note ? 12 : 1;
    const auto s = source.getSelection();
    const bool severalCells = s.getWidth() > 0 || s.getHeight() > 0;

    ScopedUndoStep step(*this);
    auto* pattern = getCurrentPattern();
    if (pattern == nullptr)
        return;

    // Same values: every row whose cell in the focused column shows what the
    // focused cell shows, disabled rows too.
    if (alt && !note)
    {
        const auto* focused = getCurrentRow();
        if (focused == nullptr)
            return;

        const bool repeatView = getSettings()->showRepeatColumn.get();
        const auto key = sameValuesKey(*focused, column, repeatView);
        for (auto& row : pattern->rows)
            if (sameValuesKey(row, column, repeatView) == key)
                row.addToValueAtColumn(column, up ? 1 : -1, !ctrl, false, severalCells);
        return;
    }

    // The flags come from the focused column and apply to every selected cell.
    const bool coarse = !note && !ctrl;
    const bool transpose = note && (ctrl || alt);
    for (int i = s.getY(); i <= s.getY() + s.getHeight() && i <= lastRow; ++i)
        for (int c = s.getX(); c <= s.getX() + s.getWidth(); ++c)
            if (!isColumnHidden(c))
                pattern->rows[(size_t) i].addToValueAtColumn(c, up ? amount : -amount, coarse, transpose, severalCells);
}
