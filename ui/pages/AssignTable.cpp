/*
 * Turns keys, double clicks and the pattern cell's text editor into trigger edits made through
 * AssignSource. keyPressedExtended lowercases the key description and handleKey dispatches it by
 * the focused column; each handled key ends with checkNewRecord, so the list keeps its trailing
 * blank and sorted keys. The selection helpers walk the selected rows: deleting clears cells and
 * removes triggers left blank, pasting copies held keys and patterns from a stored area to the
 * focus row, and the step helpers move keys, held keys or patterns up or down. Text entry records
 * the song and trigger when the editor opens and writes only while both still exist.
 */
#include "ui/pages/AssignTable.h"

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "core/TextNumbers.h"
#include "ui/pages/AssignSource.h"
#include "ui/toolkit/LookAndFeel1.h"

#include <limits>

namespace
{
constexpr int maxKey = 127;
constexpr int maxSteppedPatternIndex = 127;

// MIDI note range 0 to 127; -1 means no key.
bool isKey(int key) { return key >= 0 && key <= maxKey; }

// The one-character key a description ends with: the whole description when
// it is one character, else its last character after a space ("ctrl + c",
// "alt + -", "numpad +").
juce::String getKeyChar(const juce::String& desc)
{
    if (desc.length() == 1)
        return desc;
    // "f2" has no space before its last character and yields empty, so it never matches a
    // one-character key.
    if (desc.length() >= 2 && desc[desc.length() - 2] == ' ')
        return desc.getLastCharacters(1);
    return {};
}

bool containsDigit(const juce::String& text)
{
    // A digit anywhere counts, so "ctrl + 1" qualifies as well as "1".
    return text.containsAnyOf("0123456789");
}
} // namespace

AssignTable::AssignTable(AssignSource* source) : BaseTable(source), assignSource(*source)
{
}

AssignTable::~AssignTable() = default;

//==============================================================================
void AssignTable::mouseDoubleClick(const juce::MouseEvent& event)
{
    const int column = assignSource.getFocusColumn();
    // A double click on a key or held keys cell toggles learning instead of the grid's default
    // action.
    if (column == AssignSource::keyColumn || column == AssignSource::heldKeysColumn)
        assignSource.setMidiEnabled(!assignSource.settings->learnTriggerNotes.get());
    else
        BaseTable::mouseDoubleClick(event);
}

void AssignTable::focusLost(FocusChangeType cause)
{
    BaseTable::focusLost(cause);
    // Leaving the grid ends learning, so notes played elsewhere never reach a trigger.
    assignSource.setMidiEnabled(false);
}

void AssignTable::resized()
{
    // 16 rows and the caption band above them share the height.
    setRowHeight(juce::jmax(1, (int) ((float) getHeight() / 17.0f)));
    BaseTable::resized();
}

//==============================================================================
bool AssignTable::keyPressedExtended(const juce::KeyPress& key, bool&)
{
    // "command" becomes "ctrl", so Cmd+C on a Mac matches "ctrl + c".
    const auto desc = key.getTextDescription().toLowerCase().replace("command", "ctrl");
    const auto handled = handleKey(key, desc, getKeyChar(desc));

    // F2 goes on to the grid, which opens the cell editor.
    if (desc == "f2" || handled == Handled::no)
        return false;

    // Every handled key may have changed keys or blank rows, so the list is reshaped afterwards.
    assignSource.checkNewRecord();
    return true;
}

