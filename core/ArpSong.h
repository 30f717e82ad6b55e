#pragma once

#include <JuceHeader.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "core/Shared.h"

class AppSettings;
class StateElement;
class ArpSong;
struct ArpSongData;
class ArpPattern;
class ArpRow;

// The song model: everything the host saves with a project.
//
// Threads: the audio thread reads the whole song every block (and writes the
// song's bpm and holdMode); the message thread edits it. Single values are
// Shared<T>. Structures (the pattern and trigger lists, a row's controller
// list, a trigger's stored notes, the strings) are published whole; writers
// pass the instance's reclaimer (getReclaimer()) so that nothing a reader may
// still hold is deleted under it. A pattern is complete before it enters the
// list. The undo list is message-thread only.
//
// The song's own values and its two lists form one version (ArpSongData);
// loading a song builds a new version aside and publishes it with one store,
// so a block sees the old song or the new one, never a mix. The song's
// members forward to the current version; the audio thread pins the version
// it started a block with (ArpSong::BlockScope).
//
// Rows are a fixed array of 16 inside their pattern: "new rows" means
// resetting the 16 rows in place.

//==============================================================================
// One (controller, value) pair of a row.
struct ArpRowCC
{
    int cc = 0;
    int value = 0;

    bool operator==(const ArpRowCC& other) const noexcept { return cc == other.cc && value == other.value; }
    bool operator!=(const ArpRowCC& other) const noexcept { return !(*this == other); }
};

//==============================================================================
// One note column of a row.
class ArpRowCol
{
public:
    ArpRowCol() = default;
    ArpRowCol(const ArpRowCol&) = delete;
    ArpRowCol& operator=(const ArpRowCol&) = delete;

    // Copies the three values; the owner stays.
    void copyFrom(const ArpRowCol& other) noexcept;

    // Empty: no note, no transpose, no fixed note.
    void reset() noexcept;

    bool isEmpty() const noexcept { return noteIndex.get() < 1; }

    // "-" for an empty cell; else the index, then "+n" or "-n" for a transpose.
    juce::String getDisplay() const;

    // The "col" element of column `index` (0 to 7), or nothing for a column
    // that holds nothing to save. The caller owns the element.
    std::unique_ptr<juce::XmlElement> getXml(int index) const;

    ArpRow* row = nullptr;
    Shared<int> noteIndex { 0 }; // 1-based index into the held notes, 0 empty
    Shared<int> trans { 0 };     // semitones added to the note
    Shared<int> fixedNote { -1 }; // loaded and saved, never played
};

//==============================================================================
// One step row.
class ArpRow
{
public:
    static constexpr int numCols = 8;

    // Grid column ids of the pattern grid.
    enum ColumnId
    {
        rowNumberColumn = 1,
        firstNoteColumn = 2,
        lastNoteColumn = 9,
        gateColumn = 10,
        velocityColumn = 11,
        offsetColumn = 12, // start offset, or repeat in the repeat view
        ccColumn = 13
    };

    // Ranges kept by the edits (and by loading).
    static constexpr int maxNoteIndex = 99;
    static constexpr int maxTranspose = 99;
    static constexpr int minGate = 1, maxGate = 1600;
    static constexpr int maxVelocity = 127;
    static constexpr int maxStartOffset = 67;
    static constexpr int minRepeat = 1, maxRepeat = 3;

    ArpRow();
    // With init, velocity and gate come from the settings (defaultVelocity,
    // defaultGate); without it both are 0.
    ArpRow(ArpPattern* owner, bool init);

    ArpRow(const ArpRow&) = delete;
    ArpRow& operator=(const ArpRow&) = delete;

    // Copies every value (columns, velocity, gate, offset, repeat,
    // controllers); the owner stays.
    void copyFrom(const ArpRow& other, Reclaimer* reclaimer);

    // Back to a fresh row, as the constructor builds it.
    void reset(bool init, Reclaimer* reclaimer);

    // Position of the row in its pattern (0 to 15), -1 without one.
    int getIndex() const noexcept;

    // The start offset the row plays with: the shuffle delay on odd rows
    // while the pattern's effective shuffle is 1 or more, else startOffset.
    int getEffectiveStartOffset() const noexcept;

    // The gate the row plays with: gates up to 100 are shortened so that
    // offset plus gate stays within the step (when the pattern asks for it).
    int getGate() const noexcept;

    // The value of the first entry for controller cc, or -1.
    int getCCValue(int cc) const noexcept;

