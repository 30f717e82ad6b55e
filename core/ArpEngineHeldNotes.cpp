// The held notes: the slots that the pattern's note columns name by position.
//
// Everything that changes the list runs on the thread that owns the engine
// (see the threading notes in ArpEngine.h); calls from other threads are
// posted and applied at the start of the next block, or in a turn while no
// audio is expected. Nothing here allocates
// on the owning thread: slots come from a pool, scratch lists are reserved,
// the sort works in place and display texts are built only in copies handed
// to other readers.

#include "core/ArpEngine.h"

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "core/RefreshUIOptions.h"

#include <algorithm>
#include <utility>

namespace
{

bool isMidiNote(int note) noexcept { return note >= 0 && note <= 127; }

int middleCOf(const AppSettings* settings) noexcept { return settings != nullptr ? (int) settings->middleC : 4; }

juce::String noteName(int note, int middleC)
{
    return juce::MidiMessage::getMidiNoteName(note, true, true, middleC);
}

// The comparison of two slots under a note priority; an unknown code (and a
// gap) compares equal.
int compareSlots(const ArpHeldNote& a, const ArpHeldNote& b, int notePriority) noexcept
{
    if (a.note < 0 || b.note < 0)
        return 0;

    switch (static_cast<NotePriority>(notePriority))
    {
        case NotePriority::lowToHigh:
            return a.rememberedNote < b.rememberedNote ? -1 : (a.rememberedNote > b.rememberedNote ? 1 : 0);
        case NotePriority::highToLow:
            return a.rememberedNote > b.rememberedNote ? -1 : (a.rememberedNote < b.rememberedNote ? 1 : 0);
        case NotePriority::orderPressed:
            return a.orderPressed < b.orderPressed ? -1 : (a.orderPressed > b.orderPressed ? 1 : 0);
        default:
            return 0;
    }
}

// Insertion sort of slots[first, last): stable, in place, and a run already
// in order costs one comparison per slot. goesAfter(a, b) is
// compareSlots(a, b, priority) > 0 for one priority.
template <typename GoesAfter>
void sortRun(ArpHeldNote** slots, int first, int last, GoesAfter goesAfter) noexcept
{
    for (int i = first + 1; i < last; ++i)
    {
        auto* moving = slots[i];
        int j = i;
        for (; j > first && goesAfter(*slots[j - 1], *moving); --j)
            slots[j] = slots[j - 1];
        slots[j] = moving;
    }
}

// Gaps keep their places and split the list into runs; each run is sorted on
// its own.
template <typename GoesAfter>
void sortRuns(ArpHeldNote** slots, int count, GoesAfter goesAfter) noexcept
{
    int runStart = 0;
    while (runStart < count)
    {
        if (slots[runStart]->note < 0)
        {
            ++runStart;
            continue;
        }

        int runEnd = runStart + 1;
        while (runEnd < count && slots[runEnd]->note >= 0)
            ++runEnd;

        sortRun(slots, runStart, runEnd, goesAfter);
        runStart = runEnd;
    }
}
} // namespace

//==============================================================================
void ArpHeldNote::updateDisplay()
{
    const int middleC = middleCOf(settings);
    display = (note < 0 ? juce::String("(Empty)") : noteName(note, middleC)) + " " + (locked ? "(Locked)" : "")
              + " N:" + juce::String(note) + " O:" + juce::String(rememberedNote);
}

int ArpHeldNotesComparator::compareElements(const ArpHeldNote* first, const ArpHeldNote* second) const
{
    if (first == nullptr || second == nullptr)
        return 0;

    int priority = (int) NotePriority::lowToHigh;
    if (settings != nullptr)
        if (const auto* pattern = settings->song.getCurrentPattern())
            priority = pattern->getEffectiveNotePriority();

    return compareSlots(*first, *second, priority);
}

//==============================================================================
ArpEngine::HeldNotePool::HeldNotePool()
{
    for (auto*& slot : spare)
        slot = new ArpHeldNote();
    numSpare = (int) spare.size();
}

ArpEngine::HeldNotePool::~HeldNotePool()
{
    for (int i = 0; i < numSpare; ++i)
        delete spare[(size_t) i];
}