AssignTable::Handled AssignTable::handleKey(const juce::KeyPress& key, const juce::String& desc,
                                            const juce::String& keyChar)
{
    auto* settings = assignSource.settings;
    const int column = assignSource.getFocusColumn();
    const bool learnColumn = column == AssignSource::keyColumn || column == AssignSource::heldKeysColumn;

    if (desc == "return")
    {
        if (column == AssignSource::patternColumn)
        {
            // The state saves the current pattern.
            const auto* trigger = assignSource.getCurrentRowTrigger();
            // The song is marked edited only when setCurrentPattern returns true.
            if (trigger != nullptr && settings->setCurrentPattern(trigger->getPatternIndex()))
                settings->refreshOptions.markSongEdited();
        }
        else if (learnColumn)
        {
            assignSource.setMidiEnabled(!settings->learnTriggerNotes.get());
        }
        return Handled::yes;
    }

    if (desc == "escape")
    {
        // Not learning: Escape passes on to the grid.
        if (!settings->learnTriggerNotes.get())
            return Handled::no;
        assignSource.setMidiEnabled(false);
        return Handled::yes;
    }

    if (containsDigit(desc))
    {
        // Digits in the other columns go on to the grid.
        if (column != AssignSource::patternColumn)
            return Handled::no;
        // The key code minus '0' gives the digit: the "3" key selects number 3.
        selectPatternByNumber(assignSource.getCurrentRowTrigger(), key.getKeyCode() - '0');
        return Handled::yes;
    }

    if (desc == "delete" || desc == "backspace")
    {
        deleteSelection();
        return Handled::yes;
    }

    // "=" counts as "+", since both share one key without shift.
    if (keyChar == "+" || keyChar == "=" || keyChar == "-")
    {
        const int direction = keyChar == "-" ? -1 : 1;
        // Alt steps by an octave, 12 semitones.
        const bool octave = key.getModifiers().isAltDown();
        switch (column)
        {
            case AssignSource::keyColumn: stepKeys(direction, octave); break;
            case AssignSource::heldKeysColumn: stepHeldKeys(direction, octave); break;
            case AssignSource::patternColumn: stepPatterns(direction); break;
            default: return Handled::no;
        }
        return Handled::yes;
    }

    if (desc == "ctrl + c")
    {
        // Only the selected rectangle is stored; paste reads the triggers when it runs.
        clipboardArea = assignSource.getSelection();
        return Handled::yes;
    }

    if (desc == "ctrl + v")
    {
        paste();
        return Handled::yes;
    }

    // A key ending in "d" counts as handled without changing anything, so the grid never receives
    // it.
    if (keyChar == "d")
        return Handled::yes;

    if (desc == "ctrl + x")
    {
        clipboardArea = assignSource.getSelection();
        deleteSelection();
        return Handled::yes;
    }

    return Handled::no;
}

//==============================================================================
void AssignTable::selectPatternByNumber(ArpTrigger* trigger, juce::int64 number)
{
    auto& song = assignSource.getSong();
    // Example: with numbering from one, number 3 selects index 2.
    const auto index = assignSource.settings->gridNumbersFromZero.get() ? number : number - 1;
    // Out-of-range numbers and rows without a trigger select nothing.
    if (trigger == nullptr || index < 0 || index >= song.patterns.size())
        return;
    assignSource.setPatternId(*trigger, song.patterns[(int) index]->id.get());
}

void AssignTable::deleteSelection()
{
    const auto area = assignSource.getSelection();
    const auto includes = [&area](int column) { return column >= area.getX() && column <= area.getRight(); };

    // Bottom up, so removing a row does not shift rows still to be visited.
    for (int row = area.getBottom(); row >= area.getY(); --row)
    {
        auto* trigger = assignSource.getTrigger(row);
        if (trigger == nullptr)
            continue;
        // The area's x range holds column ids, so each column is cleared only when inside it.
        if (includes(AssignSource::keyColumn))
            assignSource.setKey(*trigger, -1);
        if (includes(AssignSource::heldKeysColumn))
            assignSource.setHeldNotes(*trigger, {});
        if (includes(AssignSource::patternColumn))
            assignSource.setPatternId(*trigger, {});
        // A trigger left with no key, held keys or pattern is removed.
        if (trigger->isBlank())
            assignSource.removeTrigger(row);
    }

    const int count = assignSource.getTriggerCount();
    if (assignSource.getFocusRow() >= count)
        assignSource.setRowIndex(juce::jmax(count, 1) - 1);
    assignSource.checkNewRecord();
    assignSource.clearSelection();
}

void AssignTable::paste()
{
    const auto& area = clipboardArea;
    // X is 0 until something is copied (column ids start at 2); pasting also needs the cursor in
    // the copied area's first column.
    if (area.getX() == 0 || assignSource.getFocusColumn() != area.getX())
        return;

    const auto includes = [&area](int column) { return column >= area.getX() && column <= area.getRight(); };
    auto& song = assignSource.getSong();

    // Every source cell is read before any is written, so that an area pasted
    // over itself is copied as it was, not smeared.
    struct SourceCells
    {
        bool exists = false;
        std::vector<int> heldNotes;
        int patternIndex = -1;
    };
    std::vector<SourceCells> cells;
    for (int row = area.getY(); row <= area.getBottom(); ++row)
    {
        SourceCells cell;
        if (const auto* trigger = assignSource.getTrigger(row))
            cell = { true, AssignSource::getHeldNotes(*trigger), trigger->getPatternIndex() };
        cells.push_back(std::move(cell));
    }

    const int focusRow = assignSource.getFocusRow();
    for (int i = 0; i < (int) cells.size(); ++i)
    {
        // Targets run down from the focus row; rows past the list receive nothing.
        auto* target = assignSource.getTrigger(focusRow + i);
        const auto& cell = cells[(size_t) i];
        if (target == nullptr || !cell.exists)
            continue;
        // Keys are never pasted; only held keys and patterns are.
        if (includes(AssignSource::heldKeysColumn))
            assignSource.setHeldNotes(*target, cell.heldNotes);
        if (includes(AssignSource::patternColumn) && cell.patternIndex >= 0)
            if (const auto* pattern = song.patterns[cell.patternIndex])
                assignSource.setPatternId(*target, pattern->id.get());
    }
}

