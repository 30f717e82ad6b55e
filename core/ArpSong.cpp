/*
 * Implements the arpeggiator's song model: columns inside rows, a fixed number of rows per
 * pattern, patterns and triggers held in versioned song data. Rows and columns carry
 * back-pointers, set by attachColumns and attachRows, through which a row finds its index, its
 * pattern and the song's settings. Five pattern settings are written to the pattern itself and
 * also to the song version whenever that version has globalPatternSettings on; the effective
 * getters then read the song-level value. Replaced strings and lists pass their old storage to a
 * Reclaimer when one is reachable. ArpSongVersion swaps the current data pointer atomically and
 * tracks per-thread pin slots.
 */
#include "core/ArpSong.h"

#include "core/AppSettings.h"

// A fresh UUID in dashed form, used for both pattern and song ids.
juce::String makeNewId() { return juce::Uuid().toDashedString(); }

//==============================================================================
// ArpRowCol

void ArpRowCol::copyFrom(const ArpRowCol& other) noexcept
{
    // Only values are copied; the column's row back-pointer stays with its own row.
    noteIndex = other.noteIndex.get();
    trans = other.trans.get();
    fixedNote = other.fixedNote.get();
}

void ArpRowCol::reset() noexcept
{
    noteIndex = 0;
    trans = 0;
    fixedNote = -1;
}

//==============================================================================
// ArpRow

ArpRow::ArpRow() { attachColumns(); }

// Columns are attached before reset so they point at this row; reset then reaches the song
// settings through pattern for its defaults.
ArpRow::ArpRow(ArpPattern* owner, bool init) : pattern(owner)
{
    attachColumns();
    reset(init, nullptr);
}

// Back-pointers are never copied, so every constructor must run this.
void ArpRow::attachColumns() noexcept
{
    for (auto& col : cols)
        col.row = this;
}

void ArpRow::copyFrom(const ArpRow& other, Reclaimer* reclaimer)
{
    // Copying onto itself would only rebuild the CC list from its own contents, so it is skipped.
    if (&other == this)
        return;

    for (int i = 0; i < numCols; ++i)
        cols[(size_t) i].copyFrom(other.cols[(size_t) i]);

    vel = other.vel.get();
    gate = other.gate.get();
    startOffset = other.startOffset.get();
    repeat = other.repeat.get();
    // The CC list is replaced as a whole, and its old storage goes to the reclaimer when one is
    // given.
    ccs.set(other.ccs.toVector(), reclaimer);
}

// With init the row takes the song's default velocity and gate, or 100 and 100 when no settings
// are reachable; without init, velocity and gate are zeroed.
void ArpRow::reset(bool init, Reclaimer* reclaimer)
{
    for (auto& col : cols)
        col.reset();

    const AppSettings* settings = pattern != nullptr && pattern->song != nullptr ? pattern->song->settings : nullptr;
    if (init)
    {
        vel = settings != nullptr ? settings->defaultVelocity.get() : 100;
        gate = settings != nullptr ? settings->defaultGate : 100;
    }
    else
    {
        vel = 0;
        gate = 0;
    }

    startOffset = 0;
    repeat = 1;

    if (!ccs.isEmpty())
        ccs.clear(reclaimer);
}

int ArpRow::getIndex() const noexcept
{
    if (pattern == nullptr)
        return -1;

    // The row's position in its pattern's rows array; a row not stored in that array falls outside
    // the range and gives -1.
    const auto index = this - pattern->rows.data();
    return index >= 0 && index < ArpPattern::numRows ? (int) index : -1;
}

int ArpRow::getEffectiveStartOffset() const noexcept
{
    const int index = getIndex();
    // Rows inside a pattern take the offset the pattern computes for their index; a detached row
    // falls back to its own stored offset.
    return index >= 0 ? pattern->getRowStartOffset(index) : startOffset.get();
}

