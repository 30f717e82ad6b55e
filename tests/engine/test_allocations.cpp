#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/EngineHarness.h"
#include "support/EngineLoads.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <utility>
#include <set>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

// The audio thread must not touch the heap once it runs: every block after
// the first is counted, across songs, patterns, triggers, chains, held and
// released notes, controllers, the pedal and host automation.
namespace
{
using nubrix::test::AllocationCounter;
using nubrix::test::AllocationCounts;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct Timed
{
    int sample;
    juce::MidiMessage message;
};

class AllocationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A counter that sees no malloc would pass every test below.
        ASSERT_TRUE(AllocationCounter::countsMalloc()) << "the allocation counter is not active in this build";

        processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
        processor.setPlayHead(&playHead);
        // A host's buffer: its room is made before playing starts.
        midi.ensureSize(64 * 1024);

        // The example song: 18 patterns, chains, controllers, 12 triggers
        // on notes 0 to 11 with stored notes.
        auto demo = ArpSong::getDemoSongXml();
        ASSERT_NE(demo, nullptr);
        processor.settings.song.loadFromXml(demo.get());
        ASSERT_GT(processor.getNumPrograms(), 1);
    }

    void TearDown() override { processor.setPlayHead(nullptr); }

    // Runs `numBlocks` blocks; the script fills each block's input and may
    // act as a host inside the counted part (automation on the audio thread).
    // The first block is not counted.
    void runBlocks(int numBlocks, const std::function<void(int block, std::vector<Timed>& input)>& script,
                   const std::function<void(int block)>& onAudioThread = {})
    {
        std::vector<Timed> input;
        input.reserve(256);

        for (int block = 0; block < numBlocks; ++block)
        {
            input.clear();
            script(block, input);
            // In time order, each at the end: what addEvent makes of the
            // list, without walking the buffer for every event of a crowded
            // block.
            std::stable_sort(input.begin(), input.end(),
                             [](const Timed& a, const Timed& b) { return a.sample < b.sample; });
            midi.clear();
            for (const auto& t : input)
                BlockPipeline::appendEvent(midi, t.message.getRawData(), t.message.getRawDataSize(), t.sample);

            auto process = [&] {
                if (onAudioThread)
                    onAudioThread(block);
                processor.processBlock(buffer, midi);
            };

            if (block == 0 && blocksRun == 0)
            {
                process();
            }
            else
            {
                AllocationCounter counter;
                process();
                const auto counts = counter.counts();
                total.allocations += counts.allocations;
                total.deallocations += counts.deallocations;
                total.bytes += counts.bytes;
                if ((counts.allocations > 0 || counts.deallocations > 0) && firstFault.empty())
                    firstFault = "block " + std::to_string(blocksRun) + ": " + std::to_string(counts.allocations)
                                 + " allocations, " + std::to_string(counts.deallocations) + " releases\n"
                                 + counter.describeFirstAllocation();
            }

            for (const auto metadata : midi)
                if (metadata.getMessage().isNoteOn())
                    ++noteOnsOut;
            patternsSeen.insert(processor.getCurrentProgram());

            playHead.advance(blockSize, sampleRate);
            ++blocksRun;
        }
    }

    // A busy player: chords changing every half second, a trigger key now
    // and then, controllers of every kind, the sustain pedal.
    static void player(int block, std::vector<Timed>& in)
    {
        const int phase = block % 96;
        const int chord = (block / 96) % 4;
        const int roots[] = { 48, 53, 55, 50 };
        const int root = roots[chord];

        if (phase == 0)
            for (const int interval : { 0, 4, 7, 12, 16 })
                in.push_back({ 17 * interval % blockSize, juce::MidiMessage::noteOn(1, root + interval, (juce::uint8) 100) });
        if (phase == 70)
            for (const int interval : { 0, 4, 7, 12, 16 })
                in.push_back({ 3 * interval, juce::MidiMessage::noteOff(1, root + interval) });

        // A trigger key (the demo song's triggers sit on notes 0 to 11).
        if (phase == 20)
            in.push_back({ 100, juce::MidiMessage::noteOn(2, (block / 96) % 12, (juce::uint8) 90) });
        if (phase == 40)
            in.push_back({ 5, juce::MidiMessage::noteOff(2, (block / 96) % 12) });

        if (block % 7 == 0)
            in.push_back({ 200, juce::MidiMessage::controllerEvent(1 + block % 16, block % 128, block % 128) });
        if (block % 11 == 0)
            in.push_back({ 300, juce::MidiMessage::pitchWheel(1, (block * 97) % 16384) });
        if (block % 13 == 0)
            in.push_back({ 400, juce::MidiMessage::channelPressureChange(1, block % 128) });
        if (phase == 50)
            in.push_back({ 0, juce::MidiMessage::controllerEvent(1, 64, 127) });
        if (phase == 60)
            in.push_back({ 0, juce::MidiMessage::controllerEvent(1, 64, 0) });
    }

    void expectNoHeapTraffic(size_t minimumPatternsPlayed = 3)
    {
        EXPECT_EQ(total.allocations, 0) << firstFault;
        EXPECT_EQ(total.deallocations, 0) << firstFault;
        // The run must have played through several patterns, or it proves
        // little.
        EXPECT_GT(noteOnsOut, 100);
        EXPECT_GE(patternsSeen.size(), minimumPatternsPlayed);
    }

    NubrixAudioProcessor processor;
    nubrix::test::ScriptedPlayHead playHead;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;

    AllocationCounts total;
    std::string firstFault;
    int blocksRun = 0;
    int noteOnsOut = 0;
    std::set<int> patternsSeen;
};

