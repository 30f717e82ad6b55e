// Step playback: at every tick the engine picks the pattern and its row,
// applies the step's input to the held notes when the row starts, fires the
// row (controllers, then one note per distinct note of its columns, with
// gate, velocity, start offset and repeats), and sends the note-ons and
// note-offs that fall due. Also the pattern switching by chains and trigger
// keys, and stop().
//
// Runs on the thread that owns the engine, without allocating: pending and
// recorded messages and the scratch lists have their capacity reserved.

#include "core/ArpEngine.h"

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "core/RefreshUIOptions.h"
#include "core/SelectionRead.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
constexpr int ticksPerStep = 100;

// A row's start offset as the tick of its step at which the row starts.
int startTickOf(int startOffset) noexcept { return juce::jlimit(0, ticksPerStep - 1, startOffset); }

// By the kind the record was classified as when it was made: the same answer
// as asking the message, without a call per record.
bool isNoteOffRecord(const MidiMessageEx& m) noexcept { return m.kind == MidiMessageEx::kindNoteOff; }
bool isNoteOnRecord(const MidiMessageEx& m) noexcept { return m.kind == MidiMessageEx::kindNoteOn; }

std::int64_t positionOf(const MidiMessageEx& m) noexcept
{
    return (std::int64_t) m.step * ticksPerStep + m.tick;
}

int firstDataByte(const MidiMessageEx& m) noexcept
{
    return m.message.getRawDataSize() > 1 ? (int) m.message.getRawData()[1] : -1;
}

// The index a trigger's pattern id names in the list, as
// ArpTrigger::getPatternIndex finds it: -1 for no id, the first pattern for
// one that is gone.
int indexOfPattern(const ArpSong::PatternView& list, const juce::String& id)
{
    if (id.isEmpty())
        return -1;
    for (int i = 0; i < list.size(); ++i)
        if (list[i]->id.get().equalsIgnoreCase(id))
            return i;
    return 0;
}

// A record the engine makes for the output: channel 1, no sample position
// until it is sent.
MidiMessageEx makeRecord(const juce::MidiMessage& message)
{
    MidiMessageEx record(message);
    record.samplePosition = -1;
    return record;
}
} // namespace

// What a block appends before its ticks (the input the pipeline lets in, the
// switch's note-offs and presses, the all-notes-off with its sweep, the
// window's queue) leaves room for everything that can be pending: the ticks
// then keep that room (blockHasRoomFor), and every note-off due in the block
// fits the list's reserve.
static_assert(ArpEngine::eventsCapacity / 2 + 2 * StepProcessor::pressedKeysCapacity + 1 + 128
                      + AppSettings::uiMidiQueueCapacity + ArpEngine::pendingMessagesCapacity
                  <= ArpEngine::eventsCapacity,
              "the event list's reserve must hold every pending note-off");

static_assert(ArpTrigger::maxHeldNotes <= ArpEngine::heldNotesCapacity, "an entry's notes fit the step's scratch list");

ArpEngine::StepScratch::StepScratch()
{
    notesBefore.ensureStorageAllocated(heldNotesCapacity);
    sentOffIds.ensureStorageAllocated(pendingMessagesCapacity);
    entries.ensureStorageAllocated(StepProcessor::quantisedNotesCapacity);
    keptPending.ensureStorageAllocated(pendingMessagesCapacity);
}

//==============================================================================
// Current pattern

bool PatternSelection::pickIn(const ArpSongData& version, const void* heldList, Pick& pick) const noexcept
{
    return pickIn(version, heldList, pick, [](LookupPoint) {});
}

bool ArpEngine::inBlockOnEngineThread() const noexcept
{
    // The cache is the engine thread's: asked about on that thread only.
    return (offline || owner.isCurrentThread()) && playingPatternCache.inBlock;
}

const ArpEngine::SelectionPick& ArpEngine::blockSelection()
{
    auto& cache = playingPatternCache;
    if (currentPattern.read() != cache.pick.word)
    {
        SelectionPick pick;
        if (readSelection(*cache.song, cache.pick.list.identity(), pick))
        {
            // A restore has published a newer song: this one plays on as it
            // was until the block ends, and selects nothing more.
            if (!offline && PatternSelection::namesNewerVersion(pick.word, cache.song->loadNumber))
                pick.index = cache.pick.index;
            cache.pick = pick;
            cache.pattern = ArpSong::patternOrFirst(pick.list, pick.index);
        }
    }
    return cache.pick;
}