// With adjustment on, the gate is shortened so offset plus gate stays within 100: gate 80 at
// offset 30 gives 70, and offset 100 gives 1 rather than 0. Gates above 100 are returned
// unchanged.
int ArpRow::getGate() const noexcept
{
    const int g = gate.get();

    if (pattern == nullptr || !pattern->adjustNoteLengthForOffsets.get() || g > 100)
        return g;

    const int offset = getEffectiveStartOffset();
    if (offset + g <= 100)
        return g;

    return juce::jmax(1, 100 - offset);
}

// The first entry for the CC wins; -1 means the row has no value for it.
int ArpRow::getCCValue(int cc) const noexcept
{
    for (const auto& entry : ccs.view())
        if (entry.cc == cc)
            return entry.value;

    return -1;
}

//==============================================================================
// ArpPattern

ArpPattern::ArpPattern(ArpSong* owner) : song(owner) { attachRows(); }

// The source song's current data supplies the shared settings; a source without a song copies its
// own per-pattern values.
ArpPattern::ArpPattern(const ArpPattern& other)
    : ArpPattern(other, other.song != nullptr ? &other.song->data() : nullptr)
{
}

ArpPattern::ArpPattern(const ArpPattern& other, ArpSongData& songVersion) : ArpPattern(other, &songVersion) {}

// Reads and writes go to the same version, so shared values written back match the ones read.
ArpPattern::ArpPattern(const ArpPattern& other, ArpSongData* songVersion)
    : ArpPattern(other, songVersion, songVersion, true)
{
}

// A snapshot is built while it has no song, so no refresh flag is raised.
ArpPattern::ArpPattern(const ArpPattern& other, const ArpSongData* songVersion, ArpSongData* writeTo, bool asCopy)
    : song(asCopy ? other.song : nullptr)
{
    // Rows must point at this pattern before clear and copyFrom touch them.
    attachRows();
    // Sets defaults and a throwaway id and name, both overwritten just below; rows are not reset
    // because they are copied next.
    clear(false, nullptr); // not published yet

    for (int i = 0; i < numRows; ++i)
        rows[(size_t) i].copyFrom(other.rows[(size_t) i], nullptr);

    id.set(other.id.get(), nullptr);
    name.set(other.name.get(), nullptr);

    // The source's effective values, read from and written to one version.
    const bool shared = other.song != nullptr && songVersion != nullptr && songVersion->globalPatternSettings.get();
    // Shared mode needs the source to belong to a song; otherwise to is null and only this
    // pattern's own fields receive the values.
    const auto* from = shared ? songVersion : nullptr;
    auto* to = shared ? writeTo : nullptr;

    writeMoveLeft(to, from != nullptr ? from->globalMoveLeft.get() : other.moveLeftWhenNoteReleased.get());
    // Note priority is written after move-left because priority 3 forces move-left on, overriding
    // a copied false.
    writeNotePriority(to, from != nullptr ? from->globalNotePriority.get() : other.notePriority.get());
    writeNoteNotFound(to, from != nullptr ? from->globalNoteNotFound.get() : other.noteNotFound.get());
    adjustNoteLengthForOffsets = other.adjustNoteLengthForOffsets.get();
    // Steps are never shared, so the plain setter is used; it raises a grid refresh only if this
    // pattern already has a song.
    setSteps(other.steps.get());
    writeShuffle(to, from != nullptr ? from->globalShuffle.get() : other.shuffle.get());
    writeGateAdjust(to, from != nullptr ? from->globalGateAdjust.get() : other.gateAdjust.get());
    lastCC = other.lastCC.get();
    // The song is attached last, so for a snapshot the setters above ran without a song and raised
    // nothing.
    song = other.song;
}

void ArpPattern::attachRows() noexcept
{
    for (auto& row : rows)
        row.pattern = this;
}

// Without an explicit reclaimer, the song's reclaimer is used when the pattern belongs to a song.
void ArpPattern::clear(bool withRows) { clear(withRows, song != nullptr ? song->getReclaimer() : nullptr); }

