// A click on a held-note slot is one posted command: the lock flips together
// with the removal of a freed note or the update of the last held notes, and
// a slot that changed since the window looked is left alone.
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"
#include "test_playback_support.h"

#include <thread>

namespace
{
using nubrix::test::describeSlots;

class SlotLockToggle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.setRateAndBufferSizeDetails(48000.0, 256);
        processor.prepareToPlay(48000.0, 256);
    }

    void runBlockOnAudioThread()
    {
        std::thread audio([this] {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            processor.processBlock(buffer, midi);
        });
        audio.join();
    }

    juce::String lastHeld()
    {
        juce::StringArray notes;
        for (int note : engine.getLastHeldNotesCopy())
            notes.add(juce::String(note));
        return notes.joinIntoString(" ");
    }

    NubrixAudioProcessor processor;
    ArpEngine& engine = processor.settings.engine;
};

TEST_F(SlotLockToggle, LockFreeAndStaleNotes)
{
    // Held without keys down: a freed note leaves with the same command.
    engine.addHeldNote(60, -1);
    engine.addHeldNote(64, -1);
    runBlockOnAudioThread();
    ASSERT_EQ(describeSlots(engine), "60 64");

    engine.toggleHeldSlotLock(1, 64);
    runBlockOnAudioThread();
    EXPECT_EQ(describeSlots(engine), "60 64L");
    EXPECT_EQ(lastHeld(), "-1 64");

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
} // namespace