    // Cell editing by grid column id; see ArpRowEditing.cpp.
    void setValueAtColumn(int columnId, int value, bool transpose);
    void addToValueAtColumn(int columnId, int amount, bool coarse, bool transpose, bool onlyExistingNotes);
    void setCC(int cc, int value);
    juce::String getTextAtColumn(int columnId) const;
    juce::String getStartOffsetDisplay() const;

    // The "row" element of row `index`, or nothing for a row at its defaults.
    std::unique_ptr<juce::XmlElement> getXml(int index) const;

    ArpPattern* pattern = nullptr;
    std::array<ArpRowCol, numCols> cols;
    Shared<int> vel { 0 };
    Shared<int> gate { 0 };
    Shared<int> startOffset { 0 };
    Shared<int> repeat { 1 };
    SharedArray<ArpRowCC> ccs;

private:
    void attachColumns() noexcept;
    void recordUndo();
    bool isOffsetRefused() const noexcept;
};

//==============================================================================
// One pattern of 16 rows.
class ArpPattern
{
public:
    static constexpr int numRows = 16;
    static constexpr int minSteps = 1, maxSteps = 16;
    static constexpr int minNotePriority = 1, maxNotePriority = 3;
    static constexpr int minNoteNotFound = 1, maxNoteNotFound = 4;
    static constexpr int minShuffle = 0, maxShuffle = 100;
    static constexpr int minGateAdjust = -100, maxGateAdjust = 100;
    static constexpr int maxCC = 127;

    // A new pattern: not chained, lastCC 0. Its creator calls clear().
    explicit ArpPattern(ArpSong* owner);

    // A copy in the same song with the same id and name, the source's
    // effective settings (written through the setting operations, so the
    // song-wide values are written too while shared), lastCC and rows. Not
    // chained.
    ArpPattern(const ArpPattern& other);
    // The same, reading and writing the song-wide values of `songVersion`:
    // the version of the source's song that the calling command works on.
    // A command whose song a restore replaced meanwhile then writes nothing
    // into the new one.
    ArpPattern(const ArpPattern& other, ArpSongData& songVersion);
    ArpPattern& operator=(const ArpPattern&) = delete;

    // The undo list's copy: the copy above, except that taking it leaves the
    // song-wide values and the refresh flags alone.
    static std::unique_ptr<ArpPattern> makeSnapshot(const ArpPattern& source);
    static std::unique_ptr<ArpPattern> makeSnapshot(const ArpPattern& source, const ArpSongData& songVersion);

    // An exact copy, aside from the song: the same id, name, own settings,
    // chain flag and lastCC; row i is a copy of the source's row
    // rowSources[i], or a fresh row where that is -1. Touches nothing else.
    static std::unique_ptr<ArpPattern> makeRearranged(const ArpPattern& source,
                                                      const std::array<int, 16>& rowSources);
    // makeRearranged with every row in its place and the chain flag given:
    // a published pattern's flag never changes, so a chain is set or cleared
    // by publishing such a copy in its place.
    static std::unique_ptr<ArpPattern> makeWithChain(const ArpPattern& source, bool chained);

    // Fresh id, "New Pattern", default settings; with rows, 16 fresh rows.
    // The chain flag and lastCC stay.
    void clear(bool withRows);
    // The same for a pattern that is not in a song's list yet: nothing of it
    // can be seen by another thread, so nothing needs retiring.
    void clearUnpublished(bool withRows) { clear(withRows, nullptr); }

    // Setting operations: the one way a setting is written. They write the
    // pattern's value and, while the song shares its settings, the song-wide
    // value. Values are kept within their ranges.
    void setMoveLeftWhenNoteReleased(bool value);
    void setNotePriority(int value);
    void setNoteNotFound(int value);
    void setSteps(int value);
    void setShuffle(int value);
    void setGateAdjust(int value);

    // The same, writing the song-wide values of `songVersion`, the version
    // of the pattern's song that the caller read (while it shares them).
    void setMoveLeftWhenNoteReleased(bool value, ArpSongData& songVersion);
    void setNotePriority(int value, ArpSongData& songVersion);
    void setNoteNotFound(int value, ArpSongData& songVersion);
    void setShuffle(int value, ArpSongData& songVersion);
    void setGateAdjust(int value, ArpSongData& songVersion);

    // Effective settings: the song-wide value while the song shares its
    // settings, else the pattern's own. With `songVersion`, that version's
    // song-wide values.
    bool getEffectiveMoveLeft(const ArpSongData& songVersion) const noexcept;
    int getEffectiveNotePriority(const ArpSongData& songVersion) const noexcept;
    int getEffectiveNoteNotFound(const ArpSongData& songVersion) const noexcept;
    int getEffectiveShuffle(const ArpSongData& songVersion) const noexcept;
    int getEffectiveGateAdjust(const ArpSongData& songVersion) const noexcept;