//==============================================================================
TEST_F(AllocationTest, CounterSeesEveryFormOfAllocation)
{
    // Through pointers the compiler cannot see through, so that no call is
    // optimised away.
    void* (*volatile mallocFn)(std::size_t) = std::malloc;
    void* (*volatile callocFn)(std::size_t, std::size_t) = std::calloc;
    void* (*volatile reallocFn)(void*, std::size_t) = std::realloc;
    int (*volatile posixMemalignFn)(void**, std::size_t, std::size_t) = ::posix_memalign;
    void* (*volatile alignedAllocFn)(std::size_t, std::size_t) = ::aligned_alloc;
    void* (*volatile memalignFn)(std::size_t, std::size_t) = ::memalign;
    void (*volatile freeFn)(void*) = std::free;

    std::vector<std::pair<const char*, std::function<void*()>>> forms {
        { "malloc", [&] { return mallocFn(100); } },
        { "calloc", [&] { return callocFn(10, 10); } },
        { "realloc", [&] { return reallocFn(nullptr, 100); } },
        { "operator new", [] { return ::operator new(100); } },
    };
    if (AllocationCounter::countsAlignedAllocations())
    {
        forms.push_back({ "posix_memalign", [&] {
                             void* p = nullptr;
                             return posixMemalignFn(&p, 64, 100) == 0 ? p : nullptr;
                         } });
        forms.push_back({ "aligned_alloc", [&] { return alignedAllocFn(64, 128); } });
        forms.push_back({ "memalign", [&] { return memalignFn(64, 100); } });
    }
    for (const auto& [name, allocate] : forms)
    {
        void* p = nullptr;
        AllocationCounts counts;
        {
            AllocationCounter counter;
            p = allocate();
            // What operator new gives back goes back through operator delete
            // (AddressSanitizer rightly reports a mismatch otherwise).
            if (std::string_view(name) == "operator new")
                ::operator delete(p);
            else
                freeFn(p);
            counts = counter.counts();
        }
        EXPECT_NE(p, nullptr) << name;
        EXPECT_EQ(counts.allocations, 1) << name;
        EXPECT_EQ(counts.deallocations, 1) << name;
    }
}

