#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"
#include "support/EngineHarness.h"
#include "support/EngineLoads.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Two long runs through the processor, compared byte for byte (every event's
// block, sample position and bytes) with the output recorded from an earlier
// build. Work on the engine that must not change what it plays (speed-ups,
// tidying) has to leave this output exactly as it was.
//
// The recording keeps a hash per segment of blocks and the first events of
// each run in plain text. To record afresh after an intended change of the
// output, run with NUBRIX_UPDATE_REFERENCE=1 and review the diff.
namespace
{
using nubrix::test::ScriptedPlayHead;

constexpr double sampleRate = 48000.0;
constexpr int maxBlockSize = 512;
constexpr int blocksPerSegment = 1000;
constexpr int eventsInHead = 40;

const char* const referenceName = "reference_output.txt";

// Writes one run's output as text: the first events readable, then a hash of
// each segment of blocks.
class OutputRecorder
{
public:
    explicit OutputRecorder(std::string runName) : name(std::move(runName)) {}

    void addBlock(int block, const juce::MidiBuffer& midi)
    {
        for (const auto metadata : midi)
        {
            const auto* data = metadata.data;
            if (headEvents < eventsInHead)
            {
                head << name << " event " << block << " " << metadata.samplePosition << std::hex;
                for (int i = 0; i < metadata.numBytes; ++i)
                    head << " " << (int) data[i];
                head << std::dec << "\n";
                ++headEvents;
            }

            mix(block);
            mix(metadata.samplePosition);
            mix(metadata.numBytes);
            for (int i = 0; i < metadata.numBytes; ++i)
                mix(data[i]);
            ++segmentEvents;
        }

        if ((block + 1) % blocksPerSegment == 0)
            closeSegment(block / blocksPerSegment);
    }

    std::string text() const { return head.str() + segments.str(); }

private:
    // 64-bit FNV-1a.
    void mix(std::int64_t value)
    {
        for (int i = 0; i < 8; ++i)
        {
            hash ^= (std::uint64_t) ((value >> (8 * i)) & 0xff);
            hash *= 1099511628211ull;
        }
    }

    void closeSegment(int index)
    {
        segments << name << " segment " << index << " events " << segmentEvents << " hash " << std::hex << hash
                 << std::dec << "\n";
        hash = 14695981039346656037ull;
        segmentEvents = 0;
    }

    std::string name;
    std::ostringstream head, segments;
    int headEvents = 0;
    int segmentEvents = 0;
    std::uint64_t hash = 14695981039346656037ull;
};

// A processor prepared at 48 kHz with a scripted host; the script fills each
// block's input and may act as a host on the audio thread (automation).
struct Run
{
    struct Block
    {
        int index;
        int size;
        juce::MidiBuffer& input;
    };

    Run()
    {
        processor.setRateAndBufferSizeDetails(sampleRate, maxBlockSize);
        processor.prepareToPlay(sampleRate, maxBlockSize);
        processor.setPlayHead(&playHead);
        midi.ensureSize(64 * 1024);
    }

    ~Run() { processor.setPlayHead(nullptr); }

    std::string play(const std::string& name, int numBlocks, const std::function<int(int block)>& blockSize,
                     const std::function<void(Block&)>& script)
    {
        OutputRecorder recorder(name);
        for (int b = 0; b < numBlocks; ++b)
        {
            const int size = blockSize(b);
            midi.clear();
            Block block { b, size, midi };
            script(block);

            juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), audio.getNumChannels(), size);
            processor.processBlock(view, midi);
            recorder.addBlock(b, midi);

            playHead.advance(size, sampleRate);
            if (playHead.looping && playHead.loopPoints && playHead.ppq && *playHead.ppq >= playHead.loopPoints->ppqEnd)
                playHead.ppq = *playHead.ppq - (playHead.loopPoints->ppqEnd - playHead.loopPoints->ppqStart);
        }
        return recorder.text();
    }

    // What a host does when it plays automation: set the value and tell the
    // listeners, inside the audio callback.
    static void automate(juce::RangedAudioParameter& p, float plain)
    {
        const float v = p.convertTo0to1(plain);
        p.setValue(v);
        p.sendValueChangedMessageToListeners(v);
    }

    NubrixAudioProcessor processor;
    ScriptedPlayHead playHead;
    juce::AudioBuffer<float> audio { 2, maxBlockSize };
    juce::MidiBuffer midi;
};

