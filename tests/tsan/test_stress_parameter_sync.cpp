// The window selects patterns while blocks switch them by chains and trigger
// keys and a host thread restores the song, and the host takes its time
// over each parameter change it hears of and hands what it was told back
// before the next block, as a VST3 host does: every sync brings the
// parameters to one pattern and writes nothing into another, and no value
// handed back lands in a pattern. Built into the normal test run and, in CI, again under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/NubrixAudioProcessor.h"
#include "support/AudioThread.h"
#include "support/StressLoop.h"

#include <array>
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

// What the processor tells the host (on the message thread) the host hands
// back before the next block, on the audio thread; the VST3 wrapper applies
// a value that differs from the parameter's then, and tells nobody.
struct EchoingHost : juce::AudioProcessorListener
{
    EchoingHost()
    {
        for (auto& value : told)
            value = -1.0f;
    }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        if (!handingBack && juce::isPositiveAndBelow(index, (int) told.size()))
            told[(size_t) index].store(value);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    void handBack(juce::AudioProcessor& processor)
    {
        handingBack = true;
        const auto& parameters = processor.getParameters();
        for (size_t i = 0; i < told.size(); ++i)
        {
            const float value = told[i].exchange(-1.0f);
            if (value >= 0.0f && parameters[(int) i]->getValue() != value)
            {
                ++handedBack;
                parameters[(int) i]->setValueNotifyingHost(value);
            }
        }
        handingBack = false;
    }

    std::array<std::atomic<float>, 7> told;
    std::atomic<int> handedBack { 0 };
    static inline thread_local bool handingBack = false;
};
} // namespace

TEST(ThreadStress, SelectionsWhileChainsAndTriggerKeysSwitchLeaveEveryPatternItsSettings)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;

    // Made as the VST3 wrapper makes it: its host hands values back.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    NubrixAudioProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    auto& settings = processor.settings;
    // The echo guard's clock stands still: how long a loaded machine takes
    // between a telling and its hand-back decides nothing here.
    processor.setEchoClock(1000000);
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
    EchoingHost echoes;
    processor.addListener(&echoes);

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
            echoes.handBack(processor);
            nubrix::test::addChordsAndTriggerKeys(n, midi);
            process();
        });

    // A host thread restores the same song now and then.
    std::atomic<int> restores { 0 };
    std::thread restorer([&] {
        while (!stop)
        {
            processor.setStateInformation(state.getData(), (int) state.getSize());
            ++restores;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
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
                              << ", priority " << p.notePriority.get() << ", not found " << p.noteNotFound.get()
                              << ", gate " << p.gateAdjust.get() << ", shuffle " << p.shuffle.get() << ", move-left "
                              << p.moveLeftWhenNoteReleased.get() << " (was gate " << own[(size_t) i].gateAdjust
                              << ", shuffle " << own[(size_t) i].shuffle << ", move-left " << own[(size_t) i].moveLeft
                              << ")";
        }
    };

    // The message thread (this one) selects the patterns in turn, as the
    // pattern list does.
    nubrix::test::StressLoop loop(std::chrono::milliseconds(2000));
    int selections = 0;
    loop.moreThan("blocks", blocks, 100);
    loop.moreThan("selections", selections, 100);
    loop.moreThan("switches", switches, 10);
    loop.moreThan("values handed back", echoes.handedBack, 10);
    loop.moreThan("restores", restores, 10);
    for (; loop.running(); ++selections)
    {
        settings.setCurrentPattern(selections % (int) own.size());
        check(selections);
        if (selections % 16 == 0)
            processor.notifyHostOfBlockChanges();
        if (selections % 64 == 0)
            settings.reclaimer.collect();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    stop = true;
    audio.join();
    restorer.join();
    settings.onPatternChanged = sync;
    processor.removeListener(&echoes);
    for (auto* p : processor.getParameters())
        p->removeListener(&host);
    check(selections);

    EXPECT_EQ(changed, 0);
}