void ArpPattern::clear(bool withRows, Reclaimer* reclaimer)
{
    // Each clear gives a new id, so triggers that referred to the old id no longer match this
    // pattern.
    id.set(makeNewId(), reclaimer);
    name.set("New Pattern", reclaimer);
    moveLeftWhenNoteReleased = true;
    adjustNoteLengthForOffsets = true;
    notePriority = 1;
    noteNotFound = 1;
    steps = 16;
    shuffle = 0;
    gateAdjust = 0;

    // With withRows false, the row contents are left as they were.
    if (withRows)
        for (auto& row : rows)
            row.reset(true, reclaimer);
}

// Does nothing for a pattern with no song or a song with no settings.
void ArpPattern::raise(int area) const noexcept
{
    if (song != nullptr && song->settings != nullptr)
        song->settings->refreshOptions.raise(area);
}

// Returns the song's current data only while its global pattern settings are on; a null result
// makes the writers update just this pattern.
ArpSongData* ArpPattern::sharedValues() const noexcept
{
    if (song == nullptr)
        return nullptr;
    auto& version = song->data();
    return version.globalPatternSettings.get() ? &version : nullptr;
}

// Each public setter writes to the current song version when settings are global, and always to
// the pattern's own field.
void ArpPattern::setMoveLeftWhenNoteReleased(bool value) { writeMoveLeft(sharedValues(), value); }
void ArpPattern::setNotePriority(int value) { writeNotePriority(sharedValues(), value); }
void ArpPattern::setNoteNotFound(int value) { writeNoteNotFound(sharedValues(), value); }
void ArpPattern::setShuffle(int value) { writeShuffle(sharedValues(), value); }
void ArpPattern::setGateAdjust(int value) { writeGateAdjust(sharedValues(), value); }

namespace
{
// Same rule as sharedValues, but applied to a version the caller supplies.
ArpSongData* sharedIn(ArpSongData& songVersion) noexcept
{
    return songVersion.globalPatternSettings.get() ? &songVersion : nullptr;
}
} // namespace

void ArpPattern::setMoveLeftWhenNoteReleased(bool value, ArpSongData& v) { writeMoveLeft(sharedIn(v), value); }
void ArpPattern::setNotePriority(int value, ArpSongData& v) { writeNotePriority(sharedIn(v), value); }
void ArpPattern::setNoteNotFound(int value, ArpSongData& v) { writeNoteNotFound(sharedIn(v), value); }
void ArpPattern::setShuffle(int value, ArpSongData& v) { writeShuffle(sharedIn(v), value); }
void ArpPattern::setGateAdjust(int value, ArpSongData& v) { writeGateAdjust(sharedIn(v), value); }

// These getters decide sharing from the version passed in, not from the song's current data.
bool ArpPattern::getEffectiveMoveLeft(const ArpSongData& v) const noexcept
{
    return v.globalPatternSettings.get() ? v.globalMoveLeft.get() : moveLeftWhenNoteReleased.get();
}

int ArpPattern::getEffectiveNotePriority(const ArpSongData& v) const noexcept
{
    return v.globalPatternSettings.get() ? v.globalNotePriority.get() : notePriority.get();
}

int ArpPattern::getEffectiveNoteNotFound(const ArpSongData& v) const noexcept
{
    return v.globalPatternSettings.get() ? v.globalNoteNotFound.get() : noteNotFound.get();
}

int ArpPattern::getEffectiveShuffle(const ArpSongData& v) const noexcept
{
    return v.globalPatternSettings.get() ? v.globalShuffle.get() : shuffle.get();
}

int ArpPattern::getEffectiveGateAdjust(const ArpSongData& v) const noexcept
{
    return v.globalPatternSettings.get() ? v.globalGateAdjust.get() : gateAdjust.get();
}