    bool getEffectiveMoveLeft() const noexcept;
    int getEffectiveNotePriority() const noexcept;
    int getEffectiveNoteNotFound() const noexcept;
    int getEffectiveShuffle() const noexcept;
    int getEffectiveGateAdjust() const noexcept;

    // The start offset row `index` plays with (ArpRow::getEffectiveStartOffset
    // without the lookup of the row's place). In line: every tick asks.
    int getRowStartOffset(int index) const noexcept;
    // The same for a pattern of a song whose version the caller reads
    // already (a block's): `songVersion` is that version of `song`.
    int getRowStartOffset(int index, const ArpSongData& songVersion) const noexcept;

    // Position in the song (+1 unless numbers start at 0), "^" when chained,
    // ": " and the name.
    juce::String getNameWithIndex() const;

    // Distinct controller numbers of all rows, ascending.
    juce::Array<int> getUsedCCs() const;

    // Whether any row sends controller cc. Allocation-free (audio thread).
    bool usesCC(int cc) const noexcept;

    // The pattern's position in its song, -1 when it is not in the list.
    int getIndexInSong() const noexcept;

    SharedString id;
    SharedString name;
    Shared<bool> moveLeftWhenNoteReleased { true };
    Shared<bool> adjustNoteLengthForOffsets { true };
    Shared<int> notePriority { 1 };
    Shared<int> noteNotFound { 1 };
    Shared<int> steps { 16 };
    Shared<int> shuffle { 0 };
    Shared<int> gateAdjust { 0 };
    // Set only while the pattern is built aside: a list that a reader holds
    // keeps the chains it had (see makeWithChain).
    Shared<bool> chainAfterPreviousPattern { false };
    Shared<int> lastCC { 0 };
    ArpSong* song = nullptr;
    std::array<ArpRow, numRows> rows;

private:
    ArpPattern(const ArpPattern& other, ArpSongData* songVersion);
    // `songVersion`: where the source's effective values are read while its
    // song shares them (null: its own values); `writeTo`: where the copy
    // writes them back (null: nowhere). A snapshot (not `asCopy`) is built
    // without its song, so it raises no refresh flag.
    ArpPattern(const ArpPattern& other, const ArpSongData* songVersion, ArpSongData* writeTo, bool asCopy);

    // The setting operations, writing the song-wide values of `shared`
    // (null: the pattern's own only).
    void writeMoveLeft(ArpSongData* shared, bool value);
    void writeNotePriority(ArpSongData* shared, int value);
    void writeNoteNotFound(ArpSongData* shared, int value);
    void writeShuffle(ArpSongData* shared, int value);
    void writeGateAdjust(ArpSongData* shared, int value);
    // The current version of the song while it shares its settings, else null.
    ArpSongData* sharedValues() const noexcept;

    void attachRows() noexcept;
    bool isShared() const noexcept;
    // A row's start offset from its stored one and the pattern's effective
    // shuffle: shuffle moves the odd rows only.
    static int shuffledStartOffset(int index, int storedOffset, int shuffle) noexcept;
    void raise(int area) const noexcept;
    void clear(bool withRows, Reclaimer* reclaimer);
};

//==============================================================================
// An input note that switches to a pattern, with optional stored notes.
class ArpTrigger
{
public:
    static constexpr int maxHeldNotes = 128;

    explicit ArpTrigger(ArpSong* owner) : song(owner) {}

    // -1 without a pattern id; the first pattern whose id matches ignoring
    // case; 0 when none matches.
    int getPatternIndex() const;

    // No note, no pattern id and no stored note of 0 or above.
    bool isBlank() const;

    Shared<int> note { -1 };
    SharedString patternId;
    SharedArray<int> heldNotes;
    ArpSong* song = nullptr;
};

//==============================================================================
// One version of the song's own values and lists.
struct ArpSongData
{
    SharedString id;
    SharedString name { "User" };
    Shared<double> bpm { 125.0 };
    Shared<bool> holdMode { false };
    Shared<bool> globalPatternSettings { true };
    Shared<int> startPos { 2 };
    Shared<float> speed { 1.0f };
    Shared<int> offlineDelaySteps { 25 };
    Shared<bool> globalMoveLeft { true };
    Shared<int> globalNotePriority { 1 };
    Shared<int> globalNoteNotFound { 1 };
    Shared<int> globalShuffle { 0 };
    Shared<int> globalGateAdjust { 0 };
    Shared<int> windowWidth { 0 };
    Shared<int> windowHeight { 0 };
    SharedOwnedArray<ArpPattern> patterns;
    SharedOwnedArray<ArpTrigger> triggers;

