#include "core/ArpSong.h"

#include "core/AppSettings.h"

juce::String makeNewId() { return juce::Uuid().toDashedString(); }

//==============================================================================
// ArpRowCol

void ArpRowCol::copyFrom(const ArpRowCol& other) noexcept
{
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

ArpRow::ArpRow(ArpPattern* owner, bool init) : pattern(owner)
{
    attachColumns();
    reset(init, nullptr);
}

void ArpRow::attachColumns() noexcept
{
    for (auto& col : cols)
        col.row = this;
}

void ArpRow::copyFrom(const ArpRow& other, Reclaimer* reclaimer)
{
    if (&other == this)
        return;

    for (int i = 0; i < numCols; ++i)
        cols[(size_t) i].copyFrom(other.cols[(size_t) i]);

    vel = other.vel.get();
    gate = other.gate.get();
    startOffset = other.startOffset.get();
    repeat = other.repeat.get();
    ccs.set(other.ccs.toVector(), reclaimer);
}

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

    const auto index = this - pattern->rows.data();
    return index >= 0 && index < ArpPattern::numRows ? (int) index : -1;
}

int ArpRow::getEffectiveStartOffset() const noexcept
{
    const int index = getIndex();
    return index >= 0 ? pattern->getRowStartOffset(index) : startOffset.get();
}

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

ArpPattern::ArpPattern(const ArpPattern& other) : ArpPattern(other, true) {}

// Without song values the settings are written while the copy has no song,
// so only the copy's own fields change.
ArpPattern::ArpPattern(const ArpPattern& other, bool writeSongValues)
    : song(writeSongValues ? other.song : nullptr)
{
    attachRows();
    clear(false);

    for (int i = 0; i < numRows; ++i)
        rows[(size_t) i].copyFrom(other.rows[(size_t) i], nullptr); // not published yet

    id.set(other.id.get(), nullptr);
    name.set(other.name.get(), nullptr);

    setMoveLeftWhenNoteReleased(other.getEffectiveMoveLeft());
    setNotePriority(other.getEffectiveNotePriority());
    setNoteNotFound(other.getEffectiveNoteNotFound());
    adjustNoteLengthForOffsets = other.adjustNoteLengthForOffsets.get();
    setSteps(other.steps.get());
    setShuffle(other.getEffectiveShuffle());
    setGateAdjust(other.getEffectiveGateAdjust());
    lastCC = other.lastCC.get();
    song = other.song;
}

void ArpPattern::attachRows() noexcept
{
    for (auto& row : rows)
        row.pattern = this;
}

void ArpPattern::clear(bool withRows) { clear(withRows, song != nullptr ? song->getReclaimer() : nullptr); }

void ArpPattern::clear(bool withRows, Reclaimer* reclaimer)
{
    id.set(makeNewId(), reclaimer);
    name.set("New Pattern", reclaimer);
    moveLeftWhenNoteReleased = true;
    adjustNoteLengthForOffsets = true;
    notePriority = 1;
    noteNotFound = 1;
    steps = 16;
    shuffle = 0;
    gateAdjust = 0;

    if (withRows)
        for (auto& row : rows)
            row.reset(true, reclaimer);
}

void ArpPattern::raise(int area) const noexcept
{
    if (song != nullptr && song->settings != nullptr)
        song->settings->refreshOptions.raise(area);
}

void ArpPattern::setMoveLeftWhenNoteReleased(bool value)
{
    if (isShared())
        song->globalMoveLeft = value;

    moveLeftWhenNoteReleased = value;
}

void ArpPattern::setNotePriority(int value)
{
    value = juce::jlimit(minNotePriority, maxNotePriority, value);

    if (isShared())
        song->globalNotePriority = value;

    notePriority = value;

    // "Order pressed" only makes sense when released notes leave no gap.
    if (value == 3)
        setMoveLeftWhenNoteReleased(true);
}

void ArpPattern::setNoteNotFound(int value)
{
    value = juce::jlimit(minNoteNotFound, maxNoteNotFound, value);

    if (isShared())
        song->globalNoteNotFound = value;

    noteNotFound = value;
}

void ArpPattern::setSteps(int value)
{
    value = juce::jlimit(minSteps, maxSteps, value);

    if (steps.get() != value)
    {
        steps = value;
        raise(RefreshUIOptions::PatternGrid);
    }
}

