#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"

#include <atomic>
#include <thread>

namespace juce
{
// The Linux message loop's single step (JUCE keeps the modal loops of the
// message manager switched off in this build).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
juce::String stateText(NubrixAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()), (int) block.getSize());
}

// A song that differs from a new one wherever the parameters look.
void makeDistinctSong(NubrixAudioProcessor& processor)
{
    auto& settings = processor.settings;
    settings.addPattern(false);
    auto& song = settings.song;
    song.name.set("Saved", nullptr);
    song.globalPatternSettings = false;
    song.holdMode = true;
    auto* second = song.patterns[1];
    second->name.set("Second", nullptr);
    second->steps = 5;
    second->notePriority = 2;
    second->noteNotFound = 4;
    second->moveLeftWhenNoteReleased = false;
    second->gateAdjust = -30;
    second->shuffle = 40;
    second->rows[2].cols[0].noteIndex = 3;
}

TEST(ProcessorState, IsExactlyTheSongDocumentWithoutATerminatingZero)
{
    NubrixAudioProcessor processor;
    makeDistinctSong(processor);

    juce::MemoryBlock block;
    block.append("left over", 9);
    processor.getStateInformation(block);

    const auto expected = processor.settings.song.getXmlText();
    ASSERT_EQ(block.getSize(), expected.getNumBytesAsUTF8());
    EXPECT_EQ(std::memcmp(block.getData(), expected.toRawUTF8(), block.getSize()), 0);
    EXPECT_NE(static_cast<const char*>(block.getData())[block.getSize() - 1], '\0');

    const auto text = stateText(processor);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));
}

TEST(ProcessorState, RoundTripsThroughAnotherInstanceAndTheParametersFollow)
{
    NubrixAudioProcessor source;
    makeDistinctSong(source);
    juce::MemoryBlock block;
    source.getStateInformation(block);

    NubrixAudioProcessor target;
    target.setStateInformation(block.getData(), (int) block.getSize());

    EXPECT_EQ(stateText(target), stateText(source));
    EXPECT_EQ(target.getNumPrograms(), 2);
    EXPECT_EQ(target.getProgramName(1), "Second");
    EXPECT_EQ(target.getCurrentProgram(), 1);

    EXPECT_TRUE(target.holdModeParameter->get());
    EXPECT_FALSE(target.moveNotesLeftParameter->get());
    EXPECT_EQ(target.notePriorityParameter->getIndex(), 1);
    EXPECT_EQ(target.notFoundParameter->getIndex(), 2);
    EXPECT_EQ(target.stepsParameter->get(), 5);
    EXPECT_EQ(target.gateAdjustParameter->get(), -30);
    EXPECT_EQ(target.shuffleParameter->get(), 40);
}

TEST(ProcessorState, ParametersFollowALoadedSongThatKeepsTheCurrentIndex)
{
    // Pattern 0 is current before and after: no change of index is announced
    // by the selection itself, yet the values behind it are new.
    NubrixAudioProcessor processor;
    ASSERT_EQ(processor.settings.engine.currentPattern.get(), 0);

    const char* document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                           "<nubrix-song version=\"1.0.0\" globalPatternSettings=\"1\" globalNotePriority=\"3\"\r\n"
                           "  globalMoveLeft=\"0\" globalShuffle=\"12\" currentPattern=\"0\">\r\n"
                           "  <pattern name=\"Only\" steps=\"7\"/>\r\n"
                           "</nubrix-song>";
    processor.setStateInformation(document, (int) std::strlen(document));

    EXPECT_EQ(processor.stepsParameter->get(), 7);
    EXPECT_EQ(processor.notePriorityParameter->getIndex(), 2);
    EXPECT_EQ(processor.shuffleParameter->get(), 12);
    // "Order pressed" turns move-left on again after the parameter moved.
    EXPECT_TRUE((bool) processor.settings.song.globalMoveLeft);
}

