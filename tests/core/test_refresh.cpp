/*
 * Tests RefreshUIOptions: per-area flags raised on one side and consumed on the other, two change
 * marks, and a bounded, time-stamped queue of RefreshUIArea records. The queue drops
 * near-duplicates, hands records out only once due, evicts its oldest when full while counting the
 * loss, never allocates while queueing, and keeps accepting records while a window thread drains
 * it under areasLock. The RefreshPlaying fixture then checks how processPlaying turns a played
 * note-on into start, middle and end records timed from the engine's samplesPerMs and
 * samplesPerStep.
 */
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/RefreshUIOptions.h"
#include "support/AllocationCounter.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
RefreshUIArea makeArea(int type, double time, int row, bool transposed = false)
{
    RefreshUIArea area;
    area.type = type;
    area.time = time;
    area.row = row;
    area.transposed = transposed;
    return area;
}
} // namespace

TEST(RefreshUIOptions, StartsClear)
{
    RefreshUIOptions options;
    for (int i = 0; i < RefreshUIOptions::numAreas; ++i)
        EXPECT_FALSE(options.isRaised(i)) << i;
    EXPECT_FALSE(options.currentPatternChanged);
    EXPECT_FALSE(options.patternListChanged);
    EXPECT_EQ(options.playingRow, -1);
    EXPECT_EQ(options.previousPlayingRow, -1);
    EXPECT_EQ(options.getNumQueuedAreas(), 0);
    for (int slot = 0; slot < RefreshUIOptions::numSlots; ++slot)
        EXPECT_EQ(options.getSlotState(slot).level.get(), 0);
}

TEST(RefreshUIOptions, RaiseAllLeavesTheControllerColumnAndTheChangeMarksAlone)
{
    // Run with the controller-column flag first lowered, then raised: raiseAll must leave it as it
    // was, raise every other area and set neither change mark.
    for (const bool ccWasRaised : { false, true })
    {
        RefreshUIOptions options;
        if (ccWasRaised)
            options.raise(RefreshUIOptions::CCColumn);

        options.raiseAll();

        for (int i = 0; i < RefreshUIOptions::numAreas; ++i)
        {
            const bool expected = i == RefreshUIOptions::CCColumn ? ccWasRaised : true;
            EXPECT_EQ(options.isRaised(i), expected) << "flag " << i;
        }
        EXPECT_FALSE(options.currentPatternChanged);
        EXPECT_FALSE(options.patternListChanged);
    }
}

TEST(RefreshUIOptions, ConsumingAFlagClearsIt)
{
    RefreshUIOptions options;
    options.raise(RefreshUIOptions::HeldNoteSlots);
    // consume returns whether the flag was up and lowers it, so a second call reports false.
    EXPECT_TRUE(options.consume(RefreshUIOptions::HeldNoteSlots));
    EXPECT_FALSE(options.consume(RefreshUIOptions::HeldNoteSlots));

    // Out-of-range indices are ignored.
    options.raise(-1);
    options.raise(RefreshUIOptions::numAreas);
    EXPECT_FALSE(options.consume(RefreshUIOptions::numAreas));

    options.patternListChanged = true;
    EXPECT_TRUE(options.consumePatternListChanged());
    EXPECT_FALSE(options.consumePatternListChanged());
}

TEST(RefreshUIOptions, DropsRecordsThatRepeatOneToTheMicrosecond)
{
    RefreshUIOptions options;
    // Times are milliseconds; two records of the same type and row count as one when their times
    // round up to the same microsecond: 1000.0001 and 1000.0009 both round up to 1000.001,
    // 1000.0012 to 1000.002.
    options.addArea(makeArea(2, 1000.0001, 3));
    options.addArea(makeArea(2, 1000.0009, 3)); // same microsecond ceiling: dropped
    options.addArea(makeArea(2, 1000.0009, 4)); // other row: kept
    options.addArea(makeArea(3, 1000.0009, 3)); // other type: kept
    options.addArea(makeArea(2, 1000.0012, 3)); // next microsecond: kept
    options.addArea(new RefreshUIArea(makeArea(2, 1000.0002, 3))); // owned form, duplicate

    // The owned duplicate at 1000.0002 is dropped although a later type 2, row 3 record sits
    // between, so the check reaches past the newest entry; kept records stay in the order they
    // were added.
    const auto queued = options.getQueuedAreas();
    ASSERT_EQ(queued.size(), 4);
    EXPECT_EQ(queued[0].time, 1000.0001);
    EXPECT_EQ(queued[1].row, 4);
    EXPECT_EQ(queued[2].type, 3);
    EXPECT_EQ(queued[3].time, 1000.0012);
}