    // Which load published this version (0: the song's first version). Set
    // before it is published, never after; a pattern selection carries its
    // low 16 bits (ArpEngine::currentPattern), so that a selection made for
    // one version never lands in the next ones.
    std::uint32_t loadNumber = 0;
};

// A fresh id for a song or a pattern.
juce::String makeNewId();


// The published version of a song, and the pins of the threads that work on
// one version from start to end: a block (slot 0, one thread at a time) and
// any entry point that opens an ArpSong::SongScope (the other slots).
class ArpSongVersion
{
public:
    // Threads that can hold a scope at once besides the block's; one more
    // finds no slot and looks the version up at each call, as unpinned code.
    static constexpr int maxScopes = 15;

    ArpSongVersion() : current(new ArpSongData()) { markShared(*current.load(std::memory_order_relaxed)); }
    ~ArpSongVersion() { delete current.load(std::memory_order_relaxed); }

    ArpSongVersion(const ArpSongVersion&) = delete;
    ArpSongVersion& operator=(const ArpSongVersion&) = delete;

    // The version the calling thread works on: the one it pinned, else the
    // current one. Only a thread itself writes its id into a slot, so relaxed
    // loads tell it whether it holds one.
    ArpSongData& get() const noexcept
    {
        const auto self = std::this_thread::get_id();
        if (pins[0].owner.load(std::memory_order_relaxed) == self)
            return *pins[0].data.load(std::memory_order_relaxed);
        if (scopesOpen.load(std::memory_order_relaxed) > 0)
            for (int i = 1; i <= maxScopes; ++i)
                if (pins[(size_t) i].owner.load(std::memory_order_relaxed) == self)
                    return *pins[(size_t) i].data.load(std::memory_order_relaxed);
#if NUBRIX_SONG_PIN_CHECK
        songPins::lookedUpUnpinned();
#endif
        return *current.load(std::memory_order_seq_cst);
    }

    // Replaces the version; the old one (with its patterns and triggers) is
    // retired. The new one must be complete. A scope of the publishing thread
    // moves to the new version: what that thread does next (announcing the
    // loaded pattern) belongs to the song it published.
    void publish(ArpSongData* next, Reclaimer* reclaimer);

    // The block's pin, one thread at a time: the calling thread keeps reading
    // the version that is current now until unpin().
    void pin() noexcept
    {
        pins[0].data.store(current.load(std::memory_order_seq_cst), std::memory_order_relaxed);
        pins[0].owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unpin() noexcept { pins[0].owner.store(std::thread::id(), std::memory_order_relaxed); }

    // The published version, whatever the calling thread pinned.
    ArpSongData& latest() const noexcept { return *current.load(std::memory_order_seq_cst); }

    // Whether the calling thread holds a pin (a block's or a scope's).
    bool isPinnedByThisThread() const noexcept;

    // Pins the current version for the calling thread in a free slot; the
    // slot, or -1 when none is free. Never waits.
    int pinScope() noexcept;
    void unpinScope(int slot) noexcept;

private:
    // Its lists are readable by every thread from now on.
    static void markShared(ArpSongData& published) noexcept
    {
        published.patterns.markShared();
        published.triggers.markShared();
    }

    struct Pin
    {
        std::atomic<std::thread::id> owner {};
        std::atomic<ArpSongData*> data { nullptr };
    };

    std::atomic<ArpSongData*> current;
    std::array<Pin, maxScopes + 1> pins;
    std::atomic<int> scopesOpen { 0 }; // slots 1 and up in use
};

// A song value as a member of ArpSong: reads and writes the version the caller
// works on, with Shared<T>'s interface.
template <typename T, Shared<T> ArpSongData::*member>
class SongValue
{
public:
    explicit SongValue(const ArpSongVersion& v) noexcept : version(v) {}
    SongValue(const SongValue&) = delete;

    T get() const noexcept { return field().get(); }
    void set(T newValue) noexcept { field().set(newValue); }
    T exchange(T newValue) noexcept { return field().exchange(newValue); }
    operator T() const noexcept { return get(); } // NOLINT: implicit on purpose

    SongValue& operator=(T newValue) noexcept
    {
        set(newValue);
        return *this;
    }

    SongValue& operator=(const SongValue& other) noexcept
    {
        set(other.get());
        return *this;
    }

private:
    Shared<T>& field() const noexcept { return version.get().*member; }
    const ArpSongVersion& version;
};

// A song string, as SongValue.
template <SharedString ArpSongData::*member>
class SongText
{
public:
    explicit SongText(const ArpSongVersion& v) noexcept : version(v) {}
    SongText(const SongText&) = delete;
    SongText& operator=(const SongText&) = delete;

