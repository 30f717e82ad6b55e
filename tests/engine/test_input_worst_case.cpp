// The worst inputs a host can send must cost about what ordinary ones cost:
// keys pressed and never released fill the engine's quantised list, and
// presses and releases of other keys must not then walk it; a song with the
// most triggers a load keeps, each storing 128 notes, must not make a step's
// presses and releases walk the triggers for each note.
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"
#include "core/QuantisedNoteList.h"
#include "support/EngineHarness.h"
#include "support/EngineLoads.h"

#include <algorithm>
#include <ctime>
#include <functional>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocksPerBeat = 47; // about 120 bpm

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Plays `warmUp` blocks and then `measured` blocks of the heavy pattern;
// `input` fills each block's MIDI. Returns the CPU time the measured blocks
// spent in processBlock.
// A processor with the host playing from its start, in blocks of `size`
// samples: the heavy pattern plays from step 0.
struct PlayingProcessor
{
    explicit PlayingProcessor(int size)
    {
        playHead.playing = true;
        playHead.ppq = 0.0;
        processor.setRateAndBufferSizeDetails(sampleRate, size);
        processor.prepareToPlay(sampleRate, size);
        processor.setPlayHead(&playHead);
        processor.settings.song.startPos = 0;
        nubrix::test::fillHeavyPattern(*processor.settings.song.patterns[0]);
    }
    ~PlayingProcessor() { processor.setPlayHead(nullptr); }

    nubrix::test::ScriptedPlayHead playHead;
    NubrixAudioProcessor processor;
};

double timeBlocks(int warmUp, int measured, const std::function<void(int, juce::MidiBuffer&)>& input)
{
    PlayingProcessor rig(blockSize);
    auto& processor = rig.processor;
    auto& playHead = rig.playHead;

    juce::AudioBuffer<float> audio(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(512 * 1024);
    double seconds = 0.0;
    for (int block = 0; block < warmUp + measured; ++block)
    {
        midi.clear();
        input(block, midi);
        const double start = threadCpuSeconds();
        processor.processBlock(audio, midi);
        if (block >= warmUp)
            seconds += threadCpuSeconds() - start;
        playHead.advance(blockSize, sampleRate);
    }
    return seconds;
}

// Sixteen keys released and pressed again every beat (down from block 0).
void churn(int block, juce::MidiBuffer& in)
{
    if (block % blocksPerBeat != 0)
        return;
    for (int n = 0; n < 16; ++n)
    {
        const int key = nubrix::test::heldKey(n);
        if (block > 0)
            in.addEvent(juce::MidiMessage::noteOff(1, key), 4 * n);
        in.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 4 * n + 1);
    }
}

// 1024 presses of four other keys, never released: the quantised list is
// full from block 128 on.
void fillWithStalePresses(int block, juce::MidiBuffer& in)
{
    if (block >= 1 && block <= 128)
        for (int i = 0; i < 8; ++i)
            in.addEvent(juce::MidiMessage::noteOn(1, 120 + i % 4, (juce::uint8) 90), 10 + i);
}

// Thousands of presses and releases in one block, every few beats.
void crowd(int block, juce::MidiBuffer& in)
{
    if (block % (4 * blocksPerBeat) != 2)
        return;
    for (int i = 0; i < 2000; ++i)
    {
        const int key = 24 + i % 20;
        in.addEvent(i % 2 == 0 ? juce::MidiMessage::noteOn(1, key, (juce::uint8) 70) : juce::MidiMessage::noteOff(1, key),
                    100 + i / 8);
    }
}

// Blocks of a processor whose song holds the most triggers a song loads
// (fillWithMostTriggers: one on each key, each storing notes 0 to 127).
class MostTriggers : public PlayingProcessor
{
public:
    explicit MostTriggers(int triggers = ArpSong::maxLoadedTriggers) : PlayingProcessor(blockSize)
    {
        nubrix::test::fillWithMostTriggers(processor.settings.song, triggers);
        midi.ensureSize(512 * 1024);
    }

    // Plays the input in a block and the blocks after it until its step has
    // played (a step is about 12 blocks); returns the CPU time of the
    // slowest block.
    double play(const std::function<void(juce::MidiBuffer&)>& input)
    {
        double worst = 0.0;
        for (int block = 0; block < 30; ++block)
        {
            midi.clear();
            if (block == 0)
                input(midi);
            const double start = threadCpuSeconds();
            processor.processBlock(audio, midi);
            worst = std::max(worst, threadCpuSeconds() - start);
            playHead.advance(blockSize, sampleRate);
        }
        return worst;
    }

    int heldNotes() const
    {
        int held = 0;
        for (const auto* slot : processor.settings.engine.heldNotes)
            held += slot->note >= 0 ? 1 : 0;
        return held;
    }

    juce::AudioBuffer<float> audio { 2, blockSize };
    juce::MidiBuffer midi;
};

void pressAllTriggerKeys(juce::MidiBuffer& in)
{
    for (int key = 0; key < 128; ++key)
        in.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), key);
}