//==============================================================================
void AssignTable::stepKeys(int direction, bool octave)
{
    const auto area = assignSource.getSelection();
    const auto* cursorTrigger = assignSource.getCurrentRowTrigger();
    // With a key on the cursor's trigger, each key steps from its own value; otherwise each row
    // takes a free key next to the row above.
    const bool fromCursorKey = cursorTrigger != nullptr && cursorTrigger->note.get() >= 0;
    const int step = octave ? 12 : 1;

    // "+" visits the rows bottom up and "-" top down, so that each key moves
    // into the place its neighbour has just left.
    const int first = direction > 0 ? area.getBottom() : area.getY();
    const int last = direction > 0 ? area.getY() : area.getBottom();
    bool passEnded = false;
    // Example: "+" over rows 2 to 4 visits 4, 3, 2 and stops at 1; keys 60 and 61 become 61 and 62
    // because 61 moves out first.
    for (int row = first; !passEnded && row != last - direction; row -= direction)
    {
        auto* trigger = assignSource.getTrigger(row);
        if (trigger == nullptr)
            continue;
        if (fromCursorKey)
            stepKeyFromCursorKey(*trigger, direction, step, passEnded);
        else
            stepKeyFromRowAbove(*trigger, row, direction);
    }

    // Stepped keys may be out of order; sorting moves the focus with its key.
    assignSource.sortKeys();
    // Lets the cursor change end any learning that is on.
    assignSource.focusedCellChanged();
}

void AssignTable::stepKeyFromCursorKey(ArpTrigger& trigger, int direction, int step, bool& passEnded)
{
    // Example: key 0 stepped by -1 gives -1 and ends the pass; key 120 plus an octave clamps to
    // 128 below and also ends it.
    const int start = trigger.note.get() + direction * step;
    if (start == -1)
    {
        passEnded = true;
        return;
    }
    // Searches onward in the step's direction for the first key no trigger holds.
    for (int key = juce::jlimit(-1, maxKey + 1, start); isKey(key); key += direction)
    {
        if (!assignSource.isKeyTaken(key))
        {
            assignSource.setKey(trigger, key);
            return;
        }
    }
    passEnded = true;
}

void AssignTable::stepKeyFromRowAbove(ArpTrigger& trigger, int row, int direction)
{
    const auto* above = row > 0 ? assignSource.getTrigger(row - 1) : nullptr;
    // Row 0 and a keyless row above both start from -1.
    const int previous = above != nullptr ? juce::jmax(-1, above->note.get()) : -1;

    int candidate = previous + direction;
    while (isKey(candidate) && assignSource.isKeyTaken(candidate))
        candidate += direction;
    // With no free key in that direction, candidate falls back to previous, which the row above
    // holds unless it is -1.
    if (!isKey(candidate))
        candidate = previous;

    // Stepping never takes a key away: no free key leaves the trigger alone.
    if (candidate < 0 || assignSource.isKeyTaken(candidate))
        return;
    assignSource.setKey(trigger, candidate);
}

void AssignTable::stepHeldKeys(int direction, bool octave)
{
    const auto area = assignSource.getSelection();
    const int delta = direction * (octave ? 12 : 1);

    for (int row = area.getY(); row <= area.getBottom(); ++row)
    {
        auto* trigger = assignSource.getTrigger(row);
        if (trigger == nullptr)
            continue;

        // Gaps (-1) stay gaps and take no part in the range check.
        auto notes = AssignSource::getHeldNotes(*trigger);
        // All or nothing: {120, -1, 125} plus an octave would exceed 127, so that trigger keeps
        // its notes.
        bool any = false, fits = true;
        for (const int n : notes)
        {
            if (n < 0)
                continue;
            any = true;
            fits = fits && isKey(n + delta);
        }
        if (!any || !fits)
            continue;

        for (auto& n : notes)
            if (n >= 0)
                n += delta;
        assignSource.setHeldNotes(*trigger, std::move(notes));
    }
}

