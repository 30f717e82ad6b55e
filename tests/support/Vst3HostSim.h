#pragma once

// Stands for a VST3 host with JUCE 7.0.5's VST3 wrapper around the
// processor, as far as host parameters go:
//  - what the processor tells its listeners on the message thread (the
//    wrapper's performEdit) the host queues and hands back a number of
//    blocks later, at the start of a block on the audio thread; what it is
//    told inside a restore (the wrapper's inSetState) never reaches it;
//  - the host's own changes (automation, a generic editor) go the same way,
//    at the next block;
//  - the wrapper takes the last point of each parameter's queue in a block
//    and applies it only when it differs from the parameter's value then
//    (processParameterChanges, setValueAndNotifyIfChanged), telling the host
//    nothing of it.
// The processor's message-thread timer runs every fourth block (about its
// 40 ms), and its echo clock follows the blocks' time.

#include "core/NubrixAudioProcessor.h"
#include "support/EngineHarness.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace nubrix::test
{
// A thread that runs one job at a time for the caller and returns when it
// is done: the host's audio thread.
class AudioThreadTurns
{
public:
    AudioThreadTurns() : thread([this] { loop(); }) {}
    ~AudioThreadTurns()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    void run(std::function<void()> turn)
    {
        std::unique_lock<std::mutex> lock(mutex);
        job = std::move(turn);
        wake.notify_all();
        wake.wait(lock, [this] { return !job; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            wake.wait(lock, [this] { return quit || job; });
            if (!job)
                return;
            lock.unlock();
            job();
            lock.lock();
            job = nullptr;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> job;
    bool quit = false;
    std::thread thread;
};

class Vst3HostSim : private juce::AudioProcessorListener
{
public:
    struct Options
    {
        int handBackAfter = 2;           // blocks; negative: the host never hands anything back
        bool eachTellingOnItsOwn = false; // one point of a parameter per block, so every telling
                                          // reaches the wrapper alone
    };

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    Vst3HostSim(NubrixAudioProcessor& p, Options o) : processor(p), options(o)
    {
        processor.setEchoClock((std::uint64_t) clockMs);
        processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
        processor.setPlayHead(&playHead);
        processor.addListener(this);
    }

    ~Vst3HostSim() override
    {
        processor.removeListener(this);
        processor.setPlayHead(nullptr);
        processor.setEchoClock(0);
    }

    // The host's own change, handed over at the next block.
    void set(juce::RangedAudioParameter& parameter, int plainValue)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        queue[parameter.getParameterIndex()].push_back({ block, parameter.convertTo0to1((float) plainValue) });
    }

    // The host's own change handed over at once, on the audio thread, as if
    // a block had just begun.
    void setNow(juce::RangedAudioParameter& parameter, int plainValue)
    {
        set(parameter, plainValue);
        audioThread.run([this] { handOver(); });
    }

    // A restore as the wrapper makes it, on the message thread.
    void restore(const juce::MemoryBlock& state)
    {
        restoring = true;
        processor.setStateInformation(state.getData(), (int) state.getSize());
        restoring = false;
    }

    // One block: on the audio thread the host hands over what is due and
    // the processor plays `midi`; then, every fourth block, the message
    // thread's timer.
    void runBlock(const juce::MidiBuffer& midi = {})
    {
        if (playBlock(midi) % 4 == 0)
            processor.notifyHostOfBlockChanges();
    }

    // The same without the message thread's timer, from any thread: the
    // blocks played so far.
    int playBlock(const juce::MidiBuffer& midi = {})
    {
        audioThread.run([this, &midi] {
            handOver();
            juce::MidiBuffer buffer(midi);
            juce::AudioBuffer<float> audio(2, blockSize);
            processor.processBlock(audio, buffer);
        });
        const std::lock_guard<std::mutex> lock(mutex);
        playHead.advance(blockSize, sampleRate);
        ++block;
        clockMs += 1000.0 * blockSize / sampleRate;
        processor.setEchoClock((std::uint64_t) clockMs);
        return block;
    }

    // One block with these messages at its start, without the timer.
    void playOnly(std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent(m, 0);
        playBlock(midi);
    }

    void runBlocks(int count)
    {
        for (int i = 0; i < count; ++i)
            runBlock();
    }

    // Blocks until the host has handed over everything it holds (a few
    // hundred at most).
    void runUntilHandedOver()
    {
        for (int i = 0; i < 400 && holdsAnything(); ++i)
            runBlock();
    }

    bool holdsAnything()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [index, points] : queue)
            if (!points.empty())
                return true;
        return false;
    }

    // Blocks for at least `milliseconds` of the host's time.
    void wait(double milliseconds)
    {
        const double until = now() + milliseconds;
        while (now() < until)
            runBlock();
    }

    // One block with these messages at its start.
    void play(std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent(m, 0);
        runBlock(midi);
    }

    // The host hands back the first value it holds of a parameter now, at
    // once, on the audio thread, as if a block had just begun.
    void handBackNext(int parameterIndex)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            auto& points = queue[parameterIndex];
            if (points.empty())
                return;
            points.front().block = block;
            for (size_t i = 1; i < points.size(); ++i)
                points[i].block = std::max(points[i].block, block + 1);
        }
        audioThread.run([this] { handOver(); });
    }

    // Whatever the host holds is due at the next block.
    void makeAllDue()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto& [index, points] : queue)
            for (auto& point : points)
                point.block = std::min(point.block, block);
    }

    // The host's audio thread.
    std::thread::id audioThreadId()
    {
        std::thread::id id;
        audioThread.run([&id] { id = std::this_thread::get_id(); });
        return id;
    }

    double now()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return clockMs;
    }

    ScriptedPlayHead playHead;
    int applied = 0;   // values the wrapper applied
    std::map<int, int> appliedTo; // the same, by parameter index
    std::map<int, float> lastTold; // the value the host was told last, by parameter index

