// Changes of the held notes that other threads post for the engine: none may
// be lost, however many there are and whether or not blocks run.
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"
#include "test_playback_support.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using nubrix::test::describeSlots;

class PostedCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.setRateAndBufferSizeDetails(48000.0, 256);
        processor.prepareToPlay(48000.0, 256);
    }

    // One block on a thread of its own, as a host's audio thread runs it.
    void runBlockOnAudioThread()
    {
        std::thread audio([this] {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            processor.processBlock(buffer, midi);
        });
        audio.join();
    }

    NubrixAudioProcessor processor;
    ArpEngine& engine = processor.settings.engine;
};

TEST_F(PostedCommands, EditsWhileNoBlocksRunApplyWhenProcessingStops)
{
    // Prepared, but the host runs no block: the edits wait for the engine.
    engine.addHeldNote(60, -1);
    engine.addHeldNote(64, -1);
    engine.setHeldNoteLocked(0, true);

    processor.releaseResources();
    EXPECT_EQ(describeSlots(engine), "60L 64");

    // From now on edits apply at once, until the host prepares again.
    engine.addHeldNote(67, -1);
    EXPECT_EQ(describeSlots(engine), "60L 64 67");

    processor.prepareToPlay(48000.0, 256);
    engine.removeHeldNote(64);
    runBlockOnAudioThread();
    EXPECT_EQ(describeSlots(engine), "60L 67");
}

TEST_F(PostedCommands, MoreEditsThanTheQueueHoldsAllApplyInOrder)
{
    // Five rounds over 100 keys: add, remove, add, remove, add.
    constexpr int keys = 100;
    for (int round = 0; round < 5; ++round)
        for (int k = 0; k < keys; ++k)
        {
            if (round % 2 == 0)
                engine.addHeldNote(20 + k, -1);
            else
                engine.removeHeldNote(20 + k);
        }
    ASSERT_GT(5 * keys, ArpEngine::commandQueueCapacity);

    runBlockOnAudioThread();

    std::string expected;
    for (int k = 0; k < keys; ++k)
        expected += (k == 0 ? "" : " ") + std::to_string(20 + k);
    EXPECT_EQ(describeSlots(engine), expected);
}

TEST_F(PostedCommands, WaitingEditsGoBeforeTheOwnersOwnCall)
{
    // The audio thread owns the engine; the window posts two notes; then the
    // audio thread itself changes the held notes between two blocks (a host
    // parameter): the posted notes come first.
    juce::WaitableEvent blockDone, posted;
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        blockDone.signal();
        posted.wait();
        // As a host's parameter call on this thread: inside a song scope.
        const ArpSong::SongScope scope(processor.settings.song);
        engine.removeHeldNote(50);
    });
    blockDone.wait();
    engine.addHeldNote(50, -1);
    engine.addHeldNote(52, -1);
    posted.signal();
    audio.join();

    runBlockOnAudioThread();
    EXPECT_EQ(describeSlots(engine), "52");
}
TEST(CommandQueue, PostsFromManyThreadsArriveOnceAndInEachThreadsOrder)
{
    // Producers never lock: each claims a slot and writes it. The consumer
    // drains while they post, as the engine does between blocks.
    constexpr int producers = 4;
    constexpr int perProducer = 20000;
    struct Post
    {
        int producer = 0;
        int number = 0;
    };
    CommandQueue<Post, 64> queue;

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&queue, p] {
            for (int n = 0; n < perProducer; ++n)
                while (!queue.push({ p, n }))
                    std::this_thread::yield(); // full: the consumer catches up
        });

    std::vector<int> next(producers, 0);
    int received = 0;
    bool inOrder = true;
    while (received < producers * perProducer)
    {
        received += queue.drain([&](const Post& post) {
            inOrder = inOrder && post.number == next[(size_t) post.producer];
            ++next[(size_t) post.producer];
        });
        std::this_thread::yield();
    }
    for (auto& t : threads)
        t.join();

    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, std::vector<int>(producers, perProducer));
    EXPECT_FALSE(queue.hasReady());
    EXPECT_EQ(queue.drain([](const Post&) {}), 0);
}

// A click on a held-note slot is one command: the lock flips together with
// the removal of a freed note or the update of the last held notes, and a
// slot that changed since the window looked is left alone.
TEST_F(PostedCommands, SlotClickFlipsTheLockAndItsConsequencesAtOnce)
{
    // Held without keys down: a freed note leaves with the same command.
    engine.addHeldNote(60, -1);
    engine.addHeldNote(64, -1);
    runBlockOnAudioThread();
    ASSERT_EQ(describeSlots(engine), "60 64");

    engine.toggleHeldSlotLock(1, 64);
    runBlockOnAudioThread();
    EXPECT_EQ(describeSlots(engine), "60 64L");
    EXPECT_EQ(engine.getLastHeldNotesCopy(), juce::Array<int>({ -1, 64 }));

    engine.toggleHeldSlotLock(1, 64);
    runBlockOnAudioThread();
    EXPECT_EQ(describeSlots(engine), "60");

    struct Case
    {
        const char* name;
        int slot, note;
    };
    const Case stale[] = {
        { "another note now", 0, 61 }, { "no such slot", 3, 60 }, { "past the eight", 9, 60 }, { "no note", 0, -1 },
    };
    for (const auto& c : stale)
    {
        SCOPED_TRACE(c.name);
        engine.toggleHeldSlotLock(c.slot, c.note);
        runBlockOnAudioThread();
        EXPECT_EQ(describeSlots(engine), "60");
    }
}

// A host that stops processing on a thread of its own applies what the
// window posted there: a hold released over locked notes reads the playing
// pattern's rule while the window replaces that pattern and the message
// thread deletes what it retired. The pattern stays alive while it is read.
TEST_F(PostedCommands, AReleaseOnAHostThreadReadsThePatternTheWindowReplaces)
{
    processor.releaseResources();
    auto& song = processor.settings.song;
    song.holdMode = true;
    engine.holdModeChanged(true);
    engine.addHeldNote(60, -1);
    engine.addHeldNote(64, -1);
    ASSERT_EQ(describeSlots(engine), "60L 64L");

    processor.prepareToPlay(48000.0, 256);
    song.holdMode = false;
    engine.holdModeChanged(false); // waits: the host runs no block

    struct Pause
    {
        juce::WaitableEvent reached, resume;
        std::atomic<bool> once { false };
    } pause;
    engine.setLookupPause(
        [](void* context, ArpEngine::LookupPoint point) {
            auto& p = *static_cast<Pause*>(context);
            if (point == ArpEngine::LookupPoint::patternFound && !p.once.exchange(true))
            {
                p.reached.signal();
                p.resume.wait();
            }
        },
        &pause);

    std::thread host([this] { processor.releaseResources(); });
    const bool reached = pause.reached.wait(10000);
    if (reached)
    {
        const auto* before = song.getCurrentPattern();
        song.insertRow(0);
        EXPECT_NE(song.getCurrentPattern(), before);
        for (int i = 0; i < 3; ++i)
            processor.settings.reclaimer.collect();
    }
    pause.resume.signal();
    host.join();
    engine.setLookupPause(nullptr, nullptr);

    ASSERT_TRUE(reached);
    EXPECT_EQ(describeSlots(engine), "");
}

} // namespace