ArpHeldNote* ArpEngine::HeldNotePool::take(AppSettings* slotSettings)
{
    if (numSpare == 0)
        return nullptr;

    auto* slot = spare[(size_t) --numSpare];
    spare[(size_t) numSpare] = nullptr;
    *slot = ArpHeldNote(slotSettings);
    return slot;
}

void ArpEngine::HeldNotePool::give(ArpHeldNote* slot)
{
    if (slot == nullptr)
        return;

    // Every slot came from here, so there is always room for it.
    if (numSpare < (int) spare.size())
        spare[(size_t) numSpare++] = slot;
    else
        delete slot;
}

ArpEngine::HeldScratch::HeldScratch()
{
    lastNotes.ensureStorageAllocated(heldNotesCapacity);
    commandNotes.ensureStorageAllocated(EngineCommand::maxNotes);
}

//==============================================================================
// List primitives. juce's removal calls may shrink (and so reallocate) the
// storage, so slots leave the list by rebuilding it in place.

void ArpEngine::raiseRefresh(int area) const
{
    if (uiRefresh && settings != nullptr)
        settings->refreshOptions.raise(area);
}

bool ArpEngine::appendHeldSlot(int note, bool locked, int rememberedNote, int orderPressed)
{
    return insertHeldSlot(heldNotes.size(), note, locked, rememberedNote, orderPressed);
}

bool ArpEngine::insertHeldSlot(int index, int note, bool locked, int rememberedNote, int orderPressed)
{
    heldSlotsChanged();
    if (heldNotes.size() >= heldNotesCapacity)
        return false;

    auto* slot = heldNotePool.take(settings);
    if (slot == nullptr)
        return false;

    slot->note = note;
    slot->locked = locked;
    slot->rememberedNote = rememberedNote;
    slot->orderPressed = orderPressed;
    heldNotes.insert(juce::jlimit(0, heldNotes.size(), index), slot);
    return true;
}

// The slots for which shouldErase(index, slot) holds go back to the pool;
// the others keep their order.
template <typename Predicate>
void ArpEngine::eraseHeldSlotsIf(Predicate&& shouldErase)
{
    heldSlotsChanged();
    const int count = heldNotes.size();
    std::array<ArpHeldNote*, (size_t) heldNotesCapacity> kept {};
    int numKept = 0;

    for (int i = 0; i < count; ++i)
    {
        auto* slot = heldNotes.getUnchecked(i);
        if (shouldErase(i, *slot))
            heldNotePool.give(slot);
        else
            kept[(size_t) numKept++] = slot;
    }

    if (numKept == count)
        return;

    heldNotes.clearQuick(false);
    for (int i = 0; i < numKept; ++i)
        heldNotes.add(kept[(size_t) i]);
}

void ArpEngine::eraseHeldSlot(int index)
{
    heldSlotsChanged();
    const int count = heldNotes.size();
    if (index < 0 || index >= count)
        return;

    auto* const* slots = heldNotes.begin();
    heldNotePool.give(slots[index]);

    std::array<ArpHeldNote*, (size_t) heldNotesCapacity> kept {};
    std::copy(slots, slots + index, kept.begin());
    std::copy(slots + index + 1, slots + count, kept.begin() + index);

    heldNotes.clearQuick(false);
    for (int i = 0; i < count - 1; ++i)
        heldNotes.add(kept[(size_t) i]);
}

void ArpEngine::eraseLockedHeldSlots()
{
    eraseHeldSlotsIf([](int, const ArpHeldNote& slot) { return slot.locked; });
}

void ArpEngine::eraseAllHeldSlots()
{
    heldSlotsChanged();
    for (int i = heldNotes.size(); --i >= 0;)
        heldNotePool.give(heldNotes.getUnchecked(i));
    heldNotes.clearQuick(false);
}

void ArpEngine::trimTrailingGaps()
{
    int end = heldNotes.size();
    for (; end > 0; --end)
    {
        const auto* last = heldNotes.getUnchecked(end - 1);
        if (last->note >= 0 || last->locked)
            break;
    }
    if (end < heldNotes.size())
        eraseHeldSlotsIf([end](int index, const ArpHeldNote&) { return index >= end; });
}

