#pragma once

#include <JuceHeader.h>

#include "core/MidiMessageEx.h"
#include "core/StepInline.h"
#include "core/Shared.h"
#include "core/StepProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class AppSettings;
class ArpPattern;
struct ArpSongData;

// Threading scheme of the engine (read this before touching its lists):
//
//  - The engine's lists (held notes, quantised notes, pending and recorded
//    messages, last pressed and last held notes) are changed by one thread at
//    a time: the thread that runs update() while the host processes (the
//    audio thread for the live engine, the message thread for an offline
//    engine, the MIDI export's private one), else the holder of the turn.
//  - update() claims `owner` at its start; releaseResources() lets it go.
//    A call from the owning thread or on an offline engine applies at once.
//    A call from any other thread that changes the held notes is posted as an
//    EngineCommand (see postIfNotOwner), in posting order, and applied at the
//    start of the next update; while no audio is expected (before the first
//    prepareToPlay, and from releaseResources to the next one) the poster
//    then takes the turn and applies what is queued itself (applyWhileIdle).
//  - The turn is taken by compare-and-swap and never waited for: a poster
//    that finds it taken leaves its command to the holder, who looks at the
//    queue again after letting it go. prepareToPlay marks audio expected
//    (sequentially consistent with the turn: a taker that sees it backs off)
//    and then waits for a turn in progress to end, so the first block owns
//    the engine alone. A turn reads patterns inside a Reclaimer::ReadScope.
//  - At the end of every update and every turn the engine publishes copies
//    for other threads, each only when its list changed: heldNotesSnapshot,
//    lastPressedNotesSnapshot, lastHeldNotesSnapshot,
//    recordedMessagesSnapshot, and the pressed keys behind
//    StepProcessor::hasPressedNote. Readers on other threads use those
//    (getHeldNotesCopy and friends do it for them, or read the lists in a
//    turn of their own while the engine is idle). A publish that a reader
//    kept from its box is made later: by the next block or turn, or by
//    idleUpkeep() (the processor's message-thread timer).
//  - Single values that other threads write or read (nextHeldNoteSlot,
//    active) are Shared<T>; currentPattern is one atomic word that also
//    names the song version its index was chosen in (PatternSelection).
//    A lookup pairs the word with the pattern list it was chosen on
//    (readSelection): a block plays one list from start to end.
//  - queueLock guards AppSettings::uiMidiQueue only; the engine only
//    try-locks it and drains it in a later block when it is busy.
//  - An engine with uiRefresh false (offline) raises no refresh flag and
//    queues no display record: every raise checks uiRefresh. An offline
//    engine is also kept apart from the instance: it takes no window MIDI,
//    leaves the window's requests alone, does not write the host's tempo
//    into the song and runs no pattern-selection hook.
//  - Every list reserves its capacity in the constructor: a block never
//    allocates. Records that carry text build it lazily (display texts are
//    for the window, off the audio thread).

//==============================================================================
// The current pattern: one atomic word that holds the index with the song
// version it was chosen in (the low 16 bits of ArpSongData::loadNumber), the
// pattern list it was chosen on (the low 16 bits of the list's publication
// number, ListStamp::number) and a count of the word's changes.
//
// Every publication of a version's pattern list carries a selection of its
// own (ListStamp::value): a load's list its saved index, a command's list
// the index chosen with it, a list that keeps every pattern at its place
// (a pattern replaced by an undo) the selection of the list before; and the
// number of the last publication that moved patterns (ListStamp::places).
// The publisher then moves the word on to its list. A reader pairs one word
// and one list (pickIn): the word's index when it names that version and a
// list at or after the list's last move, since only then does the index
// name the same pattern in both; else the list's own. So between a
// publication and its word, between a load and its word, and for a word
// read before several publications, every reader finds the selection that
// belongs to what it reads.
//
// Whoever selects for a version sets the index only while the word names
// that version (or an older one whose load is still being published) and
// no newer list than the one the index was chosen on: a window command or
// a block that works on a song a restore replaced sets nothing, and a
// selection made on a list that is no longer published is refused, for the
// caller to choose again on the current one. The count tells a word read
// earlier from the same word written again since (an index set and set
// back).
class PatternSelection
{
public:
    using Word = std::uint64_t;

    explicit PatternSelection(int index) noexcept : word(pack(0, 0, 0, index)) {}
    PatternSelection(const PatternSelection&) = delete;
    PatternSelection& operator=(const PatternSelection&) = delete;

    // The word's own index, whatever version and list it names: an offline
    // engine's index, and tests of a settled song. Readers of the song's
    // current pattern pair it with a list (pickIn).
    int get() const noexcept { return indexOf(word.load(std::memory_order_relaxed)); }
    operator int() const noexcept { return get(); } // NOLINT: implicit on purpose
    // Sequentially consistent with the pattern list's publication, so that
    // a reader can tell which list a word's index was chosen on.
    Word read() const noexcept { return word.load(std::memory_order_seq_cst); }

    // A selection and the pattern list it belongs to.
    struct Pick
    {
        SharedListView<ArpPattern*> list;
        Word word = 0; // as read before the list
        int index = 0; // not resolved: may name no pattern of the list
    };

