#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"

#include <atomic>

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

TEST(ProcessorState, ARestoreFromAnotherThreadWaitsForTheMessageThread)
{
    NubrixAudioProcessor source;
    makeDistinctSong(source);
    juce::MemoryBlock block;
    source.getStateInformation(block);

    NubrixAudioProcessor target;
    std::atomic<bool> done { false };
    std::atomic<bool> loadedWhileMessageThreadBusy { false };
    std::atomic<bool> messageThreadBusy { false };

    // While the message thread is busy the restore must not touch the song.
    messageThreadBusy = true;
    juce::Thread::launch([&] {
        target.setStateInformation(block.getData(), (int) block.getSize());
        loadedWhileMessageThreadBusy = messageThreadBusy.load();
        done = true;
    });

    juce::Thread::sleep(50);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(target.getNumPrograms(), 1);
    messageThreadBusy = false;

    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (!done && juce::Time::getMillisecondCounter() < deadline)
        juce::dispatchNextMessageOnSystemQueue(true);

    ASSERT_TRUE(done.load());
    EXPECT_FALSE(loadedWhileMessageThreadBusy.load());
    EXPECT_EQ(target.getNumPrograms(), 2);
    EXPECT_EQ(target.stepsParameter->get(), 5);
}
} // namespace