void ArpEngine::copyHeldNotesInto(juce::Array<ArpHeldNote>& destination) const
{
    destination.clearQuick();
    for (const auto* slot : heldNotes)
        destination.add(*slot);
}

void ArpEngine::copyHeldNoteNumbersInto(juce::Array<int>& destination) const
{
    destination.clearQuick();
    for (const auto* slot : heldNotes)
        destination.add(slot->note);
}

// The comparison's priority is chosen once for the whole sort.
void ArpEngine::sortHeldNoteRuns(int notePriority)
{
    heldSlotsChanged();
    auto** slots = heldNotes.begin();
    const int count = heldNotes.size();

    switch (static_cast<NotePriority>(notePriority))
    {
        case NotePriority::lowToHigh:
            sortRuns(slots, count, [](const ArpHeldNote& a, const ArpHeldNote& b) { return a.rememberedNote > b.rememberedNote; });
            break;
        case NotePriority::highToLow:
            sortRuns(slots, count, [](const ArpHeldNote& a, const ArpHeldNote& b) { return a.rememberedNote < b.rememberedNote; });
            break;
        case NotePriority::orderPressed:
            sortRuns(slots, count, [](const ArpHeldNote& a, const ArpHeldNote& b) { return a.orderPressed > b.orderPressed; });
            break;
        default:
            break; // every slot compares equal: the order stays
    }
}

//==============================================================================
// Operations

void ArpEngine::addHeldNote(int note, int slot)
{
    if (postIfNotOwner(EngineCommand { EngineCommand::addHeldNote, note, slot }))
        return;
    addHeldNoteNow(note, slot);
}

void ArpEngine::addHeldNoteNow(int note, int slot)
{
    heldSlotsChanged();
    // Only MIDI note numbers are ever held; -1 makes a gap where a slot is named.
    if (!isMidiNote(note) && note != -1)
        return;

    for (const auto* held : heldNotes)
    {
        if (held->note == note)
        {
            nextHeldNoteSlot = -1;
            raiseRefresh(RefreshUIOptions::HeldNoteSlots);
            return;
        }
    }

    if (slot < 0)
    {
        reorderHeldNotesNow(note);
        raiseRefresh(RefreshUIOptions::HeldNoteSlots);
        raiseRefresh(RefreshUIOptions::PatternControls);
        return;
    }

    if (slot >= heldNotesCapacity)
    {
        nextHeldNoteSlot = -1;
        return;
    }

    while (heldNotes.size() <= slot)
        if (!appendHeldSlot(-1, false, 0, 0))
            return;

    auto* target = heldNotes.getUnchecked(slot);
    target->note = note;
    if (slot < maxLockedSlots && note >= 0)
    {
        target->locked = true;
        updateLastHeldNotes();
    }

    nextHeldNoteSlot = -1;
    raiseRefresh(RefreshUIOptions::HeldNoteSlots);
    raiseRefresh(RefreshUIOptions::PatternControls);
}

void ArpEngine::removeHeldNote(int note)
{
    if (postIfNotOwner(EngineCommand { EngineCommand::removeHeldNote, note }))
        return;
    removeHeldNoteNow(note);
}

void ArpEngine::removeHeldNoteNow(int note)
{
    heldSlotsChanged();
    // Any release ends note learning.
    settings->learnTriggerNotes = false;

    if ((bool) settings->song.holdMode)
    {
        bool allLocked = true;
        for (const auto* held : heldNotes)
            allLocked = allLocked && held->locked;
        if (allLocked) // an empty list counts too
            return;
    }

    if (note < 0)
        return;

    // One pass: the first slot with the note, its position among the
    // unlocked slots once the locked ones are aside, and the locked slots.
    auto& previous = heldScratch.previous;
    previous.count = 0;
    int found = -1;
    int position = 0;
    const int count = heldNotes.size();
    for (int i = 0; i < count; ++i)
    {
        const auto* slot = heldNotes.getUnchecked(i);
        if (slot->locked)
            previous.slots[(size_t) previous.count++] = { i, slot->note, slot->rememberedNote, slot->orderPressed };
        else if (found < 0 && slot->note != note)
            ++position;
        if (found < 0 && slot->note == note)
            found = i;
    }
    if (found < 0)
        return;

    if (!heldNotes.getUnchecked(found)->locked)
    {

        if (previous.count > 0)
            eraseLockedHeldSlots();

        const auto* pattern = getPlayingPattern();
        pauseAt(LookupPoint::patternFound);
        const bool moveLeft = pattern != nullptr ? pattern->getEffectiveMoveLeft() : true;

        if (!moveLeft)
        {
            auto* released = heldNotes.getUnchecked(position);
            released->note = -1;
            released->locked = false;
        }
        else
        {
            eraseHeldSlot(position);
            for (int i = position; i < heldNotes.size(); ++i)
                heldNotes.getUnchecked(i)->orderPressed -= 1;
        }
    }
    else
    {
        // A locked note keeps its slot.
        eraseLockedHeldSlots();
    }

    if (previous.count > 0)
        restoreLockedNotes(previous);
    trimTrailingGaps();
    raiseRefresh(RefreshUIOptions::HeldNoteSlots);
}

