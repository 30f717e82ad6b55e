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
        pattern->song->addUndo(true);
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

void ArpSong::addUndo(bool setPosition)
{
    if (!undoEnabled.get())
        return;

    auto* current = getCurrentPattern();
    if (current == nullptr)
        return;

    if (undoList.size() >= maxUndo)
    {
        undoList.remove(0);

        // Keep the position on the snapshot it named, which moved down one
        // place; otherwise the next undo would re-apply the present state.
        if (undoPosition >= 0)
            --undoPosition;
    }

    undoList.add(new ArpPattern(*current));

    if (setPosition)
        undoPosition = undoList.size() - 1;

    lastMoveWasRedo = false;
}