void ArpPattern::setShuffle(int value)
{
    value = juce::jlimit(minShuffle, maxShuffle, value);

    if (isShared())
        song->globalShuffle = value;

    if (shuffle.get() != value)
    {
        shuffle = value;
        raise(RefreshUIOptions::GateColumn);
        raise(RefreshUIOptions::OffsetColumn);
    }
}

void ArpPattern::setGateAdjust(int value)
{
    value = juce::jlimit(minGateAdjust, maxGateAdjust, value);

    if (isShared())
        song->globalGateAdjust = value;

    gateAdjust = value;
}

void ArpPattern::setChainAfterPreviousPattern(bool value)
{
    chainAfterPreviousPattern = value;

    if (song != nullptr)
        if (auto* first = song->patterns.getFirst())
            if (first->chainAfterPreviousPattern.get())
                first->chainAfterPreviousPattern = false;
}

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

int ArpPattern::getIndexInSong() const noexcept { return song != nullptr ? song->patterns.indexOf(this) : -1; }

juce::String ArpPattern::getNameWithIndex() const
{
    const bool fromZero = song != nullptr && song->settings != nullptr && song->settings->gridNumbersFromZero.get();
    const int index = getIndexInSong();

    juce::String text(fromZero ? index : index + 1);
    if (chainAfterPreviousPattern.get())
        text << "^";

    return text + ": " + name.get();
}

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
    auto* previous = current.exchange(next, std::memory_order_seq_cst);
    Reclaimer::retireOrDelete(reclaimer, previous);
}

//==============================================================================
// ArpSong

ArpSong::ArpSong(AppSettings* owner) : settings(owner) { clear(); }

ArpSong::~ArpSong() { delete waitingLoad.load(std::memory_order_relaxed); }

Reclaimer* ArpSong::getReclaimer() const noexcept { return settings != nullptr ? &settings->reclaimer : nullptr; }

void ArpSong::clear()
{
    auto* reclaimer = getReclaimer();

    auto* pattern = new ArpPattern(this);
    pattern->clearUnpublished(true);

    patterns.setAll({ pattern }, reclaimer);
    triggers.setAll({ new ArpTrigger(this) }, reclaimer);
    id.set(makeNewId(), reclaimer);

    if (settings != nullptr)
        settings->setCurrentPattern(0);
}

int ArpSong::getChainStart(int index) const
{
    const auto list = patterns.view();
    if (!list.contains(index))
        return 0;

    for (int i = index; i >= 0; --i)
        if (!list[i]->chainAfterPreviousPattern.get())
            return i;

    return index; // every pattern down to the first is chained
}

int ArpSong::getChainedPatternsCount(int index) const
{
    const auto list = patterns.view();
    if (!list.contains(index))
        return 0;

    int start = index;
    for (int i = index; i >= 0; --i)
    {
        if (!list[i]->chainAfterPreviousPattern.get())
        {
            start = i;
            break;
        }
    }

    int count = 0;
    for (int i = start + 1; i < list.size() && list[i]->chainAfterPreviousPattern.get(); ++i)
        ++count;

    return count;
}

int ArpSong::getNextPatternIndexInChain(int index) const
{
    if (!patterns.view().contains(index))
        return 0;

    const int start = getChainStart(index);
    const int last = start + getChainedPatternsCount(index);
    return index >= last ? start : index + 1;
}

int ArpSong::resolvePatternIndex(int index) const
{
    return patterns.view().contains(index) ? index : 0;
}

ArpPattern* ArpSong::getPatternOrFirst(int index) const { return patternOrFirst(patterns.view(), index); }

int ArpSong::getCurrentPatternIndex() const
{
    return resolvePatternIndex(settings != nullptr ? settings->engine.currentPattern.get() : 0);
}

ArpPattern* ArpSong::getCurrentPattern() const
{
    return getPatternOrFirst(settings != nullptr ? settings->engine.currentPattern.get() : 0);
}

ArpPattern* ArpSong::findPattern(const juce::String& patternId) const
{
    for (auto* pattern : patterns.view())
        if (pattern->id.get() == patternId)
            return pattern;

    return nullptr;
}
