// Whatever the host's transport does (tempo 0 or absurd, seeks, loops, stops,
// a new sample rate, automation, any block size), every note the plug-in
// starts must end. The processor is driven the way a host drives it.
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/ArpSong.h"
#include "core/NubrixAudioProcessor.h"
#include "support/EngineHarness.h"

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
using nubrix::test::ScriptedPlayHead;

// A processor playing the example song for a scripted host.
class HostedProcessor
{
public:
    explicit HostedProcessor(int sustainPedal)
    {
        processor.settings.sustainPedal = sustainPedal;
        auto demo = ArpSong::getDemoSongXml();
        processor.settings.song.loadFromXml(demo.get());
        prepare(48000.0);
        processor.setPlayHead(&playHead);
        midi.ensureSize(64 * 1024);
    }

    ~HostedProcessor() { processor.setPlayHead(nullptr); }

    void prepare(double rate)
    {
        sampleRate = rate;
        processor.setRateAndBufferSizeDetails(rate, 2048);
        processor.prepareToPlay(rate, 2048);
    }

    void press(int note) { input.push_back(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100)); }
    void release(int note) { input.push_back(juce::MidiMessage::noteOff(1, note)); }
    void pedal(bool down) { input.push_back(juce::MidiMessage::controllerEvent(1, 64, down ? 127 : 0)); }

    void setHoldMode(bool on)
    {
        auto& p = *processor.holdModeParameter;
        p.setValueNotifyingHost(on ? 1.0f : 0.0f);
    }

    // One block of `numSamples`; the input made since the last block is
    // spread over it.
    void block(int numSamples)
    {
        juce::AudioBuffer<float> audio(2, numSamples);
        midi.clear();
        for (size_t i = 0; i < input.size(); ++i)
            midi.addEvent(input[i], (int) ((std::int64_t) i * 7919 % numSamples));
        input.clear();

        processor.processBlock(audio, midi);

        for (const auto metadata : midi)
            account(metadata.getMessage());
        playHead.advance(numSamples, sampleRate);
    }

    // Notes that started and have not ended, per channel and key.
    int soundingNotes() const
    {
        int n = 0;
        for (const auto& channel : sounding)
            for (const int count : channel)
                n += count;
        return n;
    }

    std::string describeSounding() const
    {
        std::string text;
        for (int c = 0; c < 16; ++c)
            for (int k = 0; k < 128; ++k)
                if (sounding[(size_t) c][(size_t) k] > 0)
                    text += " ch" + std::to_string(c + 1) + ":" + std::to_string(k);
        return text;
    }

    NubrixAudioProcessor processor;
    ScriptedPlayHead playHead;
    double sampleRate = 48000.0;
    int noteOnsOut = 0;

private:
    void account(const juce::MidiMessage& m)
    {
        auto& channel = sounding[(size_t) juce::jlimit(0, 15, m.getChannel() - 1)];
        if (m.isNoteOn(false))
        {
            ++channel[(size_t) m.getNoteNumber()];
            ++noteOnsOut;
        }
        else if (m.isNoteOff(true))
        {
            auto& count = channel[(size_t) m.getNoteNumber()];
            count = juce::jmax(0, count - 1);
        }
        else if (m.isAllNotesOff())
        {
            channel.fill(0);
        }
    }

    juce::MidiBuffer midi;
    std::vector<juce::MidiMessage> input;
    std::array<std::array<int, 128>, 16> sounding {};
};

// Lets everything play out at a usable tempo: every key up, hold mode off,
// the transport stopped. Afterwards nothing may sound and nothing may start.
void releaseEverything(HostedProcessor& host, const std::vector<int>& keysDown)
{
    for (const int key : keysDown)
        host.release(key);
    host.pedal(false);
    host.playHead.bpm = 120.0;
    host.block(512);
    host.setHoldMode(true);
    host.setHoldMode(false);
    host.playHead.playing = false;
    for (int i = 0; i < 100; ++i)
        host.block(512);
}