    // The one resolution of the current pattern: reads the word, then the
    // version's list, and pairs them. With `heldList` (a block's list), false
    // when the version has published another list since: the word may name
    // an index chosen on that one. Readers off the message thread hold a
    // ReadScope.
    bool pickIn(const ArpSongData& version, const void* heldList, Pick& pick) const noexcept;
    // The same with a call between its reads (the engine's test pauses).
    enum class LookupPoint
    {
        selectionRead, // the word is read
        listRead,      // and the list
        patternFound   // (a held-note change that has looked its pattern up)
    };
    template <typename Between>
    bool pickIn(const ArpSongData& version, const void* heldList, Pick& pick, Between&& between) const noexcept;

    // The index a word gives for a version's list: its own while no
    // publication since the word's list has moved the patterns.
    static int indexIn(Word w, std::uint32_t loadNumber, const ListStamp& stamp) noexcept
    {
        if (namesVersion(w, loadNumber) && keepsPlacesOf(w, stamp))
            return indexOf(w);
        return stamp.value;
    }

    // Sets the index for whichever version and list the word names (an
    // offline engine's own index, tests).
    PatternSelection& operator=(int index) noexcept
    {
        auto w = word.load(std::memory_order_relaxed);
        while (!word.compare_exchange_weak(w, next(w, loadOf(w), listOf(w), index), std::memory_order_seq_cst))
        {
        }
        return *this;
    }

    enum class SetResult
    {
        selected,
        unchanged, // current already, or the word names a newer version
        staleList  // the word names a list published after `list`
    };

    // A selection for version `loadNumber` whose list is now `list`: made
    // while the word names that version or, while its load is being
    // published, the one before; the word then names that list. An index
    // chosen on a list that a newer one has replaced is refused, never left
    // to surface when a later publication moves the word on.
    SetResult setFor(std::uint32_t loadNumber, const ListStamp& list, int index) noexcept
    {
        auto w = word.load(std::memory_order_relaxed);
        for (;;)
        {
            if (namesNewerVersion(w, loadNumber) || indexIn(w, loadNumber, list) == index)
                return SetResult::unchanged;
            if (namesVersion(w, loadNumber) && isNewerList(listOf(w), list.number))
                return SetResult::staleList;
            if (word.compare_exchange_weak(w, next(w, loadNumber, list.number, index), std::memory_order_seq_cst))
                return SetResult::selected;
        }
    }

    // A selection decided on a list, made only while the word is still
    // `seen` (read before the list, whose stamp is `list`): nothing selected
    // since, by anyone, is overwritten. The word keeps naming the list it
    // named, so a pattern-list publication whose word is still to come
    // overrides it.
    bool setIfStill(Word seen, std::uint32_t loadNumber, const ListStamp& list, int index) noexcept
    {
        if (namesNewerVersion(seen, loadNumber) || indexIn(seen, loadNumber, list) == index)
            return false;
        // The word names a list from before the last move of the patterns:
        // that publication's word is still to come and overrides any index
        // set now.
        if (namesVersion(seen, loadNumber) && !keepsPlacesOf(seen, list))
            return false;
        const auto listNumber = namesVersion(seen, loadNumber) ? listOf(seen) : list.number;
        return word.compare_exchange_strong(seen, next(seen, loadNumber, listNumber, index),
                                            std::memory_order_seq_cst);
    }

    // After a publication of version `loadNumber`'s pattern list (`list`),
    // the word moves on to it with the index every reader pairs with that
    // list (indexIn): the word's own while the list kept the places it was
    // chosen on, else the list's selection. A word that names the list
    // already (a selection made since) or a newer version stays. `load`:
    // the version's first list, whose word is due only while no other
    // selection names the version yet.
    void moveOnTo(std::uint32_t loadNumber, const ListStamp& list, bool load = false) noexcept
    {
        auto w = word.load(std::memory_order_relaxed);
        for (;;)
        {
            const bool sameVersion = namesVersion(w, loadNumber);
            if (namesNewerVersion(w, loadNumber) || (sameVersion && listOf(w) == (list.number & 0xffff))
                || (sameVersion && load))
                return;
            const int index = indexIn(w, loadNumber, list);
            if (word.compare_exchange_weak(w, next(w, loadNumber, list.number, index), std::memory_order_seq_cst))
                return;
        }
    }

    static int indexOf(Word w) noexcept
    {
        // Sign-extended from its 20 bits.
        return (int) ((std::int32_t) (std::uint32_t) (w << 12) >> 12);
    }

