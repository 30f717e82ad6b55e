/*
 * Tests that AppSettings keeps the song's pattern list and a queue of MIDI messages from the
 * window, judged only through its public state. A fixture builds named patterns, clears the
 * refresh flags and counts onPatternChanged calls, so each test checks exactly what one action
 * raised. The pattern tests cover selection, adding, copy and paste through patternClipboard, and
 * that a replaced pattern stays readable while a Reclaimer read scope is open. The queue tests
 * cover delivery order, a drain that gives up while the lock is held, and overflow that drops the
 * oldest messages without allocating.
 */
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "support/AllocationCounter.h"

#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace
{
// An instance with a callback counter and the flags cleared.
class InstanceState : public ::testing::Test
{
protected:
    // The callback is wired after construction, so callbacks counts only calls made by the tests
    // themselves.
    void SetUp() override
    {
        settings.onPatternChanged = [this] { ++callbacks; };
    }

    // Adds patterns until the song has `count`, named "P0", "P1", ..., with
    // the first one current.
    void makePatterns(int count)
    {
        // A new AppSettings starts with one pattern, so makePatterns(3) appends two; a song that
        // already has count or more keeps its extras untouched.
        while (settings.song.patterns.size() < count)
            settings.addPattern(false);
        for (int i = 0; i < count; ++i)
            settings.song.patterns[i]->name.set("P" + juce::String(i), &settings.reclaimer);
        // Selecting pattern 0 may itself fire the callback or raise flags, so observations are
        // cleared after it.
        settings.setCurrentPattern(0);
        resetObservations();
    }

    // patternListChanged is not cleared here, and anyFlagRaised does not read it either.
    void resetObservations()
    {
        callbacks = 0;
        for (auto& flag : settings.refreshOptions.areaFlags)
            flag = false;
        settings.refreshOptions.currentPatternChanged = false;
    }

    // Loads each area flag and returns true at the first raised one, then falls back to
    // currentPatternChanged.
    bool anyFlagRaised() const
    {
        for (const auto& flag : settings.refreshOptions.areaFlags)
            if (flag.load())
                return true;
        return settings.refreshOptions.currentPatternChanged.load();
    }

    juce::String nameAt(int index) const { return settings.song.patterns[index]->name.get(); }
    juce::String idAt(int index) const { return settings.song.patterns[index]->id.get(); }
    int current() const { return settings.engine.currentPattern.get(); }

    AppSettings settings;
    int callbacks = 0;
};
} // namespace

// A fresh instance has one pattern at index 0, no clipboard, the arpeggiator on, learning off and
// no pending note-off requests.
TEST(AppSettingsConstruction, EndsWithOnePatternCurrentAndNothingRaised)
{
    AppSettings settings;
    EXPECT_EQ(settings.song.patterns.size(), 1);
    EXPECT_EQ(settings.engine.currentPattern.get(), 0);
    for (int i = 0; i < RefreshUIOptions::numAreas; ++i)
        EXPECT_FALSE(settings.refreshOptions.isRaised(i)) << i;
    EXPECT_FALSE(settings.refreshOptions.currentPatternChanged);
    EXPECT_FALSE(settings.refreshOptions.patternListChanged);
    EXPECT_EQ(settings.patternClipboard, nullptr);
    EXPECT_TRUE(settings.arpEnabled);
    EXPECT_FALSE(settings.learnTriggerNotes);
    EXPECT_FALSE(settings.allNotesOffRequest);
    EXPECT_FALSE(settings.noteOffSweepRequest);
}

// Moving from 0 to 2 must fire exactly one callback and raise every refresh area except CCColumn.
TEST_F(InstanceState, SelectingAnotherPatternCallsBackAndRaisesEverything)
{
    makePatterns(3);
    settings.setCurrentPattern(2);
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(callbacks, 1);
    EXPECT_TRUE(settings.refreshOptions.currentPatternChanged);
    for (int i = 0; i < RefreshUIOptions::numAreas; ++i)
        EXPECT_EQ(settings.refreshOptions.isRaised(i), i != RefreshUIOptions::CCColumn) << i;
}

// With 1 current, selecting 1 again, -1 or -5 leaves selection at 1, fires nothing and raises no
// flag.
TEST_F(InstanceState, SelectingTheCurrentOrANegativeIndexDoesNothing)
{
    makePatterns(3);
    settings.setCurrentPattern(1);
    resetObservations();

    for (const int index : { 1, -1, -5 })
    {
        settings.setCurrentPattern(index);
        EXPECT_EQ(current(), 1) << index;
    }
    EXPECT_EQ(callbacks, 0);
    EXPECT_FALSE(anyFlagRaised());
}