private:
    struct Point
    {
        int block; // the first it is handed over at
        float value;
    };

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        // performEdit happens on the message thread only, and never while
        // the wrapper applies a value or restores a state.
        if (applying || restoring || !juce::MessageManager::existsAndIsCurrentThread() || options.handBackAfter < 0)
            return;
        const std::lock_guard<std::mutex> lock(mutex);
        lastTold[index] = value;
        queue[index].push_back({ block + options.handBackAfter - 1, value });
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    // At the start of block `block`, on the audio thread.
    // (The queue is taken under the lock, the values applied outside it:
    // the processor may be held at a test's pause meanwhile.)
    void handOver()
    {
        std::vector<std::pair<int, float>> due;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            for (auto& [index, points] : queue)
            {
                bool any = false;
                float last = 0.0f;
                while (!points.empty() && points.front().block <= block)
                {
                    any = true;
                    last = points.front().value;
                    points.pop_front();
                    if (options.eachTellingOnItsOwn)
                        break;
                }
                if (any)
                    due.push_back({ index, last });
            }
        }
        const auto& parameters = processor.getParameters();
        for (const auto& [index, last] : due)
        {
            auto* parameter = parameters[index];
            if (parameter == nullptr || parameter->getValue() == last)
                continue;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ++applied;
                ++appliedTo[index];
            }
            applying = true;
            parameter->setValueNotifyingHost(last);
            applying = false;
        }
    }

    NubrixAudioProcessor& processor;
    const Options options;
    std::mutex mutex; // the queue, the counts and the clock: the blocks may come from another thread
    AudioThreadTurns audioThread;
    std::map<int, std::deque<Point>> queue; // by parameter index, in order
    int block = 0;                          // blocks played
    double clockMs = 1.0e6;
    bool restoring = false;
    static inline thread_local bool applying = false;
};
} // namespace nubrix::test
