#pragma once

// Pieces the stress tests share: a host that restores states in turn on its
// own thread, and the window on the display.

#include "core/NubrixAudioProcessor.h"
#include "ui/editor/NubrixAudioProcessorEditor.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace nubrix::test
{
// A host thread that restores the states in turn (from the second on),
// pausing between restores, until stopped. A reader trusts what it saw only
// when no restore ran while it read (see settledSince).
class HostRestoresInTurn
{
public:
    HostRestoresInTurn(NubrixAudioProcessor& processor, std::vector<juce::MemoryBlock> statesToRestore,
                       std::chrono::microseconds pause)
        : states(std::move(statesToRestore))
    {
        thread = std::thread([this, &processor, pause] {
            for (size_t n = 1; !stopped; ++n)
            {
                const auto& state = states[n % states.size()];
                ++restoring;
                processor.setStateInformation(state.getData(), (int) state.getSize());
                ++restoring;
                ++restores;
                const int readsBefore = settledReads.load();
                std::this_thread::sleep_for(pause);
                while (settledReadsWanted && !stopped && settledReads.load() == readsBefore)
                    std::this_thread::sleep_for(pause);
            }
        });
    }
    ~HostRestoresInTurn() { stop(); }

    void stop()
    {
        stopped = true;
        if (thread.joinable())
            thread.join();
    }

    // Read before looking at the song; odd while a restore runs.
    unsigned mark() const { return restoring.load(); }
    // No restore ran since `before` was marked, and none was running then.
    bool settledSince(unsigned before)
    {
        const bool settled = before % 2 == 0 && restoring.load() == before;
        if (settled)
            ++settledReads;
        return settled;
    }

    // While on, each pause after a restore lasts until a reader has found the
    // song settled. A restore takes long under a sanitizer on a loaded
    // machine, and a reader's check then rarely fits between two: without
    // this, settled reads could starve.
    void waitForSettledReads(bool on) { settledReadsWanted = on; }

    std::atomic<int> restores { 0 };

private:
    const std::vector<juce::MemoryBlock> states;
    std::atomic<bool> stopped { false }, settledReadsWanted { false };
    std::atomic<unsigned> restoring { 0 };
    std::atomic<int> settledReads { 0 };
    std::thread thread;
};

// The processor's window, 1200 x 800, on the display (without OpenGL, whose
// software renderer's own threads are no part of what the stress tests look
// at). Null without a display.
inline std::unique_ptr<NubrixAudioProcessorEditor> openWindow(NubrixAudioProcessor& processor)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return nullptr;
    processor.settings.openGL = false;
    std::unique_ptr<NubrixAudioProcessorEditor> window(
        dynamic_cast<NubrixAudioProcessorEditor*>(processor.createEditorIfNeeded()));
    window->setSize(1200, 800);
    window->addToDesktop(0);
    window->setVisible(true);
    return window;
}
} // namespace nubrix::test