ArpEngine::SelectionPick ArpEngine::currentSelection(const ArpSongData& song)
{
    if (inBlockOnEngineThread())
        return blockSelection();
    SelectionPick pick;
    readSelection(song, nullptr, pick);
    return pick;
}

int ArpEngine::getPlayingPatternIndex() const
{
    const auto pick = const_cast<ArpEngine*>(this)->currentSelection(settings->song.data());
    return ArpSong::resolveIn(pick.list, pick.index);
}

ArpPattern* ArpEngine::getPlayingPattern() const
{
    // Patterns are changed through their shared values; the engine reads.
    if (inBlockOnEngineThread())
        return const_cast<ArpPattern*>(const_cast<ArpEngine*>(this)->blockPattern());
    SelectionPick pick;
    readSelection(settings->song.data(), nullptr, pick);
    return ArpSong::patternOrFirst(pick.list, pick.index);
}

const ArpPattern* ArpEngine::blockPattern()
{
    if (!playingPatternCache.inBlock)
        return getPlayingPattern();
    blockSelection();
    return playingPatternCache.pattern;
}

int ArpEngine::rowStartOffset(const ArpPattern& pattern, int index) const noexcept
{
    const auto& cache = playingPatternCache;
    if (cache.inBlock && pattern.song == &settings->song)
        return pattern.getRowStartOffset(index, *cache.song);
    return pattern.getRowStartOffset(index);
}

void ArpEngine::setCurrentPattern(int index) { setCurrentPattern(settings->song.data(), index); }

bool ArpEngine::selectIfStill(const ArpSongData& version, const SelectionPick& pick, int index)
{
    if (this == &settings->engine)
        return settings->setCurrentPatternIfStill(version, index, pick);

    const bool changes = index >= 0 && index != currentPattern.get();
    setCurrentPattern(version, index);
    return changes;
}

void ArpEngine::setCurrentPattern(const ArpSongData& version, int index)
{
    // The live engine goes through the instance's one selection path.
    if (this == &settings->engine)
    {
        settings->setCurrentPattern(version, index);
        return;
    }

    if (index < 0 || index == currentPattern.get())
        return;

    currentPattern = index;
    // An offline engine (the MIDI export's) selects for itself only: the
    // instance's selection hooks and the window hear nothing of it.
    if (!offline)
        settings->announcePatternChange(uiRefresh);
}

bool ArpEngine::moveNextPattern(bool inChain)
{
    // One song version, one list and the selection chosen on it.
    const auto& song = settings->song.data();
    const auto pick = currentSelection(song);
    const int p = ArpSong::resolveIn(pick.list, pick.index);
    const int n = inChain ? ArpSong::nextInChainIn(pick.list, p) : p + 1;

    if (n < 0 || n == p)
        return false;

    return selectIfStill(song, pick, n);
}

void ArpEngine::returnToChainStart()
{
    const auto& song = settings->song.data();
    const auto pick = currentSelection(song);
    const int p = ArpSong::resolveIn(pick.list, pick.index);
    const int first = ArpSong::chainStartIn(pick.list, p);
    if (first == p)
        return;

    selectIfStill(song, pick, first);
    if (uiRefresh)
        settings->refreshOptions.raiseAll();
}

void ArpEngine::gatherStepTriggers()
{
    auto& t = stepTriggers;
    t.byKey.fill(nullptr);
    t.keys.fill(0);
    t.downKeysGathered = false;
    t.keyDownKnown.fill(0);

    int found = 0;
    for (const auto* trigger : settings->song.triggers.view())
    {
        const int key = trigger->note.get();
        if (key < 0 || key > 127 || t.byKey[(size_t) key] != nullptr)
            continue;
        t.byKey[(size_t) key] = trigger;
        t.storedNotes[(size_t) key] = trigger->heldNotes.view();
        t.keys[(size_t) (key >> 5)] |= 1u << (key & 31);
        // Later triggers of a key never count.
        if (++found == 128)
            break;
    }
}

template <typename Fn>
void ArpEngine::forEachStoredNoteOfKey(int key, Fn&& fn) const
{
    int taken = 0;
    for (const int stored : stepTriggers.storedNotes[(size_t) key])
    {
        if (stored < 0 || stored > 127)
            continue;
        if (taken++ == ArpTrigger::maxHeldNotes)
            break;
        fn(stored);
    }
}

