#pragma once

// A processor playing the example song, with its window, for the benchmarks
// that paint: 512-sample blocks at 48 kHz, the transport playing at 120 bpm.

#include "BenchRig.h"
#include "core/NubrixAudioProcessor.h"
#include "ui/editor/NubrixAudioProcessorEditor.h"

#include <memory>

namespace nubrix::bench
{
struct PlayingWindow
{
    static constexpr int windowBlockSize = 512;

    PlayingWindow(int width, int height)
    {
        processor.setRateAndBufferSizeDetails(sampleRate, windowBlockSize);
        processor.prepareToPlay(sampleRate, windowBlockSize);
        processor.setPlayHead(&transport);
        const auto song = ArpSong::getDemoSongXml();
        processor.settings.song.loadFromXml(song.get());

        processor.settings.updateCheckedThisSession = true; // no request leaves the machine
        editor.reset(dynamic_cast<NubrixAudioProcessorEditor*>(processor.createEditorIfNeeded()));
        editor->setSize(width, height);
    }

    ~PlayingWindow()
    {
        processor.editorBeingDeleted(editor.get());
        editor.reset();
        processor.setPlayHead(nullptr);
    }

    void runBlock(bool pressChord = false)
    {
        juce::AudioBuffer<float> audio(2, windowBlockSize);
        juce::MidiBuffer midi;
        if (pressChord)
            for (int note : { 60, 64, 67 })
                midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
        processor.processBlock(audio, midi);
        transport.advance(windowBlockSize);
    }

    NubrixAudioProcessor processor;
    PlayingHost transport;
    std::unique_ptr<NubrixAudioProcessorEditor> editor;
};
} // namespace nubrix::bench
