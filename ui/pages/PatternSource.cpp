/*
 * Feeds the pattern grid from the song's current pattern, which it looks up through the settings
 * on every call instead of keeping a copy. The grid always has sixteen rows; rows at or past the
 * pattern's step count are disabled, not removed. Note columns paint their note text, and the
 * gate, velocity, offset and CC columns go through getValueBar, which turns a row value into text,
 * a bar fraction and a colour slot for LookAndFeel1::drawBgMeter. When the focus wraps off the top
 * or bottom with chained wrapping on, the wrapping hooks move to the previous or next pattern of
 * the chain and mark the song edited.
 */
#include "ui/pages/PatternSource.h"

#include "core/AppSettings.h"
#include "ui/pages/PatternComponent.h"
#include "ui/toolkit/BaseTable.h"
#include "ui/toolkit/LookAndFeel1.h"

namespace
{
bool isNoteColumn(int columnId) { return columnId >= ArpRow::firstNoteColumn && columnId <= ArpRow::lastNoteColumn; }

// A note index of 1 or more counts as a note; below 1 the slot is empty. Value bars on rows
// without notes are drawn dimmed.
bool rowHasNotes(const ArpRow& row)
{
    for (const auto& col : row.cols)
        if (col.noteIndex.get() >= 1)
            return true;
    return false;
}
} // namespace

// The grid is kept in the base's table member so showPopupMenu can find the page that contains it.
PatternSource::PatternSource(AppSettings* settingsToUse, BaseTable* grid) : BaseTableSource(settingsToUse)
{
    table = grid;
}

int PatternSource::getNumRows() { return numGridRows; }

juce::Component* PatternSource::refreshComponentForCell(int, int, bool, juce::Component* existing)
{
    // Every cell is painted; none has a component.
    delete existing;
    return nullptr;
}

ArpPattern* PatternSource::getCurrentPattern() const
{
    return settings != nullptr ? settings->song.getCurrentPattern() : nullptr;
}

// Priority is playing row, then focus row, then beat. The playing state applies to the background
// only when full-row highlighting is on. For example, row 8, neither playing nor focused, is a
// beatRow (0, 4, 8 and 12 are), while row 9 is a plainRow.
int PatternSource::getRowState(int row, bool forRowBackground)
{
    if (settings != nullptr && row == settings->refreshOptions.playingRow.load()
        && (!forRowBackground || getHighlightFullRowPlayingState()))
        return playingRow;

    if (row == getFocusRow())
        return focusedRow;

    return row % 4 == 0 ? beatRow : plainRow;
}

bool PatternSource::isCellDisabled(int row, int) { return isRowDisabled(row); }

bool PatternSource::isRowDisabled(int row)
{
    const auto* pattern = getCurrentPattern();
    // With 12 steps, rows 12 to 15 are disabled; without a pattern no row is.
    return pattern != nullptr && row >= pattern->steps.get();
}

bool PatternSource::canFocusDisabledCell() { return true; }

bool PatternSource::getGridWrapping() { return settings != nullptr && settings->gridWrapping.get(); }

int PatternSource::getMoveIncrement() { return settings != nullptr ? settings->lineMoveIncrement.get() : 1; }

void PatternSource::gridWrappedRowTop()
{
    if (settings == nullptr || !settings->gridWrappingChained.get())
        return;

    // Backwards through the chain: from its start to its last pattern, on
    // one version's list, selected in that version.
    const ArpSong::SongScope scope(settings->song);
    const auto& version = settings->song.data();
    const auto pick = settings->currentPick(version);
    const auto& list = pick.list;
    const int current = ArpSong::resolveIn(list, pick.index);
    const int start = ArpSong::chainStartIn(list, current);
    const int last = start + ArpSong::chainedCountIn(list, current);
    // Inside the chain this steps back one; at its start it goes to its last pattern. For example,
    // with start 3 and a chained count of 2, current 4 goes to 3 and current 3 goes to 5.
    const int target = start < current ? current - 1 : last;

    // The state saves the current pattern.
    if (target >= 0 && target != current && settings->setCurrentPattern(version, target))
        settings->refreshOptions.markSongEdited();
}

void PatternSource::gridWrappedRowBottom()
{
    // The forward direction is left to the engine, and the song is marked only when it really
    // moved.
    if (settings != nullptr && settings->gridWrappingChained.get() && settings->engine.moveNextPattern(true))
        settings->refreshOptions.markSongEdited();
}

bool PatternSource::gridNumbersFromZero() { return settings != nullptr && settings->gridNumbersFromZero.get(); }

int PatternSource::getCellTextMaxWidth(int columnId)
{
    // Widths in characters: 2 for row numbers, 4 for notes and 3 for the value columns.
    if (columnId == ArpRow::rowNumberColumn)
        return 2;
    return isNoteColumn(columnId) ? 4 : 3;
}