int ArpEngine::storedNotesOfKey(int key, int* notes) const
{
    int count = 0;
    forEachStoredNoteOfKey(key, [notes, &count](int n) { notes[count++] = n; });
    return count;
}

void ArpEngine::gatherDownKeysStoring()
{
    auto& t = stepTriggers;
    t.downKeysGathered = true;
    t.storedByOtherDownKey.fill(0);

    // Only keys with a trigger store anything.
    for (int w = 0; w < 4; ++w)
    {
        for (std::uint32_t bits = t.keys[(size_t) w]; bits != 0; bits &= bits - 1)
        {
            int bit = 0;
            while (((bits >> bit) & 1u) == 0)
                ++bit;
            const int key = w * 32 + bit;
            if (!isKeyDown(key))
                continue;
            forEachStoredNoteOfKey(key, [&t, key](int n) {
                if (n != key) // another key than the note's own
                    t.storedByOtherDownKey[(size_t) (n >> 5)] |= 1u << (n & 31);
            });
        }
    }
}

// The first trigger key of the step that names a pattern decides, before the
// step's row fires.
void ArpEngine::switchByTriggerKeys(std::int64_t step)
{
    getQuantisedNotes(step, true, false, stepScratch.entries);

    bool gathered = false;
    for (const auto* entry : stepScratch.entries)
    {
        if (!isNoteOnRecord(entry->event))
            continue; // a pedal press selects nothing

        if (!std::exchange(gathered, true))
            gatherStepTriggers();
        const auto* trigger = triggerOfKey(firstDataByte(entry->event));
        if (trigger == nullptr || trigger->patternId.get().isEmpty())
            continue;

        // Looked up in the list the selection was chosen on, and not over a
        // selection made since (see selectIfStill).
        const auto& song = settings->song.data();
        const auto pick = currentSelection(song);
        const int index = indexOfPattern(pick.list, trigger->patternId.get());
        if (index >= 0)
            selectIfStill(song, pick, index);
        return;
    }
}

//==============================================================================
// The step's input

bool ArpEngine::isKeyDown(int key) const
{
    // A key with a release waiting in the list counts as up.
    return quantisedNotes.countNoteOffs(key) == 0 && quantisedNotes.countNoteOns(key) > 0;
}

bool ArpEngine::releaseLetsStay(int note)
{
    if (note < 0 || note > 127)
        return false;

    // The input of a step changes no key's state (the step's entries leave
    // the list only after it): each key is looked up once, and the down keys'
    // stored notes gathered once.
    auto& t = stepTriggers;
    const auto word = (size_t) (note >> 5);
    const auto bit = 1u << (note & 31);
    if ((t.keyDownKnown[word] & bit) == 0)
    {
        t.keyDownKnown[word] |= bit;
        if (isKeyDown(note))
            t.keyDown[word] |= bit;
        else
            t.keyDown[word] &= ~bit;
    }
    if ((t.keyDown[word] & bit) != 0)
        return true;

    if (!t.downKeysGathered)
        gatherDownKeysStoring();
    return (t.storedByOtherDownKey[word] & bit) != 0;
}

void ArpEngine::applyStepInput(std::int64_t step, bool pressesToo)
{
    getQuantisedNotes(step, true, true, stepScratch.entries);
    auto& notes = stepScratch.inputNotes;
    bool gathered = false;

    for (auto* entry : stepScratch.entries)
    {
        const auto& event = entry->event;
        const bool noteOn = isNoteOnRecord(event);
        const bool noteOff = isNoteOffRecord(event);
        if (!pressesToo && !noteOff)
            continue;

        if (noteOn || noteOff)
        {
            const int key = firstDataByte(event);

            // A trigger key stands for its stored notes (none: it only
            // selects patterns); any other key for itself.
            int count = 0;
            if (!std::exchange(gathered, true))
                gatherStepTriggers();
            if (triggerOfKey(key) != nullptr)
                count = storedNotesOfKey(key, notes.data());
            else if (key >= 0 && key <= 127)
                notes[(size_t) count++] = key;

            if (noteOff)
            {
                // A note stays held while its own key is down again, or while
                // another key that is down stores it.
                int released = 0;
                for (int i = 0; i < count; ++i)
                    if (!releaseLetsStay(notes[(size_t) i]))
                        notes[(size_t) released++] = notes[(size_t) i];
                removeHeldNotes(notes.data(), released);
            }
            else
            {
                addHeldNotes(notes.data(), count);
            }
        }

        entry->applied = true;
    }
}

