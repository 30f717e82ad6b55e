// Typed cell entry of the pattern grid and its clipboard of cells.
//
// Every value goes through ArpRow's rule book (clamps, refused cells, undo
// snapshots). Typed text that does not have its column's form is ignored.

#include "ui/pages/PatternTable.h"

#include "core/AppSettings.h"
#include "core/TextNumbers.h"
#include "ui/pages/PatternSource.h"
#include "ui/toolkit/LookAndFeel1.h"

namespace
{
bool isNoteColumn(int columnId) { return columnId >= ArpRow::firstNoteColumn && columnId <= ArpRow::lastNoteColumn; }

// A typed number, read from the start of the text without wrapping round and
// kept within [low, high].
int readNumber(const juce::String& text, int low, int high)
{
    return (int) juce::jlimit<juce::int64>(low, high, parseSaturatingInteger(text));
}

// Text that reaches a value cell past the typing filter (a paste into the
// cell editor) counts only when it is all digits; anything else leaves the
// cell alone. An empty text keeps its own meaning.
bool isDigitsOrEmpty(const juce::String& text) { return text.isEmpty() || isWholeNumberText(text); }

bool repeatViewOn(const AppSettings* settings) { return settings != nullptr && settings->showRepeatColumn.get(); }

// What a deleted cell holds: no note, the default gate and velocity, repeat
// 1 or start offset 0 by the view, no controller value.
int getEmptyValue(const AppSettings& settings, int columnId)
{
    switch (columnId)
    {
        case ArpRow::gateColumn: return settings.defaultGate;
        case ArpRow::velocityColumn: return juce::jlimit(0, ArpRow::maxVelocity, settings.defaultVelocity.get());
        case ArpRow::offsetColumn: return repeatViewOn(&settings) ? 1 : 0;
        case ArpRow::ccColumn: return -1;
        default: return 0;
    }
}
} // namespace

bool PatternTable::canUseNumpad()
{
    auto* settings = getSettings();
    return settings == nullptr || settings->useNumpad.get();
}

//==============================================================================
// The overlay editor

void PatternTable::textEditorBeforeShown(juce::TextEditor* editor)
{
    const int column = patternSource->getFocusColumn();

    // The text goes to this cell of this pattern, even if a trigger key or a
    // chain switches the current pattern while the user types.
    auto* pattern = getCurrentPattern();
    editTarget.pattern = pattern;
    editTarget.patternId = pattern != nullptr ? pattern->id.get() : juce::String();
    editTarget.columnId = column;
    editTarget.row = patternSource->getFocusRow();

    if (editor == nullptr)
        return;

    int slot = LookAndFeel1::textEditBgActive;
    if (isNoteColumn(column))
        slot = LookAndFeel1::gridStartOffset;
    else if (column == ArpRow::gateColumn)
        slot = LookAndFeel1::gridGate;
    else if (column == ArpRow::velocityColumn)
        slot = LookAndFeel1::gridVel;
    else if (column == ArpRow::offsetColumn)
        slot = repeatViewOn(getSettings()) ? LookAndFeel1::gridRepeat : LookAndFeel1::gridStartOffset;
    else if (column >= ArpRow::ccColumn)
        slot = LookAndFeel1::gridCc;

    editor->setColour(juce::TextEditor::backgroundColourId, patternSource->getColour(slot));
    editor->setColour(juce::CaretComponent::caretColourId, juce::Colours::black);
}

bool PatternTable::canShowTextEditor()
{
    // Under shuffle the start offsets of odd rows belong to the shuffle.
    const auto* row = getCurrentRow();
    return repeatViewOn(getSettings()) || patternSource->getFocusColumn() != ArpRow::offsetColumn || row == nullptr
           || row->pattern->getEffectiveShuffle() < 1 || row->getIndex() % 2 == 0;
}

