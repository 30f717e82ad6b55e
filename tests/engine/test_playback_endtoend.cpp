// Whole performances through the processor's processBlock: keys in at given
// samples, a scripted host transport, a song built in code, and the exact MIDI
// that leaves, at exact sample positions. 120 bpm, 48 kHz, 64-sample blocks:
// a step is 6000 samples and a tick 60.

#include <gtest/gtest.h>

#include "core/NubrixAudioProcessor.h"
#include "test_playback_support.h"

#include <algorithm>

using namespace nubrix::test;

namespace
{
// One emitted MIDI message at its absolute sample, as hex bytes. The equality and stream operators
// below let EXPECT_EQ compare whole vectors and print both sides on failure.
struct Out
{
    std::int64_t sample;
    std::string bytes;

    bool operator==(const Out& other) const { return sample == other.sample && bytes == other.bytes; }
};

std::ostream& operator<<(std::ostream& os, const Out& o) { return os << "{" << o.sample << ", \"" << o.bytes << "\"}"; }

// Lowercase hex bytes separated by spaces, matching the expected lists; for example, "90 3c 64" is
// note-on 60 at velocity 100.
std::string hex(const juce::MidiMessage& m)
{
    return juce::String::toHexString(m.getRawData(), m.getRawDataSize()).toStdString();
}

class EndToEnd : public ::testing::Test
{
protected:
    // TheThreeNotePrioritiesOrderAChord runs this again for each case on the same processor, with
    // buildSong rebuilding a one-pattern song.
    void SetUp() override
    {
        processor.setRateAndBufferSizeDetails(48000.0, blockSize);
        processor.prepareToPlay(48000.0, blockSize);
        processor.setPlayHead(&playHead);
        playHead.bpm = 120.0;
        buildSong(settings(), 1);
    }

    // The play head member is destroyed before the processor, so the processor's pointer to it is
    // cleared first.
    void TearDown() override { processor.setPlayHead(nullptr); }

    AppSettings& settings() { return processor.settings; }
    ArpRow& row(int pattern, int index) { return patternAt(settings(), pattern).rows[(size_t) index]; }

    void send(std::int64_t sample, const juce::MidiMessage& m) { input.push_back({ sample, m }); }
    void press(std::int64_t sample, int note, int velocity = 100)
    {
        send(sample, juce::MidiMessage::noteOn(1, note, (juce::uint8) velocity));
    }
    void release(std::int64_t sample, int note) { send(sample, juce::MidiMessage::noteOff(1, note, (juce::uint8) 0)); }