// Eight keys held over the heavy pattern in 64-sample blocks at 120 bpm, with
// a few changes along the way: keys swapped, note priority, not-found rule,
// gate adjust and steps automated, the arpeggiator switched off and on.
std::string heavyRun()
{
    using nubrix::test::heldKey;
    Run run;
    auto& settings = run.processor.settings;
    nubrix::test::fillHeavyPattern(*settings.song.patterns[0]);
    settings.song.startPos = 0;
    run.playHead.playing = true;
    run.playHead.ppq = 0.0;

    return run.play("heavy", 24000, [](int) { return 64; }, [&](Run::Block& b) {
        auto& p = run.processor;
        switch (b.index)
        {
            case 0:
                for (int n = 0; n < 8; ++n)
                    b.input.addEvent(juce::MidiMessage::noteOn(1, heldKey(n), (juce::uint8) 100), n * 3);
                break;
            case 6000:
                b.input.addEvent(juce::MidiMessage::noteOff(1, heldKey(2)), 10);
                b.input.addEvent(juce::MidiMessage::noteOff(1, heldKey(5)), 20);
                break;
            case 6500:
                b.input.addEvent(juce::MidiMessage::noteOn(1, 30, (juce::uint8) 70), 5);
                b.input.addEvent(juce::MidiMessage::noteOn(1, 90, (juce::uint8) 70), 6);
                break;
            case 9000: Run::automate(*p.notePriorityParameter, 2.0f); break;  // order pressed
            case 11000: Run::automate(*p.notFoundParameter, 2.0f); break;     // cycle pressed
            case 13000: Run::automate(*p.gateAdjustParameter, 35.0f); break;
            case 15000: Run::automate(*p.stepsParameter, 11.0f); break;
            case 17000: p.settings.arpEnabled = false; break;
            case 17400: p.settings.arpEnabled = true; break;
            case 20000:
                for (const int key : { heldKey(0), heldKey(1), 30 })
                    b.input.addEvent(juce::MidiMessage::noteOff(1, key), 0);
                break;
            default: break;
        }
    });
}