TEST_F(AllocationTest, CounterSeesTheHeapOnItsOwnThread)
{
    // The counter itself must see what it is meant to catch.
    AllocationCounts counts;
    {
        AllocationCounter counter;
        juce::Array<int> grown;
        for (int i = 0; i < 100; ++i)
            grown.add(i);
        juce::String text = juce::String("x") + juce::String(grown.size());
        counts = counter.counts();
    }
    EXPECT_GT(counts.allocations, 0);

    // Only the arming thread counts.
    AllocationCounter counter;
    std::thread([] { std::vector<int> v(1000); }).join();
    const auto afterThread = counter.counts().allocations;
    EXPECT_LE(afterThread, 2); // std::thread's own start-up record, at most
}

TEST_F(AllocationTest, HostStopped)
{
    playHead.playing = false;
    runBlocks(3000, player);
    expectNoHeapTraffic();
}

TEST_F(AllocationTest, HostPlayingAndLooping)
{
    playHead.playing = true;
    playHead.ppq = 3.3;
    playHead.looping = true;
    playHead.loopPoints = juce::AudioPlayHead::LoopPoints { 4.0, 12.0 };
    processor.settings.song.startPos = -1;
    runBlocks(3000, player);
    expectNoHeapTraffic();
}

TEST_F(AllocationTest, HostWithoutPositionAndTempoChanges)
{
    playHead.reportsPosition = false;
    runBlocks(800, player);

    playHead.reportsPosition = true;
    playHead.playing = true;
    playHead.ppq = 0.0;
    runBlocks(1500, [this](int block, std::vector<Timed>& in) {
        playHead.bpm = 90.0 + (block / 100) * 17.0;
        player(block, in);
    });
    expectNoHeapTraffic();
}

TEST_F(AllocationTest, HoldModeHostAutomationAndPatternSwitchesOnTheAudioThread)
{
    playHead.playing = true;
    playHead.ppq = 0.0;

    runBlocks(
        3000, player,
        [this](int block) {
            // What a host does when it plays automation: set the value and
            // tell the listeners, inside the audio callback.
            auto automate = [](juce::RangedAudioParameter& p, float plain) {
                const float v = p.convertTo0to1(plain);
                p.setValue(v);
                p.sendValueChangedMessageToListeners(v);
            };
            nubrix::test::automateHostParameters(processor, block, automate);
        });
    expectNoHeapTraffic();
}

TEST_F(AllocationTest, ArpeggiatorSwitchedOffAndOnAndAllNotesOff)
{
    playHead.playing = true;
    playHead.ppq = 0.0;
    processor.settings.sustainPedal = 2; // the pedal toggles hold mode

    runBlocks(2500, [this](int block, std::vector<Timed>& in) {
        if (block % 400 == 200)
            processor.settings.arpEnabled = false;
        if (block % 400 == 260)
            processor.settings.arpEnabled = true;
        if (block % 500 == 450)
        {
            processor.settings.allNotesOffRequest = true;
            processor.settings.noteOffSweepRequest = true;
        }
        if (block % 300 == 150)
            in.push_back({ 10, juce::MidiMessage::allNotesOff(3) });
        player(block, in);
    });
    expectNoHeapTraffic();
}

TEST_F(AllocationTest, AHostThatNeverReleasesItsKeys)
{
    // Far more presses than the list of pressed keys has room for, and once
    // it is full, now and then a release of a key pressed lately (the list
    // closes up in place) or of one pressed many times (it takes many).
    runBlocks(1500, [](int block, std::vector<Timed>& in) {
        if (block % 3 == 0)
            in.push_back({ block % blockSize, juce::MidiMessage::noteOn(1 + block % 16, 24 + block % 80, (juce::uint8) 90) });
        if (block > 900 && block % 50 == 1)
            in.push_back({ 0, juce::MidiMessage::noteOff(1, 24 + (block - 1) % 80) });
        if (block == 1300)
            for (int key = 24; key < 104; key += 2)
                in.push_back({ 0, juce::MidiMessage::noteOff(1, key) });
    });
    EXPECT_LE(processor.settings.engine.pressedKeys.size(), StepProcessor::pressedKeysCapacity);
    expectNoHeapTraffic(1);
}