void releaseAllTriggerKeys(juce::MidiBuffer& in)
{
    for (int key = 0; key < 128; ++key)
        in.addEvent(juce::MidiMessage::noteOff(1, key), 200 + key);
}

// Key 127 held, and 1,023 releases of the other trigger keys in one block:
// each release stands for 128 stored notes, all of which stay, since the
// trigger of key 127, which is down, stores them too (the quantised list
// full of one step's input).
void releaseKeysWhoseNotesStay(juce::MidiBuffer& in)
{
    for (int i = 0; i < QuantisedNoteList::capacity - 1; ++i)
        in.addEvent(juce::MidiMessage::noteOff(1, i % 127), i % blockSize);
}

void pressLastTriggerKey(juce::MidiBuffer& in) { in.addEvent(juce::MidiMessage::noteOn(1, 127, (juce::uint8) 100), 0); }

// 512 presses and releases of the trigger keys in one block, each press
// standing for 128 stored notes and each release letting them go: the
// quantised list takes them all into one step.
void pressAndReleaseTriggerKeysMany(juce::MidiBuffer& in)
{
    for (int i = 0; i < 512; ++i)
    {
        in.addEvent(juce::MidiMessage::noteOn(1, i % 128, (juce::uint8) 100), i % blockSize);
        in.addEvent(juce::MidiMessage::noteOff(1, i % 128), i % blockSize);
    }
}

// Each step's input is looked up once for the song's triggers, not once per
// stored note and trigger: 128 keys pressed or released in one step, and
// 1,023 releases whose notes another key holds, each standing for 128 stored
// notes, with 4,096 triggers to look through. Walking the triggers per
// stored note took seconds of the audio thread in a Debug build; looked up
// once per step, the slowest block takes milliseconds. The bound is a whole
// second of CPU time, far above that in every build these tests run in.
TEST(InputWorstCase, AStepOfTriggerKeysCostsLittleWithTheMostTriggersASongLoads)
{
    constexpr double bound = 1.0;
    MostTriggers rig;

    const double press = rig.play(pressAllTriggerKeys);
    EXPECT_EQ(rig.heldNotes(), 128) << "every key stands for notes 0 to 127";
    const double release = rig.play(releaseAllTriggerKeys);
    EXPECT_EQ(rig.heldNotes(), 0);
    rig.play(pressLastTriggerKey);
    const double kept = rig.play(releaseKeysWhoseNotesStay);
    EXPECT_EQ(rig.heldNotes(), 128) << "key 127 holds them all";

    EXPECT_LT(press, bound) << "128 trigger keys pressed in one step: " << press * 1.0e3 << " ms";
    EXPECT_LT(release, bound) << "128 trigger keys released in one step: " << release * 1.0e3 << " ms";
    EXPECT_LT(kept, bound) << "1,023 releases whose notes stay: " << kept * 1.0e3 << " ms";
}

// Each press and release of a trigger key brings its stored notes to the
// held notes in one pass, not one list pass per note: 512 presses and
// releases of keys storing 128 notes each, in one step. Note by note the
// slowest block took 340 to 500 ms in the Debug build (30 ms in Release);
// in one pass per key 13 to 18 ms in the Debug build and 19 to 27 ms with
// AddressSanitizer on a loaded machine (2 in Release). The bound is ten
// times that.
TEST(InputWorstCase, ManyPressesAndReleasesOfTriggerKeysInOneStepCostLittle)
{
    constexpr double bound = 0.25;
    MostTriggers rig;

    // Once first: the first blocks of a processor also touch its reserved
    // memory for the first time, which is not the step's own cost.
    rig.play(pressAndReleaseTriggerKeysMany);
    const double many = rig.play(pressAndReleaseTriggerKeysMany);
    EXPECT_EQ(rig.heldNotes(), 0) << "every press was released";
    EXPECT_LT(many, bound) << "512 presses and releases in one step: " << many * 1.0e3 << " ms";
}

// The same releases cost what they cost with only the 128 triggers the keys
// use: a walk of the triggers per stored note made them take thirty times as
// long with 4,096.
TEST(InputWorstCase, AStepsCostDoesNotGrowWithTheSongsTriggers)
{
    auto slowestBlock = [&](int triggers) {
        MostTriggers rig(triggers);
        rig.play(pressLastTriggerKey);
        // The fastest of a few runs: the work itself.
        double best = 1.0e9;
        for (int run = 0; run < 3; ++run)
            best = std::min(best, rig.play(releaseKeysWhoseNotesStay));
        EXPECT_EQ(rig.heldNotes(), 128) << triggers << " triggers";
        return best;
    };

    const double fewest = slowestBlock(128);
    const double most = slowestBlock(ArpSong::maxLoadedTriggers);
    EXPECT_LT(most, 3.0 * fewest) << "4,096 triggers: " << most * 1.0e3 << " ms, 128 triggers: " << fewest * 1.0e3
                                  << " ms";
}