    // Indices past this are stored as this one (it names no pattern).
    static constexpr int maxIndex = (1 << 19) - 1;

private:
    // Changes 12 bits, load 16, list 16, index 20 (signed).
    static Word pack(std::uint32_t changes, std::uint32_t loadNumber, std::uint32_t listNumber, int index) noexcept
    {
        const auto stored = (std::uint32_t) juce::jmin(index, maxIndex) & 0xfffff;
        return (Word(changes & 0xfff) << 52) | (Word(loadNumber & 0xffff) << 36) | (Word(listNumber & 0xffff) << 20)
               | Word(stored);
    }
    static Word next(Word w, std::uint32_t loadNumber, std::uint32_t listNumber, int index) noexcept
    {
        return pack(std::uint32_t(w >> 52) + 1, loadNumber, listNumber, index);
    }
    static std::uint32_t loadOf(Word w) noexcept { return std::uint32_t(w >> 36) & 0xffff; }
    static std::uint32_t listOf(Word w) noexcept { return std::uint32_t(w >> 20) & 0xffff; }
    static bool namesVersion(Word w, std::uint32_t loadNumber) noexcept { return loadOf(w) == (loadNumber & 0xffff); }
    // List numbers of one version only grow, and the word moves on with
    // every publication, so the word's list and a list's own number are far
    // less than half the 16 bits apart.
    static bool isNewerList(std::uint32_t list, std::uint32_t than) noexcept
    {
        return (std::int16_t) (std::uint16_t) ((list - than) & 0xffff) > 0;
    }
    // Whether the word's list is at or after the stamp's last move of the
    // patterns. The last move may lie any number of place-keeping
    // publications back (row edits, undo), so it is measured in full width
    // from the stamp's own number, as is the word's 16-bit distance from it.
    static bool keepsPlacesOf(Word w, const ListStamp& stamp) noexcept
    {
        const auto behind = (std::int16_t) (std::uint16_t) ((stamp.number - listOf(w)) & 0xffff);
        return behind <= 0 || (std::uint32_t) behind <= stamp.number - stamp.places;
    }

public:
    // Load numbers only grow; the versions any thread holds are a few loads
    // apart, far less than half the 16 bits.
    static bool namesNewerVersion(Word w, std::uint32_t loadNumber) noexcept
    {
        return (std::int16_t) (std::uint16_t) (loadOf(w) - loadNumber) > 0;
    }

private:

    std::atomic<Word> word;
    static_assert(std::atomic<Word>::is_always_lock_free, "the audio thread selects patterns");
};

//==============================================================================
// Held notes
// (owner: held-note code, ArpEngineHeldNotes.cpp)

class ArpRow;
class ArpTrigger;

// One held-note slot. Copied by value into snapshots.
// The codes a pattern stores for the order of its held notes and for a note
// column whose held note is missing.
enum class NotePriority
{
    lowToHigh = 1,
    highToLow = 2,
    orderPressed = 3
};

enum class NoteNotFound
{
    playAsFirst = 1,
    previousPressed = 2,
    dontPlay = 3,
    cyclePressed = 4
};

class ArpHeldNote
{
public:
    ArpHeldNote() = default;
    explicit ArpHeldNote(AppSettings* settingsIn) : settings(settingsIn) {}

    void updateDisplay();

    AppSettings* settings = nullptr;
    juce::String display;
    int note = -1; // -1: an empty slot (a gap)
    bool locked = false;
    int rememberedNote = 0;
    int orderPressed = 0;
};

// Three-way comparison of two slots by the effective note priority.
struct ArpHeldNotesComparator
{
    explicit ArpHeldNotesComparator(AppSettings* settingsIn) : settings(settingsIn) {}
    int compareElements(const ArpHeldNote* first, const ArpHeldNote* second) const;

    AppSettings* settings = nullptr;
};

// End of held notes (types)
//==============================================================================

// A change of the held notes posted by a thread that does not own the engine.
struct EngineCommand
{
    enum Type
    {
        none = 0,
        addHeldNote,            // a = note, b = slot
        removeHeldNote,         // a = note
        reorderHeldNotes,       // a = note
        clearHeldNotes,         // a = onlyLocked
        restoreNotes,           // a = lastHeld
        updateLastHeldNotes,
        setHeldNotesFromArray,  // notes[0 .. numNotes)
        setHeldNoteLocked,      // a = slot, b = locked
        holdModeChanged,        // a = hold mode now on
        cycleHoldLocks,
        toggleHeldSlotLock,     // a = slot, b = the note the poster saw there
    };

    static constexpr int maxNotes = 32;

    int type = none;
    int a = 0;
    int b = 0;
    int numNotes = 0;
    std::array<int, maxNotes> notes {};
};

class ArpEngine : public StepProcessor
{
public:
    ArpEngine(AppSettings* settings, bool offline);
    ~ArpEngine() override;

    // One block: see the order of operations in ArpEngine.cpp. `events`
    // holds the block's input in buffer order; on return it holds what the
    // engine let through followed by everything it sent.
    void update(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int sampleRate, int numSamples,
                juce::Array<MidiMessageEx>& events);

    // StepProcessor hooks.
    void onBeforeQuantiseNotes(juce::Array<MidiMessageEx>& events) override;
    void onAfterQuantiseNotes(juce::Array<MidiMessageEx>& events) override;
    void onStep(std::int64_t step, int tick, int sampleOffset, juce::Array<MidiMessageEx>& events) override;
    bool isIdleTick(std::int64_t step, int tick) override;
    void quantisedNotesCountChanged(int oldCount, int newCount) override;

    // Hold mode was switched (sustain pedal, host parameter): on locks the
    // first eight held notes; off unlocks them and releases those whose keys
    // are up. The song's holdMode must already hold the new state.
    void holdModeChanged(bool holdModeOn);

    // The hold button: with no note held, brings the last held notes back
    // locked; with a note of slots 0 to 7 unlocked, locks them all; with all
    // of them locked, releases them (a note whose key is up leaves). Decided
    // where the list lives, on the engine's thread, in one step. Raises
    // HeldNoteSlots.
    void cycleHoldLocks();