// The pattern's own field is always updated, so turning global settings off leaves it with the
// last value written.
void ArpPattern::writeMoveLeft(ArpSongData* shared, bool value)
{
    if (shared != nullptr)
        shared->globalMoveLeft = value;

    moveLeftWhenNoteReleased = value;
}

void ArpPattern::writeNotePriority(ArpSongData* shared, int value)
{
    value = juce::jlimit(minNotePriority, maxNotePriority, value);

    if (shared != nullptr)
        shared->globalNotePriority = value;

    // The forced move-left below uses the same shared pointer, keeping song-level and
    // pattern-level values in step.
    notePriority = value;

    // "Order pressed" only makes sense when released notes leave no gap.
    if (value == 3)
        writeMoveLeft(shared, true);
}

void ArpPattern::writeNoteNotFound(ArpSongData* shared, int value)
{
    value = juce::jlimit(minNoteNotFound, maxNoteNotFound, value);

    if (shared != nullptr)
        shared->globalNoteNotFound = value;

    noteNotFound = value;
}

void ArpPattern::setSteps(int value)
{
    value = juce::jlimit(minSteps, maxSteps, value);

    // Refreshes the grid only when the clamped value actually differs.
    if (steps.get() != value)
    {
        steps = value;
        raise(RefreshUIOptions::PatternGrid);
    }
}

void ArpPattern::writeShuffle(ArpSongData* shared, int value)
{
    value = juce::jlimit(minShuffle, maxShuffle, value);

    // The song-level value is stored even when this pattern's shuffle is unchanged; the refresh is
    // raised only when the pattern's own field changes.
    if (shared != nullptr)
        shared->globalShuffle = value;

    if (shuffle.get() != value)
    {
        shuffle = value;
        raise(RefreshUIOptions::GateColumn);
        raise(RefreshUIOptions::OffsetColumn);
    }
}

void ArpPattern::writeGateAdjust(ArpSongData* shared, int value)
{
    value = juce::jlimit(minGateAdjust, maxGateAdjust, value);

    if (shared != nullptr)
        shared->globalGateAdjust = value;

    gateAdjust = value;
}

// When isShared() holds, these read the song's globals directly rather than through a supplied
// version.
bool ArpPattern::getEffectiveMoveLeft() const noexcept
{
    return isShared() ? song->globalMoveLeft.get() : moveLeftWhenNoteReleased.get();
}

int ArpPattern::getEffectiveNotePriority() const noexcept
{
    return isShared() ? song->globalNotePriority.get() : notePriority.get();
}

int ArpPattern::getEffectiveNoteNotFound() const noexcept
{
    return isShared() ? song->globalNoteNotFound.get() : noteNotFound.get();
}

int ArpPattern::getEffectiveGateAdjust() const noexcept
{
    return isShared() ? song->globalGateAdjust.get() : gateAdjust.get();
}

// -1 when the pattern has no song.
int ArpPattern::getIndexInSong() const noexcept { return song != nullptr ? song->patterns.indexOf(this) : -1; }

juce::String ArpPattern::getNameWithIndex() const
{
    const bool fromZero = song != nullptr && song->settings != nullptr && song->settings->gridNumbersFromZero.get();
    const int index = getIndexInSong();

    // Index 2 shows as "3" when counting from one, or "2" from zero; a chained pattern gets "^",
    // giving "3^: " followed by the name.
    juce::String text(fromZero ? index : index + 1);
    if (chainAfterPreviousPattern.get())
        text << "^";

    return text + ": " + name.get();
}

// Each CC appears once, sorted ascending.
juce::Array<int> ArpPattern::getUsedCCs() const
{
    juce::Array<int> used;

    for (const auto& row : rows)
        for (const auto& entry : row.ccs.view())
            used.addIfNotAlreadyThere(entry.cc);

    used.sort();
    return used;
}

bool ArpPattern::usesCC(int cc) const noexcept
{
    for (const auto& row : rows)
        for (const auto& entry : row.ccs.view())
            if (entry.cc == cc)
                return true;

    return false;
}