struct LoadCase
{
    const char* name;
    std::function<void(int, juce::MidiBuffer&)> input;
};

// The questions the engine asks of the quantised list for every event and
// step, asked of a list full of presses never released and of one holding
// only the four keys being played: each answer costs the same. A list that walked
// its entries would take hundreds of times as long when full, far past the
// ten times allowed here; the engine's own cost (below) hides such a walk
// among everything else a block does.
TEST(InputWorstCase, TheQuantisedListAnswersAsQuicklyWhenFull)
{
    const auto entry = [](int step, const juce::MidiMessage& message) {
        return QuantisedNote(step, MidiMessageEx(message), step, 0);
    };
    const auto secondsToAsk = [&entry](int stalePresses) {
        QuantisedNoteList list;
        for (int i = 0; i < stalePresses; ++i)
            list.add(entry(0, juce::MidiMessage::noteOn(1, 120 + i % 4, (juce::uint8) 90)));
        for (int n = 0; n < 4; ++n)
        {
            list.add(entry(1000, juce::MidiMessage::noteOn(1, nubrix::test::heldKey(n), (juce::uint8) 100)));
            if (n % 2 == 0)
                list.add(entry(1000, juce::MidiMessage::noteOff(1, nubrix::test::heldKey(n))));
        }

        // The fastest of a few runs: the work itself.
        double best = 1.0e9;
        long answers = 0;
        for (int run = 0; run < 3; ++run)
        {
            const double start = threadCpuSeconds();
            for (int i = 0; i < 20000; ++i)
            {
                const int key = nubrix::test::heldKey(i % 4);
                answers += list.countNoteOns(key) + list.countNoteOffs(key) + (list.firstPressStands(key) ? 1 : 0);
                std::uint32_t standing[4];
                list.getStandingPresses(standing);
                answers += standing[1] != 0 ? 1 : 0;
                list.forEachOfStep(1000, [&answers](QuantisedNote&) { ++answers; });
            }
            best = std::min(best, threadCpuSeconds() - start);
        }
        EXPECT_GT(answers, 0);
        return best;
    };

    const double ordinary = secondsToAsk(0);
    const double full = secondsToAsk(QuantisedNoteList::capacity - 6);
    EXPECT_LT(full, 10.0 * ordinary) << "full list " << full * 1.0e3 << " ms, ordinary list " << ordinary * 1.0e3 << " ms";
}

TEST(InputWorstCase, AFullQuantisedListCostsAboutWhatAnEmptyOneCosts)
{
    const LoadCase cases[] = {
        { "churn", churn },
        { "crowded blocks", [](int block, juce::MidiBuffer& in) {
              churn(block, in);
              crowd(block, in);
          } },
    };

    for (const auto& c : cases)
    {
        // The fastest of a few runs: the work itself, without the machine's
        // interruptions.
        double empty = 1.0e9, full = 1.0e9;
        for (int run = 0; run < 3; ++run)
        {
            empty = std::min(empty, timeBlocks(200, 600, c.input));
            full = std::min(full, timeBlocks(200, 600, [&c](int block, juce::MidiBuffer& in) {
                fillWithStalePresses(block, in);
                c.input(block, in);
            }));
        }
        // The instruction counts (tools/bench-instructions) hold the full
        // list's churn under twice the empty one's; time is noisier.
        EXPECT_LT(full, 3.0 * empty) << c.name << ": full list " << full * 1.0e3 << " ms, empty list "
                                     << empty * 1.0e3 << " ms";
    }
}
} // namespace

// The block's events go out in time order. An input event late in a long
// block comes before the engine's own events in the block's list; putting
// each of those in its place by walking the events before it cost the square
// of the list (seconds of the audio thread for a block of a million samples).
// With the late event the block must cost about what it costs without it.
TEST(InputWorstCase, ALateInputEventInALongBlockCostsLittle)
{
    constexpr int longBlock = 1 << 20;
    auto bestOfThree = [](bool lateEvent) {
        double best = 1.0e9;
        for (int run = 0; run < 3; ++run)
        {
            PlayingProcessor rig(longBlock);
            auto& processor = rig.processor;

            juce::AudioBuffer<float> audio(2, longBlock);
            juce::MidiBuffer midi;
            midi.ensureSize(1024 * 1024);
            for (int n = 0; n < 8; ++n)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60 + n, (juce::uint8) 100), 0);
            if (lateEvent)
                midi.addEvent(juce::MidiMessage::pitchWheel(1, 9000), longBlock - 1);

            const double start = threadCpuSeconds();
            processor.processBlock(audio, midi);
            best = std::min(best, threadCpuSeconds() - start);
            EXPECT_GT(midi.getNumEvents(), 1000);
        }
        return best;
    };

    const double inOrder = bestOfThree(false);
    const double late = bestOfThree(true);
    EXPECT_LT(late, 3.0 * inOrder + 0.05) << "in order: " << inOrder << " s, with a late event: " << late << " s";
}