void AssignTable::stepPatterns(int direction)
{
    const auto area = assignSource.getSelection();
    // One version's list for every row: a restore may publish another song.
    const ArpSong::SongScope scope(assignSource.getSong());
    auto& song = assignSource.getSong();
    const auto list = song.data().patterns.view();
    // Bounds come from the same list version the ids are read from.
    const int numPatterns = list.size();

    for (int row = area.getY(); row <= area.getBottom(); ++row)
    {
        auto* trigger = assignSource.getTrigger(row);
        if (trigger == nullptr)
            continue;

        // A trigger without a pattern takes the current pattern instead of stepping.
        if (trigger->patternId.get().isEmpty())
        {
            if (const auto* current = song.getCurrentPattern())
                assignSource.setPatternId(*trigger, current->id.get());
            continue;
        }

        const int target = trigger->getPatternIndex() + direction;
        // Stepping stops at both ends of the list and never goes past index 127.
        if (target >= 0 && target < numPatterns && target <= maxSteppedPatternIndex)
            assignSource.setPatternId(*trigger, list[target]->id.get());
    }
}

//==============================================================================
bool AssignTable::canUseNumpad()
{
    return assignSource.settings->useNumpad.get();
}

void AssignTable::textEditorBeforeShown(juce::TextEditor* editor)
{
    const ArpSong::SongScope scope(assignSource.getSong());
    // Song and trigger are recorded when the editor opens, so the commit can check they still
    // exist.
    editSong = GestureTarget::songOf(assignSource.getSong());
    editTrigger = assignSource.getCurrentRowTrigger();

    const auto* lnf = assignSource.getLookAndFeel1();
    if (editor == nullptr || lnf == nullptr || assignSource.getFocusColumn() != AssignSource::patternColumn)
        return;
    // Only the pattern cell's editor gets these colours.
    editor->setColour(juce::TextEditor::backgroundColourId, lnf->colours[LookAndFeel1::gridStartOffset]);
    editor->setColour(juce::CaretComponent::caretColourId, juce::Colours::black);
}

bool AssignTable::canShowTextEditor()
{
    // Only pattern numbers are typed in; key cells use learning and stepping.
    return assignSource.getFocusColumn() == AssignSource::patternColumn;
}

juce::String AssignTable::getTextEditorText()
{
    if (assignSource.getFocusColumn() != AssignSource::patternColumn)
        return {};
    const auto* trigger = assignSource.getCurrentRowTrigger();
    const int index = trigger != nullptr ? trigger->getPatternIndex() : -1;
    if (index < 0)
        return {};
    // Example: index 0 shows as "1" when numbering starts at one.
    return juce::String(index + (assignSource.settings->gridNumbersFromZero.get() ? 0 : 1));
}

bool AssignTable::setValueFromTextEditor(juce::String text, int columnId, int)
{
    // Anything but digits is refused.
    if (columnId != AssignSource::patternColumn || text.isEmpty() || !text.containsOnly("0123456789"))
        return false;

    // A number too large for an int selects nothing.
    const auto number = parseSaturatingInteger(text);
    if (number > std::numeric_limits<int>::max())
        return false;

    // The trigger recorded when the editor opened, not the current focus row.
    auto* trigger = findEditedTrigger();
    if (trigger == nullptr)
        return false;
    selectPatternByNumber(trigger, number);
    // The new pattern may change which trigger is blank, so the list is reshaped.
    assignSource.checkNewRecord();
    return true;
}

ArpTrigger* AssignTable::findEditedTrigger() const
{
    auto& song = assignSource.getSong();
    // A song restored since the editor opened makes the stored pointer meaningless.
    if (editTrigger == nullptr || !editSong.isSameSong(song))
        return nullptr;
    // Deleted meanwhile, it is no longer in the list.
    return song.triggers.indexOf(editTrigger) >= 0 ? editTrigger : nullptr;
}

juce::String AssignTable::getAllowedTextEditorCharsRegex(int, int)
{
    // An empty pattern allows nothing in other columns.
    return assignSource.getFocusColumn() == AssignSource::patternColumn ? "[0-9]+" : "";
}