TEST_F(AllocationTest, WindowEditsPostedToTheAudioThread)
{
    // Between blocks the window locks and unlocks held notes, changes hold
    // mode, presses the hold button, sends controllers while editing, and now and then posts more
    // changes than the command queue holds; the blocks apply them all.
    playHead.playing = true;
    playHead.ppq = 0.0;
    auto& engine = processor.settings.engine;

    runBlocks(3000, [&](int block, std::vector<Timed>& in) {
        player(block, in);
        std::thread window([&] {
            engine.setHeldNoteLocked(block % 8, block % 3 == 0);
            if (block % 5 == 0)
                processor.settings.queueUiMidi(juce::MidiMessage::controllerEvent(1, 74, block % 128));
            if (block % 250 == 120)
                engine.holdModeChanged(block % 500 < 250);
            if (block % 90 == 45)
                engine.cycleHoldLocks();
            if (block % 400 == 200)
                for (int i = 0; i < ArpEngine::commandQueueCapacity + 100; ++i)
                    engine.setHeldNoteLocked(i % 8, i % 2 == 0);
        });
        window.join();
    });
    expectNoHeapTraffic();
}

TEST_F(AllocationTest, BlocksCrowdedWithEventsAndLongSysEx)
{
    // Now and then a block far fuller than any list's reserve, and SysEx
    // too long for a MidiMessage's own storage.
    playHead.playing = true;
    playHead.ppq = 0.0;
    std::vector<juce::uint8> bytes(100, 0x11);
    const auto sysEx = juce::MidiMessage::createSysExMessage(bytes.data(), (int) bytes.size());

    runBlocks(3000, [&](int block, std::vector<Timed>& in) {
        player(block, in);
        if (block % 5 == 0)
            in.push_back({ 30, sysEx });
        if (block % 600 == 300)
            for (int i = 0; i < 6000; ++i)
                in.push_back({ i % blockSize, juce::MidiMessage::controllerEvent(1 + i % 16, 20, i % 128) });
    });
    expectNoHeapTraffic(1);
}

