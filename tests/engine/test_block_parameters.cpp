// A trigger key or a chain switches the pattern inside a block; the host
// parameters follow the new pattern at once, but the host's listeners hear
// of it on the message thread, never inside the block (telling them takes
// a lock the audio thread must not wait for). What the host was told and
// hands back after a later switch lands in no pattern.
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/ArpSong.h"
#include "core/NubrixAudioProcessor.h"
#include "support/EngineHarness.h"
#include "support/Vst3HostSim.h"
#include "test_playback_support.h"

#include <ostream>
#include <vector>

namespace
{
// Stands for the host's side: counts what it is told.
struct HostListener : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float) override { ++calls; }
    void parameterGestureChanged(int, bool) override {}
    int calls = 0;
};

int plain(juce::AudioProcessorParameter* p)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
    return juce::roundToInt(ranged->convertFrom0to1(ranged->getValue()));
}

TEST(BlockParameters, PatternSwitchInABlockTellsTheHostOnTheMessageThread)
{
    NubrixAudioProcessor processor;
    auto demo = ArpSong::getDemoSongXml();
    processor.settings.song.loadFromXml(demo.get());
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    processor.prepareToPlay(48000.0, 512);
    nubrix::test::ScriptedPlayHead playHead;
    processor.setPlayHead(&playHead);

    HostListener host;
    for (auto* p : processor.getParameters())
        p->addListener(&host);

    juce::AudioBuffer<float> audio(2, 512);
    juce::MidiBuffer midi;
    auto block = [&](std::initializer_list<juce::MidiMessage> input) {
        midi.clear();
        for (const auto& m : input)
            midi.addEvent(m, 0);
        const int before = host.calls;
        processor.processBlock(audio, midi);
        EXPECT_EQ(host.calls, before) << "the host was told inside the block";
        playHead.advance(512, 48000.0);
    };

    block({ juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100) });
    int switches = 0;
    for (int trigger = 0; trigger < 12; ++trigger)
    {
        const int before = processor.getCurrentProgram();
        block({ juce::MidiMessage::noteOn(2, trigger, (juce::uint8) 90) });
        for (int i = 0; i < 30; ++i)
            block({});
        block({ juce::MidiMessage::noteOff(2, trigger) });
        switches += processor.getCurrentProgram() != before ? 1 : 0;

        // The parameters already show the playing pattern.
        const auto* pattern = processor.settings.song.getCurrentPattern();
        ASSERT_NE(pattern, nullptr);
        EXPECT_EQ(plain(processor.stepsParameter), (int) pattern->steps) << trigger;
        EXPECT_EQ(plain(processor.shuffleParameter), pattern->getEffectiveShuffle()) << trigger;
    }
    EXPECT_GE(switches, 6);

    processor.notifyHostOfBlockChanges();
    EXPECT_GT(host.calls, 0);

    for (auto* p : processor.getParameters())
        p->removeListener(&host);
    processor.setPlayHead(nullptr);
}

struct OwnValues
{
    int steps, priority, notFound, gate, shuffle;
    bool moveLeft;

    static OwnValues of(const ArpPattern& p)
    {
        return { p.steps.get(),      p.notePriority.get(), p.noteNotFound.get(),
                 p.gateAdjust.get(), p.shuffle.get(),      p.moveLeftWhenNoteReleased.get() };
    }
    bool operator==(const OwnValues& o) const
    {
        return steps == o.steps && priority == o.priority && notFound == o.notFound && gate == o.gate
               && shuffle == o.shuffle && moveLeft == o.moveLeft;
    }
};

std::ostream& operator<<(std::ostream& out, const OwnValues& v)
{
    return out << "steps " << v.steps << ", priority " << v.priority << ", not found " << v.notFound << ", gate "
               << v.gate << ", shuffle " << v.shuffle << ", move-left " << v.moveLeft;
}