juce::String PatternTable::getTextEditorText()
{
    // The text of the cell the editor will write (set just before), not of
    // a pattern the audio thread may have switched to since.
    const bool targeted = editTarget.pattern != nullptr;
    const auto* pattern = targeted ? findEditedPattern() : getCurrentPattern();
    const int row = targeted ? editTarget.row : patternSource->getFocusRow();
    const int column = targeted ? editTarget.columnId : patternSource->getFocusColumn();
    if (pattern == nullptr || !juce::isPositiveAndBelow(row, ArpPattern::numRows))
        return {};

    const auto text = pattern->rows[(size_t) row].getTextAtColumn(column);
    return text == "-" ? juce::String() : text;
}

juce::String PatternTable::getAllowedTextEditorCharsRegex(int columnId, int)
{
    if (columnId >= ArpRow::rowNumberColumn && columnId <= ArpRow::lastNoteColumn)
        return "([0-9]|\\+|-)";
    if (columnId >= ArpRow::gateColumn && columnId <= ArpRow::ccColumn)
        return "[0-9]";
    return ".+";
}

ArpPattern* PatternTable::findEditedPattern() const
{
    auto* song = getSong();
    if (song == nullptr)
        return nullptr;

    // The pointer alone could name a newer pattern built at the same address.
    if (song->patterns.indexOf(editTarget.pattern) >= 0 && editTarget.pattern->id.get() == editTarget.patternId)
        return editTarget.pattern;

    // Replaced whole (undo, a row operation): the same pattern under its id.
    return song->findPattern(editTarget.patternId);
}

bool PatternTable::setValueFromTextEditor(juce::String text, int columnId, int row)
{
    ArpPattern* pattern = nullptr;

    if (isTextEditorOpen() && editTarget.pattern != nullptr)
    {
        pattern = findEditedPattern();
        columnId = editTarget.columnId;
        row = editTarget.row;
        editTarget = {};

        if (pattern == nullptr)
            return false; // the pattern is gone: the text has nowhere to go
    }
    else
    {
        pattern = getCurrentPattern();
    }

    if (pattern == nullptr || !juce::isPositiveAndBelow(row, ArpPattern::numRows))
        return false;

    const bool applied = applyText(pattern->rows[(size_t) row], text, columnId);
    if (applied)
        markSongEdited();
    return applied;
}

bool PatternTable::applyText(ArpRow& row, const juce::String& text, int columnId)
{
    const int length = text.length();
    auto* pattern = row.pattern;

    // "-1" is the controller value that stands for none.
    const bool removesValue = columnId == ArpRow::ccColumn && (text.isEmpty() || text == "-1");

    if (columnId >= ArpRow::gateColumn && columnId <= ArpRow::ccColumn && !isDigitsOrEmpty(text) && !removesValue)
        return false;

    switch (columnId)
    {
        case ArpRow::gateColumn:
            if (length > 4)
                return false;
            row.setValueAtColumn(columnId, readNumber(text, 0, ArpRow::maxGate), false);
            return true;

        case ArpRow::velocityColumn:
            if (length > 3)
                return false;
            row.setValueAtColumn(columnId, readNumber(text, 0, ArpRow::maxVelocity), false);
            return true;

        case ArpRow::offsetColumn:
            if (length > (repeatViewOn(getSettings()) ? 1 : 2))
                return false;
            row.setValueAtColumn(columnId, readNumber(text, 0, ArpRow::maxStartOffset), false);
            return true;

        case ArpRow::ccColumn:
            if (length > 3)
                return false;
            row.setCC(pattern->lastCC.get(), removesValue ? -1 : readNumber(text, -1, 127));
            return true;

        default:
            break;
    }

    if (!isNoteColumn(columnId))
        return false;

    auto& col = row.cols[(size_t) (columnId - ArpRow::firstNoteColumn)];
    const auto cell = parseNoteCellText(text);

    if (!cell.has_value())
    {
        if (text.isNotEmpty() && text != "-" && text != "0")
            return false;

        row.setValueAtColumn(columnId, 0, false);
        if (col.fixedNote.get() != -1)
        {
            pattern->song->addUndo(true, pattern);
            col.fixedNote = -1;
        }
        return true;
    }

    row.setValueAtColumn(columnId, (int) juce::jlimit<juce::int64>(0, ArpRow::maxNoteIndex, cell->index), false);

    const int transpose = cell->hasTranspose ? juce::jlimit(-ArpRow::maxTranspose, ArpRow::maxTranspose, cell->transpose)
                                             : 0;
    row.setValueAtColumn(columnId, transpose, true);
    return true;
}