// With afterCurrent true the new pattern lands at current+1, and with false at the end; either way
// it becomes current.
TEST_F(InstanceState, AddPatternAppendsOrInsertsAfterTheCurrentOne)
{
    makePatterns(3);

    // After the first of three: position 1, current.
    settings.setCurrentPattern(0);
    resetObservations();
    settings.addPattern(true);
    ASSERT_EQ(settings.song.patterns.size(), 4);
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(nameAt(1), "New Pattern");
    // P1 shifting from index 1 to 2 shows the new pattern was inserted, not written over P1.
    EXPECT_EQ(nameAt(2), "P1");
    EXPECT_EQ(callbacks, 1);
    EXPECT_TRUE(settings.refreshOptions.currentPatternChanged);

    // After the last one: appended.
    settings.setCurrentPattern(3);
    settings.addPattern(true);
    ASSERT_EQ(settings.song.patterns.size(), 5);
    EXPECT_EQ(current(), 4);
    EXPECT_EQ(nameAt(3), "P2");

    // Without afterCurrent: always at the end.
    settings.setCurrentPattern(0);
    settings.addPattern(false);
    EXPECT_EQ(settings.song.patterns.size(), 6);
    EXPECT_EQ(current(), 5);
}

TEST_F(InstanceState, AddPatternAfterACurrentIndexThatNamesNoPatternGoesAfterTheFirst)
{
    makePatterns(2);
    // With two patterns, 7 names none; addPattern(true) treats it as index 0, so the new pattern
    // lands at 1 between P0 and P1.
    settings.engine.currentPattern = 7; // resolves to the first pattern
    settings.addPattern(true);
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(nameAt(0), "P0");
    EXPECT_EQ(nameAt(2), "P1");
}

// A new pattern gets 16 steps, an id of its own that differs from pattern 0's, and rows filled
// from defaultVelocity and defaultGate as they stand at creation.
TEST_F(InstanceState, ANewPatternIsCompleteWithFreshRows)
{
    settings.defaultVelocity = 96;
    settings.addPattern(false);
    const auto* pattern = settings.song.patterns[1];
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(pattern->steps.get(), 16);
    EXPECT_FALSE(pattern->id.get().isEmpty());
    EXPECT_NE(pattern->id.get(), idAt(0));
    for (const auto& row : pattern->rows)
    {
        EXPECT_EQ(row.vel.get(), 96);
        EXPECT_EQ(row.gate.get(), settings.defaultGate);
    }

    // Existing rows keep their velocity.
    settings.defaultVelocity = 127;
    EXPECT_EQ(settings.song.patterns[1]->rows[0].vel.get(), 96);
}

// Pattern 0 is edited first so its content can be told apart; the first pass adds at index 1 and
// pastes there, the second adds at 2 and pastes there.
TEST_F(InstanceState, DuplicatingTwiceGivesThreeEqualPatternsWithDistinctIds)
{
    auto* first = settings.song.patterns[0];
    first->rows[3].vel = 77;
    first->rows[5].cols[0].noteIndex = 2;
    first->setSteps(12);

    for (int i = 0; i < 2; ++i)
    {
        settings.copyCurrentPattern();
        settings.addPattern(true);
        settings.pasteCurrentPattern();
    }

    ASSERT_EQ(settings.song.patterns.size(), 3);
    EXPECT_EQ(current(), 2);

    std::set<juce::String> ids;
    for (int i = 0; i < 3; ++i)
    {
        const auto* p = settings.song.patterns[i];
        ids.insert(p->id.get());
        EXPECT_EQ(p->rows[3].vel.get(), 77) << i;
        EXPECT_EQ(p->rows[5].cols[0].noteIndex.get(), 2) << i;
        EXPECT_EQ(p->steps.get(), 12) << i;
        // None of the copies comes out chained after the previous pattern.
        EXPECT_FALSE(p->chainAfterPreviousPattern) << i;
    }
    // Three distinct ids show that each paste assigns a fresh id instead of taking the
    // clipboard's.
    EXPECT_EQ(ids.size(), 3u);
}

// With no prior copy patternClipboard is null, so paste keeps the same pattern pointer and id,
// fires no callback and raises no flag.
TEST_F(InstanceState, PasteWithAnEmptyClipboardChangesNothing)
{
    makePatterns(2);
    const auto* before = settings.song.patterns[0];
    const auto id = idAt(0);

    settings.pasteCurrentPattern();

    EXPECT_EQ(settings.song.patterns[0], before);
    EXPECT_EQ(idAt(0), id);
    EXPECT_EQ(callbacks, 0);
    EXPECT_FALSE(anyFlagRaised());
}

TEST_F(InstanceState, PasteReplacesTheCurrentPatternQuietlyAndKeepsTheClipboard)
{
    makePatterns(3);
    settings.setCurrentPattern(2);
    settings.copyCurrentPattern();
    settings.setCurrentPattern(1);
    resetObservations();

    // P2's copy replaces index 1 with a new id while selection stays at 1.
    settings.pasteCurrentPattern();
    EXPECT_EQ(settings.song.patterns.size(), 3);
    EXPECT_EQ(nameAt(1), "P2");
    EXPECT_NE(idAt(1), idAt(2));
    EXPECT_EQ(current(), 1);
    // Same index: no selection, but the host is told the new pattern's
    // settings.
    EXPECT_EQ(callbacks, 1);
    EXPECT_FALSE(settings.refreshOptions.currentPatternChanged);

    // The clipboard survives a paste, so a second paste onto pattern 0 gives another copy with yet
    // another id.
    ASSERT_NE(settings.patternClipboard, nullptr);
    settings.setCurrentPattern(0);
    settings.pasteCurrentPattern();
    EXPECT_EQ(nameAt(0), "P2");
    EXPECT_NE(idAt(0), idAt(1));
}