//==============================================================================
// Sending

double ArpEngine::timeOfTick(std::int64_t t) const
{
    // MIDI-file ticks at 120 per step, divided by the speed; exact for the
    // speeds the song offers.
    double speed = (double) (float) settings->song.speed;
    if (!std::isfinite(speed) || speed <= 0.0)
        speed = 1.0;
    return std::trunc((double) (t * 12) / (10.0 * speed));
}

void ArpEngine::sendMessage(MidiMessageEx& record, int sampleOffset, double time, juce::Array<MidiMessageEx>& events)
{
    record.samplePosition = sampleOffset;
    record.time = time;
    events.add(record);
    if (uiRefresh && isNoteOnRecord(record))
        settings->refreshOptions.processPlaying(record, sampleOffset);
}

void ArpEngine::recordSent(const juce::Array<MidiMessageEx>& events, int from)
{
    // The recording has a fixed size; once full it keeps the beginning of the
    // performance and takes nothing more until the next start.
    for (int i = from; i < events.size() && recordedMessages.size() < recordedMessagesCapacity; ++i)
        recordedMessages.add(events.getReference(i));
}

//==============================================================================
// One tick

void ArpEngine::onStep(std::int64_t step, int tick, int sampleOffset, juce::Array<MidiMessageEx>& events)
{
    // Every start (and every tick of the start wait) begins a new
    // recording from the first pattern of the chain.
    if (step < 0 || (step == 0 && tick == 0))
    {
        clearRecordedMessages();
        returnToChainStart();
    }

    // While the held notes are the last pressed notes, the tick's end has
    // nothing to update: no copy is needed.
    const bool heldAreLastPressed = lastPressedAreHeld();
    if (!heldAreLastPressed)
        copyHeldNoteNumbersInto(stepScratch.notesBefore);

    // Trigger keys pressed for this step select their patterns.
    if (tick == 0 && !(bool) settings->learnTriggerNotes)
        switchByTriggerKeys(step);

    // The pattern step; at the end of a pattern its chain moves on.
    const auto* pattern = blockPattern();
    if (pattern == nullptr)
        return;

    const int stepsBefore = pattern->steps.get();
    std::int64_t ps = patternStepOffset + step;
    if (ps >= stepsBefore)
    {
        patternStepOffset = -step;
        ps = 0;

        const auto& song = settings->song.data();
        const auto pick = currentSelection(song);
        const int p = ArpSong::resolveIn(pick.list, pick.index);
        const int next = ArpSong::nextInChainIn(pick.list, p);
        if (next != p)
        {
            selectIfStill(song, pick, next);
            if (uiRefresh)
                settings->refreshOptions.raiseAll();
            pattern = blockPattern();
            if (pattern == nullptr)
                return;
        }
    }

    // A pattern step outside the pattern (before its start, or a pattern
    // without steps) plays nothing; the step's releases still end their
    // presses, and let their held notes go: a key held when the arpeggiator
    // was switched on is a held note already (its press, fed in again,
    // waits here too), and released in the start wait it must not stay
    // held. Presses wait for step 0, as they always did.
    if (ps < 0 || ps >= stepsBefore)
    {
        if (tick == 0)
        {
            applyStepInput(step, false);
            cleanupQuantisedNotes(step);
        }
        return;
    }

    // The row's start tick; a pattern step past the 16 rows has no row.
    const ArpRow* row = ps < ArpPattern::numRows ? &pattern->rows[(size_t) ps] : nullptr;
    const int startTick = row != nullptr ? startTickOf(rowStartOffset(*pattern, (int) ps)) : -1;
    const bool firing = row != nullptr && rowFiresAt(step, tick, startTick);
    if (firing)
        rowFiredStep = step;

    // The row starts: the window's playing row, the step's input, then the
    // releases of this step.
    if (firing)
    {
        if (uiRefresh)
        {
            RefreshUIArea area;
            area.type = RefreshUIArea::playingRowType;
            area.row = (int) ps; // within the pattern's steps
            area.time = samplesPerMs > 0.0 ? sampleOffset / samplesPerMs : 0.0;
            settings->refreshOptions.addArea(area);
        }

        applyStepInput(step);
        cleanupQuantisedNotes(step);
    }

    // Sending; the output time only when something goes out.
    const std::int64_t now = (std::int64_t) step * ticksPerStep + tick;
    const bool pendingDueNow = pendingMayBeDue(now);
    const bool fireNow = firing && rowFiringEnabled;
    if (pendingDueNow || fireNow)
    {
        const double time = timeOfTick(now);
        const int firstSent = events.size();

        // What is pending and due.
        if (pendingDueNow)
            sendDuePending(now, sampleOffset, time, events);

        // The row's own notes and controllers.
        if (fireNow)
            fireRow(*pattern, *row, startTick, now, sampleOffset, time, events);

        // Everything sent goes into the recording.
        recordSent(events, firstSent);
    }

    // The last pressed notes: the held notes as they stood through a
    // whole tick.
    if (!heldAreLastPressed && !heldNotes.isEmpty() && holdsNoteNumbers(stepScratch.notesBefore))
    {
        copyHeldNoteNumbersInto(lastPressedNotes);
        ++lastNotesChanges;
        lastPressedSameAt = heldNotesChanges;
    }
}