//==============================================================================
// ArpTrigger

int ArpTrigger::getPatternIndex() const
{
    // An empty id gives -1. A non-empty id with no match, or with no song, gives 0. Matching
    // ignores case, unlike findPattern.
    const auto wanted = patternId.get();
    if (wanted.isEmpty())
        return -1;

    if (song != nullptr)
    {
        const auto list = song->patterns.view();
        for (int i = 0; i < list.size(); ++i)
            if (list[i]->id.get().equalsIgnoreCase(wanted))
                return i;
    }

    return 0;
}

// Blank means no note, no pattern id and no held note of zero or more; negative held values count
// as empty.
bool ArpTrigger::isBlank() const
{
    if (note.get() != -1 || patternId.get().isNotEmpty())
        return false;

    for (const auto stored : heldNotes.view())
        if (stored >= 0)
            return false;

    return true;
}

//==============================================================================
// ArpSongVersion

void ArpSongVersion::publish(ArpSongData* next, Reclaimer* reclaimer)
{
    // The new data is marked shared before it becomes visible. This thread's open scope pins then
    // move to it, and the previous version is retired, or deleted when there is no reclaimer.
    markShared(*next);
    auto* previous = current.exchange(next, std::memory_order_seq_cst);
    const auto self = std::this_thread::get_id();
    // Slot 0 is skipped here; slots 1 to maxScopes belong to pinScope.
    for (int i = 1; i <= maxScopes; ++i)
        if (pins[(size_t) i].owner.load(std::memory_order_relaxed) == self)
            pins[(size_t) i].data.store(next, std::memory_order_relaxed);
    Reclaimer::retireOrDelete(reclaimer, previous);
}

// Slot 0 is checked first; when no scope is open anywhere, the scan of the scope slots is skipped.
bool ArpSongVersion::isPinnedByThisThread() const noexcept
{
    const auto self = std::this_thread::get_id();
    if (pins[0].owner.load(std::memory_order_relaxed) == self)
        return true;
    // Most scopes open with no other one open anywhere.
    if (scopesOpen.load(std::memory_order_relaxed) == 0)
        return false;
    for (int i = 1; i <= maxScopes; ++i)
        if (pins[(size_t) i].owner.load(std::memory_order_relaxed) == self)
            return true;
    return false;
}

// Claims the first slot whose owner is the default thread id by compare-exchange and records the
// current version in it. Returns the slot, or -1 when every slot is taken.
int ArpSongVersion::pinScope() noexcept
{
    const auto self = std::this_thread::get_id();
    for (int i = 1; i <= maxScopes; ++i)
    {
        auto& p = pins[(size_t) i];
        std::thread::id free;
        if (p.owner.load(std::memory_order_relaxed) == free
            && p.owner.compare_exchange_strong(free, self, std::memory_order_acquire))
        {
            p.data.store(current.load(std::memory_order_seq_cst), std::memory_order_relaxed);
            scopesOpen.fetch_add(1, std::memory_order_relaxed);
            return i;
        }
    }
    return -1;
}

// slot must be one returned by pinScope, never -1. The count drops before ownership is released,
// which frees the slot for another thread.
void ArpSongVersion::unpinScope(int slot) noexcept
{
    scopesOpen.fetch_sub(1, std::memory_order_relaxed);
    pins[(size_t) slot].owner.store(std::thread::id(), std::memory_order_release);
}

//==============================================================================
// ArpSong

ArpSong::ArpSong(AppSettings* owner) : settings(owner)
{
    // Nobody else sees the song yet.
    const songPins::Unchecked building;
    clear();
}


// Deletes any load still waiting when the song is destroyed.
ArpSong::~ArpSong() { delete waitingLoad.load(std::memory_order_relaxed); }

Reclaimer* ArpSong::getReclaimer() const noexcept { return settings != nullptr ? &settings->reclaimer : nullptr; }

