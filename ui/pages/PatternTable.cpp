// The pattern grid's command table: every key the grid takes itself, in the
// order they are tested. Keys it does not take go on to the window.

#include "ui/pages/PatternTable.h"

#include "core/AppSettings.h"
#include "ui/pages/PatternSource.h"

namespace
{
bool isNoteColumn(int columnId) { return columnId >= ArpRow::firstNoteColumn && columnId <= ArpRow::lastNoteColumn; }

// Command is taken as Ctrl, so the same bindings work on either modifier key.
bool isCtrl(const juce::ModifierKeys& mods) { return mods.isCtrlDown() || mods.isCommandDown(); }

// The modifier words a platform may write, and the word each one counts as.
struct ModifierWord
{
    const char* written;
    int flag;
};
enum ModifierFlag
{
    // The flags are bits, so several modifiers OR together.
    ctrlFlag = 1,
    shiftFlag = 2,
    altFlag = 4
};
// Two spellings map to one flag each way, so "command + d" normalises to "ctrl + d" and "option +
// x" to "alt + x".
const ModifierWord modifierWords[] { { "ctrl", ctrlFlag },    { "command", ctrlFlag }, { "shift", shiftFlag },
                                     { "alt", altFlag },      { "option", altFlag } };
} // namespace

PatternTable::PatternTable(PatternSource* source) : BaseTable(source), patternSource(source) {}

PatternTable::~PatternTable() = default;

AppSettings* PatternTable::getSettings() const noexcept
{
    return patternSource != nullptr ? patternSource->settings : nullptr;
}

ArpSong* PatternTable::getSong() const noexcept
{
    auto* settings = getSettings();
    return settings != nullptr ? &settings->song : nullptr;
}

void PatternTable::markSongEdited() const noexcept
{
    if (auto* settings = getSettings())
        settings->refreshOptions.markSongEdited();
}

ArpPattern* PatternTable::getCurrentPattern() const
{
    // While a pin is held, every lookup returns the pinned pattern, even if the song switched its
    // current pattern meanwhile.
    if (pinnedPattern != nullptr)
        return pinnedPattern;

    auto* song = getSong();
    return song != nullptr ? song->getCurrentPattern() : nullptr;
}

ArpRow* PatternTable::getCurrentRow() const
{
    auto* pattern = getCurrentPattern();
    const int row = patternSource->getFocusRow();
    // Null when there is no pattern or the focus row lies outside 0 to numRows - 1.
    return pattern != nullptr && juce::isPositiveAndBelow(row, ArpPattern::numRows) ? &pattern->rows[(size_t) row]
                                                                                     : nullptr;
}

//==============================================================================
// Undo frame

PatternTable::PinnedPattern::PinnedPattern(PatternTable& tableToPin)
    : table(tableToPin), outermost(tableToPin.pinnedPattern == nullptr)
{
    // Only the outermost pin stores a pattern and only it clears one, so a nested pin, such as the
    // one inside cut's copy and delete, neither replaces the pattern nor releases it early.
    if (outermost)
        table.pinnedPattern = table.getCurrentPattern();
}

PatternTable::PinnedPattern::PinnedPattern(PatternTable& tableToPin, ArpPattern& pattern)
    : table(tableToPin), outermost(tableToPin.pinnedPattern == nullptr)
{
    // A pattern given to a nested pin is ignored; the outer pin's pattern stays.
    if (outermost)
        table.pinnedPattern = &pattern;
}

PatternTable::PinnedPattern::~PinnedPattern()
{
    if (outermost)
        table.pinnedPattern = nullptr;
}

PatternTable::ScopedUndoStep::ScopedUndoStep(PatternTable& table) : pin(table), song(table.getSong())
{
    // The pattern is resolved after the pin is taken, so the snapshot and the writes that follow
    // land in the same pattern.
    auto* pattern = table.getCurrentPattern();
    if (song == nullptr || pattern == nullptr)
        return;
    song->addUndo(true, pattern);
    // One snapshot, then recording off, so the many cell writes inside the frame add no undo steps
    // of their own.
    song->undoEnabled = false;
    table.markSongEdited();
}

