/*
 * Keeps the entries in a fixed pool of slots and threads each slot three ways: through `order` in
 * arrival sequence, through a doubly linked list per key and kind, and through a stack of free
 * slots. add pops a free slot, stamps it with an arrival number and links it, and removal unlinks
 * it and pushes it back. link and unlinkAndFree keep the key lists, their sizes, the press and
 * release bit words and numPressEntries in step, while clearQuick resets all of these at once.
 * settledCount and settledBelow record how much of the front belongs to earlier steps, and every
 * change to steps or order must correct them.
 */
#include "core/QuantisedNoteList.h"

#include <algorithm>
#include <cstring>

QuantisedNoteList::QuantisedNoteList() : pool(new QuantisedNote[(size_t) capacity])
{
    // Slots are handed out from the top of the stack: 0 first.
    numFree = capacity;
    // With capacity 1024, freeSlots[0] holds 1023 and freeSlots[1023] holds 0, so the first add,
    // which pops index numFree - 1, takes slot 0.
    for (int i = 0; i < capacity; ++i)
        freeSlots[(size_t) i] = (Slot) (capacity - 1 - i);
    // -1 marks a slot as on no key list, which is what unlinkAndFree checks before unlinking.
    listOfSlot.fill(-1);
}

QuantisedNoteList::~QuantisedNoteList() = default;

// Returns null for kinds other than notes and sustain, and for notes whose key byte is missing or
// outside 0 to 127; such entries still sit in the order but belong to no key list.
QuantisedNoteList::KeyList* QuantisedNoteList::listFor(const QuantisedNote& entry) noexcept
{
    const auto& e = entry.event;
    switch (e.kind)
    {
        case MidiMessageEx::kindSustainDown: return &presses[pedalKey];
        case MidiMessageEx::kindSustainUp: return &releases[pedalKey];
        case MidiMessageEx::kindNoteOn:
        case MidiMessageEx::kindNoteOff:
        {
            // Only whole messages are notes (MidiMessageEx::classify).
            const int key = e.message.getRawDataSize() >= 2 ? (int) e.message.getRawData()[1] : -1;
            if (!isKey(key))
                return nullptr;
            return e.kind == MidiMessageEx::kindNoteOn ? &presses[(size_t) key] : &releases[(size_t) key];
        }
        default: return nullptr;
    }
}

void QuantisedNoteList::link(Slot slot) noexcept
{
    auto* list = listFor(pool[(size_t) slot]);
    if (list == nullptr)
    {
        listOfSlot[(size_t) slot] = -1;
        return;
    }

    // Which array the pointer falls in tells press from release; listOfSlot then holds one number
    // for both, the key for a press and numKeys plus the key for a release, so a note-off of key
    // 60 is stored as 189 and a pedal-down as 128.
    const bool isPress = list >= presses.data() && list < presses.data() + numKeys;
    const int key = isPress ? (int) (list - presses.data()) : (int) (list - releases.data());
    listOfSlot[(size_t) slot] = (std::int16_t) (isPress ? key : numKeys + key);

    // Appending at the tail keeps each key list in arrival order, which firstPressStands and
    // markPressesBefore rely on.
    next[(size_t) slot] = none;
    prev[(size_t) slot] = list->tail;
    if (list->tail != none)
        next[(size_t) list->tail] = slot;
    else
        list->head = slot;
    list->tail = slot;

    // The bit is set only when the list goes from empty to one entry, and the pedal gets none
    // because the four words cover keys 0 to 127 only; key 70 sets bit 6 of word 2.
    if (list->size++ == 0 && key != pedalKey)
        (isPress ? pressBits : releaseBits)[(size_t) (key >> 5)] |= 1u << (key & 31);
    if (isPress)
        ++numPressEntries;
}

void QuantisedNoteList::unlinkAndFree(Slot slot) noexcept
{
    marked[(size_t) slot] = false;
    freeSlots[(size_t) numFree++] = slot;

    // -1 means the entry never joined a key list, so freeing the slot above was all there was to
    // do.
    const int which = listOfSlot[(size_t) slot];
    if (which < 0)
        return;
    listOfSlot[(size_t) slot] = -1;

    const bool isPress = which < numKeys;
    const int key = isPress ? which : which - numKeys;
    auto& list = isPress ? presses[(size_t) key] : releases[(size_t) key];

    const Slot before = prev[(size_t) slot];
    const Slot after = next[(size_t) slot];
    if (before != none)
        next[(size_t) before] = after;
    else
        list.head = after;
    if (after != none)
        prev[(size_t) after] = before;
    else
        list.tail = before;

    // The bit is cleared only when the last entry of that key and kind goes.
    if (--list.size == 0 && key != pedalKey)
        (isPress ? pressBits : releaseBits)[(size_t) (key >> 5)] &= ~(1u << (key & 31));
    if (isPress)
        --numPressEntries;
}

void QuantisedNoteList::add(const QuantisedNote& entry) noexcept
{
    // Dropping the oldest first means the pop below always finds a free slot.
    if (count == capacity)
        dropOldest();

    const Slot slot = freeSlots[(size_t) --numFree];
    pool[(size_t) slot] = entry;
    // Arrival numbers wrap at 2^32; arrivedBefore compares them by signed difference, so order
    // holds while the live entries span fewer than 2^31 arrivals.
    seq[(size_t) slot] = nextSeq++;
    order[(size_t) count++] = slot;
    link(slot);
}

void QuantisedNoteList::dropOldest() noexcept
{
    const Slot slot = order[0];
    // Shifts the whole order left by one, at most capacity - 1 slots.
    std::memmove(order.data(), order.data() + 1, sizeof(Slot) * (size_t) (count - 1));
    --count;
    // The dropped entry was the front one, so a non-empty settled front loses exactly that entry.
    if (settledCount > 0)
        --settledCount;
    unlinkAndFree(slot);
}