    // Thread plumbing ---------------------------------------------------------

    // True when the caller may change the engine's lists now: the calling
    // thread runs the engine's blocks, holds the turn, or the engine is
    // offline.
    bool isOwnerThread() const;

    // For the held-note operations: when the caller does not own the engine
    // the command is queued and true is returned (the operation returns at
    // once); false means "apply it now" (after what other threads posted
    // earlier, outside a block). A queued command is applied by the next
    // update, or at once by the poster (applyWhileIdle) while no audio is
    // expected. No command is lost: when the queue is full, commands wait in
    // a list of the posting side that the engine takes over whole. Posting
    // never locks while the queue has room, and a hold-mode change never
    // locks or allocates at all (it may come on a host's audio thread): past
    // a full queue its latest state waits for the engine.
    bool postIfNotOwner(const EngineCommand& command);

    // While no audio is expected: takes the turn, applies what waits and
    // publishes, again while more was posted meanwhile. Returns at once when
    // blocks own the engine or another thread holds the turn (it looks at
    // the queue again after letting go). Never waits.
    void applyWhileIdle();

    // For the message thread's timer: applies what waits and makes a
    // publish that a reader held up, while the engine is idle.
    void idleUpkeep();

    // The host stopped processing: hands the engine's lists back and applies
    // what other threads posted. Call only while no block runs (the
    // processor's releaseResources); from then until the next prepareToPlay
    // other threads apply their changes in turns.
    void releaseResources();

    // A point of a lookup where a test may let another thread act (null in
    // the product): the block's reads of the selection and the pattern list,
    // and a held-note change that has looked its pattern up.
    using LookupPoint = PatternSelection::LookupPoint;
    using LookupPause = void (*)(void* context, LookupPoint point);
    void setLookupPause(LookupPause pause, void* context) noexcept
    {
        lookupPauseContext = context;
        lookupPause = pause;
    }

    // For tests that start where a long session stands (never called by the
    // product): moves a running clock `steps` steps on, as if it had played
    // them with the same held notes and no new input. The clock, the pattern
    // step, the last fired row and the pending notes move with it; input
    // already taken keeps the step it came at (none may wait for a step to
    // come). Whole passes of what plays give the state a session reaches.
    // Between blocks, on the engine's thread.
    void moveClockOn(std::int64_t steps);

    // Applies one posted command on the owning thread.
    void applyCommand(const EngineCommand& command);

    // Copies of the engine's lists for any thread: the live list on the
    // owning thread, the published copy elsewhere.
    juce::Array<int> getLastPressedNotesCopy() const;
    juce::Array<int> getLastHeldNotesCopy() const;
    juce::Array<MidiMessageEx> getRecordedMessagesCopy() const;

    // Empties recordedMessages; use this (not clear()) so that the published
    // copy follows.
    void clearRecordedMessages();

    // Locks or unlocks one slot (only slots 0 to 7 holding a note lock).
    // For the window's slot clicks; raises HeldNoteSlots.
    void setHeldNoteLocked(int slot, bool locked);

    // A click on a held-note slot, applied whole in one step: the lock flips;
    // a freed note whose key is up leaves, a newly locked one joins the last
    // held notes. Nothing happens unless slot 0 to 7 still holds `note`
    // (the poster saw an older copy).
    void toggleHeldSlotLock(int slot, int note);

    bool isSustainPedalDown(const MidiMessageEx& e) const noexcept;

    //==========================================================================
    // Fields
    bool rowFiringEnabled = true;
    std::int64_t patternStepOffset = 0;
    AppSettings* settings = nullptr;
    PatternSelection currentPattern { -1 };
    // Changed only through the held-note operations (they count the changes).
    juce::OwnedArray<ArpHeldNote> heldNotes;
    bool arpWasEnabled = true;
    Shared<bool> active { false };
    bool activeLastBlock = false;
    bool uiRefresh = true;
    Shared<int> nextHeldNoteSlot { -1 };
    juce::Array<MidiMessageEx> pendingMessages;
    juce::Array<MidiMessageEx> recordedMessages;
    // Written by the engine's own code only: the tick and the publishing
    // count its writes (lastNotesChanges).
    juce::Array<int> lastPressedNotes;
    juce::Array<int> lastHeldNotes;
    // A spin lock, not a mutex: the engine's try-lock and release make no
    // system call.
    juce::SpinLock queueLock;

    const bool offline;

    // Published copies (see the threading notes at the top).
    SnapshotBox<juce::Array<ArpHeldNote>> heldNotesSnapshot;
    SnapshotBox<juce::Array<int>> lastPressedNotesSnapshot;
    SnapshotBox<juce::Array<int>> lastHeldNotesSnapshot;
    SnapshotBox<juce::Array<MidiMessageEx>> recordedMessagesSnapshot;

    // Values for the window's debug text, published each block.
    Shared<double> publishedBlockStartStep { 0.0 };
    Shared<double> publishedBlockEndStep { 0.0 };
    Shared<int> publishedPressedKeysCount { 0 };
    Shared<int> publishedQuantisedNotesCount { 0 };
    Shared<int> publishedPendingMessagesCount { 0 };
    Shared<int> publishedRecordedMessagesCount { 0 };
    // Messages that passed the engine by and were dropped whole because a
    // block's pass-through bytes were past their reserve (a running total
    // that stops at INT_MAX).
    Shared<int> droppedPassThroughMessages { 0 };