TEST(RefreshUIOptions, HandsOutTheFirstDueRecordInQueueOrder)
{
    RefreshUIOptions options;
    options.addArea(makeArea(4, 500.0, 0));
    options.addArea(makeArea(1, 2.0, 5));
    options.addArea(makeArea(2, 90.0, 1, true));

    RefreshUIArea area;
    // takeNextDueArea hands out the first record in queue order whose time has been reached and
    // skips ones not yet due, so the record at 500 stays while those at 2 and 90 are taken.
    ASSERT_TRUE(options.takeNextDueArea(100.0, area));
    EXPECT_EQ(area.type, 1);
    EXPECT_EQ(area.row, 5);
    ASSERT_TRUE(options.takeNextDueArea(100.0, area));
    EXPECT_EQ(area.type, 2);
    EXPECT_TRUE(area.transposed);
    // Only the 500 ms record is left and 100 is before it, so nothing is handed out and one record
    // stays queued.
    EXPECT_FALSE(options.takeNextDueArea(100.0, area));
    EXPECT_EQ(options.getNumQueuedAreas(), 1);

    ASSERT_TRUE(options.takeNextDueArea(500.0, area)); // due once the clock reaches it
    EXPECT_EQ(area.type, 4);
    EXPECT_EQ(options.getNumQueuedAreas(), 0);
}

TEST(RefreshUIOptions, AFullTimedListGivesUpItsOldestRecords)
{
    // With no window draining it, the list keeps the newest records only.
    RefreshUIOptions options;
    const int extra = 10;
    const int total = RefreshUIOptions::areaCapacity + extra;
    // Times and rows both count up, so the rows left show which records survived: the first 10 are
    // evicted.
    for (int i = 0; i < total; ++i)
        options.addArea(makeArea(1, (double) i, i));

    const auto queued = options.getQueuedAreas();
    ASSERT_EQ(queued.size(), RefreshUIOptions::areaCapacity);
    EXPECT_EQ(queued.getFirst().row, extra);
    EXPECT_EQ(queued.getLast().row, total - 1);
    // The dropped count equals the number of records pushed out.
    EXPECT_EQ(options.getNumDroppedAreas(), extra);

    // Still bounded once the window's list is full as well.
    for (int i = 0; i < extra; ++i)
        options.addArea(makeArea(1, (double) (total + i), total + i));
    const auto later = options.getQueuedAreas();
    EXPECT_EQ(later.size(), RefreshUIOptions::areaCapacity);
    EXPECT_EQ(later.getLast().row, total + extra - 1);
}

TEST(RefreshUIOptions, QueueingNeverAllocates)
{
    RefreshUIOptions options;
    const auto counts = nubrix::test::countAllocations([&] {
        // Three capacities' worth of records runs the eviction path repeatedly; distinct times
        // keep the duplicate check from dropping any.
        for (int i = 0; i < RefreshUIOptions::areaCapacity * 3; ++i)
            options.addArea(makeArea(1 + i % 4, (double) i, i % 8));
    });
    EXPECT_EQ(counts.allocations, 0);
}

TEST(RefreshUIOptions, QueueingDoesNotWaitForTheWindowAndLosesNothingBelowCapacity)
{
    RefreshUIOptions options;
    const int produced = 20000;
    std::atomic<bool> done { false };
    int received = 0;
    int lastRow = -1;
    bool inOrder = true;

    // The window takes records while holding its lock as often as it can.
    std::thread window([&] {
        RefreshUIArea area;
        for (;;)
        {
            // done is read before draining, so once the producer has finished the window drains
            // one more time and collects the records added last.
            const bool finished = done.load();
            while (options.takeNextDueArea(1.0e300, area))
            {
                inOrder = inOrder && area.row > lastRow;
                lastRow = area.row;
                ++received;
            }
            if (finished)
                break;
            const juce::ScopedLock sl(options.areasLock); // keep the lock busy
            std::this_thread::yield();
        }
    });

    for (int i = 0; i < produced; ++i)
    {
        options.addArea(makeArea(1, (double) i, i));
        if (i % 256 == 0)
            std::this_thread::yield();
    }
    done = true;
    window.join();

    // Every record is either received or counted as dropped, and rows arrive strictly increasing,
    // so the queue neither loses nor reorders records under contention.
    EXPECT_EQ(received + options.getNumDroppedAreas(), produced);
    EXPECT_TRUE(inOrder);
}