    juce::String get() const { return field().get(); }
    operator juce::String() const { return get(); } // NOLINT
    void set(const juce::String& newText, Reclaimer* reclaimer) { field().set(newText, reclaimer); }

private:
    SharedString& field() const noexcept { return version.get().*member; }
    const ArpSongVersion& version;
};

// A song list, as SongValue, with SharedOwnedArray's interface.
template <typename T, SharedOwnedArray<T> ArpSongData::*member>
class SongList
{
public:
    using View = typename SharedOwnedArray<T>::View;

    explicit SongList(const ArpSongVersion& v) noexcept : version(v) {}
    SongList(const SongList&) = delete;
    SongList& operator=(const SongList&) = delete;

    View view() const noexcept { return list().view(); }
    int size() const noexcept { return list().size(); }
    bool isEmpty() const noexcept { return list().isEmpty(); }
    T* operator[](int index) const noexcept { return list()[index]; }
    T* getFirst() const noexcept { return list().getFirst(); }
    T* getLast() const noexcept { return list().getLast(); }
    int indexOf(const T* object) const noexcept { return list().indexOf(object); }

    void add(T* object, Reclaimer* reclaimer) { list().add(object, reclaimer); }
    void insert(int index, T* object, Reclaimer* reclaimer) { list().insert(index, object, reclaimer); }
    void remove(int index, Reclaimer* reclaimer) { list().remove(index, reclaimer); }
    void replace(int index, T* object, Reclaimer* reclaimer) { list().replace(index, object, reclaimer); }
    void move(int from, int to, Reclaimer* reclaimer) { list().move(from, to, reclaimer); }
    void clear(Reclaimer* reclaimer) { list().clear(reclaimer); }
    void setAll(std::vector<T*> newItems, Reclaimer* reclaimer) { list().setAll(std::move(newItems), reclaimer); }
    void setAll(std::vector<T*> newItems, Reclaimer* reclaimer, int attachedValue)
    {
        list().setAll(std::move(newItems), reclaimer, attachedValue);
    }

private:
    SharedOwnedArray<T>& list() const noexcept { return version.get().*member; }
    const ArpSongVersion& version;
};

//==============================================================================
class ArpSong
{
public:
    static constexpr int maxUndo = 100;

    // Limits that keep a hostile saved state from exhausting memory.
    static constexpr int maxLoadedPatterns = 4096;
    static constexpr int maxLoadedTriggers = 4096;
    static constexpr int maxCCsPerRow = 128;
    // A state longer than this is not read at all.
    static constexpr size_t maxStateBytes = size_t(64) << 20;

    // Elements and attributes a state may hold before it is read: the
    // reader keeps every one in memory while it builds the song.
    static constexpr size_t maxStateElements = size_t(1) << 20;
    static constexpr size_t maxStateAttributes = size_t(1) << 22;

    // The most the writer writes, measured (tests/core/test_state_bounds):
    // a pattern at its widest (every value at its widest, 128 controller
    // values a row, id and name of 256 characters that each take a
    // ten-byte reference), a trigger at its widest (128 stored notes), and
    // the document around them (the measured 5,578 bytes, with room for a
    // longer current index). A pattern filled as the grid fills it, with a
    // 30-character name, takes about 74,700 bytes.
    struct StateSize
    {
        size_t bytes, elements, attributes;
    };
    static constexpr StateSize maxPatternState { 83859, 1 + 16 * (1 + 8 + 128), 11 + 16 * (5 + 8 * 4 + 128 * 2) };
    static constexpr StateSize maxTriggerState { 6195, 1 + 128, 2 + 128 };
    static constexpr StateSize maxSongFrame { 5600, 1, 17 };
    // The trigger grid keeps at most this many triggers.
    static constexpr int maxWindowTriggers = 16;

    // How many patterns the window's commands let a song with `triggers`
    // triggers hold: all of them at their widest still make a state the
    // reader takes whole, in bytes, elements and attributes. The window
    // refuses to add a pattern past it, so no edit afterwards can make a
    // song the reader would cut or refuse. Beside the trigger grid's 16
    // triggers that is 477, held to it by the elements (2,193 a pattern);
    // at their widest they write 40,105,443 bytes.
    static constexpr int maxWindowPatterns(int triggers) noexcept
    {
        const size_t counted = (size_t) (triggers > maxWindowTriggers ? triggers : maxWindowTriggers);
        const auto room = [counted](size_t bound, size_t frame, size_t trigger, size_t pattern) {
            const size_t used = frame + counted * trigger;
            return used < bound ? (bound - used) / pattern : 0;
        };
        const size_t byBytes = room(maxStateBytes, maxSongFrame.bytes, maxTriggerState.bytes, maxPatternState.bytes);
        const size_t byElements =
            room(maxStateElements, maxSongFrame.elements, maxTriggerState.elements, maxPatternState.elements);
        const size_t byAttributes =
            room(maxStateAttributes, maxSongFrame.attributes, maxTriggerState.attributes, maxPatternState.attributes);
        size_t most = (size_t) maxLoadedPatterns;
        most = byBytes < most ? byBytes : most;
        most = byElements < most ? byElements : most;
        most = byAttributes < most ? byAttributes : most;
        return (int) most;
    }