PatternTable::ScopedUndoStep::~ScopedUndoStep()
{
    // Closing the frame always turns recording back on when a song exists, even if the constructor
    // returned early.
    if (song != nullptr)
        song->undoEnabled = true;
}

void PatternTable::ScopedUndoStep::suspend()
{
    if (song != nullptr)
        song->undoEnabled = false;
}

//==============================================================================
// Key descriptions

juce::String PatternTable::normaliseKeyDescription(const juce::String& description)
{
    auto rest = description.toLowerCase();
    int flags = 0;

    // Peel the modifier words off the front, in whatever order they came.
    for (bool found = true; found;)
    {
        found = false;
        for (const auto& word : modifierWords)
        {
            const auto prefix = juce::String(word.written) + " + ";
            // The rest must be longer than the prefix, so the key's own name is never peeled away.
            if (rest.startsWith(prefix) && rest.length() > prefix.length())
            {
                flags |= word.flag;
                rest = rest.substring(prefix.length());
                found = true;
            }
        }
    }

    juce::String result;
    // The flags are rebuilt in a fixed order. For example, "Shift + Command + D" becomes "ctrl +
    // shift + d".
    if ((flags & ctrlFlag) != 0)
        result << "ctrl + ";
    if ((flags & shiftFlag) != 0)
        result << "shift + ";
    if ((flags & altFlag) != 0)
        result << "alt + ";
    return result + rest;
}

juce::String PatternTable::describeKey(const juce::KeyPress& key)
{
    return normaliseKeyDescription(key.getTextDescription());
}

juce::String PatternTable::lastCharacterOf(const juce::String& description)
{
    // "d" gives "d" and "ctrl + d" gives "d", but "page up" gives empty (the second-last character
    // is "u"), as does "f5".
    const int n = description.length();
    if (n == 1)
        return description;
    if (n >= 2 && description[n - 2] == ' ')
        return description.getLastCharacters(1);
    return {};
}

//==============================================================================
// The command table

bool PatternTable::keyPressedOn(ArpPattern& pattern, const juce::KeyPress& key)
{
    // The pin lasts for the whole key handling, so every command it reaches works on `pattern`.
    const PinnedPattern pin(*this, pattern);
    return keyPressed(key);
}

bool PatternTable::keyPressedExtended(const juce::KeyPress& key, bool& keepSelection)
{
    auto& source = *patternSource;
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    const auto d = describeKey(key);
    const auto last = lastCharacterOf(d);
    const int column = source.getFocusColumn();
    const bool ctrl = isCtrl(mods);

    // Digits are taken before the table, with any modifier.
    if (code >= '0' && code <= '9')
        return handleDigit(code - '0', mods, keepSelection);

    // The undo and clipboard keys need their exact modifiers. The letter commands below match by
    // last character, so d, e, f, g, l and r run with any modifier, while t must be bare.
    if (d == "ctrl + z")
        undo();
    else if (d == "ctrl + y" || d == "ctrl + shift + z")
        redo();
    else if (d == "ctrl + c")
        copy(source.getSelection());
    else if (d == "ctrl + v")
        paste(column, source.getFocusRow());
    else if (d == "ctrl + x")
    {
        const auto selection = source.getSelection();
        // One pin spans copy and delete, so both act on the same pattern.
        const PinnedPattern pin(*this);
        copy(selection);
        deleteSelection(selection);
    }
    else if (last == "d")
        duplicateOnce(keepSelection);
    else if (last == "e")
        duplicateToEnd();
    else if (last == "f")
        eventFill();
    else if (last == "g")
        toggleLengthAdjustment();
    else if (last == "l")
        legato();
    else if (last == "r")
        valueRamp();
    else if (d == "t")
        transposeProgression();
    // The song's row operations on the pattern resolved here (or pinned).
    else if (d == "insert" || code == 167) // 167: the "§" key
    {
        // The song is marked edited even when there is no focused row.
        if (const auto* row = getCurrentRow())
            getSong()->insertRow(source.getFocusRow(), row->pattern);
        markSongEdited();
    }
    else if (d == "ctrl + backspace")
    {
        if (const auto* row = getCurrentRow())
            getSong()->deleteRow(source.getFocusRow(), row->pattern);
        markSongEdited();
    }
    else if (d == "alt + cursor up" || d == "alt + cursor down")
    {
        const bool up = d == "alt + cursor up";
        if (const auto* pattern = getCurrentPattern())
            getSong()->rotateRows(up, pattern);
        // The focus follows the rotated row, so the same content stays under it.
        source.moveRowBy(up ? -1 : 1);
        markSongEdited();
    }
    else if (d == "delete" || d == "backspace")
    {
        deleteSelection(source.getSelection());
        entryMove(keepSelection);
    }
    else if (d.endsWith("page up"))
        source.moveRowBy(-4);
    else if (d.endsWith("page down"))
        source.moveRowBy(4);
    else if (d.endsWith("f5") && !ctrl)
        source.moveTopRow(false);
    else if (d.endsWith("f6") && !ctrl)
        jumpToRow(4);
    else if (d.endsWith("f7") && !ctrl)
        jumpToRow(8);
    else if (d.endsWith("f8"))
        jumpToRow(12);
    else if (d.endsWith("f9"))
        jumpToRow(15);
    else if (last == "+" || last == "=" || last == "-")
        valueStep(last != "-", ctrl, mods.isAltDown());
    else if (d == "return")
        return true; // consumed: the window must not act on it
    else
        return forwardToWindow(key);

    return true;
}