TEST_F(AllocationTest, TwoLongSysExAndTwentyThousandEventsInOneBlock)
{
    // Past the bytes reserved for what passes the engine by: the block passes
    // on what fits and drops the rest whole, and counts it.
    playHead.playing = true;
    playHead.ppq = 0.0;
    midi.ensureSize(1024 * 1024);
    std::vector<juce::uint8> bytes(50 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (juce::uint8) (i % 128);
    const auto sysEx = juce::MidiMessage::createSysExMessage(bytes.data(), (int) bytes.size());

    runBlocks(400, [&](int block, std::vector<Timed>& in) {
        player(block, in);
        if (block != 200)
            return;
        in.push_back({ 0, sysEx });
        in.push_back({ 1, sysEx });
        for (int i = 0; i < 20000; ++i)
            in.push_back({ 2 + i * (blockSize - 3) / 20000,
                           i % 2 == 0 ? juce::MidiMessage::noteOn(1, 30 + i % 50, (juce::uint8) 80)
                                      : juce::MidiMessage::controllerEvent(1, 20, i % 128) });
    });
    expectNoHeapTraffic(1);

    // One block with the two messages alone: the first goes out whole.
    auto& dropped = processor.settings.engine.droppedPassThroughMessages;
    const int droppedBefore = dropped.get();
    midi.clear();
    midi.addEvent(sysEx, 0);
    midi.addEvent(sysEx, 1);
    processor.processBlock(buffer, midi);
    int whole = 0, other = 0;
    for (const auto metadata : midi)
        if (metadata.numBytes > 3)
            ++(metadata.numBytes == sysEx.getRawDataSize()
                       && std::equal(metadata.data, metadata.data + metadata.numBytes, sysEx.getRawData())
                   ? whole
                   : other);
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(dropped.get() - droppedBefore, 1);
    EXPECT_GT(droppedBefore, 0) << "the crowded block dropped nothing";
}

TEST_F(AllocationTest, KeysPressedAndReleasedPastTheEnginesCapacity)
{
    // Presses that pass the engine by hold back room for their releases;
    // those come in blocks whose pass-through is full to the brim with
    // everything else, past the capacity and within it.
    playHead.playing = true;
    playHead.ppq = 0.0;
    midi.ensureSize(1024 * 1024);
    auto fillCapacity = [](std::vector<Timed>& in) {
        for (int i = 0; i < BlockPipeline::maxInputEvents; ++i)
            in.push_back({ 1, juce::MidiMessage::controllerEvent(1 + i % 16, 20, i % 128) });
    };
    auto key = [](int i) { return std::pair<int, int> { 3 + i % 4, 30 + i % 60 }; };

    runBlocks(1200, [&](int block, std::vector<Timed>& in) {
        player(block, in);
        const int phase = block % 100;
        if (phase == 30 || phase == 31)
        {
            fillCapacity(in);
            for (int i = 0; i < 3000; ++i)
                in.push_back({ 2, juce::MidiMessage::noteOn(key(i).first, key(i).second, (juce::uint8) 60) });
        }
        if (phase == 32)
        {
            fillCapacity(in);
            for (int i = 0; i < 10000; ++i)
                in.push_back({ 2, juce::MidiMessage::controllerEvent(1 + i % 16, 21, i % 128) });
            for (int i = 0; i < 4500; ++i)
                in.push_back({ 3, juce::MidiMessage::noteOff(key(i).first, key(i).second) });
        }
        if (phase == 33)
            for (int i = 0; i < 3000; ++i)
                in.push_back({ i % blockSize, juce::MidiMessage::noteOff(key(i).first, key(i).second) });
    });
    expectNoHeapTraffic();
}

TEST_F(AllocationTest, HoldModeFromAHostThreadThatDoesNotRunTheEngine)
{
    // The engine runs on this thread; a host delivers hold-mode automation on
    // another of its threads, more changes than the engine's queue holds.
    // That thread may be an audio thread: it must not touch the heap.
    playHead.playing = true;
    playHead.ppq = 0.0;
    runBlocks(10, player);

    AllocationCounts counts;
    std::string firstAllocation;
    std::thread host([&] {
        auto& holdMode = static_cast<juce::AudioProcessorParameter&>(*processor.holdModeParameter);
        AllocationCounter counter;
        for (int i = 0; i <= ArpEngine::commandQueueCapacity + 50; ++i)
        {
            holdMode.setValue(i % 2 == 0 ? 1.0f : 0.0f);
            processor.parameterValueChanged(holdMode.getParameterIndex(), holdMode.getValue());
        }
        counts = counter.counts();
        firstAllocation = counter.describeFirstAllocation();
    });
    host.join();
    EXPECT_EQ(counts.allocations, 0) << firstAllocation;

    // The last change (on) reaches the engine with the next block.
    ASSERT_TRUE((bool) processor.settings.song.holdMode);
    runBlocks(1, player);
    const auto& held = processor.settings.engine.heldNotes;
    ASSERT_FALSE(held.isEmpty());
    for (int slot = 0; slot < juce::jmin(8, held.size()); ++slot)
        EXPECT_TRUE(held[slot]->note < 0 || held[slot]->locked) << slot;
}

TEST_F(AllocationTest, PressesPastTheQuantisedListsBound)
{
    // One press per block, never released, while the arpeggiator plays:
    // every press stays in the quantised list, far past its reserve.
    playHead.playing = true;
    playHead.ppq = 0.0;
    const int presses = StepProcessor::quantisedNotesCapacity + 600;
    runBlocks(presses, [](int block, std::vector<Timed>& in) {
        in.push_back({ block % blockSize, juce::MidiMessage::noteOn(1, 24 + block % 80, (juce::uint8) 90) });
    });
    EXPECT_EQ(processor.settings.engine.quantisedNotes.size(), StepProcessor::quantisedNotesCapacity);
    expectNoHeapTraffic(1);
}
} // namespace

