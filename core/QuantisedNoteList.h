#pragma once

#include "core/MidiMessageEx.h"

#include <array>
#include <climits>
#include <cstdint>
#include <memory>

// The engine's quantised input: entries in order of arrival, at most
// `capacity` of them. Read like a juce::Array (size, index, iteration).
//
// A host that presses keys it never releases fills the list, and every
// question the engine asks per event or per step would then walk it. So the
// list keeps, beside the entries, what those questions need: per key its
// note-on and note-off entries in arrival order (the pedal counts as one more
// key), and how far from the front every entry belongs to a step already
// past. Each question then costs the same with a full list as with an empty
// one; only a release of a press far back moves the order of the entries
// behind it (one pass over small indices).
//
// Entries live in a fixed pool made by the constructor: nothing here touches
// the heap afterwards. Entries may be changed in place, except for their
// message and kind (the per-key lists follow those), and their step only
// through moveNegativeStepsToZero.
class QuantisedNoteList
{
public:
    static constexpr int capacity = 1024;

    QuantisedNoteList();
    ~QuantisedNoteList();

    QuantisedNoteList(const QuantisedNoteList&) = delete;
    QuantisedNoteList& operator=(const QuantisedNoteList&) = delete;

    int size() const noexcept { return count; }
    bool isEmpty() const noexcept { return count == 0; }

    QuantisedNote& getReference(int index) noexcept { return pool[(size_t) order[(size_t) index]]; }
    const QuantisedNote& getReference(int index) const noexcept { return pool[(size_t) order[(size_t) index]]; }
    const QuantisedNote& operator[](int index) const noexcept { return getReference(index); }

    // Appends an entry. A full list first lets its oldest entry go: it only
    // gets full when a host presses keys it never releases, and the oldest
    // entry then stands for a key played long ago.
    void add(const QuantisedNote& entry) noexcept;

    void clearQuick() noexcept;

    template <typename List, typename Entry>
    class Iterator
    {
    public:
        Iterator(List* l, int i) noexcept : list(l), index(i) {}
        Entry& operator*() const noexcept { return list->getReference(index); }
        Entry* operator->() const noexcept { return &list->getReference(index); }
        Iterator& operator++() noexcept
        {
            ++index;
            return *this;
        }
        bool operator==(const Iterator& other) const noexcept { return index == other.index; }
        bool operator!=(const Iterator& other) const noexcept { return index != other.index; }

    private:
        List* list;
        int index;
    };

    Iterator<QuantisedNoteList, QuantisedNote> begin() noexcept { return { this, 0 }; }
    Iterator<QuantisedNoteList, QuantisedNote> end() noexcept { return { this, count }; }
    Iterator<const QuantisedNoteList, const QuantisedNote> begin() const noexcept { return { this, 0 }; }
    Iterator<const QuantisedNoteList, const QuantisedNote> end() const noexcept { return { this, count }; }

    // Note-on and note-off entries of one key (0 to 127).
    int countNoteOns(int key) const noexcept { return isKey(key) ? presses[(size_t) key].size : 0; }
    int countNoteOffs(int key) const noexcept { return isKey(key) ? releases[(size_t) key].size : 0; }

    // Any note-on or pedal-down entry.
    bool hasPressEntry() const noexcept { return numPressEntries > 0; }

    // The key's first note-on entry is not followed by a note-off entry of
    // the same key.
    bool firstPressStands(int key) const noexcept;

    // firstPressStands for all 128 keys, as four 32-bit words.
    void getStandingPresses(std::uint32_t (&words)[4]) const noexcept;

    // Calls fn(QuantisedNote&) for each entry of `step`, in list order. fn
    // must not add or remove entries.
    template <typename Fn>
    void forEachOfStep(std::int64_t step, Fn&& fn)
    {
        for (int i = firstPositionFor(step); i < count; ++i)
        {
            auto& q = pool[(size_t) order[(size_t) i]];
            if (q.quantisedStep == step)
                fn(q);
        }
    }

    // Removes the release entries (note-off, pedal-up) of `step` and, for
    // each, the presses it ends: the note-on entries of its key (pedal-down
    // entries for a pedal-up) that arrived before it. Returns how many went.
    int removeReleasesOfStep(std::int64_t step) noexcept;

    // Entries snapped during the start wait go to step 0 when it begins.
    void moveNegativeStepsToZero() noexcept;

private:
    using Slot = std::uint16_t;
    static constexpr Slot none = 0xFFFF;
    static constexpr int numKeys = 129; // 128 notes and the pedal
    static constexpr int pedalKey = 128;
    static constexpr std::int64_t noStep = INT64_MIN;

    static bool isKey(int key) noexcept { return key >= 0 && key < 128; }

    // The entries of one key and kind, in arrival order.
    struct KeyList
    {
        Slot head = none;
        Slot tail = none;
        int size = 0;
    };

    KeyList* listFor(const QuantisedNote& entry) noexcept;
    void link(Slot slot) noexcept;
    void unlinkAndFree(Slot slot) noexcept;
    void dropOldest() noexcept;
    int positionOf(Slot slot) const noexcept;
    void markPressesBefore(const KeyList& list, std::uint32_t releaseSeq, int& firstMarked) noexcept;

    // Where the entries of `step` can start: past the front that belongs to
    // earlier steps, which it extends first (step lookups move forward with
    // the clock, so each entry is passed over once).
    int firstPositionFor(std::int64_t step) noexcept;

    static bool arrivedBefore(std::uint32_t a, std::uint32_t b) noexcept { return (std::int32_t) (a - b) < 0; }

    std::unique_ptr<QuantisedNote[]> pool;
    std::array<Slot, capacity> order {}; // pool slots in arrival order
    std::array<Slot, capacity> freeSlots {};
    int numFree = 0;
    int count = 0;

    // Per slot: arrival number, the neighbours in its key list, the list
    // (-1: none) and a removal mark.
    std::array<std::uint32_t, capacity> seq {};
    std::array<Slot, capacity> next {};
    std::array<Slot, capacity> prev {};
    std::array<std::int16_t, capacity> listOfSlot {};
    std::array<bool, capacity> marked {};
    std::uint32_t nextSeq = 0;

    std::array<KeyList, numKeys> presses {};
    std::array<KeyList, numKeys> releases {};
    int numPressEntries = 0;
    // Keys with at least one note-on entry, and with at least one note-off.
    std::array<std::uint32_t, 4> pressBits {};
    std::array<std::uint32_t, 4> releaseBits {};

    // The first settledCount entries all belong to steps before settledBelow.
    int settledCount = 0;
    std::int64_t settledBelow = noStep;
};