void ArpEngine::reorderHeldNotes(int note)
{
    if (postIfNotOwner(EngineCommand { EngineCommand::reorderHeldNotes, note }))
        return;
    reorderHeldNotesNow(note);
}

void ArpEngine::reorderHeldNotesNow(int note)
{
    heldSlotsChanged();

    // One pass from the last slot down: the locked slots as they are now,
    // and the sort keys (a gap takes the note of the nearest slot after it;
    // a locked gap keeps its key). Neither the unlocking nor the trimming
    // below changes a key that stays: unlocking touches only slots with a
    // note, trimming only unlocked gaps at the end, which carry nothing.
    auto& previous = heldScratch.previous;
    previous.count = 0;
    int innerGaps = 0; // unlocked gaps before the last slot that stays
    {
        int carried = -1;
        bool kept = false;
        for (int i = heldNotes.size(); --i >= 0;)
        {
            auto* held = heldNotes.getUnchecked(i);
            if (held->locked)
                previous.slots[(size_t) previous.count++] = { i, held->note, held->rememberedNote, held->orderPressed };

            if (held->note >= 0)
            {
                held->rememberedNote = held->note;
                carried = held->note;
                kept = true;
            }
            else if (!held->locked)
            {
                held->rememberedNote = carried;
                innerGaps += kept ? 1 : 0;
            }
            else
            {
                kept = true;
            }
        }
        std::reverse(previous.slots.begin(), previous.slots.begin() + previous.count);
    }

    bool allLocked = !heldNotes.isEmpty() && previous.count == heldNotes.size();

    const bool holdMode = settings->song.holdMode;

    if (allLocked || holdMode)
    {
        updateLastHeldNotes();
        for (int i = heldNotes.size(); --i >= 0;)
        {
            auto* held = heldNotes.getUnchecked(i);
            if (i < maxLockedSlots && held->note >= 0)
                held->locked = false;
        }
        raiseRefresh(RefreshUIOptions::HeldNoteSlots);
    }

    trimTrailingGaps();

    // Nothing locks a slot between the collection and here.
    if (previous.count > 0)
        eraseLockedHeldSlots();

    const auto* pattern = getPlayingPattern();
    const int priority = pattern != nullptr ? pattern->getEffectiveNotePriority() : (int) NotePriority::lowToHigh;

    if (note >= 0)
    {
        const int orderPressed = heldNotes.size();

        int gap = -1;
        for (int i = 0; innerGaps > 0 && i < heldNotes.size() && gap < 0; ++i)
        {
            const auto* held = heldNotes.getUnchecked(i);
            if (held->note >= 0 || held->locked)
                continue;

            const bool suits = (priority == 1 && held->rememberedNote > note)
                               || (priority == 2 && held->rememberedNote < note) || priority == 3;
            if (suits)
                gap = i;
        }

        if (gap >= 0)
        {
            auto* filled = heldNotes.getUnchecked(gap);
            filled->note = note;
            filled->rememberedNote = note;
            filled->locked = false;
            filled->orderPressed = orderPressed;
        }
        else
        {
            appendHeldSlot(note, false, note, orderPressed);
        }

        allLocked = false;
    }

    if (heldNotes.size() >= 2)
        sortHeldNoteRuns(priority);

    if (holdMode || allLocked)
    {
        lockFirstHeldNotes();
    }
    else if (previous.count > 0)
    {
        restoreLockedNotes(previous);
    }
}