    // Names and ids, in characters, when loaded and when saved. The window
    // names patterns with at most 30.
    static constexpr int maxTextLength = 256;

    // Song settings kept in these ranges when loaded and saved.
    static constexpr double minBpm = 1.0, maxBpm = 1000.0;
    static constexpr int minStartPos = -1, maxStartPos = 4;
    static constexpr int minOfflineDelay = 0, maxOfflineDelay = 1600;
    static constexpr int maxWindowSize = 16384;

    // Builds the song with its defaults and clears it.
    explicit ArpSong(AppSettings* owner);
    ~ArpSong();

    ArpSong(const ArpSong&) = delete;
    ArpSong& operator=(const ArpSong&) = delete;

    // One new pattern, one blank trigger, a fresh id, pattern 0 selected.
    // Settings, name, tempo, window size and undo list stay.
    void clear();

    // Chains: the start of the chain that holds pattern index, the number of
    // chained patterns after that start, and the pattern after index within
    // its chain (wrapping to the start).
    int getChainStart(int index) const;
    int getChainedPatternsCount(int index) const;
    int getNextPatternIndexInChain(int index) const;
    // The same in a list already looked up. A published pattern's chain flag
    // never changes, so every answer is that list's own: a chain decision
    // reads one list, never flags that belong to another.
    using PatternView = SharedOwnedArray<ArpPattern>::View;
    static int chainStartIn(const PatternView& list, int index) noexcept;
    static int chainedCountIn(const PatternView& list, int index) noexcept;
    static int nextInChainIn(const PatternView& list, int index) noexcept;

    // A pattern index as everyone resolves it: an index that names no pattern
    // means the first pattern (nullptr only in a song without patterns).
    int resolvePatternIndex(int index) const;
    ArpPattern* getPatternOrFirst(int index) const;
    // The same, in a list already looked up (a block's song version).
    static int resolveIn(const PatternView& list, int index) noexcept { return list.contains(index) ? index : 0; }
    static ArpPattern* patternOrFirst(const PatternView& list, int index) noexcept
    {
        if (list.contains(index))
            return list[index];
        return list.isEmpty() ? nullptr : list[0];
    }

    // The current pattern: the live engine's index, resolved as above.
    int getCurrentPatternIndex() const;
    ArpPattern* getCurrentPattern() const;
    // The same in one version: the selection's index while the selection
    // belongs to that version, else 0 (a restore has replaced it, and the
    // index is the new song's).
    int currentPatternIndexIn(const ArpSongData& songVersion) const noexcept;
    ArpPattern* currentPatternIn(const ArpSongData& songVersion) const noexcept;

    // The version that is current now, whatever the calling thread pinned
    // (inside a read scope).
    ArpSongData& latestData() const noexcept { return version.latest(); }

    // The pattern with this id (exact comparison), or nullptr.
    ArpPattern* findPattern(const juce::String& patternId) const;

    // Records a snapshot of the current pattern, or of `pattern` when it is
    // one of the song's (see ArpRowEditing.cpp).
    void addUndo(bool setPosition, const ArpPattern* pattern = nullptr);
    // The same in the version a command works on.
    void addUndo(const ArpSongData& songVersion, bool setPosition, const ArpPattern* pattern);

    // Undo and redo along undoList on the current pattern, or on `pattern`
    // when given (the one a command resolved; nothing when it has left the
    // song). They act only when the snapshot at hand belongs to that
    // pattern, which is then replaced whole by a copy of it (keeping its
    // chain flag). An undo first records the pattern's present state right
    // after the snapshot it applies, unless it is there already, so that a
    // redo at once brings back what the undo took away. True when a snapshot
    // was applied.
    bool undo(const ArpPattern* pattern = nullptr);
    bool redo(const ArpPattern* pattern = nullptr);

