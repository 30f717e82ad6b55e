#include "core/ArpEngine.h"

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "core/RefreshUIOptions.h"
#include "core/SelectionRead.h"

#include <algorithm>
#include <cmath>

namespace
{
bool isController(const MidiMessageEx& e, int number) noexcept
{
    return e.message.isController() && MidiMessageEx::isWholeThreeByteMessage(e.message)
           && e.message.getControllerNumber() == number;
}
} // namespace

ArpEngine::ArpEngine(AppSettings* settingsIn, bool offlineIn)
    : settings(settingsIn), uiRefresh(!offlineIn), offline(offlineIn)
{
    heldNotes.ensureStorageAllocated(heldNotesCapacity);
    pendingMessages.ensureStorageAllocated(pendingMessagesCapacity);
    recordedMessages.ensureStorageAllocated(recordedMessagesCapacity);
    lastPressedNotes.ensureStorageAllocated(heldNotesCapacity);
    lastHeldNotes.ensureStorageAllocated(heldNotesCapacity);
    eventScratch.ensureStorageAllocated(eventsCapacity);

    // An offline engine runs on one thread and publishes nothing.
    if (!offline)
    {
        heldNotesSnapshot.tryPublish([](juce::Array<ArpHeldNote>& a) { a.ensureStorageAllocated(heldNotesCapacity); });
        lastPressedNotesSnapshot.tryPublish([](juce::Array<int>& a) { a.ensureStorageAllocated(heldNotesCapacity); });
        lastHeldNotesSnapshot.tryPublish([](juce::Array<int>& a) { a.ensureStorageAllocated(heldNotesCapacity); });
        recordedMessagesSnapshot.tryPublish(
            [](juce::Array<MidiMessageEx>& a) { a.ensureStorageAllocated(recordedMessagesCapacity); });
    }

    resetClock();
}

ArpEngine::PublishedMirror::PublishedMirror()
{
    heldNotes.ensureStorageAllocated(heldNotesCapacity);
    lastPressedNotes.ensureStorageAllocated(heldNotesCapacity);
    lastHeldNotes.ensureStorageAllocated(heldNotesCapacity);
}

ArpEngine::~ArpEngine()
{
    // Slots go from the last to the first; nothing is sent.
    for (int i = heldNotes.size(); --i >= 0;)
        heldNotes.remove(i);
}

//==============================================================================
// Thread plumbing

