/*
 * Backs the trigger grid: each row paints one trigger of the song, rows past the list are
 * disabled, and every write goes through setters that skip unchanged values and otherwise mark the
 * song edited. After edits, checkNewRecord and sortKeys reshape the list: one blank trigger at the
 * end while fewer than maxTriggers exist, keyed triggers sorted inside the runs that keyless ones
 * separate, and the focus following its key. Note learning is a Timer started by setMidiEnabled;
 * each tick reads the engine's published held notes into the focused key or held keys cell and
 * stops when the song changes.
 */
#include "ui/pages/AssignSource.h"

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "ui/pages/AssignComponent.h"
#include "ui/toolkit/BaseTable.h"
#include "ui/toolkit/LookAndFeel1.h"

#include <algorithm>

// The window's bound on patterns counts on the triggers the grid may add.
static_assert(AssignSource::maxTriggers <= ArpSong::maxWindowTriggers);

namespace
{
// A negative note means the trigger has no key; such triggers split sortKeys' runs.
bool hasKey(const ArpTrigger* t) { return t->note.get() >= 0; }
} // namespace

AssignSource::AssignSource(AppSettings* s) : BaseTableSource(s)
{
}

AssignSource::~AssignSource()
{
    // Stopped first, so no learning step can run on a half-destroyed source.
    stopTimer();
    // The table is already gone here: only the switch is cleared.
    if (midiEnabled && settings != nullptr)
        settings->learnTriggerNotes = false;
    midiEnabled = false;
}

//==============================================================================
int AssignSource::getNumRows()
{
    // Always 16 rows, whatever the trigger count; isRowDisabled greys those past the list.
    return numRows;
}

int AssignSource::getRowState(int row, bool)
{
    // Disabled rows get 0, the focus row 2, and of the others every fourth one (rows 0, 4, 8, 12)
    // gets 1.
    if (isRowDisabled(row))
        return 0;
    if (row == getFocusRow())
        return 2;
    return row % 4 == 0 ? 1 : 0;
}

bool AssignSource::isRowDisabled(int row)
{
    // Example: with 3 triggers, rows 3 to 15 are disabled.
    return row >= getTriggerCount();
}

void AssignSource::focusedCellChanged()
{
    // Moving the cursor ends learning, so held notes never land in a cell the user has left.
    if (settings->learnTriggerNotes.get())
        setMidiEnabled(false);
}

bool AssignSource::gridNumbersFromZero()
{
    return settings->gridNumbersFromZero.get();
}

int AssignSource::getCellTextMaxWidth(int columnId)
{
    switch (columnId)
    {
        case keyColumn: return 4;
        case heldKeysColumn: return 23;
        case patternColumn: return 20;
        default: return 2;
    }
}

void AssignSource::showPopupMenu()
{
    // Without a linked table there is no page to open the menu on.
    if (table == nullptr)
        return;
    if (auto* page = table->findParentComponentOfClass<AssignComponent>())
        page->showPopupMenu(nullptr);
}

//==============================================================================
juce::String AssignSource::getNoteName(int note) const
{
    // Sharps, with the octave number taken from the middle-C setting: with middleC 3, note 60
    // reads "C3".
    return juce::MidiMessage::getMidiNoteName(note, true, true, settings->middleC.get());
}

juce::String AssignSource::getKeyText(const ArpTrigger& trigger) const
{
    const int note = trigger.note.get();
    return note >= 0 ? getNoteName(note) : juce::String("-");
}

juce::String AssignSource::getHeldKeysText(const ArpTrigger& trigger) const
{
    const auto notes = getHeldNotes(trigger);
    if (std::none_of(notes.begin(), notes.end(), [](int n) { return n >= 0; }))
        return "-";

    juce::String text;
    for (const int n : notes)
        text << " " << (n >= 0 ? getNoteName(n) : juce::String("-"));
    // Gaps show as "-" between names and are trimmed at the end: {60, -1, 64, -1} with middleC 3
    // gives "C3 - E3".
    return text.trim().trimCharactersAtEnd(" -");
}

juce::String AssignSource::getPatternText(const ArpTrigger& trigger) const
{
    // An empty id shows "-" without a pattern lookup.
    if (trigger.patternId.get().isEmpty())
        return "-";
    const auto* pattern = getSong().getPatternOrFirst(trigger.getPatternIndex());
    return pattern != nullptr ? pattern->getNameWithIndex() : juce::String("-");
}

