#include "core/NubrixAudioProcessor.h"

#include "core/ArpSong.h"
#include "ui/editor/NubrixAudioProcessorEditor.h"

#include <utility>

namespace
{
constexpr int parameterVersion = 1;

// Not-found codes by choice index: the host lists "Cycle pressed" (code 4)
// before "Don't play" (code 3).
constexpr int notFoundCodes[] = { 1, 2, 4, 3 };
constexpr int numNotePriorityChoices = 3;
constexpr int numNotFoundChoices = 4;

// The framework's integer parameter does not call itself discrete, so hosts
// would treat these as continuous and learn no step count.
class DiscreteIntParameter : public juce::AudioParameterInt
{
public:
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};

// How often the message thread deletes what writers retired.
constexpr int collectIntervalMs = 200;
} // namespace

//==============================================================================
NubrixAudioProcessor::NubrixAudioProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    settings.setStorageOptions();
    settings.reload(false);

    holdModeParameter = new juce::AudioParameterBool({ "holdMode", parameterVersion }, "Hold mode", false);
    moveNotesLeftParameter =
        new juce::AudioParameterBool({ "moveNotesLeft", parameterVersion }, "Move notes left", true);
    notePriorityParameter = new juce::AudioParameterChoice(
        { "notePriority", parameterVersion }, "Note priority",
        juce::StringArray { "Low to high", "High to low", "Order pressed" }, 0);
    notFoundParameter = new juce::AudioParameterChoice(
        { "notFound", parameterVersion }, "Not found",
        juce::StringArray { "Play as 1", "Prev pressed", "Cycle pressed", "Don't play" }, 0);
    stepsParameter = new DiscreteIntParameter({ "steps", parameterVersion }, "Steps", 1, 16, 16);
    gateAdjustParameter = new DiscreteIntParameter({ "gateAdjust", parameterVersion }, "Gate adjust", -100, 100, 0);
    shuffleParameter = new DiscreteIntParameter({ "shuffle", parameterVersion }, "Shuffle", 0, 100, 0);

    settings.onPatternChanged = [this] { syncHostParameters(); };

    juce::AudioProcessorParameter* const all[] = { holdModeParameter, moveNotesLeftParameter, notePriorityParameter,
                                                   notFoundParameter, stepsParameter, gateAdjustParameter,
                                                   shuffleParameter };
    for (auto* p : all)
        p->addListener(this);
    for (auto* p : all)
        addParameter(p);

    reserveBlockStorage();
    collector.startTimer(collectIntervalMs);
}

NubrixAudioProcessor::~NubrixAudioProcessor()
{
    // The settings go before the parameters: nothing may call back into a
    // half-destroyed processor.
    settings.onPatternChanged = nullptr;
    for (auto* p : getParameters())
        p->removeListener(this);
}

//==============================================================================
const juce::String NubrixAudioProcessor::getName() const { return "Nubrix"; }

void NubrixAudioProcessor::prepareToPlay(double sampleRate, int)
{
    // A new rate stops the engine in its next block instead of moving its clock.
    settings.engine.prepareToPlay(sampleRate);
    reset();
    reserveBlockStorage();
    playHeadTracker.reset();
}

void NubrixAudioProcessor::releaseResources() {}

void NubrixAudioProcessor::reserveBlockStorage()
{
    events.ensureStorageAllocated(ArpEngine::eventsCapacity);
    settings.engine.pressedKeys.ensureStorageAllocated(StepProcessor::pressedKeysCapacity);
    pressedKeysSpare.ensureStorageAllocated(StepProcessor::pressedKeysCapacity);
}

double NubrixAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool NubrixAudioProcessor::acceptsMidi() const { return true; }
bool NubrixAudioProcessor::producesMidi() const { return true; }
bool NubrixAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* NubrixAudioProcessor::createEditor() { return new NubrixAudioProcessorEditor(*this); }
bool NubrixAudioProcessor::hasEditor() const { return true; }

bool NubrixAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