bool ArpEngine::isOwnerThread() const
{
    return offline || owner.isCurrentThread()
           || turnHolder.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool ArpEngine::postIfNotOwner(const EngineCommand& command)
{
    if (isOwnerThread())
    {
        // What other threads posted before goes first.
        applyPostedCommands();
        return false;
    }

    enqueue(command);

    // After the command is in: a turn holder that finds this set looks again.
    postedWork.store(true, std::memory_order_seq_cst);
    applyWhileIdle();
    return true;
}

void ArpEngine::enqueue(const EngineCommand& command)
{
    // Without a lock first: a host may post from an audio thread that is not
    // running the engine just now. Once the overflow list is in use, posts
    // go there so that the order holds.
    if (!overflowPending.load(std::memory_order_acquire) && commands.push(command))
        return;

    // Hold mode comes from the host's parameter, possibly on an audio thread,
    // which must neither lock nor allocate: past the queue only its latest
    // state waits, applied after everything queued.
    if (command.type == EngineCommand::holdModeChanged)
    {
        lateHoldMode.store(command.a != 0 ? 1 : 0, std::memory_order_release);
        return;
    }

    // The window's posts (message thread) may wait for each other and grow
    // the list.
    const juce::SpinLock::ScopedLockType sl(overflowLock);
    if (overflowCommands.empty() && commands.push(command))
        return;
    overflowCommands.push_back(command);
    overflowPending.store(true, std::memory_order_release);
}

bool ArpEngine::blocksOwnEngine() const noexcept
{
    return audioExpected.load(std::memory_order_seq_cst) || owner.isClaimed();
}

bool ArpEngine::tryTakeTurn() noexcept
{
    while (!offline && !blocksOwnEngine())
    {
        auto none = std::thread::id();
        if (!turnHolder.compare_exchange_strong(none, std::this_thread::get_id(), std::memory_order_seq_cst))
            return false;
        // Dekker's check: prepareToPlay marks audio expected and then waits
        // for the turn to be free, so one of the two sees the other.
        if (!blocksOwnEngine())
            return true;
        // Backing off; a releaseResources that found the turn taken just now
        // relies on this thread to look again.
        letGoOfTurn();
    }
    return false;
}

void ArpEngine::letGoOfTurn() noexcept { turnHolder.store(std::thread::id(), std::memory_order_seq_cst); }

void ArpEngine::applyWhileIdle()
{
    // Posters that found the turn taken left their commands to its holder:
    // after letting go it looks again, and goes on while more was posted.
    while (postedWork.load(std::memory_order_seq_cst) && tryTakeTurn())
    {
        {
            // One song version for the whole turn, as for a block: the
            // playing pattern and the song-wide values read with it (hold
            // mode, a shared priority) come from the same song.
            const ArpSong::SongScope songScope(settings != nullptr ? &settings->song : nullptr);
            // An exchange, not a store: it reads the latest flag, so a post
            // that came just before is drained here and one that comes after
            // finds the flag raised again.
            postedWork.exchange(false, std::memory_order_seq_cst);
            applyPostedCommands();
            publishInTurn();
        }
        letGoOfTurn();
    }
}

void ArpEngine::idleUpkeep()
{
    // A turn publishes whatever changed since the last publish.
    if (!offline && snapshotsOwed.load(std::memory_order_relaxed))
        postedWork.store(true, std::memory_order_seq_cst);
    applyWhileIdle();
}

void ArpEngine::publishInTurn()
{
    publishSnapshots();
    const bool behind = heldNotesPublished != heldNotesChanges || lastNotesPublished != lastNotesChanges
                        || recordedPublishedEpoch != recordedEpoch
                        || recordedMessages.size() != recordedPublishedCount;
    snapshotsOwed.store(behind, std::memory_order_relaxed);
}

void ArpEngine::applyPostedCommands()
{
    // Most blocks find nothing posted: no drain is entered.
    if (applyingCommands
        || (!commands.hasReady() && !overflowPending.load(std::memory_order_acquire)
            && lateHoldMode.load(std::memory_order_acquire) < 0))
        return;
    applyingCommands = true;
    drainCommands();
    applyingCommands = false;
}

void ArpEngine::drainCommands()
{
    auto apply = [this](const EngineCommand& command) { applyCommand(command); };
    if (commands.hasReady())
        commands.drain(apply);

    if (overflowPending.load(std::memory_order_acquire))
    {
        // A poster holds the list: it is taken next time, and so is a late
        // hold mode, which came after it.
        const juce::SpinLock::ScopedTryLockType tryLock(overflowLock);
        if (!tryLock.isLocked())
            return;

        // Once the list is in use every post goes there, so whatever is in
        // the queue now came before it.
        commands.drain(apply);
        for (const auto& command : overflowCommands)
            apply(command);
        overflowCommands.clear();
        overflowPending.store(false, std::memory_order_relaxed);
    }

    if (const int late = lateHoldMode.exchange(-1, std::memory_order_acq_rel); late >= 0)
        apply(EngineCommand { EngineCommand::holdModeChanged, late });
}

void ArpEngine::releaseResources()
{
    if (offline)
        return;
    owner.release();
    audioExpected.store(false, std::memory_order_seq_cst);
    // The last block's lists are published in the turn, with what waits.
    postedWork.store(true, std::memory_order_seq_cst);
    applyWhileIdle();
}

void ArpEngine::applyCommand(const EngineCommand& command)
{
    switch (command.type)
    {
        case EngineCommand::addHeldNote:
            addHeldNote(command.a, command.b);
            break;
        case EngineCommand::removeHeldNote:
            removeHeldNote(command.a);
            break;
        case EngineCommand::reorderHeldNotes:
            reorderHeldNotes(command.a);
            break;
        case EngineCommand::clearHeldNotes:
            clearHeldNotes(command.a != 0);
            break;
        case EngineCommand::restoreNotes:
            restoreNotes(command.a != 0);
            break;
        case EngineCommand::updateLastHeldNotes:
            updateLastHeldNotes();
            break;
        case EngineCommand::setHeldNotesFromArray:
            setHeldNotesFromCommand(command);
            break;
        case EngineCommand::setHeldNoteLocked:
            setHeldNoteLocked(command.a, command.b != 0);
            break;
        case EngineCommand::holdModeChanged:
            holdModeChanged(command.a != 0);
            break;
        case EngineCommand::cycleHoldLocks:
            cycleHoldLocks();
            break;
        case EngineCommand::toggleHeldSlotLock:
            toggleHeldSlotLock(command.a, command.b);
            break;
        default:
            break;
    }
}

void ArpEngine::setHeldNoteLocked(int slot, bool locked)
{
    if (postIfNotOwner(EngineCommand { EngineCommand::setHeldNoteLocked, slot, locked ? 1 : 0 }))
        return;

    auto* held = heldNotes[slot];
    if (held == nullptr)
        return;

    heldSlotsChanged();
    // Only slots 0 to 7 that hold a note are ever locked.
    held->locked = locked && slot < maxLockedSlots && held->note >= 0;
    raiseRefresh(RefreshUIOptions::HeldNoteSlots);
}

void ArpEngine::toggleHeldSlotLock(int slot, int note)
{
    if (postIfNotOwner(EngineCommand { EngineCommand::toggleHeldSlotLock, slot, note }))
        return;

    auto* held = juce::isPositiveAndBelow(slot, maxLockedSlots) ? heldNotes[slot] : nullptr;
    if (held == nullptr || note < 0 || held->note != note)
        return;

    heldSlotsChanged();
    if (held->locked)
    {
        held->locked = false;
        if (!hasPressedNote(note))
            removeHeldNote(note);
    }
    else
    {
        held->locked = true;
        updateLastHeldNotes();
    }
    raiseRefresh(RefreshUIOptions::HeldNoteSlots);
}

// The live lists on the owning thread or in a turn of an idle engine, else
// the published copies.
juce::Array<int> ArpEngine::getLastPressedNotesCopy() const
{
    if (isOwnerThread())
        return lastPressedNotes;
    juce::Array<int> copy;
    if (runInIdleTurn([&] { copy = lastPressedNotes; }))
        return copy;
    return lastPressedNotesSnapshot.read();
}

juce::Array<int> ArpEngine::getLastHeldNotesCopy() const
{
    if (isOwnerThread())
        return lastHeldNotes;
    juce::Array<int> copy;
    if (runInIdleTurn([&] { copy = lastHeldNotes; }))
        return copy;
    return lastHeldNotesSnapshot.read();
}

juce::Array<MidiMessageEx> ArpEngine::getRecordedMessagesCopy() const
{
    if (isOwnerThread())
        return recordedMessages;
    juce::Array<MidiMessageEx> copy;
    if (runInIdleTurn([&] { copy = recordedMessages; }))
        return copy;
    return recordedMessagesSnapshot.read();
}

void ArpEngine::clearRecordedMessages()
{
    recordedMessages.clearQuick();
    ++recordedEpoch;
}

NUBRIX_STEP void ArpEngine::publishSnapshots()
{
    // The pressed keys follow the quantised list, which changes only with
    // its count: the count hook says when.
    if (quantisedChanges != pressedPublished.changes || quantisedNotes.size() != pressedPublished.count)
    {
        publishPressedNotes();
        pressedPublished = { quantisedChanges, quantisedNotes.size() };
    }

    publishedBlockStartStep = blockStartStep;
    publishedBlockEndStep = blockEndStep;
    publishedPressedKeysCount = pressedKeys.size();
    publishedQuantisedNotesCount = quantisedNotes.size();
    publishedPendingMessagesCount = pendingMessages.size();
    publishedRecordedMessagesCount = recordedMessages.size();

    if (offline)
        return;

    // A list is published again only when it differs from what was last
    // published; a publish skipped because a reader held the box leaves the
    // mirror as it was, so the next block tries again. Lists are compared
    // only after a counted change, and the recording only after it grew or
    // was emptied: most blocks call nothing here.
    if (heldNotesPublished != heldNotesChanges)
        publishHeldSlots();
    if (lastNotesPublished != lastNotesChanges)
        publishLastNotes();
    if (recordedPublishedEpoch != recordedEpoch || recordedMessages.size() != recordedPublishedCount)
        publishRecording();
}

void ArpEngine::publishHeldSlots()
{
    const bool same = sameHeldNotes(publishedMirror.heldNotes);
    const bool published =
        !same && heldNotesSnapshot.tryPublish([this](juce::Array<ArpHeldNote>& copy) { copyHeldNotesInto(copy); });
    if (published)
        copyHeldNotesInto(publishedMirror.heldNotes);
    if (same || published)
        heldNotesPublished = heldNotesChanges;
}

void ArpEngine::publishLastNotes()
{
    const bool pressedDone = publishIfChanged(lastPressedNotesSnapshot, lastPressedNotes, publishedMirror.lastPressedNotes);
    const bool heldDone = publishIfChanged(lastHeldNotesSnapshot, lastHeldNotes, publishedMirror.lastHeldNotes);
    if (pressedDone && heldDone)
        lastNotesPublished = lastNotesChanges;
}

void ArpEngine::publishRecording()
{
    // The recorded performance only grows between two starts: copy what is
    // new, or everything after it was emptied.
    const bool restarted = recordedPublishedEpoch != recordedEpoch || recordedMessages.size() < recordedPublishedCount;
    const bool published = recordedMessagesSnapshot.tryPublish([this, restarted](juce::Array<MidiMessageEx>& copy) {
        int from = recordedPublishedCount;
        if (restarted)
        {
            copy.clearQuick();
            from = 0;
        }
        for (int i = from; i < recordedMessages.size(); ++i)
            copy.add(recordedMessages.getReference(i));
    });
    if (published)
    {
        recordedPublishedCount = recordedMessages.size();
        recordedPublishedEpoch = recordedEpoch;
    }
}

bool ArpEngine::publishIfChanged(SnapshotBox<juce::Array<int>>& box, const juce::Array<int>& live,
                                 juce::Array<int>& mirror)
{
    auto copyLive = [&live](juce::Array<int>& copy) {
        copy.clearQuick();
        copy.addArray(live);
    };
    // Compared in place: juce::Array's own comparison costs calls per element.
    const bool same = live.size() == mirror.size() && std::equal(live.begin(), live.end(), mirror.begin());
    if (same)
        return true;
    if (!box.tryPublish(copyLive))
        return false;
    copyLive(mirror);
    return true;
}

bool ArpEngine::sameHeldNotes(const juce::Array<ArpHeldNote>& other) const noexcept
{
    if (other.size() != heldNotes.size())
        return false;
    for (int i = 0; i < other.size(); ++i)
    {
        const auto& a = *heldNotes.getUnchecked(i);
        const auto& b = other.getReference(i);
        if (a.note != b.note || a.locked != b.locked || a.rememberedNote != b.rememberedNote
            || a.orderPressed != b.orderPressed)
            return false;
    }
    return true;
}

//==============================================================================
// Helpers

void ArpEngine::append(juce::Array<MidiMessageEx>& events, const juce::MidiMessage& m, bool keep)
{
    MidiMessageEx record(m.withTimeStamp(0.0));
    record.samplePosition = 0;
    record.keepInOutput = keep;
    events.add(record);
}

bool ArpEngine::PassedDown::takeRelease(const MidiMessageEx& e) noexcept
{
    // Kinds are given to whole messages only: channel and key are in range.
    const int channel = e.message.getChannel() - 1;
    if (e.kind == MidiMessageEx::kindNoteOff)
    {
        const int key = e.message.getNoteNumber();
        auto& word = keys[(size_t) channel][(size_t) (key >> 6)];
        const auto bit = std::uint64_t { 1 } << (key & 63);
        return (std::exchange(word, word & ~bit) & bit) != 0;
    }
    if (e.kind == MidiMessageEx::kindSustainUp)
    {
        const auto bit = (std::uint16_t) (1u << channel);
        return (std::exchange(pedals, (std::uint16_t) (pedals & ~bit)) & bit) != 0;
    }
    return false;
}

void ArpEngine::PassedDown::follow(const juce::Array<MidiMessageEx>& events, int inputEnd) noexcept
{
    // The host's events only: the engine's own are no keys or pedals. An
    // all-notes-off is not followed; the release after it goes out anyway,
    // and a note-off for a silent key does nothing.
    for (int i = 0; i < inputEnd && i < events.size(); ++i)
    {
        const auto& e = events.getReference(i);
        if (e.keepInOutput || takeRelease(e))
            continue;
        const int channel = e.message.getChannel() - 1;
        if (e.kind == MidiMessageEx::kindNoteOn)
        {
            const int key = e.message.getNoteNumber();
            keys[(size_t) channel][(size_t) (key >> 6)] |= std::uint64_t { 1 } << (key & 63);
        }
        else if (e.kind == MidiMessageEx::kindSustainDown)
        {
            pedals = (std::uint16_t) (pedals | (1u << channel));
        }
    }
}

bool ArpEngine::isSustainPedalDown(const MidiMessageEx& e) const noexcept
{
    return e.kind == MidiMessageEx::kindSustainDown;
}

void ArpEngine::clearPlayingRow()
{
    if (uiRefresh && settings->refreshOptions.playingRow.load() >= 0)
        settings->refreshOptions.playingRow.store(-1);
}

//==============================================================================
// The block

ArpEngine::BlockSettings ArpEngine::readBlockSettings(const ArpSongData& song) const noexcept
{
    BlockSettings block;
    block.arpEnabled = settings->arpEnabled;
    block.sustainPedal = settings->sustainPedal;
    block.offlineDelaySteps = song.offlineDelaySteps;
    block.startPos = song.startPos;
    block.speed = (double) (float) song.speed;
    return block;
}

NUBRIX_STEP void ArpEngine::beginBlock(int sampleRate, const ArpSongData& song, juce::Array<MidiMessageEx>& events)
{
    if (!offline && !owner.isCurrentThread())
        owner.claim();

    // One pattern list for the block, and the selection chosen on it.
    SelectionPick pick;
    readSelection(song, nullptr, pick);
    playingPatternCache = { true, pick, ArpSong::patternOrFirst(pick.list, pick.index), &song };

    // Changes that other threads posted since the last block; none is
    // applied in the middle of the block.
    applyPostedCommands();
    applyingCommands = true;

    // The host's events; the engine's own never count as input.
    inputEventsEnd = events.size();

    // A new sample rate stops a running clock (its note-offs are kept, so
    // they never count as input). A rate that is no rate at all (before
    // prepareToPlay, or broken) is no change: the clock only holds still.
    if (sampleRate > 0 && (sampleRate != clockSampleRate.get() || sampleRateStopRequested.get()))
        handleSampleRateChange(sampleRate, events);
}

NUBRIX_STEP bool ArpEngine::followArpSwitch(bool enabled, juce::Array<MidiMessageEx>& events)
{
    if (!arpWasEnabled && enabled)
    {
        // Silence the keys that passed through while the arpeggiator was off
        // and feed them in again as presses. The presses go before the
        // block's own input, as the keys went down before it: a release of
        // another key in this block then finds them in the quantised list
        // and reaches the held notes.
        if (!pressedKeys.isEmpty())
        {
            eventScratch.clearQuick();
            for (const auto& key : pressedKeys)
            {
                MidiMessageEx press(juce::MidiMessage::noteOn(1, key.getNoteNumber(), (juce::uint8) 127));
                press.samplePosition = 0;
                eventScratch.add(press);
            }
            eventScratch.addArray(events);
            events.swapWith(eventScratch);
            eventScratch.clearQuick();
        }
        for (const auto& key : pressedKeys)
        {
            const int note = key.getNoteNumber();
            append(events, juce::MidiMessage::noteOff(1, note, (juce::uint8) 0), true);
            if (juce::isPositiveAndBelow(note, 128))
                passedDown.keys[0][(size_t) (note >> 6)] &= ~(std::uint64_t { 1 } << (note & 63));
        }
        inputEventsEnd = events.size();
    }
    else if (arpWasEnabled && !enabled)
    {
        resetClock();
        stop(events);
        // An offline engine keeps its hands off the live engine's request.
        if (offline)
            return true;
        settings->allNotesOffRequest = true;
    }
    return false;
}

template <typename Fn>
NUBRIX_STEP void ArpEngine::forEachInput(const juce::Array<MidiMessageEx>& events, Fn&& fn) const
{
    for (int i = 0; i < inputEventsEnd && i < events.size(); ++i)
        if (isInputEvent(events, i, inputEventsEnd))
            fn(events.getReference(i));
}

NUBRIX_STEP void ArpEngine::toggleHoldByPedal(const BlockSettings& block, const juce::Array<MidiMessageEx>& events)
{
    if (block.sustainPedal != 2)
        return;

    bool pedalDown = false;
    forEachInput(events, [&](const MidiMessageEx& e) { pedalDown = pedalDown || isSustainPedalDown(e); });
    if (!pedalDown)
        return;

    const bool holdOn = !(bool) settings->song.holdMode;
    settings->song.holdMode = holdOn;
    holdModeChanged(holdOn);
}

NUBRIX_STEP bool ArpEngine::handleAllNotesOff(bool requestedByBlock, const juce::Array<MidiMessageEx>& events)
{
    // An incoming controller 123 (which goes out as well), the window's
    // request (live engine only), or the switch of this block.
    bool incoming123 = false;
    forEachInput(events, [&](const MidiMessageEx& e) { incoming123 = incoming123 || isController(e, 123); });

    // A plain load first: most blocks find no request.
    bool requested = requestedByBlock;
    if (!offline && (bool) settings->allNotesOffRequest && settings->allNotesOffRequest.exchange(false))
        requested = true;

    return incoming123 || requested;
}

void ArpEngine::sendAllNotesOff(juce::Array<MidiMessageEx>& events)
{
    clearHeldNotes(false);
    clearQuantisedNotes();
    pendingMessages.clearQuick();
    append(events, juce::MidiMessage::controllerEvent(1, 123, 0), true);

    // The sweep only ever goes with an all-notes-off.
    if (!offline && settings->noteOffSweepRequest.exchange(false))
        for (int key = 0; key < 128; ++key)
            append(events, juce::MidiMessage::noteOff(1, key, (juce::uint8) 0), true);
}

NUBRIX_STEP void ArpEngine::takeWindowMidi(juce::Array<MidiMessageEx>& events)
{
    // Live engine only; drained next block when the window holds the lock.
    if (offline)
        return;

    settings->drainUiMidiQueue([&events](const juce::MidiMessage& m) {
        MidiMessageEx record(m);
        record.keepInOutput = true;
        events.add(record);
    });
}

NUBRIX_STEP bool ArpEngine::anyKeyPressed(bool sustainRunsArpNow, const juce::Array<MidiMessageEx>& events) const
{
    // By the records' own classification: no calls into the message. Keys
    // held down are the common case and are looked at first.
    if (quantisedNotes.hasPressEntry())
        return true;

    for (auto* held : heldNotes)
        if (held->locked && held->note >= 0)
            return true;

    bool pressed = false;
    forEachInput(events, [&](const MidiMessageEx& e) {
        pressed = pressed || e.kind == MidiMessageEx::kindNoteOn || (sustainRunsArpNow && isSustainPedalDown(e));
    });
    return pressed;
}

void ArpEngine::passInactiveBlock(juce::Array<MidiMessageEx>& events)
{
    // Stop a running clock, then let the host's notes change the held notes
    // directly. Everything passes through.
    if (activeLastBlock)
    {
        resetClock();
        stop(events);
    }

    // By the records' kinds, as the quantised list reads them: damaged bytes
    // are no note here either.
    forEachInput(events, [this](const MidiMessageEx& e) {
        if (e.kind == MidiMessageEx::kindNoteOn)
            addHeldNote(e.message.getNoteNumber(), nextHeldNoteSlot);
        else if (e.kind == MidiMessageEx::kindNoteOff)
            removeHeldNote(e.message.getNoteNumber());
    });

    clearPlayingRow();
}

NUBRIX_STEP void ArpEngine::endBlock(bool enabled)
{
    // The switch as this block saw it: a click during the block is handled
    // by the next one, not lost.
    arpWasEnabled = enabled;
    activeLastBlock = active;

    playingPatternCache.inBlock = false;
    publishSnapshots();
    applyingCommands = false;
}

void ArpEngine::update(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int sampleRate, int numSamples,
                       juce::Array<MidiMessageEx>& events)
{
    // The block's version of the song (see ArpSong::BlockScope).
    auto& song = settings->song.data();
    beginBlock(sampleRate, song, events);

    const BlockSettings block = readBlockSettings(song);

    bool allNotesOffNow = followArpSwitch(block.arpEnabled, events);
    toggleHoldByPedal(block, events);
    allNotesOffNow = handleAllNotesOff(allNotesOffNow, events);
    if (allNotesOffNow)
        sendAllNotesOff(events);
    takeWindowMidi(events);

    const bool sustainRunsArpNow = block.sustainPedal == 1;
    // Note learning can end during the block's earlier steps: read live.
    active = anyKeyPressed(sustainRunsArpNow, events) && block.arpEnabled && !(bool) settings->learnTriggerNotes;

    // The song's values; the host's tempo becomes the song's, active or not
    // (the live engine's host only: an offline engine leaves the song alone).
    offlineDelay = (double) block.offlineDelaySteps;
    startPos = block.startPos;
    if (position.hasValue() && !offline)
        if (const auto hostBpm = position->getBpm(); hostBpm.hasValue() && std::isfinite(*hostBpm) && *hostBpm > 0.0)
            song.bpm = *hostBpm;

    if (active)
    {
        // Tempo, start wait, block position, quantise pass, ticks.
        StepProcessor::update(position, sampleRate, numSamples, sustainRunsArpNow, (double) song.bpm, block.speed,
                              events);

        // The window may have switched the arpeggiator off meanwhile.
        if (!(bool) settings->arpEnabled)
            clearPlayingRow();
    }
    else
    {
        passInactiveBlock(events);
    }

    if (inputEventsEnd > 0) // most blocks bring no input
        passedDown.follow(events, inputEventsEnd);
    endBlock(block.arpEnabled);
}

//==============================================================================
// Hold mode

void ArpEngine::holdModeChanged(bool holdModeOn)
{
    if (postIfNotOwner(EngineCommand { EngineCommand::holdModeChanged, holdModeOn ? 1 : 0 }))
        return;

    if (holdModeOn)
    {
        lockFirstHeldNotes();
        return;
    }

    // Switching off is often announced twice (the window, then the host
    // parameter following it): with nothing locked any more, remembering
    // the slots again would forget the chord that the hold button brings
    // back.
    bool anyLocked = false;
    for (const auto* held : heldNotes)
        anyLocked = anyLocked || held->locked;
    if (anyLocked)
        updateLastHeldNotes();

    releaseLockedSlots();
    raiseRefresh(RefreshUIOptions::HeldNoteSlots);
}

void ArpEngine::cycleHoldLocks()
{
    if (postIfNotOwner(EngineCommand { EngineCommand::cycleHoldLocks }))
        return;

    bool anyNote = false, anyUnlocked = false;
    for (int slot = 0; slot < heldNotes.size(); ++slot)
    {
        const auto* held = heldNotes.getUnchecked(slot);
        anyNote = anyNote || held->note >= 0;
        anyUnlocked = anyUnlocked || (slot < maxLockedSlots && held->note >= 0 && !held->locked);
    }

    if (!anyNote)
    {
        restoreNotes(true);
    }
    else if (anyUnlocked)
    {
        lockFirstHeldNotes();
    }
    else
    {
        updateLastHeldNotes();
        releaseLockedSlots();
    }
    raiseRefresh(RefreshUIOptions::HeldNoteSlots);
}

void ArpEngine::releaseLockedSlots()
{
    heldSlotsChanged();
    // The list can shrink while releasing: re-check the slot every time.
    for (int slot = heldNotes.size() - 1; slot >= 0; --slot)
    {
        if (slot > 7 || slot >= heldNotes.size())
            continue;
        auto* held = heldNotes[slot];
        if (held->note < 0)
            continue;
        held->locked = false;
        if (!hasPressedNote(held->note))
            removeHeldNote(held->note);
    }
}

//==============================================================================
// Hooks

void ArpEngine::quantisedNotesCountChanged(int oldCount, int newCount)
{
    juce::ignoreUnused(oldCount, newCount);
    ++quantisedChanges;
}