void expectSilentAfterwards(HostedProcessor& host, const std::string& what)
{
    EXPECT_EQ(host.soundingNotes(), 0) << what << ": still sounding:" << host.describeSounding();
    const int before = host.noteOnsOut;
    for (int i = 0; i < 50; ++i)
        host.block(512);
    EXPECT_EQ(host.noteOnsOut, before) << what << ": still playing";
    EXPECT_FALSE(host.processor.settings.engine.active.get()) << what;
}

class TempoZeroPress : public ::testing::TestWithParam<int>
{
};

TEST_P(TempoZeroPress, AKeyPressedWhileTheTempoIsZeroLetsGo)
{
    HostedProcessor host(GetParam());
    host.playHead.playing = true;
    host.playHead.ppq = 0.0;
    host.playHead.bpm = 120.0;
    host.block(512);

    // The clock waits; a key goes down; the tempo comes back; the key goes up.
    host.playHead.bpm = 0.0;
    host.block(512);
    host.press(60);
    host.block(512);
    host.playHead.bpm = 135.0;
    for (int i = 0; i < 4; ++i)
        host.block(512);
    host.release(60);
    host.block(512);

    releaseEverything(host, {});
    expectSilentAfterwards(host, "pedal mode " + std::to_string(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(PedalModes, TempoZeroPress, ::testing::Values(0, 1, 2));

//==============================================================================
// A seeded transport fuzz: random block sizes, tempos (0 and extreme among
// them), seeks, loops, stops and starts, re-prepares, automation, keys
// (trigger keys too), the pedal; then everything is released and stopped.
class TransportFuzz
{
public:
    explicit TransportFuzz(unsigned seed) : random(seed), host((int) (seed % 3)) {}

    void run(int numBlocks)
    {
        host.playHead.ppq = 0.0;
        for (int i = 0; i < numBlocks; ++i)
        {
            changeTransport();
            automate();
            playKeys();
            host.block(blockSize());
        }
        releaseEverything(host, keysDown);
    }

    HostedProcessor& hosted() { return host; }

private:
    int pick(int n) { return (int) (random() % (unsigned) n); }
    bool chance(int percent) { return pick(100) < percent; }

    int blockSize()
    {
        static constexpr int sizes[] = { 1, 2, 7, 32, 64, 100, 256, 480, 512, 1024, 2048 };
        return chance(20) ? 1 + pick(2048) : sizes[pick((int) std::size(sizes))];
    }

    void changeTransport()
    {
        auto& ph = host.playHead;
        if (chance(6))
        {
            static constexpr double tempos[] = { 0.0, 0.0, 1.0e-3, 0.5, 60.0, 120.0, 135.0, 999.0, 1.0e6, -10.0 };
            ph.bpm = tempos[pick((int) std::size(tempos))];
        }
        if (chance(3))
            ph.ppq = (double) pick(64) + pick(100) / 100.0;
        if (chance(3))
            ph.playing = !ph.playing;
        if (chance(2))
        {
            ph.looping = !ph.looping;
            const double start = (double) pick(16);
            ph.loopPoints = juce::AudioPlayHead::LoopPoints { start, start + 1.0 + pick(8) };
        }
        if (ph.looping && ph.loopPoints.hasValue() && ph.ppq.hasValue() && *ph.ppq >= ph.loopPoints->ppqEnd)
            ph.ppq = ph.loopPoints->ppqStart;
        if (chance(1))
            host.prepare(chance(50) ? 44100.0 : 48000.0);
    }

    void automate()
    {
        if (!chance(5))
            return;
        const auto& parameters = host.processor.getParameters();
        parameters[pick(parameters.size())]->setValueNotifyingHost((float) pick(101) / 100.0f);
        if (chance(10))
            host.processor.setCurrentProgram(pick(host.processor.getNumPrograms()));
    }

    void playKeys()
    {
        if (chance(12))
        {
            // Trigger keys of the example song sit on notes 0 to 11.
            const int key = chance(20) ? pick(12) : 48 + pick(24);
            host.press(key);
            keysDown.push_back(key);
        }
        if (!keysDown.empty() && chance(10))
        {
            const auto it = keysDown.begin() + pick((int) keysDown.size());
            host.release(*it);
            keysDown.erase(it);
        }
        if (chance(2))
            host.pedal(chance(50));
    }

    std::mt19937 random;
    HostedProcessor host;
    std::vector<int> keysDown;
};

TEST(TransportFuzz, EveryNoteThatStartsEnds)
{
    int notesPlayed = 0;
    for (unsigned seed = 1; seed <= 12; ++seed)
    {
        TransportFuzz fuzz(seed);
        fuzz.run(500);
        expectSilentAfterwards(fuzz.hosted(), "seed " + std::to_string(seed));
        notesPlayed += fuzz.hosted().noteOnsOut;
    }
    // The run must have played, or it proves nothing.
    EXPECT_GT(notesPlayed, 1000);
}

//==============================================================================
TEST(BlockPipeline, LongSysExPassesThroughUntouched)
{
    // An active block (a key is held) with a SysEx that does not fit a
    // MidiMessage's own storage.
    nubrix::test::EngineHarness harness;
    harness.noteOn(0, 60);
    harness.runBlocks(2);

    std::vector<juce::uint8> sysEx(40);
    for (size_t i = 0; i < sysEx.size(); ++i)
        sysEx[i] = (juce::uint8) (i * 3 % 128);
    const auto message = juce::MidiMessage::createSysExMessage(sysEx.data(), (int) sysEx.size());
    harness.send(harness.blockStart + 100, message);
    harness.output.clear();
    harness.runBlock();

    bool found = false;
    for (const auto& e : harness.output)
        if (e.message.isSysEx())
        {
            found = true;
            EXPECT_EQ(e.samplePosition, 100);
            ASSERT_EQ(e.message.getRawDataSize(), message.getRawDataSize());
            EXPECT_EQ(std::memcmp(e.message.getRawData(), message.getRawData(), (size_t) message.getRawDataSize()), 0);
        }
    EXPECT_TRUE(found);
}

TEST(BlockPipeline, OutputIsInTimeOrderWithWhatPassedByAfterTheEnginesEvents)
{
    // Long SysEx passes the engine by; controllers go through it. The host
    // gets one buffer in time order, and at the same sample the engine's
    // events come first.
    nubrix::test::EngineHarness harness;
    harness.noteOn(0, 60);
    harness.runBlocks(3);

    std::vector<juce::uint8> bytes(20, 0x12);
    const auto sysEx = juce::MidiMessage::createSysExMessage(bytes.data(), (int) bytes.size());
    const int start = harness.blockStart;
    harness.send(start + 40, sysEx);
    harness.send(start + 10, juce::MidiMessage::controllerEvent(1, 21, 1));
    harness.send(start + 10, sysEx);
    harness.send(start + 40, juce::MidiMessage::controllerEvent(1, 21, 2));
    harness.send(start + 300, juce::MidiMessage::controllerEvent(1, 21, 3));
    harness.output.clear();
    harness.runBlocks(20);

    std::vector<std::string> firstBlock;
    int previousSample = -1, previousBlock = -1;
    for (const auto& e : harness.output)
    {
        if (e.block != previousBlock)
            previousSample = -1;
        EXPECT_GE(e.samplePosition, previousSample) << "block " << e.block;
        previousSample = e.samplePosition;
        previousBlock = e.block;
        if (e.block == harness.output.front().block && (e.message.isSysEx() || e.message.isController()))
            firstBlock.push_back(std::to_string(e.samplePosition)
                                 + (e.message.isSysEx() ? "S" : "C" + std::to_string(e.message.getControllerValue())));
    }
    EXPECT_EQ(firstBlock, (std::vector<std::string> { "10C1", "10S", "40C2", "40S", "300C3" }));
}
} // namespace
