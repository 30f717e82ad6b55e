/*
 * Carries redraw requests from any thread to the window in two ways: atomic per-area flags that
 * the window clears as it reads them, and timed records that pass through a lock-free ring into a
 * list under areasLock. The audio thread only pushes into the ring, through addArea and
 * processPlaying. Each window-side read first moves the ring's records into `areas`, skipping
 * near-duplicates, then works on the list. Ring and list are both bounded by areaCapacity, and
 * each record lost to that bound is counted in droppedAreas.
 */
#include "core/RefreshUIOptions.h"

#include "core/AppSettings.h"
#include "core/MidiMessageEx.h"

#include <climits>
#include <cmath>

//==============================================================================
RefreshUIOptions::RefreshUIOptions(AppSettings* ownerSettings) : owner(ownerSettings)
{
    // The array has no initialiser, so each flag is stored false here.
    for (auto& flag : areaFlags)
        flag.store(false);
    // Reserving the full bound means collectIncoming, which removes before it adds at the bound,
    // never grows the list.
    areas.ensureStorageAllocated(areaCapacity);
}

void RefreshUIOptions::raise(int area) noexcept
{
    if (juce::isPositiveAndBelow(area, (int) numAreas))
        areaFlags[area].store(true);
}

bool RefreshUIOptions::consume(int area) noexcept
{
    // exchange reads and clears in one step, so a raise landing between a separate read and clear
    // cannot be lost.
    return juce::isPositiveAndBelow(area, (int) numAreas) && areaFlags[area].exchange(false);
}

bool RefreshUIOptions::isRaised(int area) const noexcept
{
    return juce::isPositiveAndBelow(area, (int) numAreas) && areaFlags[area].load();
}

void RefreshUIOptions::raiseAll() noexcept
{
    for (int i = 0; i < numAreas; ++i)
        if (i != CCColumn)
            areaFlags[i].store(true);
}

//==============================================================================
void RefreshUIOptions::countDroppedArea() noexcept
{
    // With no window to take them, a long session drops records on and on:
    // the count stops at the top.
    auto n = droppedAreas.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads n, so the loop retries with the current value and
    // stops once it reads INT_MAX.
    while (n < INT_MAX && !droppedAreas.compare_exchange_weak(n, n + 1, std::memory_order_relaxed))
    {
    }
}

void RefreshUIOptions::addArea(const RefreshUIArea& area) noexcept
{
    // A couple of tries: a full ring gives up its oldest record, and a slot
    // that another thread is just handing over may look full for a moment.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        if (incoming.push(area))
            return;

        RefreshUIArea oldest;
        // The popped record is thrown away and counted, and the next attempt pushes again.
        if (incoming.pop(oldest))
            countDroppedArea();
    }
    // After four failed pushes the new record itself is the one counted as dropped.
    countDroppedArea();
}

void RefreshUIOptions::addArea(RefreshUIArea* area)
{
    if (area == nullptr)
        return;
    addArea(*area);
    delete area;
}

void RefreshUIOptions::processPlaying(const MidiMessageEx& note, int sampleOffset) noexcept
{
    if (owner == nullptr || !note.message.isNoteOn())
        return;

    const double now = juce::Time::getMillisecondCounterHiRes();

    const double samplesPerMs = owner->engine.samplesPerMs;
    const double samplesPerStep = owner->engine.samplesPerStep;

    // An engine that has not timed a block yet has no step length.
    const double startDelay = samplesPerMs > 0.0 ? 0.8 * (sampleOffset / samplesPerMs) : 0.0;
    double stepMs = samplesPerMs > 0.0 ? samplesPerStep / samplesPerMs : 0.0;
    if (!std::isfinite(stepMs) || stepMs < 0.0)
        stepMs = 0.0;

    // length is a percentage of a step, and the end waits at least half a step: with stepMs 125,
    // length 200 gives 250 ms past the start, length 20 gives 62.5 ms.
    const double gate = note.length / 100.0;
    const double endDelay = juce::jmax(0.5, gate) * stepMs + startDelay;

    RefreshUIArea area;
    area.row = note.heldNoteSlot;
    area.transposed = note.transposed;

    area.type = RefreshUIArea::noteStartType;
    area.time = now + startDelay;
    addArea(area);

    // Holds only when length is above 50 and stepMs is above 0, so shorter notes get just a start
    // and an end.
    if (endDelay > startDelay + stepMs * 0.5)
    {
        area.type = RefreshUIArea::noteMiddleType;
        area.time = now + startDelay + stepMs * 0.5;
        addArea(area);
    }

    area.type = RefreshUIArea::noteEndType;
    area.time = now + endDelay;
    addArea(area);
}

//==============================================================================
bool RefreshUIOptions::isQueuedDuplicate(const RefreshUIArea& area) const noexcept
{
    // Same type, same row and the same time to the microsecond (ceiling).
    const double micros = std::ceil(area.time * 1000.0);
    for (const auto& queued : areas)
        if (queued.type == area.type && queued.row == area.row && std::ceil(queued.time * 1000.0) == micros)
            return true;
    return false;
}

void RefreshUIOptions::collectIncoming()
{
    RefreshUIArea area;
    while (incoming.pop(area))
    {
        if (isQueuedDuplicate(area))
            continue;

        // Removing index 0 drops the oldest queued record, keeping the list at its bound.
        if (areas.size() >= areaCapacity)
        {
            areas.remove(0);
            countDroppedArea();
        }
        areas.add(area);
    }
}

bool RefreshUIOptions::takeNextDueArea(double nowMs, RefreshUIArea& result)
{
    const juce::ScopedLock sl(areasLock);
    collectIncoming();

    // Scans in queue order, not time order, so the first due record found is taken even if a later
    // one has an earlier time.
    for (int i = 0; i < areas.size(); ++i)
    {
        if (areas.getReference(i).time <= nowMs)
        {
            result = areas.getReference(i);
            areas.remove(i);
            return true;
        }
    }
    return false;
}

juce::Array<RefreshUIArea> RefreshUIOptions::getQueuedAreas()
{
    const juce::ScopedLock sl(areasLock);
    collectIncoming();
    return areas;
}

int RefreshUIOptions::getNumQueuedAreas()
{
    const juce::ScopedLock sl(areasLock);
    collectIncoming();
    return areas.size();
}

//==============================================================================
void RefreshUIOptions::setSlotState(int slot, int level, bool transposed) noexcept
{
    if (!juce::isPositiveAndBelow(slot, numSlots))
        return;
    // Writing both fields under the lock that getSlotState also takes keeps a reader from seeing
    // the level of one call with the transposed flag of another.
    const juce::ScopedLock sl(areasLock);
    slotStates[(std::size_t) slot].level = level;
    slotStates[(std::size_t) slot].transposed = transposed;
}

RefreshUISlotState RefreshUIOptions::getSlotState(int slot) const noexcept
{
    if (!juce::isPositiveAndBelow(slot, numSlots))
        return {};
    const juce::ScopedLock sl(areasLock);
    return slotStates[(std::size_t) slot];
}
