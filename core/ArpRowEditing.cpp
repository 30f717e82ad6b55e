// Row editing by grid column id, cell texts and the undo list.
//
// Edits never fail: values are clamped to their column's range, unchanged
// values and refused cells are ignored. Every change records a snapshot of the
// current pattern first (while the song's undoEnabled is set).

#include "core/ArpSong.h"

#include "core/AppSettings.h"

#include <cstdint>
#include <limits>

namespace
{
int saturate(std::int64_t value) noexcept
{
    return (int) juce::jlimit<std::int64_t>(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
}

// Rounds toward zero to a multiple of step.
std::int64_t truncateTo(std::int64_t value, std::int64_t step) noexcept { return (value / step) * step; }
} // namespace

//==============================================================================
// Texts

juce::String ArpRowCol::getDisplay() const
{
    const int index = noteIndex.get();
    if (index < 1)
        return "-";

    juce::String text(index);
    const int t = trans.get();
    if (t > 0)
        text << "+" << t;
    else if (t < 0)
        text << "-" << -(std::int64_t) t;

    return text;
}

juce::String ArpRow::getStartOffsetDisplay() const
{
    const int offset = getEffectiveStartOffset();
    return offset == 0 ? juce::String() : juce::String(offset);
}

juce::String ArpRow::getTextAtColumn(int columnId) const
{
    if (columnId >= firstNoteColumn && columnId <= lastNoteColumn)
        return cols[(size_t) (columnId - firstNoteColumn)].getDisplay();

    switch (columnId)
    {
        case gateColumn:
            return juce::String(getGate());

        case velocityColumn:
            return juce::String(vel.get());

        case offsetColumn:
        {
            const auto* settings = pattern != nullptr && pattern->song != nullptr ? pattern->song->settings : nullptr;

            // The repeat view gives what it edits, as the grid draws it.
            if (settings != nullptr && settings->showRepeatColumn.get())
                return repeat.get() == 1 ? juce::String() : juce::String(repeat.get());

            return getStartOffsetDisplay();
        }

        case ccColumn:
        {
            const int value = pattern != nullptr ? getCCValue(pattern->lastCC.get()) : -1;
            return value < 0 ? juce::String() : juce::String(value);
        }

        default:
            return {};
    }
}

//==============================================================================
// Editing

void ArpRow::recordUndo()
{
    if (pattern != nullptr && pattern->song != nullptr)
        pattern->song->addUndo(true, pattern);
}

bool ArpRow::isOffsetRefused() const noexcept
{
    // Shuffle owns the start offset of odd rows.
    return pattern != nullptr && pattern->getEffectiveShuffle() > 0 && (getIndex() % 2) == 1;
}

void ArpRow::setValueAtColumn(int columnId, int value, bool transpose)
{
    if (columnId >= firstNoteColumn && columnId <= lastNoteColumn)
    {
        auto& col = cols[(size_t) (columnId - firstNoteColumn)];

        if (!transpose)
        {
            if (value != col.noteIndex.get())
            {
                recordUndo();
                const int index = juce::jlimit(0, maxNoteIndex, value);
                col.noteIndex = index;
                if (index == 0)
                    col.trans = 0;
            }

            if (value == 0)
            {
                col.noteIndex = 0;
                col.trans = 0;
            }

            return;
        }

        // An empty cell has no transpose.
        if (col.noteIndex.get() < 1)
        {
            col.trans = 0;
            return;
        }

        if (value != col.trans.get())
        {
            recordUndo();
            const int t = juce::jlimit(-127, 127, value);
            if (t >= -maxTranspose && t <= maxTranspose)
                col.trans = t;
        }

        return;
    }

    switch (columnId)
    {
        case gateColumn:
        {
            if (value == gate.get())
                return;

            recordUndo();
            int g = value;
            if (g <= 100 && pattern != nullptr && pattern->adjustNoteLengthForOffsets.get())
            {
                const int offset = startOffset.get();
                if ((std::int64_t) offset + g > 100)
                    g = 100 - offset;
            }

            gate = juce::jlimit(minGate, maxGate, g);
            return;
        }

        case velocityColumn:
            if (value != vel.get())
            {
                recordUndo();
                vel = juce::jlimit(0, maxVelocity, value);
            }
            return;

        case offsetColumn:
        {
            const auto* settings = pattern != nullptr && pattern->song != nullptr ? pattern->song->settings : nullptr;

            if (settings != nullptr && settings->showRepeatColumn.get())
            {
                if (value != repeat.get())
                {
                    recordUndo();
                    repeat = juce::jlimit(minRepeat, maxRepeat, value);
                }
                return;
            }

            if (isOffsetRefused())
                return;

            if (value != startOffset.get())
            {
                recordUndo();
                startOffset = juce::jlimit(0, maxStartOffset, value);
            }
            return;
        }

        case ccColumn:
            if (pattern != nullptr)
                setCC(pattern->lastCC.get(), value);
            return;

        default:
            return;
    }
}

void ArpRow::addToValueAtColumn(int columnId, int amount, bool coarse, bool transpose, bool onlyExistingNotes)
{
    const auto* settings = pattern != nullptr && pattern->song != nullptr ? pattern->song->settings : nullptr;
    const bool repeatView = settings != nullptr && settings->showRepeatColumn.get();

    std::int64_t next = 0;

    if (columnId >= firstNoteColumn && columnId <= lastNoteColumn)
    {
        const auto& col = cols[(size_t) (columnId - firstNoteColumn)];
        const std::int64_t current = transpose ? col.trans.get() : col.noteIndex.get();

        // A step over a selection leaves its empty cells empty.
        if (onlyExistingNotes && !transpose && current <= 0)
            next = current;
        else
            next = current + amount;

        setValueAtColumn(columnId, saturate(next), transpose);
        return;
    }

    std::int64_t current = 0;
    switch (columnId)
    {
        case gateColumn: current = gate.get(); break;
        case velocityColumn: current = vel.get(); break;
        case offsetColumn: current = repeatView ? repeat.get() : startOffset.get(); break;
        case ccColumn: current = pattern != nullptr ? getCCValue(pattern->lastCC.get()) : -1; break;
        default: return;
    }

    if (!coarse || (columnId == offsetColumn && repeatView))
    {
        next = current + amount;
    }
    else if (columnId == gateColumn)
    {
        next = truncateTo(current, 25) + (amount > 0 ? 25 : -25);
    }
    else if (amount > 0 && current < 0)
    {
        next = 0; // first coarse step up on a controller without an entry
    }
    else
    {
        // Steps of 16 land on 0, 16, ... 112, 128; 127 counts as 128.
        const std::int64_t base = current == 127 ? 128 : current;
        next = truncateTo(base, 16) + (amount > 0 ? 16 : -16);
    }

    setValueAtColumn(columnId, saturate(next), transpose);
}

void ArpRow::setCC(int cc, int value)
{
    recordUndo();

    // A controller number outside MIDI's range cannot be sent or saved.
    if (cc < 0 || cc > ArpPattern::maxCC)
        return;

    const int v = juce::jmin(value, 127);
    auto* song = pattern != nullptr ? pattern->song : nullptr;
    auto* settings = song != nullptr ? song->settings : nullptr;

    // A changed controller moves to the end of the row's output order.
    ccs.modify(
        [cc, v](std::vector<ArpRowCC>& list) {
            list.erase(std::remove_if(list.begin(), list.end(), [cc](const ArpRowCC& e) { return e.cc == cc; }),
                       list.end());
            if (v >= 0)
                list.push_back({ cc, v });
        },
        song != nullptr ? song->getReclaimer() : nullptr);

    if (settings == nullptr)
        return;

    settings->refreshOptions.raise(RefreshUIOptions::PatternControls);

    // While the engine is idle the value is heard at once; while it plays,
    // the row sends it when it next fires.
    if (v >= 0 && settings->sendCCsWhileEditing.get() && !settings->engine.active.get())
        settings->queueUiMidi(juce::MidiMessage::controllerEvent(1, cc & 0x7f, v & 0x7f));
}

//==============================================================================
// Undo

void ArpSong::addUndo(bool setPosition, const ArpPattern* pattern) { addUndo(data(), setPosition, pattern); }

void ArpSong::addUndo(const ArpSongData& songVersion, bool setPosition, const ArpPattern* pattern)
{
    if (!undoEnabled.get())
        return;

    const auto* source = pattern != nullptr && songVersion.patterns.indexOf(pattern) >= 0
                             ? pattern
                             : currentPatternIn(songVersion);
    if (source == nullptr)
        return;

    if (undoList.size() >= maxUndo)
    {
        undoList.remove(0);

        // Keep the position on the snapshot it named, which moved down one
        // place; otherwise the next undo would re-apply the present state.
        if (undoPosition >= 0)
            --undoPosition;
    }

    // Taking a snapshot must not write the song-wide settings.
    undoList.add(ArpPattern::makeSnapshot(*source, songVersion).release());

    if (setPosition)
        undoPosition = undoList.size() - 1;

    lastMoveWasRedo = false;
}

namespace
{
// A pattern replaced whole keeps every place of the list: its publication
// keeps the selection, and the word moves on to it with the index it holds.
void replacePattern(ArpSong& song, ArpSongData& version, int index, ArpPattern* pattern)
{
    const auto stamp = version.patterns.replace(index, pattern, song.getReclaimer());
    if (song.settings != nullptr && stamp.has_value())
        song.settings->engine.currentPattern.moveOnTo(version.loadNumber, *stamp);
}

// Puts a copy of the snapshot in place of the pattern at index of the
// version when the snapshot belongs to it. The copy starts unchained; the
// pattern keeps its place in a chain, which the snapshot does not record.
bool restoreSnapshot(ArpSong& song, ArpSongData& version, int index, const ArpPattern& snapshot)
{
    auto* current = version.patterns[index];
    if (current == nullptr || snapshot.id.get() != current->id.get())
        return false;

    auto* restored = new ArpPattern(snapshot, version);
    restored->chainAfterPreviousPattern = current->chainAfterPreviousPattern.get();
    replacePattern(song, version, index, restored);
    return true;
}

// The index of the pattern a command works on in the version: `pattern`
// when given (-1 once it has left the list), else the current one, resolved
// once.
int indexToEdit(const ArpSong& song, const ArpSongData& version, const ArpPattern* pattern)
{
    return pattern != nullptr ? version.patterns.indexOf(pattern) : song.currentPatternIndexIn(version);
}


// Whether two snapshots hold the same state of the same pattern: everything a
// snapshot records (a snapshot keeps no chain flag).
bool sameSnapshot(const ArpPattern& a, const ArpPattern& b)
{
    if (a.id.get() != b.id.get() || a.name.get() != b.name.get()
        || a.moveLeftWhenNoteReleased.get() != b.moveLeftWhenNoteReleased.get()
        || a.adjustNoteLengthForOffsets.get() != b.adjustNoteLengthForOffsets.get()
        || a.notePriority.get() != b.notePriority.get() || a.noteNotFound.get() != b.noteNotFound.get()
        || a.steps.get() != b.steps.get() || a.shuffle.get() != b.shuffle.get()
        || a.gateAdjust.get() != b.gateAdjust.get() || a.lastCC.get() != b.lastCC.get())
        return false;

    for (size_t r = 0; r < a.rows.size(); ++r)
    {
        const auto& x = a.rows[r];
        const auto& y = b.rows[r];
        if (x.vel.get() != y.vel.get() || x.gate.get() != y.gate.get() || x.startOffset.get() != y.startOffset.get()
            || x.repeat.get() != y.repeat.get())
            return false;
        for (size_t c = 0; c < x.cols.size(); ++c)
            if (x.cols[c].noteIndex.get() != y.cols[c].noteIndex.get() || x.cols[c].trans.get() != y.cols[c].trans.get()
                || x.cols[c].fixedNote.get() != y.cols[c].fixedNote.get())
                return false;
        const auto xs = x.ccs.view();
        const auto ys = y.ccs.view();
        if (xs.size() != ys.size())
            return false;
        for (int i = 0; i < xs.size(); ++i)
            if (xs[i].cc != ys[i].cc || xs[i].value != ys[i].value)
                return false;
    }
    return true;
}
} // namespace

// undoPosition names the snapshot the next undo applies (-1: none). After a
// recorded edit it is the last snapshot and the present state is not in the
// list; while steps are undone, the pattern shows the snapshot after it.
//
// Undo, redo and the row operations look the song up once: a restore on
// another thread may publish a new song meanwhile, and the edit then lands
// in the old one whole, never a copy of the old song's pattern in the new.
bool ArpSong::undo(const ArpPattern* patternToEdit)
{
    int p = undoPosition;
    if (!juce::isPositiveAndBelow(p, undoList.size()))
        return false;

    // Resolved once: the audio thread may switch the current pattern while
    // this runs, and the present state recorded must be the one replaced.
    auto& song = data();
    const int index = indexToEdit(*this, song, patternToEdit);
    const auto* pattern = song.patterns[index];

    // Another pattern's snapshot blocks before anything is recorded.
    if (pattern == nullptr || undoList[p]->id.get() != pattern->id.get())
        return false;

    // Redo applies the snapshot right after the one undo applies. Unless
    // that one already holds the pattern's present state, the present state
    // goes there first: at the end of the list after an edit, and between
    // two snapshots when the undo that went before was another pattern's
    // (or the pattern changed unrecorded since). A full list gives up its
    // oldest snapshot other than the one about to be applied.
    if (undoEnabled.get())
    {
        auto present = ArpPattern::makeSnapshot(*pattern, song);
        if (p + 1 >= undoList.size() || !sameSnapshot(*undoList[p + 1], *present))
        {
            if (undoList.size() >= maxUndo)
            {
                const int dropped = p > 0 ? 0 : 1;
                undoList.remove(dropped);
                if (dropped < p)
                    --p;
            }
            undoList.insert(p + 1, present.release());
        }
    }

    if (!restoreSnapshot(*this, song, index, *undoList[p]))
        return false;

    undoPosition = p - 1;
    lastMoveWasRedo = false;
    return true;
}

bool ArpSong::redo(const ArpPattern* patternToEdit)
{
    // The pattern shows the snapshot at p + 1; redo applies the one after.
    const int p = undoPosition;
    if (p < -1 || p + 2 >= undoList.size())
        return false;

    auto& song = data();
    if (!restoreSnapshot(*this, song, indexToEdit(*this, song, patternToEdit), *undoList[p + 2]))
        return false;

    undoPosition = p + 1;
    lastMoveWasRedo = true;
    return true;
}

//==============================================================================
// Row operations

std::unique_ptr<ArpPattern> ArpPattern::makeSnapshot(const ArpPattern& source)
{
    return std::unique_ptr<ArpPattern>(
        new ArpPattern(source, source.song != nullptr ? &source.song->data() : nullptr, nullptr, false));
}

std::unique_ptr<ArpPattern> ArpPattern::makeSnapshot(const ArpPattern& source, const ArpSongData& songVersion)
{
    return std::unique_ptr<ArpPattern>(new ArpPattern(source, &songVersion, nullptr, false));
}

std::unique_ptr<ArpPattern> ArpPattern::makeRearranged(const ArpPattern& source, const std::array<int, 16>& rowSources)
{
    auto copy = std::make_unique<ArpPattern>(source.song);

    // Nobody else sees the copy yet: nothing to retire.
    copy->id.set(source.id.get(), nullptr);
    copy->name.set(source.name.get(), nullptr);
    copy->moveLeftWhenNoteReleased = source.moveLeftWhenNoteReleased.get();
    copy->adjustNoteLengthForOffsets = source.adjustNoteLengthForOffsets.get();
    copy->notePriority = source.notePriority.get();
    copy->noteNotFound = source.noteNotFound.get();
    copy->steps = source.steps.get();
    copy->shuffle = source.shuffle.get();
    copy->gateAdjust = source.gateAdjust.get();
    copy->chainAfterPreviousPattern = source.chainAfterPreviousPattern.get();
    copy->lastCC = source.lastCC.get();

    for (size_t i = 0; i < rowSources.size(); ++i)
    {
        const int from = rowSources[i];
        if (juce::isPositiveAndBelow(from, numRows))
            copy->rows[i].copyFrom(source.rows[(size_t) from], nullptr);
        else
            copy->rows[i].reset(true, nullptr);
    }

    return copy;
}

std::unique_ptr<ArpPattern> ArpPattern::makeWithChain(const ArpPattern& source, bool chained)
{
    static const auto sameRows = [] {
        std::array<int, numRows> sources {};
        for (int i = 0; i < numRows; ++i)
            sources[(size_t) i] = i;
        return sources;
    }();
    auto copy = makeRearranged(source, sameRows);
    copy->chainAfterPreviousPattern = chained;
    return copy;
}

namespace
{
using RowSources = std::array<int, ArpPattern::numRows>;

// Row i of the result comes from row map(i) of the pattern (-1: a fresh
// row). Recorded as one undo step, published as one store.
template <typename Map>
void rearrangeRows(ArpSong& song, const ArpPattern* pattern, Map&& map)
{
    auto& version = song.data();
    const int index = indexToEdit(song, version, pattern);
    const auto* current = version.patterns[index];
    if (current == nullptr)
        return;

    RowSources sources {};
    for (int i = 0; i < ArpPattern::numRows; ++i)
        sources[(size_t) i] = map(i);

    song.addUndo(version, true, current);
    replacePattern(song, version, index, ArpPattern::makeRearranged(*current, sources).release());
}
} // namespace

void ArpSong::insertRow(int row, const ArpPattern* pattern)
{
    if (!juce::isPositiveAndBelow(row, ArpPattern::numRows))
        return;

    rearrangeRows(*this, pattern, [row](int i) { return i < row ? i : (i == row ? -1 : i - 1); });
}

void ArpSong::deleteRow(int row, const ArpPattern* pattern)
{
    if (!juce::isPositiveAndBelow(row, ArpPattern::numRows))
        return;

    rearrangeRows(*this, pattern, [row](int i) { return i < row ? i : (i + 1 < ArpPattern::numRows ? i + 1 : -1); });
}

void ArpSong::rotateRows(bool up, const ArpPattern* pattern)
{
    constexpr int n = ArpPattern::numRows;
    rearrangeRows(*this, pattern, [up](int i) { return up ? (i + 1) % n : (i + n - 1) % n; });
}