//==============================================================================
// A key's notes at once. Note by note, each press and release is a pass over
// the list (a sort, a removal and the locked slots set aside and put back),
// and a trigger key stands for up to 128 notes: hundreds of such keys in one
// step cost the audio thread a block's time. In the states below the notes
// of one key go in or out in one pass with the same result; any other state
// (gaps a new note may fill, locked slots with unlocked ones before them,
// a slot chosen in the window) takes the notes one by one until it is left.

namespace
{
struct NoteSet
{
    std::array<std::uint32_t, 4> bits {};
    bool has(int note) const noexcept { return ((bits[(size_t) (note >> 5)] >> (note & 31)) & 1u) != 0; }
    void add(int note) noexcept { bits[(size_t) (note >> 5)] |= 1u << (note & 31); }
};
} // namespace

void ArpEngine::addHeldNotes(const int* notes, int count)
{
    if (!isOwnerThread())
    {
        for (int i = 0; i < count; ++i)
            addHeldNote(notes[i], nextHeldNoteSlot);
        return;
    }

    applyPostedCommands();
    for (int i = 0; i < count;)
    {
        // A plain key's one note costs one pass either way.
        if (count > 1 && isMidiNote(notes[i]) && canAddInOnePass())
        {
            i += addInOnePass(notes + i, count - i);
        }
        else
        {
            addHeldNoteNow(notes[i], nextHeldNoteSlot);
            ++i;
        }
    }
}

void ArpEngine::removeHeldNotes(const int* notes, int count)
{
    if (!isOwnerThread())
    {
        for (int i = 0; i < count; ++i)
            removeHeldNote(notes[i]);
        return;
    }

    applyPostedCommands();
    for (int i = 0; i < count; ++i)
    {
        if (count > 1 && canRemoveInOnePass())
        {
            removeInOnePass(notes + i, count - i);
            return;
        }
        removeHeldNoteNow(notes[i]);
    }
}

// Each new note then goes to the end of the unlocked slots (there is no gap
// to fill) and the sort puts it in its place. Locked slots must lead the
// list: outside hold mode they are set aside and put back at their numbers
// around every note, which leaves them where they are. With every slot
// locked outside hold mode a new note goes after them unsorted: one by one.
bool ArpEngine::canAddInOnePass() const noexcept
{
    if (nextHeldNoteSlot.get() >= 0)
        return false;

    const int count = heldNotes.size();
    bool leading = true;
    int locked = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto* slot = heldNotes.getUnchecked(i);
        if (slot->note < 0)
            return false;
        if (slot->locked)
        {
            if (!leading || i >= maxLockedSlots)
                return false;
            ++locked;
        }
        else
        {
            leading = false;
        }
    }
    return (bool) settings->song.holdMode || locked < count || count == 0;
}

// As reorderHeldNotes does for each note: the unlocked slots' keys become
// their notes; in hold mode every slot is unlocked first and the first eight
// are locked again at the end. A new note's order is the number of slots it
// is sorted among, and sorting the new notes in with the others in one
// stable sort gives what sorting each one in does.
int ArpEngine::addInOnePass(const int* notes, int count)
{
    heldSlotsChanged();
    const bool holdMode = settings->song.holdMode;

    NoteSet held;
    for (const auto* slot : heldNotes)
        if (isMidiNote(slot->note))
            held.add(slot->note);

    // The slots the new notes are sorted among: all in hold mode, else those
    // after the locked ones.
    int first = 0;
    if (!holdMode)
        while (first < heldNotes.size() && heldNotes.getUnchecked(first)->locked)
            ++first;
    const int firstAdded = heldNotes.size();

    bool anyHeld = false;
    bool reordered = false;
    int taken = 0;
    for (; taken < count && isMidiNote(notes[taken]); ++taken)
    {
        const int note = notes[taken];
        if (held.has(note))
        {
            anyHeld = true;
            continue;
        }

        if (!std::exchange(reordered, true))
        {
            for (int i = first; i < firstAdded; ++i)
            {
                auto* slot = heldNotes.getUnchecked(i);
                slot->rememberedNote = slot->note;
            }
            if (holdMode)
            {
                updateLastHeldNotes();
                for (int i = juce::jmin(firstAdded, maxLockedSlots); --i >= 0;)
                    heldNotes.getUnchecked(i)->locked = false;
                raiseRefresh(RefreshUIOptions::HeldNoteSlots);
            }
        }

        // No gap and no two slots with one note: a full list holds every
        // note already, so there is always room.
        auto* added = heldNotes.size() < heldNotesCapacity ? heldNotePool.take(settings) : nullptr;
        if (added == nullptr)
            continue;
        added->note = note;
        added->rememberedNote = note;
        added->orderPressed = heldNotes.size() - first;
        heldNotes.add(added);
        held.add(note);
    }

    if (anyHeld)
    {
        nextHeldNoteSlot = -1;
        raiseRefresh(RefreshUIOptions::HeldNoteSlots);
    }

    if (reordered)
    {
        const auto* pattern = getPlayingPattern();
        const int priority = pattern != nullptr ? pattern->getEffectiveNotePriority() : (int) NotePriority::lowToHigh;
        sortAddedSlots(first, firstAdded, priority);
        if (holdMode)
            lockFirstHeldNotes();
        raiseRefresh(RefreshUIOptions::HeldNoteSlots);
        raiseRefresh(RefreshUIOptions::PatternControls);
    }
    return taken;
}