void AssignSource::paintCellContent(juce::Graphics& g, int row, int columnId, int width, int height, juce::Colour,
                                    bool)
{
    const auto* trigger = getTrigger(row);
    if (trigger == nullptr)
        return;

    // The highlight marks only the focused key or held keys cell while learning is on.
    const bool learningHere = row == getFocusRow() && settings->learnTriggerNotes.get()
                              && (columnId == keyColumn || columnId == heldKeysColumn)
                              && columnId == getFocusColumn();
    if (learningHere)
    {
        if (const auto* lnf = getLookAndFeel1())
        {
            g.setColour(lnf->colours[LookAndFeel1::textEditBgActive]);
            // The fill leaves one pixel free at the top and bottom of the cell.
            g.fillRect(0, 1, width, height - 2);
            g.setColour(lnf->colours[LookAndFeel1::gridBg]);
        }
    }

    juce::String text;
    auto justification = juce::Justification::centred;
    switch (columnId)
    {
        case keyColumn: text = getKeyText(*trigger); break;
        case heldKeysColumn: text = getHeldKeysText(*trigger); break;
        case patternColumn:
            text = getPatternText(*trigger);
            // Pattern names are left aligned; the "-" placeholder stays centred.
            if (text != "-")
                justification = juce::Justification::centredLeft;
            break;
        default: return;
    }

    // A placeholder is drawn at 20% opacity, so empty cells recede.
    if (text == "-")
        g.setOpacity(0.2f);
    // Ten pixels of inset on each side; text too wide is shortened with an ellipsis.
    g.drawText(text, 10, 0, width - 20, height, justification, true);
}

//==============================================================================
ArpSong& AssignSource::getSong() const
{
    return settings->song;
}

int AssignSource::getTriggerCount() const
{
    return getSong().triggers.size();
}

ArpTrigger* AssignSource::getTrigger(int index) const
{
    return getSong().triggers[index];
}

bool AssignSource::isKeyTaken(int key) const
{
    // Every trigger is scanned, the one being edited too, so its own key counts as taken.
    for (const auto* t : getSong().triggers.view())
        if (t->note.get() == key)
            return true;
    return false;
}

std::vector<int> AssignSource::getHeldNotes(const ArpTrigger& trigger)
{
    return trigger.heldNotes.toVector();
}

void AssignSource::setKey(ArpTrigger& trigger, int key)
{
    // Writing the same value returns early, so no edit is reported to the host.
    if (trigger.note.get() == key)
        return;
    trigger.note = key;
    settings->refreshOptions.markSongEdited();
}

void AssignSource::setHeldNotes(ArpTrigger& trigger, std::vector<int> notes)
{
    if (trigger.heldNotes.toVector() == notes)
        return;
    // The stored notes are published whole with the song's reclaimer, as the audio thread reads
    // them too.
    trigger.heldNotes.set(std::move(notes), getSong().getReclaimer());
    settings->refreshOptions.markSongEdited();
}

void AssignSource::setPatternId(ArpTrigger& trigger, const juce::String& patternId)
{
    if (trigger.patternId.get() == patternId)
        return;
    trigger.patternId.set(patternId, getSong().getReclaimer());
    settings->refreshOptions.markSongEdited();
}

void AssignSource::removeTrigger(int index)
{
    getSong().triggers.remove(index, getSong().getReclaimer());
    settings->refreshOptions.markSongEdited();
}

ArpTrigger* AssignSource::getCurrentRowTrigger()
{
    return getTrigger(getFocusRow());
}

//==============================================================================
void AssignSource::checkNewRecord()
{
    auto& song = getSong();
    auto* reclaimer = song.getReclaimer();
    // One song version throughout: a host may restore another song meanwhile,
    // which must receive nothing of this one.
    auto& triggers = song.data().triggers;

    // An empty list gets its first blank trigger; a full list of 16 keyed triggers gets none.
    const auto* last = triggers.getLast();
    if (last == nullptr || (!last->isBlank() && triggers.size() < maxTriggers))
        triggers.add(new ArpTrigger(&song), reclaimer);

    // Only the first blank of the trailing run stays.
    int firstTrailingBlank = triggers.size();
    // Example: [A, blank, blank, blank] stops at 1, and the loop below removes the last two,
    // leaving [A, blank].
    while (firstTrailingBlank > 0 && triggers[firstTrailingBlank - 1]->isBlank())
        --firstTrailingBlank;
    while (triggers.size() > firstTrailingBlank + 1)
        triggers.remove(triggers.size() - 1, reclaimer);

    // After removals the focus may point past the list; it moves to the last trigger.
    if (getFocusRow() >= triggers.size())
        setRowIndex(triggers.size() - 1);

    sortKeys();
    repaintGrid();
}

