// The window selects patterns while blocks switch them by chains and trigger
// keys, and the host takes its time over each parameter change it hears of:
// every sync brings the parameters to one pattern and writes nothing into
// another. Built into the normal test run and, in CI, again under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/NubrixAudioProcessor.h"
#include "support/AudioThread.h"
#include "support/StressLoop.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
struct Own
{
    int steps, priority, notFound, gateAdjust, shuffle;
    bool moveLeft;

    static Own of(const ArpPattern& p)
    {
        return { p.steps.get(),      p.notePriority.get(), p.noteNotFound.get(),
                 p.gateAdjust.get(), p.shuffle.get(),      p.moveLeftWhenNoteReleased.get() };
    }
    bool operator==(const Own& o) const
    {
        return steps == o.steps && priority == o.priority && notFound == o.notFound && gateAdjust == o.gateAdjust
               && shuffle == o.shuffle && moveLeft == o.moveLeft;
    }
};

// The example song (its trigger keys and chains), its first four patterns
// chained, every pattern with settings of its own ("Order pressed" keeps
// move-left on).
juce::MemoryBlock distinctState()
{
    AppSettings source;
    auto& song = source.song;
    const auto demo = ArpSong::getDemoSongXml();
    song.loadFromXml(demo.get());
    song.globalPatternSettings = false;
    const auto list = song.patterns.view();
    for (int i = 0; i < list.size(); ++i)
    {
        auto& p = *list[i];
        p.steps = 3 + (2 * i) % 14;
        p.notePriority = 1 + i % 3;
        p.noteNotFound = 1 + (i / 3) % 4;
        p.gateAdjust = 5 * i - 40;
        p.shuffle = (7 * i) % 100;
        p.moveLeftWhenNoteReleased = p.notePriority.get() == 3 || i % 2 == 1;
        if (i > 0 && i < 4)
            p.chainAfterPreviousPattern = true; // built here, read by nobody else
    }
    juce::MemoryBlock state;
    song.writeState(state);
    return state;
}

// A host that spends a while on each parameter change it hears of.
struct SlowHost : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float) override
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (std::chrono::steady_clock::now() < until)
        {
        }
    }
    void parameterGestureChanged(int, bool) override {}
};
} // namespace

TEST(ThreadStress, SelectionsWhileChainsAndTriggerKeysSwitchLeaveEveryPatternItsSettings)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;

    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    const auto state = distinctState();
    processor.setStateInformation(state.getData(), (int) state.getSize());
    std::vector<Own> own;
    for (const auto* p : settings.song.patterns.view())
        own.push_back(Own::of(*p));
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    SlowHost host;
    for (auto* p : processor.getParameters())
        p->addListener(&host);

    // The blocks' own switches.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, switches { 0 };
    const auto sync = settings.onPatternChanged;
    settings.onPatternChanged = [&switches, sync, messageThread = std::this_thread::get_id()] {
        if (std::this_thread::get_id() != messageThread)
            ++switches;
        sync();
    };
    auto audio = nubrix::test::startAudioThread(
        processor, 1000.0, blockSize, sampleRate, stop, blocks, [&](int n, juce::MidiBuffer& midi, auto&& process) {
            nubrix::test::addChordsAndTriggerKeys(n, midi);
            process();
        });

    // Every pattern holds its own settings, whichever is current.
    int changed = 0;
    const auto check = [&](int selection) {
        const auto list = settings.song.patterns.view();
        for (int i = 0; i < list.size(); ++i)
        {
            const auto& p = *list[i];
            if (!(Own::of(p) == own[(size_t) i]) && changed++ == 0)
                ADD_FAILURE() << "selection " << selection << ": pattern " << i << " has steps " << p.steps.get()
                              << ", priority " << p.notePriority.get() << ", not found " << p.noteNotFound.get();
        }
    };

    // The message thread (this one) selects the patterns in turn, as the
    // pattern list does.
    nubrix::test::StressLoop loop(std::chrono::milliseconds(2000));
    int selections = 0;
    loop.moreThan("blocks", blocks, 100);
    loop.moreThan("selections", selections, 100);
    loop.moreThan("switches", switches, 10);
    for (; loop.running(); ++selections)
    {
        settings.setCurrentPattern(selections % (int) own.size());
        check(selections);
        if (selections % 16 == 0)
            processor.notifyHostOfBlockChanges();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    stop = true;
    audio.join();
    settings.onPatternChanged = sync;
    for (auto* p : processor.getParameters())
        p->removeListener(&host);
    check(selections);

    EXPECT_EQ(changed, 0);
}