    // Row operations on the current pattern, or on `pattern` as above, each
    // one undo step. The changed pattern is built aside and replaces the old
    // one whole, so the audio thread never plays a half-shifted pattern.
    void insertRow(int row, const ArpPattern* pattern = nullptr); // a fresh row at `row`; the last row is lost
    void deleteRow(int row, const ArpPattern* pattern = nullptr); // rows below move up; a fresh last row
    void rotateRows(bool up, const ArpPattern* pattern = nullptr); // up: the first row goes to the end

    //==========================================================================
    // XML (ArpSongXml.cpp).

    // The whole song as a "nubrix-song" element.
    std::unique_ptr<juce::XmlElement> getXml() const;

    // The document text: XML declaration, CR LF line ends, attribute lists
    // wrapped after 60 characters.
    juce::String getXmlText() const;

    // The plug-in state: exactly the document text in UTF-8, no terminating
    // zero. Replaces what the block held.
    void writeState(juce::MemoryBlock& destination) const;

    // Replaces the song with a document (null or another root: a cleared
    // song). Values outside the model's ranges are clamped, and a pattern
    // whose id is empty or repeats an earlier one's (letter case ignored)
    // gets a fresh id. The new song is built aside and published in one
    // step. Any thread; a load never waits for another one, and of loads
    // that overlap the one built last stays.
    void loadFromXml(const juce::XmlElement* root);
    void loadFromDocument(const StateElement* root);

    // Loads a plug-in state: the bytes up to the first zero byte, parsed as
    // XML. Anything that is not a usable document leaves a cleared song.
    // Any thread, as loadFromXml; it takes no lock.
    void loadState(const void* data, int sizeInBytes);

    // The same document read into elements of our own, without the
    // framework's XML classes (see loadState); nullptr as for parseState.
    // Also the reader for any other text from outside (the settings file, a
    // server's reply), which may ask for the text between elements. With
    // keepLongValues an attribute value past StateElement::maxValueBytes is
    // read whole instead of refusing the document: for a caller that bounds
    // the document's size itself and leaves such values out.
    static std::unique_ptr<StateElement> readState(const void* data, size_t sizeInBytes, bool keepText = false,
                                                   bool keepLongValues = false);

    // Parses state bytes with the framework's parser, once our own reader has
    // accepted them; nullptr when they are not a document the program
    // accepts (a document whose root is never closed is not).
    static std::unique_ptr<juce::XmlElement> parseState(const void* data, size_t sizeInBytes);

    // The built-in example song, parsed.
    static std::unique_ptr<juce::XmlElement> getDemoSongXml();

    //==========================================================================
    Reclaimer* getReclaimer() const noexcept;

    // The version the calling thread works on (the block's own inside a
    // BlockScope), looked up once for a reader of several values in a row.
    ArpSongData& data() const noexcept { return version.get(); }

    // Holds the audio thread to the song version it started a block with, for
    // the whole block, and keeps that version alive (a reclaimer read scope).
    class BlockScope
    {
    public:
        explicit BlockScope(ArpSong& s) noexcept : song(s), readScope(s.getReclaimer()) { song.version.pin(); }
        // The same with the song's reclaimer at hand (the processor's block
        // spares the lookup).
        BlockScope(ArpSong& s, Reclaimer& reclaimer) noexcept : song(s), readScope(reclaimer)
        {
            jassert(&reclaimer == s.getReclaimer());
            song.version.pin();
        }
        ~BlockScope() { song.version.unpin(); }
        BlockScope(const BlockScope&) = delete;
        BlockScope& operator=(const BlockScope&) = delete;

    private:
        ArpSong& song;
        Reclaimer::ReadScope readScope;
    };

    // Holds the calling thread to the song version that is current when the
    // scope opens, until it closes, and keeps that version alive: every
    // look-up below an entry point (a window command, control or key, a
    // timer that edits, the export, a host call) answers from one version.
    // A scope inside another scope or a block of the same thread changes
    // nothing: the outer one's version stays. A restore published meanwhile
    // wins; what the entry point changes lands in the song it replaced.
    class SongScope
    {
    public:
        explicit SongScope(const ArpSong& s) noexcept : SongScope(&s) {}
        // Without a song (a grid not attached yet) it does nothing.
        explicit SongScope(const ArpSong* s) noexcept
            : version(s != nullptr ? &s->version : nullptr), readScope(s != nullptr ? s->getReclaimer() : nullptr)
        {
            if (version != nullptr && !version->isPinnedByThisThread())
                slot = version->pinScope();
        }
        ~SongScope()
        {
            if (slot > 0)
                version->unpinScope(slot);
        }
        SongScope(const SongScope&) = delete;
        SongScope& operator=(const SongScope&) = delete;

    private:
        ArpSongVersion* version;
        Reclaimer::ReadScope readScope;
        int slot = -1;
    };

    AppSettings* settings = nullptr;
    Shared<bool> undoEnabled { true };