void PatternSource::showPopupMenu()
{
    // The page's grid menu, at the mouse.
    if (table != nullptr)
        if (auto* page = table->findParentComponentOfClass<PatternComponent>())
            page->showPopupMenu(nullptr);
}

//==============================================================================
// Painting

PatternSource::ValueBar PatternSource::getValueBar(const ArpRow& row, int columnId) const
{
    // Columns other than the value columns keep the default empty text, so paintCellContent draws
    // nothing for them.
    ValueBar bar;
    const bool repeatView = settings != nullptr && settings->showRepeatColumn.get();
    const auto* pattern = row.pattern;

    switch (columnId)
    {
        case ArpRow::gateColumn:
        {
            bar.value = row.getGate();
            bar.text = juce::String(bar.value);
            // A gate of 100 fills the cell and 50 fills half.
            bar.fraction = (float) bar.value / 100.0f;
            bar.colourSlot = LookAndFeel1::gridGate;
            const bool disabled = pattern != nullptr && row.getIndex() >= pattern->steps.get();
            // A gate longer than one step shows as an extension of the bar.
            if (bar.value > 100 && !disabled)
                bar.overflow = (float) bar.value / 1600.0f;
            break;
        }

        case ArpRow::velocityColumn:
            bar.value = row.vel.get();
            bar.text = juce::String(bar.value);
            bar.fraction = (float) bar.value / 127.0f;
            bar.colourSlot = LookAndFeel1::gridVel;
            break;

        case ArpRow::offsetColumn:
            if (repeatView)
            {
                bar.value = row.repeat.get();
                // A repeat of 1 has empty text and so no bar at all; a repeat of 2 shows "2" at
                // about two thirds of the cell.
                bar.text = bar.value == 1 ? juce::String() : juce::String(bar.value);
                bar.fraction = (float) bar.value / 3.0f;
                bar.colourSlot = LookAndFeel1::gridRepeat;
            }
            else
            {
                bar.value = row.getEffectiveStartOffset();
                bar.text = row.getStartOffsetDisplay();
                bar.fraction = (float) bar.value / 67.0f;
                bar.colourSlot = LookAndFeel1::gridStartOffset;
            }
            break;

        case ArpRow::ccColumn:
            // Without a pattern, or without a value for the lastCC, the value is negative and the
            // text empty, so no bar is painted.
            bar.value = pattern != nullptr ? row.getCCValue(pattern->lastCC.get()) : -1;
            bar.text = bar.value < 0 ? juce::String() : juce::String(bar.value);
            bar.fraction = (float) bar.value / 127.0f;
            bar.colourSlot = LookAndFeel1::gridCc;
            bar.dimWithoutNotes = false; // controllers are sent whether or not the row plays notes
            break;

        default:
            break;
    }

    return bar;
}

void PatternSource::paintNoteCell(juce::Graphics& g, const ArpRow& row, int columnId, int width, int height,
                                  juce::Colour textColour)
{
    // Callers check isNoteColumn first, so the first note column maps to slot 0.
    const auto& col = row.cols[(size_t) (columnId - ArpRow::firstNoteColumn)];
    auto colour = textColour;

    // An empty cell's "-" is a faint mark, none at all on a disabled row.
    if (col.noteIndex.get() < 1)
        colour = colour.withAlpha((juce::uint8) (isRowDisabled(row.getIndex()) ? 0 : 0x33));

    g.setColour(colour);
    g.drawText(col.getDisplay(), 0, 0, width, height, juce::Justification::centred, false);
}

void PatternSource::paintCellContent(juce::Graphics& g, int row, int columnId, int width, int height,
                                     juce::Colour textColour, bool inSelection)
{
    const auto* pattern = getCurrentPattern();
    // Rows outside 0 to numRows - 1 paint nothing.
    if (pattern == nullptr || !juce::isPositiveAndBelow(row, ArpPattern::numRows))
        return;

    const auto& arpRow = pattern->rows[(size_t) row];

    if (isNoteColumn(columnId))
    {
        paintNoteCell(g, arpRow, columnId, width, height, textColour);
        return;
    }

    if (columnId < ArpRow::gateColumn || columnId > ArpRow::ccColumn)
        return;

    const auto bar = getValueBar(arpRow, columnId);
    if (bar.text.isEmpty())
        return;

    // The bar is fraction times width in pixels. For example, velocity 64 in a 40-pixel cell gives
    // 20 pixels. Bars are dimmed on note-less rows unless dimWithoutNotes is false.
    LookAndFeel1::drawBgMeter(g, (int) (bar.fraction * (float) width), width, height, row,
                              isFocusedCell(columnId, row), inSelection,
                              bar.dimWithoutNotes ? rowHasNotes(arpRow) : true, getColour(bar.colourSlot),
                              getColour(LookAndFeel1::gridBg), bar.text, pattern->steps.get(), bar.overflow);
}