// Slots [first, firstAdded) were there, those after were added in order;
// none is a gap. A stable sort of them all in one go.
void ArpEngine::sortAddedSlots(int first, int firstAdded, int notePriority)
{
    auto** slots = heldNotes.begin();
    const int end = heldNotes.size();

    switch (static_cast<NotePriority>(notePriority))
    {
        case NotePriority::lowToHigh:
        case NotePriority::highToLow:
        {
            // The keys are the notes, no two alike: their places follow
            // from the notes alone.
            std::array<ArpHeldNote*, 128> byNote {};
            for (int i = first; i < end; ++i)
                byNote[(size_t) slots[i]->note] = slots[i];
            const bool ascending = static_cast<NotePriority>(notePriority) == NotePriority::lowToHigh;
            int to = first;
            for (int n = 0; n < 128; ++n)
                if (auto* slot = byNote[(size_t) (ascending ? n : 127 - n)])
                    slots[to++] = slot;
            break;
        }
        case NotePriority::orderPressed:
        {
            // The added slots' orders grow; those before may tie with them
            // and keep their lead. Merged through a copy of the earlier run.
            auto goesAfter = [](const ArpHeldNote& a, const ArpHeldNote& b) { return a.orderPressed > b.orderPressed; };
            sortRun(slots, first, firstAdded, goesAfter);
            std::array<ArpHeldNote*, (size_t) heldNotesCapacity> earlier {};
            std::copy(slots + first, slots + firstAdded, earlier.begin());
            const int numEarlier = firstAdded - first;
            int e = 0, a = firstAdded, to = first;
            while (e < numEarlier && a < end)
                slots[to++] = goesAfter(*earlier[(size_t) e], *slots[a]) ? slots[a++] : earlier[(size_t) e++];
            while (e < numEarlier)
                slots[to++] = earlier[(size_t) e++];
            break;
        }
        default:
            break; // every slot compares equal: the order stays
    }
}

// Locked slots must lead the list (set aside and put back around each
// release, they stay where they are) and hold notes, and the list must end
// in a slot that stays: each release then only takes its slot out, or
// makes it a gap, and trims the end.
bool ArpEngine::canRemoveInOnePass() const noexcept
{
    const int count = heldNotes.size();
    if (count > 0)
    {
        const auto* last = heldNotes.getUnchecked(count - 1);
        if (last->note < 0 && !last->locked)
            return false;
    }

    bool leading = true;
    for (int i = 0; i < count; ++i)
    {
        const auto* slot = heldNotes.getUnchecked(i);
        if (slot->locked)
        {
            if (!leading || slot->note < 0)
                return false;
        }
        else
        {
            leading = false;
        }
    }
    return true;
}