//==============================================================================
// Cell values

int PatternTable::getCellValue(const ArpRow& row, int columnId) const
{
    if (isNoteColumn(columnId))
        return row.cols[(size_t) (columnId - ArpRow::firstNoteColumn)].noteIndex.get();

    switch (columnId)
    {
        case ArpRow::gateColumn: return row.gate.get();
        case ArpRow::velocityColumn: return row.vel.get();
        case ArpRow::offsetColumn: return repeatViewOn(getSettings()) ? row.repeat.get() : row.startOffset.get();
        case ArpRow::ccColumn: return row.pattern != nullptr ? row.getCCValue(row.pattern->lastCC.get()) : -1;
        default: return -1;
    }
}

//==============================================================================
// Clipboard

void PatternTable::copy(const juce::Rectangle<int>& area)
{
    const auto* pattern = getCurrentPattern();
    if (pattern == nullptr)
        return;

    // A snapshot, like the undo list's: taking it writes nothing live.
    clipboardPattern = ArpPattern::makeSnapshot(*pattern);
    clipboardArea = area;
}

void PatternTable::paste(int columnId, int row, bool wholeRows)
{
    const PinnedPattern pin(*this);
    auto* pattern = getCurrentPattern();
    if (clipboardPattern == nullptr || clipboardArea.getX() == 0 || pattern == nullptr)
        return;

    const ScopedUndoStep step(*this);
    const auto& area = clipboardArea;

    for (int r = area.getY(), t = row; r <= area.getBottom() && t < ArpPattern::numRows; ++r, ++t)
    {
        if (!juce::isPositiveAndBelow(r, ArpPattern::numRows) || t < 0)
            continue;

        const auto& from = clipboardPattern->rows[(size_t) r];
        auto& to = pattern->rows[(size_t) t];

        for (int c = area.getX(), d = columnId; c <= area.getRight(); ++c, ++d)
        {
            // Only notes move between columns; a value stays in its own.
            if (c != d && !(isNoteColumn(c) && isNoteColumn(d)))
                continue;
            if (!wholeRows && isColumnHidden(d))
                continue;

            to.setValueAtColumn(d, getCellValue(from, c), false);
            if (isNoteColumn(c))
                to.setValueAtColumn(d, from.cols[(size_t) (c - ArpRow::firstNoteColumn)].trans.get(), true);
        }
    }
}

void PatternTable::deleteSelection(const juce::Rectangle<int>& area)
{
    const PinnedPattern pin(*this);
    auto* pattern = getCurrentPattern();
    auto* settings = getSettings();
    if (pattern == nullptr || settings == nullptr)
        return;

    const ScopedUndoStep step(*this);
    const int first = juce::jmax((int) ArpRow::firstNoteColumn, area.getX());
    const int last = juce::jmin((int) ArpRow::ccColumn, area.getRight());

    for (int t = juce::jmax(0, area.getY()); t <= area.getBottom() && t < ArpPattern::numRows; ++t)
    {
        auto& row = pattern->rows[(size_t) t];
        for (int c = first; c <= last; ++c)
        {
            if (isColumnHidden(c))
                continue;
            row.setValueAtColumn(c, getEmptyValue(*settings, c), false);
        }
    }
}