    // Runs blocks until `sample` has been processed; the output is collected
    // with absolute sample positions.
    void runUntil(std::int64_t sample)
    {
        // The sort is stable, so messages on the same sample keep the order they were sent in.
        std::stable_sort(input.begin(), input.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

        while (now < sample)
        {
            juce::MidiBuffer midi;
            for (const auto& [at, m] : input)
                if (at >= now && at < now + blockSize)
                    midi.addEvent(m, (int) (at - now));

            juce::AudioBuffer<float> audio(2, blockSize);
            processor.processBlock(audio, midi);
            // After processBlock the buffer holds what the processor emitted; the key presses
            // themselves are not expected in it.
            for (const auto metadata : midi)
                output.push_back({ now + metadata.samplePosition, hex(metadata.getMessage()) });

            // The host position moves on only after the block, so each block sees its own start.
            playHead.advance(blockSize, 48000.0);
            now += blockSize;
        }
    }

    std::vector<Out> notesOut() const
    {
        std::vector<Out> notes;
        for (const auto& o : output)
            if (o.bytes[0] == '8' || o.bytes[0] == '9')
                notes.push_back(o);
        return notes;
    }

    // The played note numbers, in order.
    std::vector<int> noteOnNumbers() const
    {
        std::vector<int> notes;
        for (const auto& o : output)
            if (o.bytes[0] == '9')
                notes.push_back(std::stoi(o.bytes.substr(3, 2), nullptr, 16));
        return notes;
    }

    static constexpr int blockSize = 64;

    NubrixAudioProcessor processor;
    ScriptedPlayHead playHead;
    std::vector<std::pair<std::int64_t, juce::MidiMessage>> input;
    std::vector<Out> output;
    std::int64_t now = 0;
};
} // namespace

TEST_F(EndToEnd, AStoppedHostStartsAfterTheOfflineDelayWithVelocitiesGatesAndOffsets)
{
    const int velocities[] = { 90, 100, 110, 120 };
    const int gates[] = { 50, 100, 25, 150 };
    for (int r = 0; r < 4; ++r)
    {
        setColumn(row(0, r), 0, 1);
        row(0, r).vel = velocities[r];
        row(0, r).gate = gates[r];
    }
    row(0, 2).startOffset = 20;

    // The key falls into the block at 960; step 0 comes 0.25 step later.
    press(1000, 60);
    runUntil(30000);

    // Rows 0 to 3 follow every 6000 samples. Gates 50, 100, 25 and 150 last 3000, 6000, 1500 and
    // 9000 samples, and row 2's start offset of 20 delays its note by 1200. Velocities 90 to 120
    // appear as 5a, 64, 6e and 78.
    const std::int64_t s0 = 960 + 1500;
    const std::vector<Out> expected {
        { s0, "90 3c 5a" },
        { s0 + 3000, "80 3c 00" },
        { s0 + 6000, "90 3c 64" },
        { s0 + 12000, "80 3c 00" },
        { s0 + 12000 + 1200, "90 3c 6e" },
        { s0 + 12000 + 1200 + 1500, "80 3c 00" },
        { s0 + 18000, "90 3c 78" },
        { s0 + 18000 + 9000, "80 3c 00" },
    };
    EXPECT_EQ(output, expected) << "the key itself does not pass through";
}

TEST_F(EndToEnd, APlayingHostStartsOnTheNextBoundaryOfItsPosition)
{
    for (int r = 0; r < 16; ++r)
        setColumn(row(0, r), 0, 1);
    settings().song.startPos = 2; // every 4 steps
    playHead.playing = true;
    // 3.25 quarter notes at four steps per beat is step 13. The next multiple of 4 is step 16,
    // which is 3 × 6000 = 18000 samples on.
    playHead.ppq = 3.25; // step 13: step 16 is 3 steps away

    press(0, 60);
    runUntil(18000 + 6000 * 2 + 100);

    const std::vector<Out> expected {
        { 18000, "90 3c 64" }, { 24000, "80 3c 00" }, { 24000, "90 3c 64" }, { 30000, "80 3c 00" }, { 30000, "90 3c 64" },
    };
    EXPECT_EQ(notesOut(), expected);
}

TEST_F(EndToEnd, ShuffleDelaysEveryOddRow)
{
    for (int r = 0; r < 4; ++r)
    {
        setColumn(row(0, r), 0, 1);
        row(0, r).gate = 30;
    }
    // 34 ticks × 60 = 2040 samples are added to rows 1 and 3; gate 30 lasts 1800 samples.
    settings().song.globalShuffle = 50; // 34 ticks

    press(0, 60);
    runUntil(1500 + 4 * 6000);

    const std::vector<Out> expected {
        { 1500, "90 3c 64" },        { 1500 + 1800, "80 3c 00" },
        { 7500 + 2040, "90 3c 64" }, { 7500 + 2040 + 1800, "80 3c 00" },
        { 13500, "90 3c 64" },       { 13500 + 1800, "80 3c 00" },
        { 19500 + 2040, "90 3c 64" }, { 19500 + 2040 + 1800, "80 3c 00" },
    };
    EXPECT_EQ(notesOut(), expected);
}

TEST_F(EndToEnd, TheThreeNotePrioritiesOrderAChord)
{
    struct Case
    {
        int priority;
        std::vector<int> expected;
    };
    // In every case the keys go down as 64, 60, 67; priority 3's expected order matches that press
    // order.
    for (const auto& c : { Case { 1, { 60, 64, 67 } }, Case { 2, { 67, 64, 60 } }, Case { 3, { 64, 60, 67 } } })
    {
        // Each case resets the fixture by hand, because one TEST_F body runs all three cases.
        SetUp();
        input.clear();
        output.clear();
        now = 0;
        settings().song.globalNotePriority = c.priority;
        for (int r = 0; r < 3; ++r)
            setColumn(row(0, r), 0, r + 1);

        press(0, 64);
        press(0, 60);
        press(0, 67);
        runUntil(1500 + 3 * 6000);
        EXPECT_EQ(noteOnNumbers(), c.expected) << "priority " << c.priority;

        // Releasing the chord and running six more steps lets the notes end before the next case
        // rebuilds the song.
        for (const int n : { 60, 64, 67 })
            release(now, n);
        runUntil(now + 6 * 6000);
    }
}

TEST_F(EndToEnd, HoldModeKeepsAReleasedChordUntilTheNextOne)
{
    settings().song.holdMode = true;
    for (int r = 0; r < 16; ++r)
        setColumn(row(0, r), 0, 1 + r % 2);

    press(0, 60);
    press(0, 64);
    release(8000, 60);
    release(8000, 64);
    press(1500 + 5 * 6000 - 600, 67); // a new chord, snapped to step 5
    press(1500 + 5 * 6000 - 600, 71);
    runUntil(1500 + 8 * 6000 - 100);

    // Steps 0 to 4 play the latched 60 and 64 in turn. The new chord replaces it from step 5, an
    // odd row, so 71 comes first.
    EXPECT_EQ(noteOnNumbers(), (std::vector<int> { 60, 64, 60, 64, 60, 71, 67, 71 }));
    EXPECT_EQ(describeSlots(settings().engine.getHeldNotesCopy()), "67L 71L");
}

TEST_F(EndToEnd, ATriggerKeySwitchesPatternsAndAChainRunsIntoItsNextPatternAndBack)
{
    // A (4 steps) and B (2 steps) chained after it; C (4 steps) alone, chosen
    // by key 36. Row r of pattern i plays 60 + 10 x i + r.
    buildSong(settings(), 3);
    const int steps[] = { 4, 2, 4 };
    for (int i = 0; i < 3; ++i)
    {
        auto& p = patternAt(settings(), i);
        p.steps = steps[i];
        for (int r = 0; r < 16; ++r)
            setColumn(p.rows[(size_t) r], 0, 1, 10 * i + r);
    }
    patternAt(settings(), 1).chainAfterPreviousPattern = true;
    addTrigger(settings(), 36, 2);

    press(0, 60);
    // Key 36 is the trigger; it does not appear among the played notes.
    send(1500 + 9 * 6000 + 3600, juce::MidiMessage::noteOn(1, 36, (juce::uint8) 100)); // step 9.6: step 10
    runUntil(1500 + 15 * 6000 - 100);

    // A's four rows, B's two, A's four again, then C from step 10: C's four rows and its row 0
    // again at step 14.
    EXPECT_EQ(noteOnNumbers(), (std::vector<int> { 60, 61, 62, 63, 70, 71, 60, 61, 62, 63, 80, 81, 82, 83, 80 }));
    EXPECT_EQ(processor.getCurrentProgram(), 2);

    // Every note-on lands on its step's first sample, after its predecessor's
    // note-off.
    std::vector<Out> onsAndOffs;
    for (const auto& o : notesOut())
        if (o.sample >= 1500 + 9 * 6000 && o.sample < 1500 + 11 * 6000 + 1)
            onsAndOffs.push_back(o);
    // 55500 is step 9 (A's row 3, note 0x3f = 63) and 61500 is step 10 (C's row 0, 0x50 = 80). On
    // each step's sample, the previous note's off comes before the new note-on.
    const std::vector<Out> expected {
        { 55500, "80 3e 00" }, { 55500, "90 3f 64" }, { 61500, "80 3f 00" }, { 61500, "90 50 64" }, { 67500, "80 50 00" }, { 67500, "90 51 64" },
    };
    EXPECT_EQ(onsAndOffs, expected);
}
