// The window on the message thread while the audio thread plays the example
// song and switches patterns by trigger keys and chains: refresh passes with
// every flag and timed record, the settings poll, and every pattern
// control's handler. Under ThreadSanitizer any race is a failure; in every
// build the audio thread must not touch the heap meanwhile.
#include <gtest/gtest.h>

#include "core/NubrixAudioProcessor.h"
#include "support/AudioThread.h"
#include "support/GridFixture.h"
#include "support/StressLoop.h"
#include "support/StressRig.h"
#include "ui/editor/NubrixAudioProcessorEditor.h"
#include "tsan/WindowMenus.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

// One user action on the window, by number.
void operate(NubrixAudioProcessorEditor& w, int n)
{
    auto& settings = *w.settings;
    switch (n % 16)
    {
        case 0: w.stepsSlider.setValue(1 + n % 16, juce::sendNotificationSync); break;
        case 1: w.shuffleSlider.setValue(n % 60, juce::sendNotificationSync); break;
        case 2: w.gateReduceSlider.setValue(n % 50, juce::sendNotificationSync); break;
        case 3: w.ccSlider.setValue(n % 128, juce::sendNotificationSync); break;
        case 4: w.notePriorityList.selectRow(n % 3); break;
        case 5: w.notFoundList.selectRow(n % 4); break;
        case 6: w.buttonClicked(w.holdButton.get()); break;
        case 7:
            w.holdModeToggle.setToggleState(!w.holdModeToggle.getToggleState(), juce::dontSendNotification);
            w.buttonClicked(&w.holdModeToggle);
            break;
        case 8:
            w.moveNotesLeftToggle.setToggleState(!w.moveNotesLeftToggle.getToggleState(), juce::dontSendNotification);
            w.buttonClicked(&w.moveNotesLeftToggle);
            break;
        case 9: w.buttonClicked(w.nextPatternButton.get()); break;
        case 10: w.buttonClicked(w.previousPatternButton.get()); break;
        case 11: w.buttonClicked(w.chainButton.get()); break;
        case 12: w.patternCombo.setSelectedId(1 + n % juce::jmax(1, settings.song.patterns.size()), juce::sendNotificationSync); break;
        case 13:
        {
            auto menu = w.makeSpeedMenu();
            w.speedMenuItemChosen(menu.itemList.getReference(n % menu.itemList.size()));
            break;
        }
        case 14:
        {
            // A menu chosen from on the pattern it was opened on: the
            // used-CC menu, the pattern menu or the pattern grid's menu.
            const ArpSong::SongScope songScope(settings.song);
            const auto builtFrom = GestureTarget::currentPatternOf(settings.song);
            static const char* const patternItems[] = { "Ctrl + F5", "Ctrl + Shift + Alt + Up", "F10", "Ctrl + Up",
                                                        "Ctrl + Shift + Alt + Down", "Ctrl + F6", "Ctrl + Down" };
            static const char* const gridItems[] = { "Del", "+", "Ins", "Ctrl + Z", "Alt + Up", "Ctrl + X", "Ctrl + V" };
            if ((n / 16) % 3 == 1)
                EditorMenusTestAccess::choosePattern(w, patternItems[(n / 48) % 7]);
            else if ((n / 16) % 3 == 2)
            {
                for (auto item : w.patternPage.buildPopupMenu(builtFrom).itemList)
                    if (item.shortcutKeyDescription == gridItems[(n / 48) % 7])
                        w.patternPage.popupMenuItemChosen(item, builtFrom);
            }
            else if (auto menu = w.makeUsedCCMenu(builtFrom); !menu.itemList.isEmpty())
                w.usedCCMenuItemChosen(menu.itemList.getReference(n % menu.itemList.size()), builtFrom);
            break;
        }
        case 15:
            // Now and then the whole song is replaced, as the selector's two
            // commands do.
            if (n % 160 == 15)
                w.patternCombo.setSelectedId(NubrixAudioProcessorEditor::loadDemoPatternsId,
                                             juce::sendNotificationSync);
            else
                w.timerCallback(NubrixAudioProcessorEditor::settingsPollTimerId);
            break;
        default: break;
    }
}
} // namespace

TEST(ThreadStress, WindowRefreshesAndControlsWhileTheAudioThreadPlaysAndSwitches)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "the window needs a display";

    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    const auto demo = ArpSong::getDemoSongXml();
    settings.song.loadFromXml(demo.get());
    // The rate the blocks run at (without it the engine holds still).
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    auto window = nubrix::test::openWindow(processor);
    ASSERT_NE(window, nullptr);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    nubrix::test::AudioHeapWatch heap;

    // At 600 bpm with held chords and trigger keys: rows, strikes and
    // pattern switches all the time.
    auto audio = nubrix::test::startAudioThread(
        processor, 600.0, blockSize, sampleRate, stop, blocks, [&heap](int n, juce::MidiBuffer& midi, auto&& process) {
            nubrix::test::addChordsAndTriggerKeys(n, midi);
            heap.run(n, process);
            // About as fast as a host plays (a block of 128 samples lasts
            // 2.7 ms): the window has as much to show as it would have.
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        });

    // The message thread (this one): refresh passes between user actions,
    // and the processor's own message-thread work, for 2.5 s and at least
    // 128 passes (each action eight times, and two rounds of paints), however
    // slow the build and the machine.
    nubrix::test::StressLoop loop(std::chrono::milliseconds(2500));
    constexpr int minimumPasses = 128;
    int passes = 0;
    loop.atLeast("passes", passes, minimumPasses);
    loop.moreThan("blocks", blocks, 100);
    while (loop.running())
    {
        window->timerCallback(NubrixAudioProcessorEditor::refreshTimerId);
        operate(*window, passes);
        if (++passes % 16 == 0)
        {
            processor.notifyHostOfBlockChanges();
            settings.reclaimer.collect();
        }
        // The selector's change notices, and the paints the passes asked for.
        if (passes % 64 == 0)
            nubrix::test::GridFixture::pumpMessages(1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }

    stop = true;
    audio.join();
    processor.editorBeingDeleted(window.get());
    window.reset();
    settings.reclaimer.collect();

    EXPECT_EQ(heap.allocations.load(), 0) << heap.firstAllocation;
}