    // Capacities reserved up front.
    static constexpr int heldNotesCapacity = 128;
    static constexpr int maxLockedSlots = 8; // slots 0 to 7 can be locked
    static constexpr int pendingMessagesCapacity = 4096;
    static constexpr int recordedMessagesCapacity = 16384; // the step playback stops recording when full
    static constexpr int commandQueueCapacity = 256;
    static constexpr int eventsCapacity = 12288; // a block's event list: 4096 input events and the engine's own

    //==========================================================================
    // Held notes
    // (owner: held-note code, ArpEngineHeldNotes.cpp). Each operation that
    // changes the list starts with
    //     if (postIfNotOwner(EngineCommand { EngineCommand::..., a, b })) return;
    // Only MIDI note numbers (0 to 127) are ever held; -1 stands for a gap.
    // The list holds at most heldNotesCapacity slots.
    void addHeldNote(int note, int slot);
    void removeHeldNote(int note);
    void reorderHeldNotes(int note);
    void clearHeldNotes(bool onlyLocked);
    juce::Array<ArpHeldNote> getHeldNotesCopy() const;
    void restoreLockedNotesFromPrevious(juce::Array<ArpHeldNote> previous);
    void updateLastHeldNotes();
    void restoreNotes(bool lastHeld);
    void setHeldNotesFromArray(juce::Array<int> notes);
    juce::String getLastNotesDisplay(bool lastHeld) const;
    // A key's notes as one change (the step input: a trigger key stands for
    // up to 128 stored notes): the same as addHeldNote(n, nextHeldNoteSlot)
    // or removeHeldNote(n) for each note in turn, but in a pass or two over
    // the list for them all wherever the list's state allows it (else note
    // by note). On the owning thread; from any other thread note by note.
    void addHeldNotes(const int* notes, int count);
    void removeHeldNotes(const int* notes, int count);

private:
    // The list operations below run on the owning thread only.
    void addHeldNoteNow(int note, int slot);
    void removeHeldNoteNow(int note);
    void reorderHeldNotesNow(int note);
    void setHeldNotesFromArrayNow(const juce::Array<int>& notes);
    // A posted setHeldNotesFromArray, through a reserved list: the by-value
    // form would allocate on the owning thread.
    void setHeldNotesFromCommand(const EngineCommand& command);
    // The locked slots of an earlier list, as restoreLockedNotes needs them:
    // the slot number and the values it puts back (plain values, so that
    // taking them costs a pass over the list and no copy of a slot).
    struct LockedSlot
    {
        int index = 0;
        int note = 0;
        int rememberedNote = 0;
        int orderPressed = 0;
    };
    struct LockedSlots
    {
        std::array<LockedSlot, (size_t) heldNotesCapacity> slots {};
        int count = 0;
    };
    void restoreLockedNotes(const LockedSlots& previous);
    // The one-pass forms of addHeldNotes and removeHeldNotes, and the states
    // of the list in which they give what note by note gives.
    bool canAddInOnePass() const noexcept;
    int addInOnePass(const int* notes, int count); // returns the notes taken
    bool canRemoveInOnePass() const noexcept;
    void removeInOnePass(const int* notes, int count);
    void sortAddedSlots(int first, int firstAdded, int notePriority);
    void copyHeldNotesInto(juce::Array<ArpHeldNote>& destination) const;
    void copyHeldNoteNumbersInto(juce::Array<int>& destination) const;
    bool appendHeldSlot(int note, bool locked, int rememberedNote, int orderPressed);
    bool insertHeldSlot(int index, int note, bool locked, int rememberedNote, int orderPressed);
    template <typename Predicate>
    void eraseHeldSlotsIf(Predicate&& shouldErase); // shouldErase(index, slot)
    void eraseHeldSlot(int index);
    void eraseLockedHeldSlots();
    void eraseAllHeldSlots();
    void trimTrailingGaps();
    void lockFirstHeldNotes(); // the first eight slots that hold a note
    // Unlocks slots 0 to 7, last first; a note whose key is up leaves.
    void releaseLockedSlots();
    void sortHeldNoteRuns(int notePriority);
    void raiseRefresh(int area) const;

    // Counts changes of the held slots (their number, order or any field).
    // Every operation above that changes a slot bumps it first, so that the
    // tick and the publishing can tell "nothing changed" without comparing
    // the lists. Code that changes heldNotes must go through them.
    std::uint32_t heldNotesChanges = 0;
    void heldSlotsChanged() noexcept { ++heldNotesChanges; }

    // Scratch lists with capacity reserved at construction.
    struct HeldScratch
    {
        HeldScratch();
        LockedSlots previous;
        juce::Array<int> lastNotes;
        juce::Array<int> commandNotes;
    };

    // Slots are recycled through a pool filled at construction, so that
    // pressing and releasing keys never touches the heap.
    class HeldNotePool
    {
    public:
        HeldNotePool();
        ~HeldNotePool();
        HeldNotePool(const HeldNotePool&) = delete;
        HeldNotePool& operator=(const HeldNotePool&) = delete;

        ArpHeldNote* take(AppSettings* slotSettings); // nullptr when the list is full
        void give(ArpHeldNote* slot);             // takes ownership back