//==============================================================================
class RefreshPlaying : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 44.1 kHz at 120 bpm: a step is 5512.5 samples, 125 ms.
        settings.engine.samplesPerMs = 44.1;
        settings.engine.samplesPerStep = 5512.5;
    }

    // A note-on of the given length in ticks; the held-note slot becomes the row of the queued
    // records and the transposed flag is copied onto them.
    MidiMessageEx playedNote(int lengthTicks, int slot = 2, bool transposed = false)
    {
        MidiMessageEx note(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
        note.length = lengthTicks;
        note.heldNoteSlot = slot;
        note.transposed = transposed;
        return note;
    }

    AppSettings settings;
};

TEST_F(RefreshPlaying, QueuesStartMiddleAndEndOfALongNote)
{
    auto& options = settings.refreshOptions;
    const double before = juce::Time::getMillisecondCounterHiRes();
    // The start record (type 2) lands about 8 ms after the call, bounded by clock reads before and
    // after; a 100-tick note then gets a middle (type 3) 62.5 ms later and an end (type 4) 125 ms
    // later, one step at 5512.5 / 44.1 = 125 ms.
    options.processPlaying(playedNote(100, 3, true), 441); // 10 ms into the block
    const double after = juce::Time::getMillisecondCounterHiRes();

    const auto queued = options.getQueuedAreas();
    ASSERT_EQ(queued.size(), 3);
    const double start = queued[0].time;
    EXPECT_EQ(queued[0].type, 2);
    EXPECT_GE(start, before + 8.0 - 1e-6);
    EXPECT_LE(start, after + 8.0 + 1e-6);
    EXPECT_EQ(queued[1].type, 3);
    EXPECT_NEAR(queued[1].time - start, 62.5, 1e-6);
    EXPECT_EQ(queued[2].type, 4);
    EXPECT_NEAR(queued[2].time - start, 125.0, 1e-6);

    for (const auto& area : queued)
    {
        EXPECT_EQ(area.row, 3);
        EXPECT_TRUE(area.transposed);
    }
}

TEST_F(RefreshPlaying, ShortNotesHaveNoMiddleAndLastHalfAStep)
{
    const struct
    {
        int lengthTicks;
        double endAfterStart;
    } cases[] = { { 50, 62.5 }, { 30, 62.5 }, { 0, 62.5 } };

    // Lengths of 50, 30 and 0 ticks get only start and end records, and the end never comes less
    // than half a step, 62.5 ms, after the start.
    for (const auto& c : cases)
    {
        AppSettings local;
        local.engine.samplesPerMs = 44.1;
        local.engine.samplesPerStep = 5512.5;
        local.refreshOptions.processPlaying(playedNote(c.lengthTicks), 0);

        const auto queued = local.refreshOptions.getQueuedAreas();
        ASSERT_EQ(queued.size(), 2) << c.lengthTicks;
        EXPECT_EQ(queued[0].type, 2);
        EXPECT_EQ(queued[1].type, 4);
        EXPECT_NEAR(queued[1].time - queued[0].time, c.endAfterStart, 1e-6) << c.lengthTicks;
    }
}

TEST_F(RefreshPlaying, IgnoresEverythingButNoteOns)
{
    auto& options = settings.refreshOptions;
    // Only a note-on with non-zero velocity queues records; a note-off, a velocity-0 note-on and a
    // controller queue none.
    options.processPlaying(MidiMessageEx(juce::MidiMessage::noteOff(1, 60)), 0);
    options.processPlaying(MidiMessageEx(juce::MidiMessage(0x90, 60, 0)), 0);
    options.processPlaying(MidiMessageEx(juce::MidiMessage::controllerEvent(1, 74, 5)), 0);
    EXPECT_EQ(options.getNumQueuedAreas(), 0);
}

TEST_F(RefreshPlaying, AnEngineThatNeverTimedABlockStillQueuesFiniteTimes)
{
    // Zero timings stand for an engine that has not timed a block; the test demands no particular
    // records, only that any queued time is finite.
    settings.engine.samplesPerMs = 0.0;
    settings.engine.samplesPerStep = 0.0;
    settings.refreshOptions.processPlaying(playedNote(100), 512);

    for (const auto& area : settings.refreshOptions.getQueuedAreas())
        EXPECT_TRUE(std::isfinite(area.time));
}
