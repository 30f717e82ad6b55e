#pragma once

#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"
#include "support/EngineHarness.h"
#include "ui/editor/NubrixAudioProcessorEditor.h"

#include <initializer_list>
#include <memory>

namespace nubrix::test
{
// A real processor with its real window, sized and (optionally) on the
// desktop, with a host transport that plays while blocks run. The one window
// fixture for every suite that tests the window.
struct OpenEditor
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    // A prepared processor posts held-note changes to its next block, as
    // under a host; an unprepared one applies them at once.
    OpenEditor(int width, int height, bool onDesktop, bool prepared = true)
    {
        if (prepared)
        {
            processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
            processor.prepareToPlay(sampleRate, blockSize);
        }
        processor.setPlayHead(&playHead);
        playHead.playing = true;
        playHead.ppq = 0.0;

        editor.reset(dynamic_cast<NubrixAudioProcessorEditor*>(processor.createEditorIfNeeded()));
        editor->setSize(width, height);
        if (onDesktop)
        {
            editor->addToDesktop(0);
            editor->setVisible(true);
        }
    }

    ~OpenEditor()
    {
        // What a host's wrapper does when it closes the window.
        processor.editorBeingDeleted(editor.get());
        editor.reset();
        processor.setPlayHead(nullptr);
    }

    AppSettings& settings() { return processor.settings; }

    void loadDemoSong()
    {
        const auto xml = ArpSong::getDemoSongXml();
        settings().song.loadFromXml(xml.get());
    }

    // One block; the notes go in at its first sample.
    void runBlock(std::initializer_list<int> noteOns = {})
    {
        juce::AudioBuffer<float> audio(2, blockSize);
        juce::MidiBuffer midi;
        for (int note : noteOns)
            midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
        processor.processBlock(audio, midi);
        playHead.advance(blockSize, sampleRate);
    }

    // Holds a chord and lets the host play on for a while.
    void playChord(std::initializer_list<int> notes, int blocks)
    {
        runBlock(notes);
        for (int i = 1; i < blocks; ++i)
            runBlock();
    }

    NubrixAudioProcessor processor;
    ScriptedPlayHead playHead;
    std::unique_ptr<NubrixAudioProcessorEditor> editor;
};
} // namespace nubrix::test