namespace
{
// Rows as dense as a song can hold: every row strikes eight distinct notes
// three times and sends the most controller values a row loads.
void fillDensePattern(ArpPattern& pattern)
{
    std::vector<ArpRowCC> ccs;
    for (int cc = 0; cc < ArpSong::maxCCsPerRow; ++cc)
        ccs.push_back({ cc, cc });
    for (int r = 0; r < ArpPattern::numRows; ++r)
    {
        auto& row = pattern.rows[(size_t) r];
        for (int c = 0; c < ArpRow::numCols; ++c)
            row.cols[(size_t) c].noteIndex = c + 1;
        row.repeat = 3;
        row.gate = 100;
        row.vel = 100;
        row.ccs.set(ccs, nullptr);
    }
}

TEST_F(AllocationTest, BlocksOfManyStepsNeitherAllocateNorLeaveANoteSounding)
{
    // A block of many steps fires more than the block's event list holds:
    // what passes its reserve is left out, never a note-off.
    struct Case
    {
        int blockLength;
        double bpm;
    };
    const Case cases[] = {
        { 1 << 20, 120.0 }, { 1 << 20, 100000.0 }, { 65536, 1000.0 }, { 8192, 10000.0 }, { 2048, 100000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.blockLength << " samples at " << c.bpm << " bpm");
        NubrixAudioProcessor dense;
        nubrix::test::ScriptedPlayHead host;
        host.playing = true;
        host.ppq = 0.0;
        host.bpm = c.bpm;
        dense.setRateAndBufferSizeDetails(sampleRate, c.blockLength);
        dense.prepareToPlay(sampleRate, c.blockLength);
        dense.setPlayHead(&host);
        dense.settings.song.startPos = 0;
        fillDensePattern(*dense.settings.song.patterns[0]);

        juce::AudioBuffer<float> audio(2, c.blockLength);
        juce::MidiBuffer out;
        out.ensureSize(1024 * 1024); // the host's room for a full block

        // Per note, note-ons less note-offs of everything sent.
        std::array<int, 128> sounding {};
        int noteOns = 0;
        int mostEventsInABlock = 0;
        AllocationCounts counts;
        std::string fault;

        // Eight keys down in the first block (not counted), then long
        // blocks, then the keys up: the engine stops and ends its notes.
        for (int block = 0; block < 6; ++block)
        {
            out.clear();
            if (block == 0)
                for (int n = 0; n < 8; ++n)
                    out.addEvent(juce::MidiMessage::noteOn(1, 60 + n, (juce::uint8) 100), 0);
            if (block == 3)
                for (int n = 0; n < 8; ++n)
                    out.addEvent(juce::MidiMessage::noteOff(1, 60 + n), 0);

            if (block == 0)
            {
                dense.processBlock(audio, out);
            }
            else
            {
                AllocationCounter counter;
                dense.processBlock(audio, out);
                const auto blockCounts = counter.counts();
                if (blockCounts.allocations > 0 && fault.empty())
                    fault = "block " + std::to_string(block) + ": " + counter.describeFirstAllocation();
                counts.allocations += blockCounts.allocations;
                counts.deallocations += blockCounts.deallocations;
            }

            mostEventsInABlock = std::max(mostEventsInABlock, out.getNumEvents());
            for (const auto metadata : out)
            {
                const auto m = metadata.getMessage();
                if (m.isNoteOn())
                {
                    ++sounding[(size_t) m.getNoteNumber()];
                    ++noteOns;
                }
                else if (m.isNoteOff())
                {
                    --sounding[(size_t) m.getNoteNumber()];
                }
            }
            host.advance(c.blockLength, sampleRate);
        }
        dense.setPlayHead(nullptr);

        EXPECT_EQ(counts.allocations, 0) << fault;
        EXPECT_EQ(counts.deallocations, 0);
        EXPECT_GT(noteOns, 0);
        // The case reaches the event list's reserve.
        EXPECT_GT(mostEventsInABlock, ArpEngine::eventsCapacity - ArpEngine::pendingMessagesCapacity - 200);
        for (int note = 0; note < 128; ++note)
            EXPECT_EQ(sounding[(size_t) note], 0) << "note " << note << " left sounding";
    }
}
} // namespace