void ArpSong::clear()
{
    auto* reclaimer = getReclaimer();

    // The pattern is cleared before it is placed in any list, so nothing else can see it
    // half-built.
    auto* pattern = new ArpPattern(this);
    pattern->clearUnpublished(true);

    // One version throughout: a restore on another thread may publish a new
    // song meanwhile, which must receive nothing of this one.
    auto& song = data();
    // Triggers are reset to a single new trigger, and the song gets a new id.
    song.triggers.setAll({ new ArpTrigger(this) }, reclaimer);
    song.id.set(makeNewId(), reclaimer);

    // As every pattern-list command: the selection goes with the list, so a
    // block's choice made on the old list (a trigger key, a chain) never
    // lands in the new one, even when the index was 0 already. Announced
    // only when the index changes.
    if (settings != nullptr)
        settings->publishPatternList(song, { pattern }, 0, false);
    else
        song.patterns.setAll({ pattern }, reclaimer);
}

// Walks back to the nearest unchained pattern. With chain flags [off, on, on, off], index 2 gives
// 0. An invalid index gives 0.
int ArpSong::chainStartIn(const PatternView& list, int index) noexcept
{
    if (!list.contains(index))
        return 0;

    for (int i = index; i >= 0; --i)
        if (!list[i]->chainAfterPreviousPattern.get())
            return i;

    return index; // every pattern down to the first is chained
}

// Counts the chained patterns after the chain's start: flags [off, on, on, off] at index 1 give 2.
int ArpSong::chainedCountIn(const PatternView& list, int index) noexcept
{
    if (!list.contains(index))
        return 0;

    int count = 0;
    for (int i = chainStartIn(list, index) + 1; i < list.size() && list[i]->chainAfterPreviousPattern.get(); ++i)
        ++count;

    return count;
}

// Steps through the chain and wraps to its start. With start 0 and count 2, index 1 gives 2 and
// index 2 gives 0.
int ArpSong::nextInChainIn(const PatternView& list, int index) noexcept
{
    if (!list.contains(index))
        return 0;

    const int start = chainStartIn(list, index);
    const int last = start + chainedCountIn(list, index);
    return index >= last ? start : index + 1;
}

int ArpSong::getChainStart(int index) const { return chainStartIn(patterns.view(), index); }

int ArpSong::getChainedPatternsCount(int index) const { return chainedCountIn(patterns.view(), index); }

int ArpSong::getNextPatternIndexInChain(int index) const { return nextInChainIn(patterns.view(), index); }

int ArpSong::resolvePatternIndex(int index) const { return resolveIn(patterns.view(), index); }

ArpPattern* ArpSong::getPatternOrFirst(int index) const { return patternOrFirst(patterns.view(), index); }

int ArpSong::getCurrentPatternIndex() const { return currentPatternIndexIn(data()); }

ArpPattern* ArpSong::getCurrentPattern() const { return currentPatternIn(data()); }

// Without settings, index 0 of the version's own list is resolved; otherwise the list and index
// both come from currentPick for that same version.
int ArpSong::currentPatternIndexIn(const ArpSongData& songVersion) const noexcept
{
    if (settings == nullptr)
        return resolveIn(songVersion.patterns.view(), 0);
    const auto pick = settings->currentPick(songVersion);
    return resolveIn(pick.list, pick.index);
}

ArpPattern* ArpSong::currentPatternIn(const ArpSongData& songVersion) const noexcept
{
    if (settings == nullptr)
        return patternOrFirst(songVersion.patterns.view(), 0);
    const auto pick = settings->currentPick(songVersion);
    return patternOrFirst(pick.list, pick.index);
}

// Needs an exact, case-sensitive id match and returns nullptr when none is found.
ArpPattern* ArpSong::findPattern(const juce::String& patternId) const
{
    for (auto* pattern : patterns.view())
        if (pattern->id.get() == patternId)
            return pattern;

    return nullptr;
}
