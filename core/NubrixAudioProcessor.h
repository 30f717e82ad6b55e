#pragma once

#include <JuceHeader.h>

#include "core/AppSettings.h"
#include "core/MidiMessageEx.h"
#include "core/PlayHeadTracker.h"

// The object the host talks to: one per plug-in instance. It owns the whole
// instance state, runs the engine once per audio block, shows the song's
// patterns as programs and exposes seven host parameters. It makes no sound.
//
// Threads: processBlock runs on the audio thread and holds one version of the
// song (a reclaimer read scope) for the whole block. Parameter callbacks may
// come on any thread; the state calls come on any thread, and
// setStateInformation replaces the song on the caller's thread without waiting
// for any other. A timer on the message thread deletes what was retired.
class NubrixAudioProcessor : public juce::AudioProcessor, public juce::AudioProcessorParameter::Listener
{
public:
    NubrixAudioProcessor();
    ~NubrixAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    // Programs are the song's patterns.
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    // The song document as UTF-8 XML text.
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;

    // Applies one host parameter to the song, the current pattern or the held
    // notes. Anything that is not one of ours changes nothing.
    void updateFromParameter(juce::AudioProcessorParameter* parameter);

    // Pushes the model's values to the host parameters, in parameter order.
    // Runs on the caller's thread; each parameter that changes re-enters
    // updateFromParameter before the next one is assigned.
    void syncHostParameters();

    // Model codes of the two choice parameters, by choice index. The
    // not-found choices are listed in another order than their codes.
    static int notePriorityCodeForIndex(int index) noexcept;
    static int notFoundCodeForIndex(int index) noexcept;
    static int indexForNotePriorityCode(int code) noexcept; // -1 for an unknown code
    static int indexForNotFoundCode(int code) noexcept;     // -1 for an unknown code

    AppSettings settings;

    juce::AudioParameterBool* holdModeParameter = nullptr;
    juce::AudioParameterBool* moveNotesLeftParameter = nullptr;
    juce::AudioParameterChoice* notePriorityParameter = nullptr;
    juce::AudioParameterChoice* notFoundParameter = nullptr;
    juce::AudioParameterInt* stepsParameter = nullptr;
    juce::AudioParameterInt* gateAdjustParameter = nullptr;
    juce::AudioParameterInt* shuffleParameter = nullptr;

private:
    void reserveBlockStorage();
    void releasePressedKey(int note);
    juce::Optional<juce::AudioPlayHead::PositionInfo> readHostPosition(int numSamples);

    // The block's events; only processBlock touches it. It reserves what the
    // engine's own scratch list reserves: the engine's removal pass swaps the
    // two lists' storage.
    juce::Array<MidiMessageEx> events;

    // Same capacity as the pressed keys; trades places with them when keys
    // are released.
    juce::Array<juce::MidiMessage> pressedKeysSpare;

    // Fills the blocks in which a format reports no position (audio thread).
    PlayHeadTracker playHeadTracker;

    // Deletes retired song structures on the message thread, window or not.
    struct Collector : juce::Timer
    {
        explicit Collector(Reclaimer& r) : reclaimer(r) {}
        void timerCallback() override { reclaimer.collect(); }
        Reclaimer& reclaimer;
    };
    Collector collector { settings.reclaimer };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NubrixAudioProcessor)
};