bool ArpEngine::isIdleTick(std::int64_t step, int tick)
{
    // onStep's decisions in its order, each taken the cheap way and without a
    // call. Anything unusual goes the full way: a start, a step's first tick,
    // the end of the pattern or a step outside it, a pattern switched during
    // the block or not the song's own, held notes changed since the last
    // pressed notes were taken.
    if (step <= 0 || tick == 0)
        return false;

    const auto& cache = playingPatternCache;
    if (!cache.inBlock || cache.pick.word != currentPattern.read() || cache.pattern == nullptr)
        return false;
    const auto& pattern = *cache.pattern;
    const std::int64_t ps = patternStepOffset + step;
    if (ps < 0 || ps >= pattern.steps.get())
        return false;

    if (ps < ArpPattern::numRows)
    {
        if (pattern.song != &settings->song)
            return false;
        if (rowFiresAt(step, tick, startTickOf(pattern.getRowStartOffset((int) ps, *cache.song))))
            return false; // the row starts
    }

    if (pendingMayBeDue((std::int64_t) step * ticksPerStep + tick))
        return false; // something pending may fall due

    // Else the tick's end would copy the held notes into lastPressedNotes.
    return heldNotes.isEmpty() || lastPressedSameAt == heldNotesChanges;
}

bool ArpEngine::lastPressedAreHeld() noexcept
{
    if (lastPressedSameAt == heldNotesChanges)
        return true;
    if (!holdsNoteNumbers(lastPressedNotes))
        return false;
    lastPressedSameAt = heldNotesChanges;
    return true;
}

bool ArpEngine::holdsNoteNumbers(const juce::Array<int>& notes) const noexcept
{
    if (notes.size() != heldNotes.size())
        return false;
    for (int i = 0; i < notes.size(); ++i)
        if (notes.getUnchecked(i) != heldNotes.getUnchecked(i)->note)
            return false;
    return true;
}

bool ArpEngine::pendingMayBeDue(std::int64_t now) const noexcept
{
    const bool known = pendingDue.count == pendingMessages.size()
                       && (pendingMessages.isEmpty()
                           || pendingMessages.getReference(pendingMessages.size() - 1).id == pendingDue.lastId);
    return !(known && now < pendingDue.tick);
}

void ArpEngine::sendDuePending(std::int64_t now, int sampleOffset, double time, juce::Array<MidiMessageEx>& events)
{
    // Note-offs due at or before this tick: one whose tick was never
    // visited (the clock jumped) still goes out, late rather than never.
    auto& sentIds = stepScratch.sentOffIds;
    sentIds.clearQuick();
    for (auto& pending : pendingMessages)
    {
        if (isNoteOffRecord(pending) && positionOf(pending) <= now)
        {
            sendMessage(pending, sampleOffset, time, events);
            sentIds.add(pending.id);
        }
    }

    if (!sentIds.isEmpty())
        ArrayHelper::removeKeepingCapacity(pendingMessages, stepScratch.keptPending,
                                           [&sentIds](const MidiMessageEx& pending) { return sentIds.contains(pending.id); });

    // Later strikes of repeated notes. A note-on carries no sample
    // position until it has been sent. What stays unsent sets the next due
    // tick.
    std::int64_t due = std::numeric_limits<std::int64_t>::max();
    for (auto& pending : pendingMessages)
    {
        const bool unsentOn = isNoteOnRecord(pending) && pending.samplePosition < 0;
        if (unsentOn && positionOf(pending) <= now)
            sendMessage(pending, sampleOffset, time, events);
        else if (unsentOn || isNoteOffRecord(pending))
            due = juce::jmin(due, positionOf(pending));
    }

    pendingDue.tick = due;
    pendingDue.count = pendingMessages.size();
    pendingDue.lastId = pendingMessages.isEmpty() ? 0 : pendingMessages.getReference(pendingMessages.size() - 1).id;
}

