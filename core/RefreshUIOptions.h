#pragma once

#include <JuceHeader.h>

#include <array>
#include <atomic>
#include <cstddef>

#include "core/LockFreeRing.h"
#include "core/Shared.h"

class AppSettings;
class MidiMessageEx;

// A timed display record: when a row starts playing, or when a played note
// starts, reaches its middle and ends.
struct RefreshUIArea
{
    enum Type
    {
        playingRowType = 1,
        noteStartType = 2,
        noteMiddleType = 3,
        noteEndType = 4
    };

    int type = 0;
    double time = 0.0; // milliseconds on juce::Time::getMillisecondCounterHiRes()
    int row = -1;      // type 1: pattern row (-1 none); 2 to 4: held-note slot
    bool transposed = false;
};

// Light of one held-note slot label, written by the window.
struct RefreshUISlotState
{
    Shared<int> level { 0 }; // 100 sounding, 50 past the middle, 0 ended
    Shared<bool> transposed { false };
};

// What the window must redraw. Any thread raises; only the window's refresh
// consumes. The processor, the engine and the pages never call the window.
class RefreshUIOptions
{
public:
    // Indices of areaFlags.
    enum Area
    {
        PatternControls = 0,
        FocusedRow = 1,
        FocusedColumn = 2,
        FocusedCell = 3,
        SelectionArea = 4,
        GateColumn = 5,
        OffsetColumn = 6,
        CCColumn = 7,
        PatternGrid = 8,
        HeldNoteSlots = 9,
        TriggerGrid = 10,
        OffsetCaption = 11,
        numAreas = 12
    };

    static constexpr int numSlots = 8;

    // Timed records that may wait for the window. Records come in from the
    // audio thread through a fixed ring of this size, which is never grown.
    // When it is full (no window has drained it for a long while), the oldest
    // record is dropped to make room: every record waiting that long is
    // already due, and the newest ones carry the state the window should
    // show when it opens. The window's own list keeps the same bound.
    static constexpr int areaCapacity = 1024;

    explicit RefreshUIOptions(AppSettings* ownerSettings = nullptr);
    ~RefreshUIOptions() = default;

    RefreshUIOptions(const RefreshUIOptions&) = delete;
    RefreshUIOptions& operator=(const RefreshUIOptions&) = delete;

    //==========================================================================
    // Flags.

    void raise(int area) noexcept;

    // Window side: clears the flag and says whether it was raised. Clear first,
    // then redraw, so a raise that arrives during the redraw stays for the
    // next pass.
    bool consume(int area) noexcept;
    bool consumeCurrentPatternChanged() noexcept { return currentPatternChanged.exchange(false); }
    bool consumePatternListChanged() noexcept { return patternListChanged.exchange(false); }

    // The user changed what the plug-in's state saves (the window's edit
    // paths call this; a restore, playback and the window's size never do).
    // The window's refresh tells the host once for every edit since the last.
    void markSongEdited() noexcept { songEdited = true; }
    bool consumeSongEdited() noexcept { return songEdited.exchange(false); }

    bool isRaised(int area) const noexcept;

    // Sets every area flag except CCColumn (the whole-grid flag covers that
    // column). Leaves the two change marks alone.
    void raiseAll() noexcept;

    //==========================================================================
    // Timed records.

    // Any thread, the audio thread included: never blocks, never allocates.
    // A record of the same type and row whose time has the same microsecond
    // ceiling as one still queued is dropped.
    void addArea(const RefreshUIArea& area) noexcept;

    // Takes ownership of a heap record (copied in, then deleted). Frees
    // memory, so not for the audio thread: use the overload above there.
    void addArea(RefreshUIArea* area);

    // Queues the start, middle and end lights of one played note-on; anything
    // else is ignored. Called by the live engine on the audio thread.
    void processPlaying(const MidiMessageEx& note, int sampleOffset) noexcept;

    // Window side: removes and returns the first record in queue order whose
    // time has come (time <= nowMs).
    bool takeNextDueArea(double nowMs, RefreshUIArea& result);

    // Window side: a copy of the records still waiting, in queue order.
    juce::Array<RefreshUIArea> getQueuedAreas();
    int getNumQueuedAreas();

    // Records dropped because the ring or the list was full.
    int getNumDroppedAreas() const noexcept { return droppedAreas.load(std::memory_order_relaxed); }

    //==========================================================================
    // Slot lights (window side).

    void setSlotState(int slot, int level, bool transposed) noexcept;
    RefreshUISlotState getSlotState(int slot) const noexcept;

    //==========================================================================
    // One-shot redraw flags, indexed by Area.
    std::atomic<bool> areaFlags[numAreas];
    // The window's name for the same flags.
    std::atomic<bool> (&flags)[numAreas] = areaFlags;

    int previousPlayingRow = -1; // the window's own bookkeeping
    std::atomic<bool> currentPatternChanged { false };
    std::atomic<bool> patternListChanged { false };
    std::atomic<bool> songEdited { false };

    // Guards the window-side record list and the slot lights. The audio thread
    // never takes it.
    juce::CriticalSection areasLock;
    juce::CriticalSection& lock = areasLock;

    AppSettings* owner = nullptr;

    std::array<RefreshUISlotState, numSlots> slotStates {};

    std::atomic<int> playingRow { -1 };

private:
    // Moves the records from the ring into the list. Caller holds areasLock.
    void collectIncoming();
    bool isQueuedDuplicate(const RefreshUIArea& area) const noexcept;
    void countDroppedArea() noexcept;

    // From the engine to the window, without a lock on either side.
    LockFreeRing<RefreshUIArea, areaCapacity> incoming;
    juce::Array<RefreshUIArea> areas; // the window-side list, under areasLock
    std::atomic<int> droppedAreas { 0 };
};