void ArpEngine::removeInOnePass(const int* notes, int count)
{
    if (count <= 0)
        return;

    heldSlotsChanged();
    settings->learnTriggerNotes = false;

    const int size = heldNotes.size();
    if ((bool) settings->song.holdMode)
    {
        bool allLocked = true;
        for (const auto* held : heldNotes)
            allLocked = allLocked && held->locked;
        // Releases that take nothing out leave the slots all locked.
        if (allLocked)
            return;
    }

    std::array<int, 128> slotOfNote;
    slotOfNote.fill(-1);
    for (int i = size; --i >= 0;)
    {
        const int note = heldNotes.getUnchecked(i)->note;
        if (isMidiNote(note))
            slotOfNote[(size_t) note] = i;
    }

    std::array<bool, (size_t) heldNotesCapacity> leaving {};
    bool found = false;
    bool anyLeaving = false;
    for (int i = 0; i < count; ++i)
    {
        const int note = notes[i];
        if (!isMidiNote(note) || slotOfNote[(size_t) note] < 0)
            continue;
        found = true;
        const int slot = slotOfNote[(size_t) note];
        if (heldNotes.getUnchecked(slot)->locked)
            continue; // a locked note keeps its slot
        leaving[(size_t) slot] = true;
        anyLeaving = true;
        slotOfNote[(size_t) note] = -1;
    }
    if (!found)
        return;

    if (anyLeaving)
    {
        const auto* pattern = getPlayingPattern();
        pauseAt(LookupPoint::patternFound);
        const bool moveLeft = pattern != nullptr ? pattern->getEffectiveMoveLeft() : true;

        if (moveLeft)
        {
            // Every unlocked slot after a released one moves one place
            // left and one down in the order pressed.
            int gone = 0;
            eraseHeldSlotsIf([&leaving, &gone](int index, ArpHeldNote& slot) {
                if (leaving[(size_t) index])
                {
                    ++gone;
                    return true;
                }
                slot.orderPressed -= gone;
                return false;
            });
        }
        else
        {
            for (int i = 0; i < size; ++i)
            {
                if (!leaving[(size_t) i])
                    continue;
                auto* released = heldNotes.getUnchecked(i);
                released->note = -1;
                released->locked = false;
            }
        }
    }

    trimTrailingGaps();
    raiseRefresh(RefreshUIOptions::HeldNoteSlots);
}

void ArpEngine::clearHeldNotes(bool onlyLocked)
{
    if (postIfNotOwner(EngineCommand { EngineCommand::clearHeldNotes, onlyLocked ? 1 : 0 }))
        return;

    if (onlyLocked)
        eraseLockedHeldSlots();
    else
        eraseAllHeldSlots();

    raiseRefresh(RefreshUIOptions::HeldNoteSlots);
}

juce::Array<ArpHeldNote> ArpEngine::getHeldNotesCopy() const
{
    // The live list on the owning thread or in a turn of an idle engine,
    // else the published copy.
    juce::Array<ArpHeldNote> copy;
    if (isOwnerThread())
        copyHeldNotesInto(copy);
    else if (!runInIdleTurn([&] { copyHeldNotesInto(copy); }))
        copy = heldNotesSnapshot.read();

    // Display texts are made here, off the engine's thread.
    for (auto& held : copy)
    {
        held.settings = settings;
        held.updateDisplay();
    }
    return copy;
}

void ArpEngine::restoreLockedNotesFromPrevious(juce::Array<ArpHeldNote> previous)
{
    auto restore = [this, &previous] {
        LockedSlots locked; // on the stack: no scratch shared with a turn of another thread
        for (int i = 0; i < previous.size() && locked.count < (int) locked.slots.size(); ++i)
        {
            const auto& entry = previous.getReference(i);
            if (entry.locked)
                locked.slots[(size_t) locked.count++] = { i, entry.note, entry.rememberedNote, entry.orderPressed };
        }
        restoreLockedNotes(locked);
    };

    // Only the owner may touch the list, and this has no command of its own:
    // it is a step of the operations above. An idle engine lends a turn.
    if (isOwnerThread())
        restore();
    else
        runInIdleTurn(restore);
}

