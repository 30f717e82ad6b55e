#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/GridFixture.h"
#include "support/WindowFixture.h"

// A host's whole session with the instance, every call on the message
// thread checked as the program's own: building it, playing, saving and
// restoring, programs, automation, the window opening, refreshing, resized
// and closed, and the instance going. Every look-up of the song there is
// made inside a song scope (the test program fails any other).

using nubrix::test::GridFixture;

TEST(HostSessionPins, EveryHostCallOnTheMessageThreadWorksOnOneSongVersion)
{
    const auto demo = ArpSong::getDemoSongXml();
    juce::MemoryBlock state;
    {
        AppSettings source;
        source.song.loadFromXml(demo.get());
        source.song.writeState(state);
    }

    const songPins::Checked checked;
    auto processor = std::make_unique<NubrixAudioProcessor>();
    processor->setRateAndBufferSizeDetails(48000.0, 256);
    processor->prepareToPlay(48000.0, 256);
    processor->setStateInformation(state.getData(), (int) state.getSize());

    juce::AudioBuffer<float> audio(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    processor->processBlock(audio, midi);

    for (int i = 0; i < processor->getNumPrograms(); ++i)
        EXPECT_FALSE(processor->getProgramName(i).isEmpty());
    processor->setCurrentProgram(2);
    EXPECT_EQ(processor->getCurrentProgram(), 2);

    for (auto* parameter : processor->getParameters())
        parameter->setValueNotifyingHost(parameter->getDefaultValue());

    processor->settings.openGL = false;
    std::unique_ptr<juce::AudioProcessorEditor> window(processor->createEditorIfNeeded());
    ASSERT_NE(window, nullptr);
    window->setSize(1000, 700);
    window->addToDesktop(0);
    window->setVisible(true);
    GridFixture::paintToImage(*window);
    GridFixture::pumpMessages(200);
    window->setSize(800, 600);

    // The pattern controls, as the user changes them.
    auto& controls = dynamic_cast<NubrixAudioProcessorEditor&>(*window);
    controls.notePriorityList.selectRow(2);
    controls.notFoundList.selectRow(1);
    controls.stepsSlider.setValue(7.0);
    controls.shuffleSlider.setValue(20.0);
    controls.patternCombo.setSelectedId(2);
    GridFixture::pumpMessages(100);

    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    EXPECT_GT(saved.getSize(), 0u);
    processor->setStateInformation(saved.getData(), (int) saved.getSize());
    GridFixture::pumpMessages(100);

    processor->editorBeingDeleted(window.get());
    window.reset();
    processor->releaseResources();
    processor.reset();
}