// Renaming the song's pattern after copying leaves the clipboard's name as it was, and copying
// again replaces the clipboard with the new state.
TEST_F(InstanceState, TheClipboardIsACopyNotTheSongsPattern)
{
    settings.song.patterns[0]->name.set("Original", &settings.reclaimer);
    settings.copyCurrentPattern();
    settings.song.patterns[0]->name.set("Changed", &settings.reclaimer);

    ASSERT_NE(settings.patternClipboard, nullptr);
    EXPECT_EQ(settings.patternClipboard->name.get(), "Original");

    settings.copyCurrentPattern(); // replaces the previous copy
    EXPECT_EQ(settings.patternClipboard->name.get(), "Changed");
}

TEST_F(InstanceState, APastedOverPatternOutlivesAReaderThatHoldsIt)
{
    settings.copyCurrentPattern();

    // A reader on another thread (the audio thread) holds the old pattern.
    auto scope = std::make_unique<Reclaimer::ReadScope>(settings.reclaimer);
    const auto* held = settings.song.patterns[0];
    settings.pasteCurrentPattern();

    // The slot now points to a new pattern, while the old one waits in the reclaimer instead of
    // being freed.
    EXPECT_NE(settings.song.patterns[0], held);
    EXPECT_GT(settings.reclaimer.pendingCount(), 0);
    // Pattern 0's gate was never changed, so the held pattern still reads defaultGate.
    EXPECT_EQ(held->rows[0].gate.get(), settings.defaultGate); // still readable

    // Once no read scope is open, collect frees the pending pattern and the count returns to zero.
    scope.reset();
    settings.reclaimer.collect();
    EXPECT_EQ(settings.reclaimer.pendingCount(), 0);
}

//==============================================================================
TEST(UiMidiQueue, DeliversQueuedMessagesInOrderOnce)
{
    AppSettings settings;
    for (int value = 0; value < 3; ++value)
        settings.queueUiMidi(juce::MidiMessage::controllerEvent(1, 74, value));

    juce::Array<int> values;
    EXPECT_TRUE(settings.drainUiMidiQueue([&](const juce::MidiMessage& m) { values.add(m.getControllerValue()); }));
    EXPECT_EQ(values, juce::Array<int>({ 0, 1, 2 }));

    values.clear();
    EXPECT_TRUE(settings.drainUiMidiQueue([&](const juce::MidiMessage& m) { values.add(m.getControllerValue()); }));
    EXPECT_TRUE(values.isEmpty());
}

// While another thread holds engine.queueLock, drain returns false at once with nothing delivered;
// after release the same message drains normally.
TEST(UiMidiQueue, TheAudioSideDoesNotWaitForTheWindow)
{
    AppSettings settings;
    settings.queueUiMidi(juce::MidiMessage::controllerEvent(1, 7, 100));

    std::atomic<bool> locked { false }, release { false };
    std::thread window([&] {
        const juce::SpinLock::ScopedLockType sl(settings.engine.queueLock);
        locked = true;
        while (!release)
            std::this_thread::yield();
    });
    // Waiting until the thread holds the lock makes sure the first drain meets a locked queue.
    while (!locked)
        std::this_thread::yield();

    int delivered = 0;
    EXPECT_FALSE(settings.drainUiMidiQueue([&](const juce::MidiMessage&) { ++delivered; }));
    EXPECT_EQ(delivered, 0);

    release = true;
    window.join();
    EXPECT_TRUE(settings.drainUiMidiQueue([&](const juce::MidiMessage&) { ++delivered; }));
    EXPECT_EQ(delivered, 1);
}

// Capacity plus 5 messages are queued; drain delivers exactly capacity, starting at value 5, so
// the five oldest gave way, and it allocates nothing.
TEST(UiMidiQueue, StaysWithinItsReservedCapacity)
{
    AppSettings settings;
    const int total = AppSettings::uiMidiQueueCapacity + 5;
    for (int i = 0; i < total; ++i)
        settings.queueUiMidi(juce::MidiMessage::controllerEvent(1, 74, i % 128));

    int delivered = 0, first = -1;
    // Only the drain is inside countAllocations, so allocations made while queueing are not
    // counted.
    const auto counts = nubrix::test::countAllocations([&] {
        settings.drainUiMidiQueue([&](const juce::MidiMessage& m) {
            if (first < 0)
                first = m.getControllerValue();
            ++delivered;
        });
    });
    EXPECT_EQ(delivered, AppSettings::uiMidiQueueCapacity);
    EXPECT_EQ(first, 5); // the oldest gave way
    EXPECT_EQ(counts.allocations, 0);
}