    private:
        std::array<ArpHeldNote*, (size_t) heldNotesCapacity> spare {};
        int numSpare = 0;
    };

    HeldNotePool heldNotePool;
    HeldScratch heldScratch;

public:
    // End of held notes
    //==========================================================================

    //==========================================================================
    // Step playback and pattern switching
    // (owner: step playback code, ArpEngineStep.cpp)
    void stop(juce::Array<MidiMessageEx>& events);
    bool moveNextPattern(bool inChain);
    void setCurrentPattern(int index);
    // For the song version the caller read (see AppSettings::setCurrentPattern).
    void setCurrentPattern(const ArpSongData& version, int index);
    // A selection decided on a pattern list (`pick`): made only while the
    // selection word is still the one read before the list, so an index
    // decided on a list that is gone never lands (true: selected).
    bool selectIfStill(const ArpSongData& version, const PatternSelection::Pick& pick, int index);

    // The pattern this engine plays: the one at currentPattern, or the first
    // when that index names none. An offline engine has its own index.
    int getPlayingPatternIndex() const;
    ArpPattern* getPlayingPattern() const;

    // A selection and the pattern list it was chosen on.
    using SelectionPick = PatternSelection::Pick;
    // The song's selection as every reader resolves it (PatternSelection::
    // pickIn); an offline engine's own index with the song's list.
    // Once per block: in line (core/SelectionRead.h).
    NUBRIX_STEP bool readSelection(const ArpSongData& song, const void* heldList, SelectionPick& pick) const noexcept;

    // For the processor's prepareToPlay. The clock counts samples, so a new
    // sample rate cannot carry on where the old one stood: the next block
    // stops the engine (every pending note-off goes out at its sample 0) and
    // playing starts afresh.
    void prepareToPlay(double sampleRate);

private:
    // Called by update() before anything else of the block: carries out the
    // stop above when the block's sample rate is not the one the clock ran at.
    void handleSampleRateChange(int sampleRate, juce::Array<MidiMessageEx>& events);

    void returnToChainStart();
    void switchByTriggerKeys(std::int64_t step);
    // The step's entries to the held notes; with `pressesToo` false only its
    // releases (a step of the start wait).
    void applyStepInput(std::int64_t step, bool pressesToo = true);
    bool isKeyDown(int key) const;

    // The song's trigger keys as one step's input sees them, gathered from
    // one read of the trigger list when the step has note entries: a song
    // may hold thousands of triggers, and a step hundreds of entries, each
    // standing for up to 128 stored notes, so nothing here is looked up per
    // entry or per note. A key's trigger is the first one on it.
    struct StepTriggers
    {
        std::array<const ArpTrigger*, 128> byKey {};
        std::array<SharedListView<int>, 128> storedNotes {}; // of byKey, read once
        std::array<std::uint32_t, 4> keys {};                // keys with a trigger
        // The notes that a trigger key that is down, other than the note's
        // own, stores; gathered at the step's first release that asks.
        std::array<std::uint32_t, 4> storedByOtherDownKey {};
        bool downKeysGathered = false;
        // The keys found down so far in the step (a trigger key's release
        // asks about each of its stored notes, hundreds of times a step).
        std::array<std::uint32_t, 4> keyDownKnown {};
        std::array<std::uint32_t, 4> keyDown {};
    };
    StepTriggers stepTriggers;
    void gatherStepTriggers();
    void gatherDownKeysStoring();
    const ArpTrigger* triggerOfKey(int key) const noexcept
    {
        return key >= 0 && key < 128 ? stepTriggers.byKey[(size_t) key] : nullptr;
    }
    // The notes a key's trigger stands for (its stored notes that are MIDI
    // notes, at most ArpTrigger::maxHeldNotes), into `notes`; their count.
    int storedNotesOfKey(int key, int* notes) const;
    template <typename Fn>
    void forEachStoredNoteOfKey(int key, Fn&& fn) const;
    // Whether a release lets the note stay held: its own key is down, or
    // another key that is down stores it.
    bool releaseLetsStay(int note);
    int findSlotForColumn(int noteIndex, int noteNotFound) const;
    void fireRow(const ArpPattern& pattern, const ArpRow& row, int startTick, std::int64_t now, int sampleOffset,
                 double time, juce::Array<MidiMessageEx>& events);
    double timeOfTick(std::int64_t t) const;
    // Whether the block's event list takes `count` more records and keeps
    // room for every pending record, any of which may fall due within the
    // block. A block of many steps (a very long block, a host tempo far
    // beyond any song's) can fire more than the list holds: past this its
    // rows' controllers and new strikes are left out, while every note that
    // started still ends.
    bool blockHasRoomFor(const juce::Array<MidiMessageEx>& events, int count) const noexcept
    {
        return events.size() + pendingMessages.size() + count <= eventsCapacity;
    }
    void sendMessage(MidiMessageEx& record, int sampleOffset, double time, juce::Array<MidiMessageEx>& events);
    void recordSent(const juce::Array<MidiMessageEx>& events, int from);
    bool holdsNoteNumbers(const juce::Array<int>& notes) const noexcept;