void PatternTable::jumpToRow(int row)
{
    // The focus goes to the top, then down by `row`; for example, F6 moves four rows down from the
    // top.
    patternSource->moveTopRow(false);
    patternSource->moveRowBy(row);
}

bool PatternTable::handleDigit(int digit, const juce::ModifierKeys& mods, bool keepSelection)
{
    auto* settings = getSettings();

    // Ctrl with 9 is swallowed and changes nothing.
    if (isCtrl(mods))
    {
        // Ctrl with 0 to 8 sets the rows the focus moves after an entry.
        if (digit <= 8 && settings != nullptr)
            settings->lineMoveIncrement = digit;
        return true;
    }

    // Shift or Alt with a digit is swallowed.
    if (mods.isShiftDown() || mods.isAltDown())
        return true;

    if (!isNoteColumn(patternSource->getFocusColumn()))
    {
        // Outside the note columns, the digit opens the text editor and becomes its first
        // character.
        showTextEditor((juce::juce_wchar) ('0' + digit));
        return true;
    }

    if (auto* row = getCurrentRow())
    {
        row->setValueAtColumn(patternSource->getFocusColumn(), digit, false);
        markSongEdited();
        entryMove(keepSelection);
    }
    return true;
}

void PatternTable::entryMove(bool keepSelection)
{
    // With keepSelection the focus moves one row; otherwise it moves by the increment, so after
    // Ctrl+0 it stays where it is.
    patternSource->moveRowBy(keepSelection ? 1 : patternSource->getMoveIncrement());
}

void PatternTable::undo()
{
    const auto* pattern = getCurrentPattern();
    if (auto* song = getSong(); song != nullptr && pattern != nullptr)
        song->undo(pattern);
    // The song is marked edited even when nothing was undone.
    markSongEdited();
}

void PatternTable::redo()
{
    const auto* pattern = getCurrentPattern();
    if (auto* song = getSong(); song != nullptr && pattern != nullptr)
        song->redo(pattern);
    markSongEdited();
}

bool PatternTable::forwardToWindow(const juce::KeyPress& key)
{
    // The key goes to the nearest ancestor that is a KeyListener, with this table as the
    // originator. It returns false when no such ancestor exists, leaving the key unhandled.
    for (auto* parent = getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (auto* window = dynamic_cast<juce::KeyListener*>(parent))
            return window->keyPressed(key, this);

    return false;
}
