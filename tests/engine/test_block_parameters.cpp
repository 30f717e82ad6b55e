// A trigger key or a chain switches the pattern inside a block; the host
// parameters follow the new pattern at once, but the host's listeners hear
// of it on the message thread, never inside the block (telling them takes
// a lock the audio thread must not wait for).
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/ArpSong.h"
#include "core/NubrixAudioProcessor.h"
#include "support/EngineHarness.h"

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
} // namespace