int ArpEngine::findSlotForColumn(int noteIndex, int noteNotFound) const
{
    auto holdsNote = [this](int slot) { return juce::isPositiveAndBelow(slot, heldNotes.size()) && heldNotes.getUnchecked(slot)->note >= 0; };

    const int wanted = noteIndex - 1;
    if (holdsNote(wanted))
        return wanted;

    switch (static_cast<NoteNotFound>(noteNotFound))
    {
        case NoteNotFound::playAsFirst: return holdsNote(0) ? 0 : -1;
        case NoteNotFound::previousPressed: return noteIndex >= 2 && holdsNote(noteIndex - 2) ? noteIndex - 2 : -1;
        case NoteNotFound::cyclePressed:
        {
            int m = 0;
            for (int i = heldNotes.size(); --i >= 0;)
            {
                if (heldNotes.getUnchecked(i)->note >= 0)
                {
                    m = i + 1;
                    break;
                }
            }
            if (m == 0)
                return -1;
            const int slot = (noteIndex - 1) % m;
            return holdsNote(slot) ? slot : -1;
        }
        case NoteNotFound::dontPlay:
        default: return -1;
    }
}

void ArpEngine::fireRow(const ArpPattern& pattern, const ArpRow& row, int startTick, std::int64_t now,
                        int sampleOffset, double time, juce::Array<MidiMessageEx>& events)
{
    const std::int64_t step = now / ticksPerStep;
    const int tick = (int) (now % ticksPerStep);

    // Controller values first, masked to MIDI data.
    for (const auto& cc : row.ccs.view())
    {
        if (!blockHasRoomFor(events, 1))
            break;
        auto record = makeRecord(juce::MidiMessage::controllerEvent(1, cc.cc & 0x7F, cc.value & 0x7F));
        record.step = step;
        record.tick = tick;
        sendMessage(record, sampleOffset, time, events);
    }

    const int noteNotFound = pattern.getEffectiveNoteNotFound();
    const int gateAdjust = pattern.getEffectiveGateAdjust();
    const int repeat = row.repeat.get();
    const int gate = row.getGate();
    // A velocity of 0 would be a note-off on the wire: such a row is silent.
    const int velocity = juce::jmin(127, row.vel.get() & 0xFF);

    std::array<int, ArpRow::numCols> struck {};
    int numStruck = 0;

    for (const auto& col : row.cols)
    {
        const int noteIndex = col.noteIndex.get();
        if (noteIndex < 1)
            continue;

        const int slot = findSlotForColumn(noteIndex, noteNotFound);
        if (slot < 0)
            continue;

        const int held = heldNotes.getUnchecked(slot)->note;
        const int trans = col.trans.get();
        int note = held + trans;
        bool transposed = trans != 0;
        if (note < 0 || note > 127)
        {
            note = held;
            transposed = false;
        }

        // A note is struck once per row however many columns name it.
        if (std::find(struck.begin(), struck.begin() + numStruck, note) != struck.begin() + numStruck)
            continue;
        struck[(size_t) numStruck++] = note;

        if (repeat < 1 || velocity == 0)
            continue;

        int strikes = 1;
        int spacing = 0;
        int length = 0;

        if (repeat == 1)
        {
            length = gate;
            if (gateAdjust != 100)
                length = juce::jmax(1, (100 - gateAdjust) * length / 100);
        }
        else
        {
            strikes = repeat;
            spacing = juce::jmin(gate, ticksPerStep - startTick) / repeat;
            length = juce::jmax(1, (100 - gateAdjust) * spacing / 100);
        }
        length = juce::jmax(1, length);

        for (int k = 0; k < strikes; ++k)
        {
            // Never a note-on without its note-off: a full list drops the
            // strike, and so does a block whose event list could not end it.
            if (pendingMessages.size() + 2 > pendingMessagesCapacity || !blockHasRoomFor(events, 2))
                break;

            const std::int64_t on = now + (std::int64_t) k * spacing;
            const std::int64_t off = on + length;
            const auto id = MidiMessageEx::newPairId();

            auto noteOn = makeRecord(juce::MidiMessage::noteOn(1, note, (juce::uint8) velocity));
            noteOn.id = id;
            noteOn.step = on / ticksPerStep;
            noteOn.tick = (int) (on % ticksPerStep);
            noteOn.noteOffStep = off / ticksPerStep;
            noteOn.noteOffTick = (int) (off % ticksPerStep);
            noteOn.length = length;
            noteOn.heldNoteSlot = slot;
            noteOn.transposed = transposed;
            noteOn.repeatStrike = k > 0;

            auto noteOff = makeRecord(juce::MidiMessage::noteOff(1, note, (juce::uint8) 0));
            noteOff.id = id;
            noteOff.step = noteOn.noteOffStep;
            noteOff.tick = noteOn.noteOffTick;
            noteOff.heldNoteSlot = slot;

            if (on == now)
            {
                sendMessage(noteOn, sampleOffset, time, events);
            }
            else if (uiRefresh)
            {
                settings->refreshOptions.processPlaying(noteOn, sampleOffset);
            }

            pendingMessages.add(noteOn);
            pendingMessages.add(noteOff);
        }
    }
}