void QuantisedNoteList::clearQuick() noexcept
{
    // Frees every slot without unlinking it, because all key lists, counts and bits are reset
    // right after.
    for (int i = 0; i < count; ++i)
    {
        const Slot slot = order[(size_t) i];
        listOfSlot[(size_t) slot] = -1;
        marked[(size_t) slot] = false;
        freeSlots[(size_t) numFree++] = slot;
    }
    count = 0;
    presses.fill({});
    releases.fill({});
    numPressEntries = 0;
    pressBits.fill(0);
    releaseBits.fill(0);
    settledCount = 0;
    settledBelow = noStep;
}

bool QuantisedNoteList::firstPressStands(int key) const noexcept
{
    if (!isKey(key))
        return false;
    const auto& on = presses[(size_t) key];
    if (on.size == 0)
        return false;
    const auto& off = releases[(size_t) key];
    // With both lists non-empty, the first press stands only when the latest release arrived
    // before the earliest press: presses 5 and 9 with release 3 stand, with release 7 they do not.
    return off.size == 0 || arrivedBefore(seq[(size_t) off.tail], seq[(size_t) on.head]);
}

void QuantisedNoteList::getStandingPresses(std::uint32_t (&words)[4]) const noexcept
{
    for (int w = 0; w < 4; ++w)
    {
        std::uint32_t standing = pressBits[(size_t) w] & ~releaseBits[(size_t) w];
        // Keys with both kinds of entry: it depends on their order.
        for (std::uint32_t both = pressBits[(size_t) w] & releaseBits[(size_t) w]; both != 0; both &= both - 1)
        {
            int bit = 0;
            while (((both >> bit) & 1u) == 0)
                ++bit;
            if (firstPressStands(w * 32 + bit))
                standing |= 1u << bit;
        }
        words[w] = standing;
    }
}

int QuantisedNoteList::firstPositionFor(std::int64_t step) noexcept
{
    // An earlier step than the last one asked may have entries inside the settled front, so the
    // caller scans from 0 and the cache stays as it was.
    if (step < settledBelow)
        return 0; // a step the front may hold: look at everything
    // Stops at the first entry whose step is not earlier, so an entry of an earlier step further
    // back is still visited by the caller, which filters by step.
    while (settledCount < count && pool[(size_t) order[(size_t) settledCount]].quantisedStep < step)
        ++settledCount;
    settledBelow = step;
    return settledCount;
}

int QuantisedNoteList::positionOf(Slot slot) const noexcept
{
    // The order is by arrival number.
    const auto s = seq[(size_t) slot];
    // Adds append rising arrival numbers and removals keep the rest in order, so `order` stays
    // sorted and a binary search finds the slot's index.
    const auto* first = order.data();
    const auto* found = std::lower_bound(first, first + count, s, [this](Slot a, std::uint32_t value) {
        return arrivedBefore(seq[(size_t) a], value);
    });
    return (int) (found - first);
}

void QuantisedNoteList::markPressesBefore(const KeyList& list, std::uint32_t releaseSeq, int& firstMarked) noexcept
{
    // Stops at the first press that arrived after the release; presses already marked by another
    // release of the same step are skipped, so each is counted once.
    for (Slot s = list.head; s != none && arrivedBefore(seq[(size_t) s], releaseSeq); s = next[(size_t) s])
    {
        if (marked[(size_t) s])
            continue;
        marked[(size_t) s] = true;
        firstMarked = std::min(firstMarked, positionOf(s));
    }
}

int QuantisedNoteList::removeReleasesOfStep(std::int64_t step) noexcept
{
    // count means nothing marked yet.
    int firstMarked = count;
    const int from = firstPositionFor(step);
    for (int i = from; i < count; ++i)
    {
        const Slot slot = order[(size_t) i];
        const auto& q = pool[(size_t) slot];
        const int which = listOfSlot[(size_t) slot];
        // Values below numKeys are presses and -1 is no list; only release lists, numKeys and up,
        // pass.
        if (q.quantisedStep != step || which < numKeys)
            continue; // not a release
        marked[(size_t) slot] = true;
        firstMarked = std::min(firstMarked, i);
        // which - numKeys gives the released key, the pedal's 128 included, so a pedal-up marks
        // the earlier pedal-down entries.
        markPressesBefore(presses[(size_t) (which - numKeys)], seq[(size_t) slot], firstMarked);
    }

    if (firstMarked == count)
        return 0;

    // One pass over the order from the first marked entry.
    int kept = firstMarked;
    int removedFromFront = 0;
    // Compacts the order in place, keeping unmarked slots in their order; everything before
    // firstMarked is untouched.
    for (int i = firstMarked; i < count; ++i)
    {
        const Slot slot = order[(size_t) i];
        if (!marked[(size_t) slot])
        {
            order[(size_t) kept++] = slot;
            continue;
        }
        // Marked entries inside the settled front shrink it by as many, so it still covers only
        // kept entries of earlier steps.
        if (i < settledCount)
            ++removedFromFront;
        unlinkAndFree(slot);
    }
    const int removed = count - kept;
    count = kept;
    settledCount -= removedFromFront;
    return removed;
}

void QuantisedNoteList::moveNegativeStepsToZero() noexcept
{
    for (auto& q : *this)
        if (q.quantisedStep < 0)
            q.quantisedStep = 0;
    // Steps changed: the front is worked out again.
    settledCount = 0;
    settledBelow = noStep;
}