void ArpEngine::restoreLockedNotes(const LockedSlots& previous)
{
    if (previous.count == 0)
        return;

    // Every slot that holds the note of a locked entry leaves, in one pass.
    eraseHeldSlotsIf([&previous](int, const ArpHeldNote& slot) {
        for (int e = 0; e < previous.count; ++e)
            if (previous.slots[(size_t) e].note == slot.note)
                return true;
        return false;
    });

    for (int e = 0; e < previous.count; ++e)
    {
        const auto& entry = previous.slots[(size_t) e];

        while (heldNotes.size() < entry.index)
            if (!appendHeldSlot(-1, false, 0, 0))
                return;

        insertHeldSlot(entry.index, entry.note, true, entry.rememberedNote, entry.orderPressed);
    }
}

void ArpEngine::updateLastHeldNotes()
{
    if (postIfNotOwner(EngineCommand { EngineCommand::updateLastHeldNotes }))
        return;

    if (heldNotes.isEmpty())
        return;

    lastHeldNotes.clearQuick();
    for (const auto* held : heldNotes)
        lastHeldNotes.add(held->locked ? held->note : -1);
    ++lastNotesChanges;
}

void ArpEngine::restoreNotes(bool lastHeld)
{
    if (postIfNotOwner(EngineCommand { EngineCommand::restoreNotes, lastHeld ? 1 : 0 }))
        return;

    // A copy: locking below rewrites the last held notes.
    heldScratch.lastNotes.clearQuick();
    heldScratch.lastNotes.addArray(lastHeld ? lastHeldNotes : lastPressedNotes);
    if (heldScratch.lastNotes.isEmpty())
        return;

    eraseAllHeldSlots();
    nextHeldNoteSlot = -1;
    raiseRefresh(RefreshUIOptions::HeldNoteSlots);

    setHeldNotesFromArrayNow(heldScratch.lastNotes);

    lockFirstHeldNotes();

    raiseRefresh(RefreshUIOptions::HeldNoteSlots);
    raiseRefresh(RefreshUIOptions::PatternControls);
}

void ArpEngine::lockFirstHeldNotes()
{
    heldSlotsChanged();
    // Last slot first; every note that becomes locked updates the last held
    // notes.
    for (int i = juce::jmin(heldNotes.size() - 1, maxLockedSlots - 1); i >= 0; --i)
    {
        auto* held = heldNotes.getUnchecked(i);
        if (!held->locked && held->note >= 0)
        {
            held->locked = true;
            updateLastHeldNotes();
        }
    }
}

void ArpEngine::setHeldNotesFromArray(juce::Array<int> notes)
{
    // A posted list carries at most EngineCommand::maxNotes entries.
    EngineCommand command { EngineCommand::setHeldNotesFromArray };
    command.numNotes = juce::jmin(notes.size(), EngineCommand::maxNotes);
    for (int i = 0; i < command.numNotes; ++i)
        command.notes[(size_t) i] = notes.getUnchecked(i);
    if (postIfNotOwner(command))
        return;

    setHeldNotesFromArrayNow(notes);
}

void ArpEngine::setHeldNotesFromCommand(const EngineCommand& command)
{
    auto& notes = heldScratch.commandNotes;
    notes.clearQuick();
    for (int i = 0; i < juce::jlimit(0, EngineCommand::maxNotes, command.numNotes); ++i)
        notes.add(command.notes[(size_t) i]);
    setHeldNotesFromArrayNow(notes);
}

void ArpEngine::setHeldNotesFromArrayNow(const juce::Array<int>& notes)
{
    eraseAllHeldSlots();
    raiseRefresh(RefreshUIOptions::HeldNoteSlots);

    for (int i = 0; i < notes.size() && i < heldNotesCapacity; ++i)
        addHeldNoteNow(notes.getUnchecked(i), i);

    while (heldNotes.size() > notes.size())
        eraseHeldSlot(heldNotes.size() - 1);
    raiseRefresh(RefreshUIOptions::HeldNoteSlots);
}

juce::String ArpEngine::getLastNotesDisplay(bool lastHeld) const
{
    const auto notes = lastHeld ? getLastHeldNotesCopy() : getLastPressedNotesCopy();
    const int middleC = middleCOf(settings);

    juce::String text;
    for (const int note : notes)
        text << " " << (note < 0 ? juce::String("-") : noteName(note, middleC));

    text = text.trim();
    return text.isEmpty() ? juce::String() : "[ " + text + " ]";
}