    // Whether lastPressedNotes holds the held notes' numbers. A positive
    // answer is remembered until the held slots change (heldNotesChanges as
    // it stood then; ~0: none): only the tick writes lastPressedNotes, and
    // only with the held notes' numbers.
    std::uint32_t lastPressedSameAt = ~0u;
    bool lastPressedAreHeld() noexcept;

    // Sends the pending records due by `now` and works out when the next one
    // falls due.
    void sendDuePending(std::int64_t now, int sampleOffset, double time, juce::Array<MidiMessageEx>& events);

    // The earliest tick at which a pending record falls due, and the list it
    // was worked out for (its size and last id: ids are never reused). A
    // tick before it has nothing to send and skips the scans; a list changed
    // since (records added or removed anywhere) is scanned again.
    struct PendingDue
    {
        std::int64_t tick = 0;
        int count = -1;
        std::int64_t lastId = 0;
    };
    PendingDue pendingDue;
    // False only when nothing pending can be due by `now`: the list is the
    // one the due tick was worked out for, and `now` lies before it.
    bool pendingMayBeDue(std::int64_t now) const noexcept;

    // Scratch lists with capacity reserved at construction.
    struct StepScratch
    {
        StepScratch();
        juce::Array<int> notesBefore;
        std::array<int, (size_t) heldNotesCapacity> inputNotes {}; // an entry's notes
        juce::Array<std::int64_t> sentOffIds;
        juce::Array<QuantisedNote*> entries;
        juce::Array<MidiMessageEx> keptPending;
    };
    StepScratch stepScratch;

    // The last step whose row fired (noStep: none since the last stop).
    std::int64_t rowFiredStep = noStep;

    // The block's pattern list, read once at its start, the selection it
    // plays and that selection's pattern. A change of the selection word is
    // taken up when it names an index chosen on the same list (the block's
    // own choices, the window's selections); one chosen on a newer list
    // waits for the next block. Outside update() every call looks it up.
    struct PlayingPatternCache
    {
        bool inBlock = false;
        SelectionPick pick;
        const ArpPattern* pattern = nullptr;
        const ArpSongData* song = nullptr; // the block's version
    };
    PlayingPatternCache playingPatternCache;
    const ArpPattern* blockPattern();
    // The block's selection, brought up to date (see above).
    const SelectionPick& blockSelection();
    bool inBlockOnEngineThread() const noexcept;
    // The selection for a decision on a list: the block's, or a fresh one.
    SelectionPick currentSelection(const ArpSongData& song);
    // The start offset of the pattern's row `index`, read through the block's
    // song version when the pattern is the song's.
    int rowStartOffset(const ArpPattern& pattern, int index) const noexcept;
    // Whether the row of `step` fires at `tick`, given its start tick: at
    // that tick, or at once when an edit moved the start behind the engine
    // mid-step (a step whose input is never applied would hold its notes for
    // ever).
    bool rowFiresAt(std::int64_t step, int tick, int startTick) const noexcept
    {
        return tick == startTick || (tick > startTick && rowFiredStep != step);
    }

    void pauseAt(LookupPoint point) const noexcept
    {
        if (lookupPause != nullptr)
            lookupPause(lookupPauseContext, point);
    }
    LookupPause lookupPause = nullptr;
    void* lookupPauseContext = nullptr;
    Shared<bool> sampleRateStopRequested { false }; // set by prepareToPlay
    Shared<int> clockSampleRate { 0 };               // the rate the last block ran at

public:
    // End of step playback and pattern switching
    //==========================================================================

protected:
    bool isEngineThread() const override { return isOwnerThread(); }
    bool readPressedNoteWhileIdle(int note, bool& pressed) const override
    {
        return runInIdleTurn([&] { pressed = quantisedNotes.firstPressStands(note); });
    }

private:
    // The settings a block works with, read once at its start.
    struct BlockSettings
    {
        bool arpEnabled = false;
        int sustainPedal = 0;
        int offlineDelaySteps = 0;
        int startPos = 0;
        double speed = 1.0;
    };
    BlockSettings readBlockSettings(const ArpSongData& song) const noexcept;

    // The steps of update(), in their order (kept in line: defined where
    // update() is, and called only there).
    NUBRIX_STEP void beginBlock(int sampleRate, const ArpSongData& song,
                                juce::Array<MidiMessageEx>& events); // posted changes, input end, sample rate
    NUBRIX_STEP bool followArpSwitch(bool enabled, juce::Array<MidiMessageEx>& events); // true: notes off now (offline)
    NUBRIX_STEP void toggleHoldByPedal(const BlockSettings& block, const juce::Array<MidiMessageEx>& events);
    NUBRIX_STEP bool handleAllNotesOff(bool requestedByBlock, const juce::Array<MidiMessageEx>& events); // true: send it
    void sendAllNotesOff(juce::Array<MidiMessageEx>& events);
    NUBRIX_STEP void takeWindowMidi(juce::Array<MidiMessageEx>& events);
    NUBRIX_STEP bool anyKeyPressed(bool sustainRunsArpNow, const juce::Array<MidiMessageEx>& events) const;
    void passInactiveBlock(juce::Array<MidiMessageEx>& events);
    NUBRIX_STEP void endBlock(bool enabled);

    // Calls fn for each of the block's input events.
    template <typename Fn>
    NUBRIX_STEP void forEachInput(const juce::Array<MidiMessageEx>& events, Fn&& fn) const;