void AssignSource::sortKeys()
{
    auto& song = getSong();
    auto& triggers = song.data().triggers;
    // The focused key is read before the reorder, so the focus can follow it afterwards.
    const auto* current = getCurrentRowTrigger();
    const int key = current != nullptr ? current->note.get() : -1;

    const auto view = triggers.view();
    if (view.size() >= 2)
    {
        std::vector<ArpTrigger*> order(view.begin(), view.end());
        // Keyless triggers stay in place and split the list into runs.
        for (auto runStart = order.begin(); runStart != order.end();)
        {
            // Example: keys [64, 60, -1, 62, 61] sort to [60, 64, -1, 61, 62]; the keyless trigger
            // keeps its place.
            const auto runEnd = std::find_if_not(runStart, order.end(), hasKey);
            std::stable_sort(runStart, runEnd, [](const ArpTrigger* a, const ArpTrigger* b) {
                return a->note.get() < b->note.get();
            });
            // Steps over the keyless trigger that ended the run.
            runStart = runEnd == order.end() ? runEnd : runEnd + 1;
        }

        // A new list is published only when some trigger moved.
        if (!std::equal(order.begin(), order.end(), view.begin()))
            triggers.setAll(std::move(order), song.getReclaimer());
    }

    // A keyless focus stays on its row.
    if (key < 0)
        return;

    const auto sorted = triggers.view();
    for (int i = 0; i < sorted.size(); ++i)
    {
        if (sorted[i]->note.get() == key)
        {
            // Example: focus on key 60 at row 1 of [64, 60] moves to row 0 after sorting.
            setRowIndex(i);
            return;
        }
    }
}

//==============================================================================
std::vector<int> AssignSource::readPlayedNotes(bool& allLocked) const
{
    std::vector<int> played;
    // Starts true, so an empty slot list also reports all locked.
    allLocked = true;
    settings->engine.heldNotesSnapshot.read([&](const juce::Array<ArpHeldNote>& slots) {
        played.reserve((size_t) slots.size());
        for (const auto& slot : slots)
        {
            if (slot.note >= 0)
                played.push_back(slot.note);
            // Empty slots count toward the lock test too.
            allLocked = allLocked && slot.locked;
        }
    });
    return played;
}

bool AssignSource::hasPlayedNotes() const
{
    bool allLocked = false;
    return !readPlayedNotes(allLocked).empty();
}

void AssignSource::setMidiEnabled(bool on)
{
    // A repeated call changes nothing.
    if (on == midiEnabled)
        return;

    // Recorded first, so that a learning step run from here can end it.
    midiEnabled = on;
    if (on)
    {
        const ArpSong::SongScope songScope(getSong());
        // The song is recorded so the timer can tell when a restore replaced it.
        learnSong = GestureTarget::songOf(getSong());
        settings->learnTriggerNotes = true;
        startTimer(learnIntervalMs);
        // In the held keys column, notes already held are taken at once rather than after the
        // first 30 ms.
        if (getFocusColumn() == heldKeysColumn && hasPlayedNotes())
            timerCallback();
    }
    else
    {
        settings->learnTriggerNotes = false;
        stopTimer();
    }
    repaintFocusRow();
}

void AssignSource::timerCallback()
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    if (!settings->learnTriggerNotes.get() || !learnSong.isSameSong(getSong()))
    {
        setMidiEnabled(false);
        // setMidiEnabled returns early when midiEnabled is already false, so the timer is stopped
        // here as well.
        stopTimer();
        return;
    }

    bool allLocked = false;
    const auto played = readPlayedNotes(allLocked);
    // Nothing held yet: the next tick looks again.
    if (played.empty())
        return;

    auto* trigger = getCurrentRowTrigger();
    const int column = getFocusColumn();
    if (column == keyColumn)
    {
        // One-shot: learning ends even when the key is refused.
        const int key = played.back();
        // Keys above 127 and keys another trigger already has are refused.
        if (trigger != nullptr && key <= 127 && !isKeyTaken(key))
            setKey(*trigger, key);
        setMidiEnabled(false);
        // The new key may move the trigger; sorting moves the focus with it, and checkNewRecord
        // adds the trailing blank.
        sortKeys();
        checkNewRecord();
    }
    else if (column == heldKeysColumn)
    {
        // Held keys follow the played notes on each tick; setHeldNotes ignores ticks where nothing
        // changed.
        if (trigger != nullptr)
            setHeldNotes(*trigger, played);
        // Learning of held keys ends once every slot reports locked.
        if (allLocked)
            setMidiEnabled(false);
        checkNewRecord();
    }
}

void AssignSource::repaintFocusRow()
{
    if (table != nullptr)
        table->repaintRow(getFocusRow());
}

void AssignSource::repaintGrid()
{
    if (table != nullptr)
        table->repaint();
}
