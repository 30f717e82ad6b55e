// The window opens and closes again and again while the audio thread plays,
// with its timers, paint and slot clicks running in between; then two
// instances take turns, and one is removed while the other's window opens.
// Under ThreadSanitizer any race is a failure; under AddressSanitizer any
// use of a freed window part.
#include <gtest/gtest.h>

#include "support/AudioThread.h"
#include "support/Sanitizers.h"
#include "support/WindowFixture.h"

#include <atomic>
#include <memory>
#include <thread>

namespace
{
using nubrix::test::OpenEditor;

constexpr int blockSize = 256;

// Every slot is clicked, and both kinds of whole paint come round, in 20
// openings. Under ThreadSanitizer, where one opening takes seconds, those 20
// run (and the two instances take 4 turns): it reports a race the first time
// both sides of it run, however they fall in time. The quicker builds open
// the window 50 times (10 turns), for more ways the audio thread can fall
// against an opening.
#if defined(NUBRIX_THREAD_SANITIZER)
constexpr int openings = 20;
constexpr int turns = 4;
#else
constexpr int openings = 50;
constexpr int turns = 10;
#endif

// A chord pressed and released now and then, so that held notes come and go.
std::thread playChords(OpenEditor& e, const std::atomic<bool>& stop, std::atomic<int>& blocks)
{
    return nubrix::test::startAudioThread(
        e.processor, 120.0, blockSize, OpenEditor::sampleRate, stop, blocks, [](int n, juce::MidiBuffer& midi, auto process) {
            if (n % 200 == 0)
                for (int note : { 60, 64, 67 })
                    midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
            if (n % 200 == 150)
                for (int note : { 64 })
                    midi.addEvent(juce::MidiMessage::noteOff(1, note), 0);
            process();
        });
}

// The graphics driver's own threads are not instrumented: the windows here
// draw without OpenGL (the setting is read from the file at every opening).
void softwareDrawing(OpenEditor& e)
{
    e.settings().openGL = false;
    e.settings().save();
}

// One opening: shown, refreshed and painted for a moment (now and then a
// whole paint on top), a slot clicked and the logo switched twice, then
// closed as a host closes it.
void openUseAndClose(OpenEditor& e, int round)
{
    e.open(true);
    OpenEditor::pumpMessages(30);
    auto& w = e.window();
    e.click(e.centreOf(w.heldNoteSlotLabels[(size_t) (round % 8)]));
    e.click({ 20, 20 });
    e.click({ 20, 20 });
    if (round % 10 == 0)
    {
        // A whole paint, with and without the cached pictures.
        w.resizePending = (round % 20) == 0;
        const auto image = w.createComponentSnapshot(w.getLocalBounds());
        EXPECT_EQ(image.getWidth(), w.getWidth());
    }
    e.close();
}
} // namespace

TEST(ThreadStress, WindowOpensAndClosesWhileTheProcessorPlays)
{
    OpenEditor e(OpenEditor::Closed {});
    softwareDrawing(e);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    auto audio = playChords(e, stop, blocks);

    for (int round = 0; round < openings; ++round)
        openUseAndClose(e, round);

    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_TRUE(e.settings().arpEnabled.get());
}

TEST(ThreadStress, TwoInstancesTakeTurnsAndOneGoes)
{
    auto first = std::make_unique<OpenEditor>(OpenEditor::Closed {});
    auto second = std::make_unique<OpenEditor>(OpenEditor::Closed {});
    first->settings().themeName = "Light";
    softwareDrawing(*first);
    softwareDrawing(*second);
    std::atomic<bool> stop { false };
    std::atomic<int> blocksFirst { 0 }, blocksSecond { 0 };
    auto audioFirst = playChords(*first, stop, blocksFirst);
    auto audioSecond = playChords(*second, stop, blocksSecond);

    for (int round = 0; round < turns; ++round)
    {
        first->open(true);
        OpenEditor::pumpMessages(20);
        first->close();
        openUseAndClose(*second, round);
    }

    // The instance whose look-and-feel is the process-wide default goes.
    first->open(true);
    OpenEditor::pumpMessages(20);
    stop = true;
    audioFirst.join();
    audioSecond.join();
    first.reset();

    openUseAndClose(*second, 0);
    EXPECT_GT(blocksSecond.load(), 0);
}