    // A point of a publication where a test may let another thread act (null
    // in the product): a load's version or a command's pattern list is out,
    // its selection word not yet written.
    enum class PublicationPoint
    {
        load,
        patternList
    };
    using PublicationPause = void (*)(void* context, PublicationPoint point);
    void setPublicationPause(PublicationPause pause, void* context) noexcept
    {
        publicationPauseContext = context;
        publicationPause = pause;
    }
    void pauseAtPublication(PublicationPoint point) const
    {
        if (publicationPause != nullptr)
            publicationPause(publicationPauseContext, point);
    }

private:
    mutable ArpSongVersion version; // before the members that forward to it

public:
    SongText<&ArpSongData::id> id { version };
    SongText<&ArpSongData::name> name { version };
    SongValue<double, &ArpSongData::bpm> bpm { version };
    SongValue<bool, &ArpSongData::holdMode> holdMode { version };
    SongValue<bool, &ArpSongData::globalPatternSettings> globalPatternSettings { version };
    SongValue<int, &ArpSongData::startPos> startPos { version };
    SongValue<float, &ArpSongData::speed> speed { version };
    SongValue<int, &ArpSongData::offlineDelaySteps> offlineDelaySteps { version };
    SongValue<bool, &ArpSongData::globalMoveLeft> globalMoveLeft { version };
    SongValue<int, &ArpSongData::globalNotePriority> globalNotePriority { version };
    SongValue<int, &ArpSongData::globalNoteNotFound> globalNoteNotFound { version };
    SongValue<int, &ArpSongData::globalShuffle> globalShuffle { version };
    SongValue<int, &ArpSongData::globalGateAdjust> globalGateAdjust { version };
    SongValue<int, &ArpSongData::windowWidth> windowWidth { version };
    SongValue<int, &ArpSongData::windowHeight> windowHeight { version };
    SongList<ArpPattern, &ArpSongData::patterns> patterns { version };
    SongList<ArpTrigger, &ArpSongData::triggers> triggers { version };

    // Message thread only.
    juce::OwnedArray<ArpPattern> undoList;
    int undoPosition = -1;        // the snapshot the next undo applies; -1: none
    bool lastMoveWasRedo = false;

private:
    // Loads may run on several threads at once (a host's restore, the
    // window's file load) and none waits for another: a load built aside
    // waits in `waitingLoad` (a newer one replaces it if it is still there),
    // and the thread that holds `publishingLoads` publishes what waits until
    // nothing does. A load that finds another thread publishing returns at
    // once; that thread publishes it before it lets go.
    std::atomic<ArpSongData*> waitingLoad { nullptr };
    std::atomic<bool> publishingLoads { false };
    std::uint32_t loadsPublished = 0; // by the thread holding publishingLoads
    void publishLoad(std::unique_ptr<ArpSongData> loaded);

    // Copies the values that a cleared song keeps into a new version.
    void keepValuesIn(ArpSongData& d) const;

    // After a load: the selection its list carries is selected and announced
    // even when the index did not change, since the pattern there is new.
    // Takes the load's number and its list's stamp, read before the version
    // was published: nothing of a published version is read outside a scope.
    void selectLoadedPattern(std::uint32_t loadNumber, const ListStamp& loadedList);

    PublicationPause publicationPause = nullptr;
    void* publicationPauseContext = nullptr;
};

//==============================================================================
// In line: the tick loop asks these.

inline bool ArpPattern::isShared() const noexcept { return song != nullptr && song->globalPatternSettings.get(); }

inline int ArpPattern::getEffectiveShuffle() const noexcept
{
    return isShared() ? song->globalShuffle.get() : shuffle.get();
}

inline int ArpPattern::shuffledStartOffset(int index, int storedOffset, int shuffle) noexcept
{
    if (index % 2 == 1 && shuffle >= 1)
        return (shuffle * 67 + 50) / 100; // shuffle x 0.67, rounded half up
    return storedOffset;
}

inline int ArpPattern::getRowStartOffset(int index) const noexcept
{
    // The even rows never look the shuffle up.
    const int stored = rows[(size_t) index].startOffset.get();
    return index % 2 == 1 ? shuffledStartOffset(index, stored, getEffectiveShuffle()) : stored;
}

inline int ArpPattern::getRowStartOffset(int index, const ArpSongData& songVersion) const noexcept
{
    const int stored = rows[(size_t) index].startOffset.get();
    if (index % 2 == 0)
        return stored;
    const int s = songVersion.globalPatternSettings.get() ? songVersion.globalShuffle.get() : shuffle.get();
    return shuffledStartOffset(index, stored, s);
}