// P0 of 15 steps and P1 of 4, each with settings of its own, switched by two
// trigger keys held as one chord, pressed and released 3,800 samples apart.
// The processor tells the host every 4 blocks (its 40 ms timer); a busy host
// hands the values back 16 blocks (170 ms) later, after the next switch.
TEST(BlockParameters, ValuesAVst3HostHandsBackAfterASwitchLandInNoPattern)
{
    using namespace nubrix::test;
    // Made as the VST3 wrapper makes it.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    NubrixAudioProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    auto& settings = processor.settings;
    buildSong(settings, 2);
    settings.song.globalPatternSettings = false;
    auto& p0 = patternAt(settings, 0);
    auto& p1 = patternAt(settings, 1);
    p0.steps = 15;
    p1.steps = 4;
    p0.gateAdjust = -20;
    p1.gateAdjust = 40;
    p0.shuffle = 10;
    p1.shuffle = 70;
    p0.noteNotFound = 2;
    p1.noteNotFound = 4;
    p0.notePriority = 1;
    p1.notePriority = 2;
    p0.moveLeftWhenNoteReleased = true;
    p1.moveLeftWhenNoteReleased = false;
    for (int r = 0; r < ArpPattern::numRows; ++r)
    {
        setColumn(p0.rows[(size_t) r], 0, 1, r);
        setColumn(p1.rows[(size_t) r], 0, 1, 10 + r);
    }
    addTrigger(settings, 36, 1);
    addTrigger(settings, 38, 0);
    const auto own0 = OwnValues::of(p0), own1 = OwnValues::of(p1);

    processor.syncHostParameters();
    Vst3HostSim host(processor, { 16, false });
    constexpr int blockSize = Vst3HostSim::blockSize;

    const std::pair<std::int64_t, juce::MidiMessage> input[] = {
        { 0, juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100) },
        { 19700, juce::MidiMessage::noteOn(1, 36, (juce::uint8) 100) },
        { 23500, juce::MidiMessage::noteOn(1, 38, (juce::uint8) 100) },
        { 40000, juce::MidiMessage::noteOff(1, 36) },
        { 43800, juce::MidiMessage::noteOff(1, 38) },
    };
    std::vector<int> programs;
    int block = 0;
    const auto runBlock = [&] {
        juce::MidiBuffer midi;
        const std::int64_t start = (std::int64_t) block * blockSize;
        for (const auto& [at, message] : input)
            if (at >= start && at < start + blockSize)
                midi.addEvent(message, (int) (at - start));
        host.runBlock(midi);
        if (programs.empty() || programs.back() != processor.getCurrentProgram())
            programs.push_back(processor.getCurrentProgram());
        ++block;
    };

    // Every pattern keeps its values after every block.
    while (block < 200)
    {
        runBlock();
        ASSERT_EQ(OwnValues::of(p0), own0) << "block " << block;
        ASSERT_EQ(OwnValues::of(p1), own1) << "block " << block;
    }
    ASSERT_EQ(programs, (std::vector<int> { 0, 1, 0 })) << "the chord switches to P1 and back";
    ASSERT_GT(host.applied, 0) << "the host handed back values the parameters had moved on from";

    // The parameters show the playing pattern, and so does what the host
    // was told last.
    EXPECT_EQ(plain(processor.stepsParameter), 15);
    EXPECT_EQ(plain(processor.gateAdjustParameter), -20);
    EXPECT_EQ(plain(processor.shuffleParameter), 10);
    for (const auto& [index, value] : host.lastTold)
        EXPECT_EQ(value, processor.getParameters()[index]->getValue()) << "parameter " << index;

    // The host's own automation still goes to the playing pattern.
    host.set(*processor.gateAdjustParameter, 33);
    host.set(*processor.stepsParameter, 7);
    host.runUntilHandedOver();
    EXPECT_EQ(p0.gateAdjust.get(), 33);
    EXPECT_EQ(p0.steps.get(), 7);
    EXPECT_EQ(OwnValues::of(p1), own1);
}
} // namespace