//==============================================================================
// Stop

void ArpEngine::stop(juce::Array<MidiMessageEx>& events)
{
    patternStepOffset = 0;
    rowFiredStep = noStep;

    for (const auto& pending : pendingMessages)
    {
        if (!isNoteOffRecord(pending))
            continue;

        auto noteOff = pending;
        noteOff.samplePosition = 0;
        noteOff.keepInOutput = true;
        events.add(noteOff);
        if (recordedMessages.size() < recordedMessagesCapacity)
            recordedMessages.add(noteOff);
    }

    pendingMessages.clearQuick();
    clearQuantisedNotes();

    if (uiRefresh && settings->refreshOptions.playingRow.load() != -1)
    {
        RefreshUIArea area;
        area.type = RefreshUIArea::playingRowType;
        area.row = -1;
        area.time = 0.0;
        settings->refreshOptions.addArea(area);
        settings->refreshOptions.raise(RefreshUIOptions::HeldNoteSlots);
    }
}

//==============================================================================
// Tests' clock

void ArpEngine::moveClockOn(std::int64_t steps)
{
    jassert(isOwnerThread() && !applyingCommands);
    if (blockCounter == INT_MIN || steps <= 0)
        return;
#if JUCE_DEBUG
    for (const auto& q : quantisedNotes)
        jassert(q.quantisedStep <= lastFiredStep);
#endif

    moveStepClockOn(steps);
    patternStepOffset -= steps;
    if (rowFiredStep != noStep)
        rowFiredStep += steps;
    for (auto& pending : pendingMessages)
    {
        pending.step += steps;
        if (pending.noteOffStep >= 0)
            pending.noteOffStep += steps;
    }
    if (pendingDue.tick != std::numeric_limits<std::int64_t>::max())
        pendingDue.tick += steps * ticksPerStep;
}

//==============================================================================
// Sample rate

void ArpEngine::prepareToPlay(double sampleRate)
{
    if (!offline)
    {
        // From now on nobody takes the turn; a turn in progress (a short
        // one, of a thread that runs no blocks) ends before the first block.
        audioExpected.store(true, std::memory_order_seq_cst);
        const auto me = std::this_thread::get_id();
        for (auto holder = turnHolder.load(std::memory_order_seq_cst); holder != std::thread::id() && holder != me;
             holder = turnHolder.load(std::memory_order_seq_cst))
            std::this_thread::yield();
    }

    if (toSampleRate(sampleRate) != clockSampleRate.get())
        sampleRateStopRequested = true;
}

void ArpEngine::handleSampleRateChange(int sampleRate, juce::Array<MidiMessageEx>& events)
{
    const int previousRate = clockSampleRate.get();
    // Plain loads first: most blocks see no request and no new rate.
    const bool requested = (bool) sampleRateStopRequested && sampleRateStopRequested.exchange(false);
    const bool changed = previousRate != 0 && sampleRate != previousRate;
    if (sampleRate != previousRate)
        clockSampleRate = sampleRate;

    if (!(requested || changed))
        return;

    const bool running = blockCounter != INT_MIN || !pendingMessages.isEmpty();
    if (!running)
        return;

    resetClock();
    stop(events);
    // The next active block starts afresh, with its own start wait.
    activeLastBlock = false;
}