//==============================================================================
juce::Optional<juce::AudioPlayHead::PositionInfo> NubrixAudioProcessor::readHostPosition(int numSamples)
{
    juce::Optional<juce::AudioPlayHead::PositionInfo> hostPosition;
    if (auto* hostPlayHead = getPlayHead())
        hostPosition = hostPlayHead->getPosition();
    return playHeadTracker.process(hostPosition, getSampleRate(), numSamples);
}

void NubrixAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // The block works on one version of the song, which stays alive until the
    // block ends.
    const ArpSong::BlockScope songScope(settings.song);

    const int numSamples = buffer.getNumSamples();
    for (int channel = getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, numSamples);

    auto& engine = settings.engine;
    auto& pressedKeys = engine.pressedKeys;
    const ArpPattern* pattern = settings.song.getCurrentPattern();

    events.clearQuick();

    for (const auto metadata : midiMessages)
    {
        const auto message = metadata.getMessage();

        if (message.isNoteOff(true))
        {
            releasePressedKey(message.getNoteNumber());
        }
        else if (message.isNoteOn(false))
        {
            // The list never grows past its reserve: when a host has sent that
            // many presses without releases, the oldest entry is the stale one.
            if (pressedKeys.size() >= StepProcessor::pressedKeysCapacity)
                ArrayHelper::removeKeepingCapacity(pressedKeys, pressedKeysSpare,
                                                   [first = true](const juce::MidiMessage&) mutable {
                                                       return std::exchange(first, false);
                                                   });
            pressedKeys.add(message);
        }
        else if (message.isController() && pattern != nullptr && pattern->usesCC(message.getControllerNumber()))
        {
            // The pattern plays this controller itself.
            continue;
        }

        events.add(MidiMessageEx(message));
    }

    engine.update(readHostPosition(numSamples), StepProcessor::toSampleRate(getSampleRate()), numSamples, events);

    // The host never gets an event outside the block.
    const int lastSample = juce::jmax(0, numSamples - 1);
    midiMessages.clear();
    for (const auto& e : events)
        midiMessages.addEvent(e.message, juce::jlimit(0, lastSample, e.samplePosition));
}

void NubrixAudioProcessor::releasePressedKey(int note)
{
    // Every entry of the key goes, whatever its channel: a key pressed twice
    // leaves with one release.
    ArrayHelper::removeKeepingCapacity(settings.engine.pressedKeys, pressedKeysSpare,
                                       [note](const juce::MidiMessage& key) {
                                           return key.isNoteOn(false) && key.getNoteNumber() == note;
                                       });
}

//==============================================================================
// The program calls come on any thread: each reads the pattern list inside a
// read scope.
int NubrixAudioProcessor::getNumPrograms()
{
    const Reclaimer::ReadScope readScope(settings.reclaimer);
    return juce::jmax(1, settings.song.patterns.size());
}

int NubrixAudioProcessor::getCurrentProgram()
{
    const Reclaimer::ReadScope readScope(settings.reclaimer);
    return settings.getCurrentPatternIndex();
}

void NubrixAudioProcessor::setCurrentProgram(int index)
{
    const Reclaimer::ReadScope readScope(settings.reclaimer);
    const int target = index < settings.song.patterns.size() ? index : 0;
    if (target < 0 || target == settings.engine.currentPattern.get())
        return;

    settings.setCurrentPattern(target);
}

const juce::String NubrixAudioProcessor::getProgramName(int index)
{
    const Reclaimer::ReadScope readScope(settings.reclaimer);
    const auto patterns = settings.song.patterns.view();
    if (patterns.isEmpty())
        return {};

    return patterns[patterns.contains(index) ? index : 0]->name.get();
}

void NubrixAudioProcessor::changeProgramName(int, const juce::String&) {}

//==============================================================================
void NubrixAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const Reclaimer::ReadScope readScope(settings.reclaimer);
    settings.song.writeState(destData);
}

void NubrixAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // On the caller's thread, whichever it is: the song is parsed and built
    // aside and published whole; what it replaces is deleted on the message
    // thread later.
    settings.song.loadState(data, sizeInBytes);

    // The load announces a change of the current pattern index only; when the
    // loaded song keeps the index, the parameters must still follow its
    // values.
    syncHostParameters();
}

//==============================================================================
int NubrixAudioProcessor::notePriorityCodeForIndex(int index) noexcept
{
    return juce::isPositiveAndBelow(index, numNotePriorityChoices) ? index + 1 : -1;
}

int NubrixAudioProcessor::notFoundCodeForIndex(int index) noexcept
{
    return juce::isPositiveAndBelow(index, numNotFoundChoices) ? notFoundCodes[index] : -1;
}

int NubrixAudioProcessor::indexForNotePriorityCode(int code) noexcept
{
    return code >= 1 && code <= numNotePriorityChoices ? code - 1 : -1;
}

int NubrixAudioProcessor::indexForNotFoundCode(int code) noexcept
{
    for (int i = 0; i < numNotFoundChoices; ++i)
        if (notFoundCodes[i] == code)
            return i;
    return -1;
}

void NubrixAudioProcessor::parameterValueChanged(int parameterIndex, float)
{
    // The parameter's own value counts, not the one passed in.
    const auto& parameters = getParameters();
    if (juce::isPositiveAndBelow(parameterIndex, parameters.size()))
        updateFromParameter(parameters.getUnchecked(parameterIndex));
}

void NubrixAudioProcessor::parameterGestureChanged(int, bool) {}

void NubrixAudioProcessor::updateFromParameter(juce::AudioProcessorParameter* parameter)
{
    if (parameter == nullptr)
        return;

    // Host changes may come on any thread.
    const Reclaimer::ReadScope readScope(settings.reclaimer);
    auto& song = settings.song;

    if (parameter == holdModeParameter)
    {
        const bool on = holdModeParameter->get();
        song.holdMode = on;
        // Locks or releases the held notes whether or not the mode changed.
        settings.engine.holdModeChanged(on);
        return;
    }

    ArpPattern* pattern = song.getCurrentPattern();
    if (pattern == nullptr)
        return;

    if (parameter == moveNotesLeftParameter)
    {
        pattern->setMoveLeftWhenNoteReleased(moveNotesLeftParameter->get());
    }
    else if (parameter == notePriorityParameter)
    {
        const int code = notePriorityCodeForIndex(notePriorityParameter->getIndex());
        if (code > 0)
            pattern->setNotePriority(code);
    }
    else if (parameter == notFoundParameter)
    {
        const int code = notFoundCodeForIndex(notFoundParameter->getIndex());
        if (code > 0)
            pattern->setNoteNotFound(code);
    }
    else if (parameter == stepsParameter)
    {
        pattern->setSteps(stepsParameter->get());
    }
    else if (parameter == gateAdjustParameter)
    {
        pattern->setGateAdjust(gateAdjustParameter->get());
    }
    else if (parameter == shuffleParameter)
    {
        pattern->setShuffle(shuffleParameter->get());
    }
}

void NubrixAudioProcessor::syncHostParameters()
{
    const Reclaimer::ReadScope readScope(settings.reclaimer);
    auto& song = settings.song;

    // Each value is read right before its assignment: an assignment that
    // changes a parameter runs updateFromParameter, which may change the
    // values read after it.
    *holdModeParameter = (bool) song.holdMode;

    const ArpPattern* pattern = song.getCurrentPattern();
    if (pattern == nullptr)
        return;

    *moveNotesLeftParameter = pattern->getEffectiveMoveLeft();

    if (const int index = indexForNotePriorityCode(pattern->getEffectiveNotePriority()); index >= 0)
        *notePriorityParameter = index;

    if (const int index = indexForNotFoundCode(pattern->getEffectiveNoteNotFound()); index >= 0)
        *notFoundParameter = index;

    *stepsParameter = (int) pattern->steps;
    *gateAdjustParameter = pattern->getEffectiveGateAdjust();
    *shuffleParameter = pattern->getEffectiveShuffle();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new NubrixAudioProcessor(); }
