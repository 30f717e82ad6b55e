#pragma once

#include <JuceHeader.h>

class AppSettings;
class NubrixAudioProcessor;

// The plug-in's window. For now a plain window at the design size that draws
// with the instance's look-and-feel; the controls and pages come later.
// The host owns it and deletes it before the processor.
class NubrixAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit NubrixAudioProcessorEditor(NubrixAudioProcessor& processor);
    ~NubrixAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    NubrixAudioProcessor& processor;
    AppSettings& settings;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NubrixAudioProcessorEditor)
};