// The example song: a player changing chords, trigger keys switching
// patterns, controllers, the sustain pedal, a chain, a looping host, tempo
// changes, host automation, the transport stopping and starting, and blocks
// of changing size.
std::string demoSongRun()
{
    Run run;
    auto& settings = run.processor.settings;
    auto demo = ArpSong::getDemoSongXml();
    if (demo == nullptr)
        return "no demo song";
    settings.song.loadFromXml(demo.get());
    run.playHead.playing = true;
    run.playHead.ppq = 2.5;
    run.playHead.looping = true;
    run.playHead.loopPoints = juce::AudioPlayHead::LoopPoints { 4.0, 36.0 };

    static constexpr int sizes[] = { 64, 128, 96, 512, 256, 200 };
    auto blockSize = [](int block) { return sizes[(block / 50) % 6]; };

    return run.play("demo", 16000, blockSize, [&](Run::Block& b) {
        auto& p = run.processor;
        const int block = b.index;
        const int phase = block % 150;
        const int round = block / 150;
        static constexpr int roots[] = { 48, 53, 55, 50, 45 };
        static constexpr int intervals[] = { 0, 4, 7, 12, 16 };
        const int last = b.size - 1;

        // Chords change legato, except after every fourth, which ends with
        // a rest (the arpeggiator stops and starts again).
        auto chord = [&](int r, bool on) {
            for (const int interval : intervals)
            {
                const int key = roots[r % 5] + interval;
                b.input.addEvent(on ? juce::MidiMessage::noteOn(1, key, (juce::uint8) (90 + interval))
                                    : juce::MidiMessage::noteOff(1, key),
                                 juce::jmin(last, (on ? 7 : 1) * interval));
            }
        };
        auto endsWithRest = [](int r) { return r % 4 == 3; };
        if (phase == 0)
        {
            if (round > 0 && !endsWithRest(round - 1))
                chord(round - 1, false);
            chord(round, true);
        }
        if (phase == 100 && endsWithRest(round))
            chord(round, false);

        // Trigger keys (the song's triggers sit on notes 0 to 11).
        if (phase == 30)
            b.input.addEvent(juce::MidiMessage::noteOn(2, round % 12, (juce::uint8) 90), juce::jmin(last, 40));
        if (phase == 70)
            b.input.addEvent(juce::MidiMessage::noteOff(2, round % 12), 0);

        if (block % 9 == 0)
            b.input.addEvent(juce::MidiMessage::controllerEvent(1, 1 + block % 100, block % 128), last / 2);
        if (block % 23 == 0)
            b.input.addEvent(juce::MidiMessage::pitchWheel(1, (block * 97) % 16384), last);
        if (phase == 90)
            b.input.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 0);
        if (phase == 110)
            b.input.addEvent(juce::MidiMessage::controllerEvent(1, 64, 0), 0);

        if (block % 2000 == 1000)
            run.playHead.bpm = 80.0 + (block / 2000) * 23.0;
        if (block == 7000)
            p.settings.sustainPedal = 2; // the pedal toggles hold mode from here
        // The transport stops, then starts again before the loop, where
        // the arpeggiator waits for the loop's start.
        if (block == 9000)
        {
            run.playHead.playing = false;
            p.settings.song.startPos = -1;
        }
        if (block == 9300)
        {
            run.playHead.playing = true;
            run.playHead.ppq = 3.0;
        }
        if (block == 9600)
            p.settings.song.startPos = 1; // from here each start waits for the next step
        if (block % 700 == 350)
            p.setCurrentProgram((block / 700) % p.getNumPrograms());
        if (block % 411 == 5)
            Run::automate(*p.shuffleParameter, (float) (block % 70));
        if (block % 1300 == 650)
            Run::automate(*p.holdModeParameter, (block / 1300) % 2 == 0 ? 1.0f : 0.0f);
        if (block % 977 == 3)
            Run::automate(*p.notePriorityParameter, (float) (block % 3));
    });
}

juce::File referenceFile()
{
    return juce::File(NUBRIX_SOURCE_DIR).getChildFile("tests/engine").getChildFile(referenceName);
}

std::string firstDifference(const std::string& expected, const std::string& actual)
{
    std::istringstream e(expected), a(actual);
    std::string el, al;
    for (int line = 1;; ++line)
    {
        const bool moreE = (bool) std::getline(e, el);
        const bool moreA = (bool) std::getline(a, al);
        if (!moreE && !moreA)
            return {};
        if (!moreE || !moreA || el != al)
            return "line " + std::to_string(line) + "\n  recorded: " + (moreE ? el : "(end)")
                   + "\n  now:      " + (moreA ? al : "(end)");
    }
}

TEST(ReferenceOutput, LongRunsPlayExactlyAsRecorded)
{
    const std::string actual = heavyRun() + demoSongRun();

    // A run that plays nothing proves nothing.
    ASSERT_NE(actual.find("heavy event"), std::string::npos);
    ASSERT_NE(actual.find("demo event"), std::string::npos);

    const auto file = referenceFile();
    if (std::getenv("NUBRIX_UPDATE_REFERENCE") != nullptr)
    {
        ASSERT_TRUE(file.replaceWithText(actual, false, false, "\n"));
        GTEST_SKIP() << "recorded " << file.getFullPathName();
    }

    ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
    const std::string expected = file.loadFileAsString().toStdString();
    const auto difference = firstDifference(expected, actual);
    if (!difference.empty())
    {
        const auto written = juce::File(NUBRIX_BINARY_DIR).getChildFile(referenceName);
        written.replaceWithText(actual, false, false, "\n");
        FAIL() << "the output differs from the recording at " << difference << "\nwhole output: "
               << written.getFullPathName();
    }
}
} // namespace