    void applyPostedCommands();
    void clearPlayingRow();
    NUBRIX_STEP void publishSnapshots(); // the lists that changed, for other threads
    void publishHeldSlots();
    void publishLastNotes();
    void publishRecording();
    // False when a reader held the box: the list is to be published later.
    static bool publishIfChanged(SnapshotBox<juce::Array<int>>& box, const juce::Array<int>& live,
                                 juce::Array<int>& mirror);
    // True when `other` holds the same slots (display texts aside).
    bool sameHeldNotes(const juce::Array<ArpHeldNote>& other) const noexcept;

    // Appends a record made from `m` at sample 0.
    static void append(juce::Array<MidiMessageEx>& events, const juce::MidiMessage& m, bool keep);

    void drainCommands();
    // Queues a command of another thread (see postIfNotOwner).
    void enqueue(const EngineCommand& command);

    ThreadOwner owner;
    // Set by prepareToPlay, cleared by releaseResources: while set, an audio
    // thread may start a block at any moment, and nobody takes the turn.
    std::atomic<bool> audioExpected { false };
    // The thread that holds the turn (none: free). Taken by compare-and-swap
    // only; prepareToPlay is the one that waits for it to be let go.
    std::atomic<std::thread::id> turnHolder {};
    // Set by every poster after its command is in: the turn holder looks
    // again after letting go while it is set.
    std::atomic<bool> postedWork { false };
    // A publish of an idle engine was skipped (a reader held a box).
    std::atomic<bool> snapshotsOwed { false };
    // Whether blocks own the engine or may start to (no turns then).
    bool blocksOwnEngine() const noexcept;
    // Takes the turn unless blocks own the engine or another thread holds it.
    bool tryTakeTurn() noexcept;
    void letGoOfTurn() noexcept;
    // Runs `work` in a turn of this thread and publishes, when a turn can be
    // taken (false: not run); serves what was posted meanwhile afterwards.
    template <typename Fn>
    bool runInIdleTurn(Fn&& work) const;
    // Publishes what changed; remembers a publish that a reader held up.
    void publishInTurn();
    CommandQueue<EngineCommand, commandQueueCapacity> commands;
    // Commands posted while the queue was full (or while earlier ones wait
    // here), in order. Posting threads append under the lock and may grow
    // it; the engine only try-locks it, applies and empties it (the storage
    // stays).
    juce::SpinLock overflowLock;
    std::vector<EngineCommand> overflowCommands;
    std::atomic<bool> overflowPending { false };
    // A hold-mode change that found the queue full (-1: none, else on or off).
    std::atomic<int> lateHoldMode { -1 };
    // Set while posted commands are being applied, and through a block:
    // commands are never applied in the middle of either (owner's thread).
    bool applyingCommands = false;
    juce::Array<MidiMessageEx> eventScratch; // the removal pass of the quantise pass

    // What of the host's input went out as it came and is still down for the
    // synth after the plug-in: keys and the sustain pedal, by channel. Their
    // release goes out too, even where the engine takes such events in:
    // otherwise a key held while the arpeggiator was off and let go in the
    // block that switches it on, or a pedal pressed then and let up under
    // "Run arp", would stay down downstream.
    struct PassedDown
    {
        std::array<std::array<std::uint64_t, 2>, 16> keys {};
        std::uint16_t pedals = 0;

        // Whether the event lets go of a key or pedal that went out; it is
        // then no longer counted as down.
        bool takeRelease(const MidiMessageEx& e) noexcept;
        // Follows the host's events that went out, the first `inputEnd` of
        // the block's list.
        void follow(const juce::Array<MidiMessageEx>& events, int inputEnd) noexcept;
    };
    PassedDown passedDown;
    // The lists as last published (engine's thread only; capacity reserved).
    struct PublishedMirror
    {
        PublishedMirror();
        juce::Array<ArpHeldNote> heldNotes;
        juce::Array<int> lastPressedNotes;
        juce::Array<int> lastHeldNotes;
    };
    PublishedMirror publishedMirror;
    // Writes of lastPressedNotes and lastHeldNotes (only the tick and
    // updateLastHeldNotes write them), and the count the mirror matched.
    std::uint32_t lastNotesChanges = 0;
    std::uint32_t lastNotesPublished = ~0u;
    // heldNotesChanges when the mirror last matched the held slots.
    std::uint32_t heldNotesPublished = ~0u;

    // Changes of the quantised list (counted by its count hook), and the
    // state of the list when the pressed keys were last published.
    std::uint32_t quantisedChanges = 0;
    struct
    {
        std::uint32_t changes = 0;
        int count = 0;
    } pressedPublished;
    int recordedPublishedCount = 0;
    std::uint32_t recordedEpoch = 0;          // bumped by clearRecordedMessages
    std::uint32_t recordedPublishedEpoch = 0; // epoch of the published copy
};

template <typename Fn>
bool ArpEngine::runInIdleTurn(Fn&& work) const
{
    // Readers reach the engine through const references; a turn may publish.
    auto& self = const_cast<ArpEngine&>(*this);
    if (!self.tryTakeTurn())
        return false;
    work();
    self.publishInTurn();
    self.letGoOfTurn();
    // Posters that found the turn taken left their commands to this thread.
    self.applyWhileIdle();
    return true;
}