TEST(ProcessorState, BytesThatAreNotASongLeaveAClearedSong)
{
    juce::Random random(1234);
    juce::MemoryBlock noise(4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt(256);

    const char* otherRoot = "<?xml version=\"1.0\"?><preset currentPattern=\"0\"><pattern name=\"X\"/></preset>";

    struct Case
    {
        const char* what;
        const void* data;
        int size;
    };
    const Case cases[] = {
        { "random bytes", noise.getData(), (int) noise.getSize() },
        { "another root", otherRoot, (int) std::strlen(otherRoot) },
        { "nothing", nullptr, 0 },
    };

    for (const auto& c : cases)
    {
        NubrixAudioProcessor processor;
        makeDistinctSong(processor);
        processor.setStateInformation(c.data, c.size);

        SCOPED_TRACE(c.what);
        EXPECT_EQ(processor.getNumPrograms(), 1);
        EXPECT_EQ(processor.getProgramName(0), "New Pattern");
        EXPECT_EQ(processor.settings.engine.currentPattern.get(), 0);
        EXPECT_EQ(processor.stepsParameter->get(), 16);
    }
}

TEST(ProcessorState, ARestoreFromAnotherThreadNeverWaitsForTheMessageThread)
{
    // A host may restore on its own thread while its message thread waits for
    // that thread: the restore must finish without the message thread.
    NubrixAudioProcessor source;
    makeDistinctSong(source);
    juce::MemoryBlock block;
    source.getStateInformation(block);

    NubrixAudioProcessor target;
    auto* oldFirst = target.settings.song.patterns[0];
    std::atomic<bool> done { false };
    juce::Thread::launch([&] {
        target.setStateInformation(block.getData(), (int) block.getSize());
        done = true;
    });

    // The message thread stays busy here: no message is dispatched.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (!done && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(5);
    const bool finishedAlone = done.load();

    // Let a waiting restore go before the instance goes away.
    while (!done)
        juce::dispatchNextMessageOnSystemQueue(true);

    ASSERT_TRUE(finishedAlone);
    EXPECT_EQ(target.getNumPrograms(), 2);
    EXPECT_EQ(target.getProgramName(1), "Second");
    EXPECT_EQ(target.stepsParameter->get(), 5);
    EXPECT_EQ(stateText(target), stateText(source));

    // What the restore replaced lives on until the message thread collects:
    // the window may be reading it without a scope.
    EXPECT_GT(target.settings.reclaimer.pendingCount(), 0);
    EXPECT_NE(oldFirst->name.get(), juce::String());
    target.settings.reclaimer.collect();
    EXPECT_EQ(target.settings.reclaimer.pendingCount(), 0);
}

TEST(ProcessorState, ALoadNeverWaitsForAnotherThreadsLoadAndTheLastOneWins)
{
    // A host restoring on its thread while another load is half published
    // (the window's file load, a second restore) must not wait for it.
    const juce::String first = "<nubrix-song currentPattern=\"1\"><pattern name=\"A1\"/>"
                               "<pattern name=\"A2\" steps=\"3\"/></nubrix-song>";
    const juce::String second = "<nubrix-song><pattern name=\"B\" steps=\"7\"/></nubrix-song>";

    NubrixAudioProcessor processor;
    auto announce = processor.settings.onPatternChanged;
    static thread_local bool onFirstLoader = false;
    std::atomic<bool> firstPaused { false };
    std::atomic<bool> secondDone { false };
    std::atomic<bool> secondFinishedWhileFirstPaused { false };
    processor.settings.onPatternChanged = [&] {
        // The first load stops here, with its song published and its index
        // not yet announced, until the second load has returned.
        if (onFirstLoader && !firstPaused.exchange(true))
        {
            const auto giveUp = juce::Time::getMillisecondCounter() + 3000;
            while (!secondDone && juce::Time::getMillisecondCounter() < giveUp)
                std::this_thread::yield();
            secondFinishedWhileFirstPaused = secondDone.load();
        }
        announce();
    };

    std::thread firstLoader([&] {
        onFirstLoader = true;
        processor.setStateInformation(first.toRawUTF8(), (int) first.getNumBytesAsUTF8());
    });
    std::thread secondLoader([&] {
        while (!firstPaused)
            std::this_thread::yield();
        processor.setStateInformation(second.toRawUTF8(), (int) second.getNumBytesAsUTF8());
        secondDone = true;
    });
    firstLoader.join();
    secondLoader.join();

    EXPECT_TRUE(secondFinishedWhileFirstPaused.load());
    // The thread that was publishing published the later load before it let go.
    ASSERT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getProgramName(0), "B");
    EXPECT_EQ(processor.settings.getCurrentPatternIndex(), 0);
    EXPECT_EQ(processor.stepsParameter->get(), 7);
    processor.settings.onPatternChanged = announce;
}

TEST(ProcessorState, ABlockSeesTheOldSongOrTheNewOneNeverAMix)
{
    // Two songs that differ in their own values and in their patterns. A
    // thread that reads like a block (one scope, values first, then the
    // patterns) must always find both from the same song while the songs are
    // restored in turn.
    const auto songText = [](int startPos, int offlineDelay, const char* patternName) {
        return juce::String("<nubrix-song startPos=\"") + juce::String(startPos) + "\" offlineDelaySteps=\""
               + juce::String(offlineDelay) + "\"><pattern name=\"" + patternName + "\"/></nubrix-song>";
    };
    const juce::String songs[] = { songText(0, 100, "A"), songText(3, 300, "B") };

    NubrixAudioProcessor processor;
    auto& song = processor.settings.song;
    processor.setStateInformation(songs[0].toRawUTF8(), (int) songs[0].getNumBytesAsUTF8());

    std::atomic<bool> stop { false };
    std::atomic<int> mixed { 0 };
    std::atomic<int> blocks { 0 };
    std::thread audio([&] {
        while (!stop)
        {
            const ArpSong::BlockScope scope(song);
            const int startPos = song.startPos;
            const int offlineDelay = song.offlineDelaySteps;
            std::this_thread::yield();
            const auto* pattern = song.patterns[0];
            const auto name = pattern != nullptr ? pattern->name.get() : juce::String();
            const bool isA = startPos == 0 && offlineDelay == 100 && name == "A";
            const bool isB = startPos == 3 && offlineDelay == 300 && name == "B";
            if (!isA && !isB)
                ++mixed;
            ++blocks;
        }
    });
    // Enough loads, and enough blocks among them even on a busy machine.
    const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
    for (int i = 0; (i < 4000 || blocks < 200) && juce::Time::getMillisecondCounter() < giveUp; ++i)
    {
        const auto& text = songs[i % 2];
        processor.setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    }
    stop = true;
    audio.join();

    EXPECT_GT(blocks.load(), 100);
    EXPECT_EQ(mixed.load(), 0);
}
} // namespace
