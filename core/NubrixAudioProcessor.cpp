#include "core/NubrixAudioProcessor.h"

#include "core/ArpSong.h"
#include "core/HostXErrors.h"
#include "ui/editor/NubrixAudioProcessorEditor.h"

#include <chrono>
#include <cstring>
#include <utility>

namespace
{
constexpr int parameterVersion = 1;

// Not-found codes by choice index: the host lists "Cycle pressed" (code 4)
// before "Don't play" (code 3).
constexpr int notFoundCodes[] = { 1, 2, 4, 3 };
constexpr int numNotePriorityChoices = 3;
constexpr int orderPressedCode = 3;
constexpr int numNotFoundChoices = 4;

// Set on the audio thread while processBlock runs.
thread_local bool insideProcessBlock = false;

// Set on the message thread while the host is told of changes that a block
// made: the processor applied them already and ignores its own callback.
thread_local bool notifyingHostOfBlockChanges = false;

// Set while the host restores a state on this thread. A VST3 wrapper passes
// nothing the processor tells meanwhile on to the host: no echo comes of it.
thread_local bool restoringState = false;

constexpr int hostNotificationIntervalMs = 40;

// The plain values of each parameter, in parameter order: the first and how
// many.
constexpr int toldMinimum[] = { 0, 0, 0, 0, 1, -100, 0 };
constexpr int toldCount[] = { 2, 2, 3, 4, 16, 201, 101 };

// A plain value's word: how many of its tellings may still come back (6
// bits; at the top they are too many to count down, and stay), the
// generation of the subject it was last told or shown for (20 bits) and the
// clock's milliseconds at its last telling (38 bits).
constexpr int countShift = 58;
constexpr std::uint64_t maxCount = 63;
constexpr int generationShift = 38;
constexpr std::uint32_t generationMask = (std::uint32_t(1) << 20) - 1;
constexpr std::uint64_t toldClockMask = (std::uint64_t(1) << generationShift) - 1;

std::uint64_t countOf(std::uint64_t word) { return word >> countShift; }
std::uint32_t generationOf(std::uint64_t word) { return std::uint32_t(word >> generationShift) & generationMask; }
std::uint64_t makeWord(std::uint64_t count, std::uint32_t generation, std::uint64_t clock)
{
    return (count << countShift) | (std::uint64_t(generation & generationMask) << generationShift)
           | (clock & toldClockMask);
}

int plainValue(const juce::AudioParameterBool& p) { return p.get() ? 1 : 0; }
int plainValue(const juce::AudioParameterChoice& p) { return p.getIndex(); }
int plainValue(const juce::AudioParameterInt& p) { return p.get(); }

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

// Inside a host the plug-in's X errors must stay its own; the Standalone
// keeps the framework's handling, and test programs Xlib's.
void guardHostFromXErrors(juce::AudioProcessor::WrapperType wrapper)
{
    if (wrapper == juce::AudioProcessor::wrapperType_VST3 || wrapper == juce::AudioProcessor::wrapperType_LV2)
        hostx::guardPluginConnection(hostx::frameworkConnection());
}
} // namespace

//==============================================================================
NubrixAudioProcessor::NubrixAudioProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    // The wrappers open the plug-in's X connection before they make the
    // processor.
    guardHostFromXErrors(wrapperType);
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

    pipeline.prepare(settings.engine);
    hostNotifier.start(hostNotificationIntervalMs);
    collector.start(collectIntervalMs);
}

NubrixAudioProcessor::~NubrixAudioProcessor()
{
    hostNotifier.stop();
    collector.stop();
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
    // A new rate stops the engine in its next block instead of moving its
    // clock. From here on the blocks own the engine's lists.
    settings.engine.prepareToPlay(sampleRate);
    reset();
    pipeline.prepare(settings.engine);
}

void NubrixAudioProcessor::releaseResources()
{
    // No block runs until the next prepareToPlay: what other threads posted
    // for the engine is applied now, and later calls apply in turns.
    settings.engine.releaseResources();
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
void NubrixAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer,
                                        juce::MidiBuffer& midiMessages) NUBRIX_NONBLOCKING
{
    // The block works on one version of the song, which stays alive until the
    // block ends.
    const ArpSong::BlockScope songScope(settings.song, settings.reclaimer);
    const juce::ScopedValueSetter<bool> inBlock(insideProcessBlock, true);

    // The output is silence. A buffer flagged clear holds zeros already; the
    // rest is cleared straight, without the per-channel call layers.
    const int numSamples = buffer.getNumSamples();
    if (!buffer.hasBeenCleared())
    {
        float* const* channels = buffer.getArrayOfWritePointers();
        for (int channel = getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
            std::memset(channels[channel], 0, sizeof(float) * (size_t) numSamples);
    }

    pipeline.process(settings.engine, getPlayHead(), getSampleRate(), numSamples, midiMessages);
}

//==============================================================================
// The program calls and the state's save come on any thread: each works on
// one song version (a scope that pins it and keeps it alive).
int NubrixAudioProcessor::getNumPrograms()
{
    const ArpSong::SongScope scope(settings.song);
    return juce::jmax(1, settings.song.patterns.size());
}

int NubrixAudioProcessor::getCurrentProgram()
{
    const ArpSong::SongScope scope(settings.song);
    return settings.song.currentPatternIndexIn(settings.song.data());
}

void NubrixAudioProcessor::setCurrentProgram(int index)
{
    const ArpSong::SongScope scope(settings.song);
    // Checked against the song it selects in: a restore may replace it.
    const auto& song = settings.song.data();
    const int target = index < song.patterns.size() ? index : 0;
    if (target < 0 || target == settings.song.currentPatternIndexIn(song))
        return;

    settings.setCurrentPattern(song, target);
}

const juce::String NubrixAudioProcessor::getProgramName(int index)
{
    const ArpSong::SongScope scope(settings.song);
    const auto patterns = settings.song.patterns.view();
    if (patterns.isEmpty())
        return {};

    return patterns[patterns.contains(index) ? index : 0]->name.get();
}

void NubrixAudioProcessor::changeProgramName(int, const juce::String&) {}

//==============================================================================
void NubrixAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const ArpSong::SongScope scope(settings.song);
    settings.song.writeState(destData);
}

void NubrixAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // On the caller's thread, whichever it is: the song is parsed and built
    // aside and published whole; what it replaces is deleted on the message
    // thread later. Publishing announces the loaded pattern (even at the same
    // index), which brings the host parameters to the new song's values.
    const juce::ScopedValueSetter<bool> restoring(restoringState, true);
    settings.song.loadState(data, sizeInBytes);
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

void NubrixAudioProcessor::parameterValueChanged(int parameterIndex, float newValue)
{
    if (notifyingHostOfBlockChanges)
        return;

    // The value passed in is the one that was set: the parameter may hold
    // another by now (a sync on another thread, which applies its own).
    const auto& parameters = getParameters();
    if (juce::isPositiveAndBelow(parameterIndex, parameters.size()))
        updateFromParameter(parameters.getUnchecked(parameterIndex), &newValue);
}

void NubrixAudioProcessor::parameterGestureChanged(int, bool) {}

void NubrixAudioProcessor::updateFromParameter(juce::AudioProcessorParameter* parameter, const float* valueSet)
{
    if (parameter == nullptr)
        return;

    // The framework calls back on the message thread for each value that the
    // sync assigns there: that value (not what the parameter holds by now,
    // which another thread's sync may have set) belongs to the pattern the
    // sync read.
    if (std::this_thread::get_id() == messageThread && messageThreadSync != nullptr
        && messageThreadSync->assigning == parameter)
    {
        applyParameter(*parameter, messageThreadSync->value, *messageThreadSync);
        return;
    }

    if (plainValueOf(*parameter) == notOurs)
        return;

    // The value the host set, which the framework passes on. The parameter
    // itself may hold another by now: a sync on another thread may have set
    // it since, for the pattern that sync read, and applies it there itself.
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(parameter);
    const int value = valueSet != nullptr && ranged != nullptr ? juce::roundToInt(ranged->convertFrom0to1(*valueSet))
                                                               : plainValueOf(*parameter);

    // A change from the host goes to the current pattern of one song version.
    // Host changes may come on any thread.
    const ArpSong::SongScope scope(settings.song);
    auto& version = settings.song.data();
    const ParameterTarget target { &version, settings.song.currentPatternIn(version) };

    // A value the processor told the host for what the parameter showed
    // before a switch, handed back: it belongs to another pattern, song or
    // sharing, and is no news to the model. The parameter shows the model
    // again.
    if (hostHandsValuesBack && takeEchoOfEarlierSubject(*parameter, value, target))
    {
        showModelValue(*parameter, target);
        return;
    }

    applyParameter(*parameter, value, target);
}

int NubrixAudioProcessor::plainValueOf(const juce::AudioProcessorParameter& parameter) const
{
    if (&parameter == holdModeParameter)
        return plainValue(*holdModeParameter);
    if (&parameter == moveNotesLeftParameter)
        return plainValue(*moveNotesLeftParameter);
    if (&parameter == notePriorityParameter)
        return plainValue(*notePriorityParameter);
    if (&parameter == notFoundParameter)
        return plainValue(*notFoundParameter);
    if (&parameter == stepsParameter)
        return plainValue(*stepsParameter);
    if (&parameter == gateAdjustParameter)
        return plainValue(*gateAdjustParameter);
    if (&parameter == shuffleParameter)
        return plainValue(*shuffleParameter);
    return notOurs;
}

void NubrixAudioProcessor::applyParameter(const juce::AudioProcessorParameter& parameter, int value,
                                          const ParameterTarget& target)
{
    auto& version = *target.version;

    if (&parameter == holdModeParameter)
    {
        const bool on = value != 0;
        version.holdMode = on;
        // Locks or releases the held notes whether or not the mode changed.
        settings.engine.holdModeChanged(on);
        return;
    }

    auto* pattern = target.pattern;
    if (pattern == nullptr)
        return;

    // A sync shows the song-wide values while the song shares them: they are
    // the song's already, and no pattern's own value takes them (they stay
    // as the user left them for when sharing ends). "Order pressed" still
    // turns the song-wide move-left on.
    if (target.fromSync && version.globalPatternSettings.get() && &parameter != stepsParameter)
    {
        if (&parameter == notePriorityParameter && notePriorityCodeForIndex(value) == orderPressedCode)
            version.globalMoveLeft = true;
        return;
    }

    if (&parameter == moveNotesLeftParameter)
    {
        pattern->setMoveLeftWhenNoteReleased(value != 0, version);
    }
    else if (&parameter == notePriorityParameter)
    {
        const int code = notePriorityCodeForIndex(value);
        if (code > 0)
            pattern->setNotePriority(code, version);
    }
    else if (&parameter == notFoundParameter)
    {
        const int code = notFoundCodeForIndex(value);
        if (code > 0)
            pattern->setNoteNotFound(code, version);
    }
    else if (&parameter == stepsParameter)
    {
        pattern->setSteps(value);
    }
    else if (&parameter == gateAdjustParameter)
    {
        pattern->setGateAdjust(value, version);
    }
    else if (&parameter == shuffleParameter)
    {
        pattern->setShuffle(value, version);
    }
}

void NubrixAudioProcessor::syncHostParameters()
{
    // The song that is current, whatever the caller pinned: a pass that a
    // restore or another selection overtook is followed by one for what is
    // current then, so the parameters end up showing the current pattern.
    // Whoever switches patterns syncs after switching, so the passes are
    // bounded.
    const Reclaimer::ReadScope readScope(settings.reclaimer);
    for (int pass = 0; pass < maxSyncPasses; ++pass)
    {
        const auto seen = settings.engine.currentPattern.read();
        // The generations before the pattern is looked up: a switch after
        // this point leaves what the pass tells behind it.
        Subjects subjects;
        if (hostHandsValuesBack)
            for (int i = 0; i < numParameters; ++i)
                subjects.generation[i] = subjectGeneration[i].load();
        auto& version = settings.song.latestData();
        ParameterTarget target { &version, settings.song.currentPatternIn(version), true };
        if (hostHandsValuesBack)
        {
            readSubjects(subjects, version, target.pattern);
            target.subjects = &subjects;
        }

        // What each assignment causes lands in the pattern and the version
        // read here, never in whatever is current by the time it runs.
        // The pointer is the message thread's own: no other thread reads it.
        if (std::this_thread::get_id() == messageThread)
        {
            const juce::ScopedValueSetter<ParameterTarget*> onMessageThread(messageThreadSync, &target);
            syncPass(target);
        }
        else
        {
            syncPass(target);
        }

        pauseAt(HostParameterPoint::passEnded);
        if (settings.engine.currentPattern.read() == seen && &settings.song.latestData() == &version)
            return;
    }
}

void NubrixAudioProcessor::syncPass(ParameterTarget& target)
{
    // Each value is read right before its assignment: an assignment that
    // changes a parameter applies it to the target, which may change the
    // values read after it ("Order pressed" turns move-left on).
    assignParameter(*holdModeParameter, modelValueOf(*holdModeParameter, target), target);

    if (target.pattern == nullptr)
        return;

    assignParameter(*moveNotesLeftParameter, modelValueOf(*moveNotesLeftParameter, target), target);
    if (const int index = modelValueOf(*notePriorityParameter, target); index != notOurs)
        assignParameter(*notePriorityParameter, index, target);
    if (const int index = modelValueOf(*notFoundParameter, target); index != notOurs)
        assignParameter(*notFoundParameter, index, target);
    assignParameter(*stepsParameter, modelValueOf(*stepsParameter, target), target);
    assignParameter(*gateAdjustParameter, modelValueOf(*gateAdjustParameter, target), target);
    assignParameter(*shuffleParameter, modelValueOf(*shuffleParameter, target), target);
}

int NubrixAudioProcessor::modelValueOf(const juce::AudioProcessorParameter& parameter,
                                       const ParameterTarget& target) const
{
    const auto& version = *target.version;
    if (&parameter == holdModeParameter)
        return version.holdMode.get() ? 1 : 0;

    const ArpPattern* pattern = target.pattern;
    if (pattern == nullptr)
        return notOurs;

    if (&parameter == moveNotesLeftParameter)
        return pattern->getEffectiveMoveLeft(version) ? 1 : 0;
    if (&parameter == notePriorityParameter)
    {
        const int index = indexForNotePriorityCode(pattern->getEffectiveNotePriority(version));
        return index >= 0 ? index : notOurs;
    }
    if (&parameter == notFoundParameter)
    {
        const int index = indexForNotFoundCode(pattern->getEffectiveNoteNotFound(version));
        return index >= 0 ? index : notOurs;
    }
    if (&parameter == stepsParameter)
        return (int) pattern->steps;
    if (&parameter == gateAdjustParameter)
        return pattern->getEffectiveGateAdjust(version);
    if (&parameter == shuffleParameter)
        return pattern->getEffectiveShuffle(version);
    return notOurs;
}

template <typename Parameter>
void NubrixAudioProcessor::assignParameter(Parameter& parameter, int value, ParameterTarget& target)
{
    const int index = parameter.getParameterIndex();
    pauseAt(HostParameterPoint::assignmentStarts, index);
    const bool changes = plainValue(parameter) != value;
    const bool switched = target.subjects != nullptr && target.subjects->switched[index];
    if (!changes && !switched)
        return;

    // Telling the host takes the parameter's listener lock, which only the
    // message thread may wait for. Anywhere else (a block: a trigger key or a
    // chain switched the pattern; a state restored on a host's audio or
    // worker thread) the value changes now, the processor follows it as its
    // own listener would, and the host hears of it on the message thread.
    if (!insideProcessBlock && std::this_thread::get_id() == messageThread)
    {
        if (target.subjects != nullptr)
            noteShown(parameter, value, target.subjects->generation[index], changes && !restoringState);
        pauseAt(HostParameterPoint::assignmentTelling, index);
        if (!changes)
            return;
        // The framework hands the value back through parameterValueChanged.
        const auto* outerAssigning = std::exchange(target.assigning, &parameter);
        const int outerValue = std::exchange(target.value, value);
        parameter = value;
        target.assigning = outerAssigning;
        target.value = outerValue;
        pauseAt(HostParameterPoint::assignmentDone, index);
        return;
    }

    // The generation moves on before and after the value changes: the
    // message thread may read the parameter to tell the host meanwhile, and
    // what it reads then (the earlier value, or this one while another sync
    // overtakes this pass) is left behind. The value counts as shown for the
    // new generation only when no other sync moved the parameter on since
    // this pass began.
    const auto moved = target.subjects != nullptr ? moveSubjectOn(index) : 0;
    pauseAt(HostParameterPoint::assignmentTelling, index);
    if (changes)
    {
        static_cast<juce::AudioProcessorParameter&>(parameter).setValue(parameter.convertTo0to1((float) value));
        applyParameter(parameter, value, target);
    }
    pauseAt(HostParameterPoint::assignmentDone, index);
    if (target.subjects != nullptr)
    {
        const auto after = moveSubjectOn(index);
        if (moved == target.subjects->generation[index] + 1 && after == moved + 1)
            noteShown(parameter, value, after, false);
    }
    if (changes)
        hostNotificationsPending.fetch_or(1u << (unsigned) index, std::memory_order_release);
}

void NubrixAudioProcessor::notifyHostOfBlockChanges()
{
    auto pending = hostNotificationsPending.exchange(0, std::memory_order_acquire);
    if (pending == 0)
        return;

    const juce::ScopedValueSetter<bool> notifying(notifyingHostOfBlockChanges, true);
    const auto& parameters = getParameters();
    const int count = juce::jmin(parameters.size(), numParameters);
    const auto bit = [](int i) { return 1u << (unsigned) i; };

    if (!hostHandsValuesBack)
    {
        for (int i = 0; i < count; ++i)
            if ((pending & bit(i)) != 0)
                parameters.getUnchecked(i)->sendValueChangedMessageToListeners(
                    parameters.getUnchecked(i)->getValue());
        return;
    }

    // A host's change may land between a round's reads and its telling,
    // which then tells the host an older value over it. So after telling,
    // the round looks again, and each parameter whose value or model moved
    // meanwhile goes through another round at once, on what holds then: its
    // telling overtakes the earlier one, whose echo is then no news.
    for (int round = 0; pending != 0 && round < maxNotifierRounds; ++round)
    {
        // The generations and then the model's values, in one look-up of
        // the song and its current pattern: a switch that a block makes
        // after the generations are read leaves what the round tells behind
        // it.
        std::uint32_t generations[numParameters] {};
        for (int i = 0; i < numParameters; ++i)
            generations[i] = subjectGeneration[i].load();
        int models[numParameters] {};
        readModelValues(pending, models);

        float toldValues[numParameters] {};
        std::uint32_t toldThisRound = 0, movedSinceRead = 0;
        for (int i = 0; i < count; ++i)
        {
            if ((pending & bit(i)) == 0)
                continue;
            auto* parameter = parameters.getUnchecked(i);
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            if (ranged == nullptr)
            {
                parameter->sendValueChangedMessageToListeners(parameter->getValue());
                continue;
            }

            float value = parameter->getValue(); // what the host is told, read once
            int plain = juce::roundToInt(ranged->convertFrom0to1(value));
            pauseAt(HostParameterPoint::notifierRead, i);

            // A host's value that the parameter holds while the processor has
            // yet to take it in (or take it back, as an echo) is no news for
            // the host: the next round tells whatever the parameter settles
            // on. One that stays off the model for longer was set for a
            // pattern that is not current any more, and the parameter shows
            // the model again. Only the timer's rounds count.
            const int model = models[i];
            if (model != notOurs && model != plain)
            {
                if (round > 0 || ++unsettledRounds[i] < maxUnsettledRounds)
                {
                    hostNotificationsPending.fetch_or(bit(i), std::memory_order_release);
                    continue;
                }
                // Only over the value read: a host's change since is news,
                // and the next round settles on it.
                if (parameter->getValue() != value)
                {
                    movedSinceRead |= bit(i);
                    continue;
                }
                plain = model;
                value = ranged->convertTo0to1((float) model);
                parameter->setValue(value);
            }
            unsettledRounds[i] = 0;
            noteShown(*parameter, plain, generations[i], true);
            parameter->sendValueChangedMessageToListeners(value);
            toldValues[i] = value;
            toldThisRound |= bit(i);
            pauseAt(HostParameterPoint::notifierTold, i);
        }

        // Looked at again, after every telling.
        int modelsNow[numParameters] {};
        readModelValues(toldThisRound, modelsNow);
        pending = movedSinceRead;
        for (int i = 0; i < count; ++i)
            if ((toldThisRound & bit(i)) != 0
                && (parameters.getUnchecked(i)->getValue() != toldValues[i] || modelsNow[i] != models[i]))
                pending |= bit(i);
    }
    if (pending != 0)
        hostNotificationsPending.fetch_or(pending, std::memory_order_release);
}

void NubrixAudioProcessor::readModelValues(std::uint32_t mask, int (&models)[numParameters])
{
    if (mask == 0)
        return;
    const Reclaimer::ReadScope readScope(settings.reclaimer);
    auto& version = settings.song.latestData();
    const ParameterTarget target { &version, settings.song.currentPatternIn(version) };
    const auto& parameters = getParameters();
    for (int i = 0; i < juce::jmin(parameters.size(), numParameters); ++i)
        if (((mask >> (unsigned) i) & 1u) != 0)
            models[i] = modelValueOf(*parameters.getUnchecked(i), target);
}

void NubrixAudioProcessor::showModelValue(juce::AudioProcessorParameter& parameter, const ParameterTarget& target)
{
    const int value = modelValueOf(parameter, target);
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(&parameter);
    if (value == notOurs || ranged == nullptr || plainValueOf(parameter) == value)
        return;

    // Set without telling, as a block does: this runs inside the framework's
    // call to the parameter's listeners, on whatever thread the host uses.
    parameter.setValue(ranged->convertTo0to1((float) value));
    hostNotificationsPending.fetch_or(1u << (unsigned) parameter.getParameterIndex(), std::memory_order_release);
}

//==============================================================================
std::atomic<std::uint64_t>* NubrixAudioProcessor::toldSlot(const juce::AudioProcessorParameter& parameter, int value)
{
    static_assert(toldCount[0] + toldCount[1] + toldCount[2] + toldCount[3] + toldCount[4] + toldCount[5] + toldCount[6]
                      == numToldValues,
                  "one word per plain value");
    const int index = parameter.getParameterIndex();
    if (!juce::isPositiveAndBelow(index, numParameters) || getParameters()[index] != &parameter)
        return nullptr;

    int base = 0;
    for (int i = 0; i < index; ++i)
        base += toldCount[i];
    const int offset = value - toldMinimum[index];
    return juce::isPositiveAndBelow(offset, toldCount[index]) ? &told[base + offset] : nullptr;
}

namespace
{
// A subject's word: the load number's low 24 bits on top, then the sharing
// switch, then the pattern's key's low 39 bits.
constexpr int subjectLoadShift = 40;
constexpr std::uint64_t subjectSharingBit = std::uint64_t(1) << 39;
constexpr std::uint64_t subjectPatternMask = subjectSharingBit - 1;

// What a subject's pattern is, across replacements of the pattern object (a
// row edit, an undo): its id.
std::int64_t patternKey(const ArpPattern* pattern)
{
    return pattern != nullptr ? pattern->id.get().hashCode64() : 0;
}

// How many generations `generation` is behind `current`, in their 20 bits.
std::uint32_t generationsBehind(std::uint32_t current, std::uint32_t generation)
{
    return (current - generation) & generationMask;
}
} // namespace

std::uint64_t NubrixAudioProcessor::echoClockNow() const
{
    // Hosts hand values back a GUI frame or so later, on a wall clock
    // whatever the blocks do (an offline render runs far ahead of the GUI).
    // Reading the steady clock makes no system call.
    if (const auto forTests = echoClockForTests.load(std::memory_order_relaxed); forTests != 0)
        return forTests & toldClockMask;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return (std::uint64_t) std::chrono::duration_cast<std::chrono::milliseconds>(now).count() & toldClockMask;
}

std::uint32_t NubrixAudioProcessor::moveSubjectOn(int parameterIndex)
{
    return subjectGeneration[parameterIndex].fetch_add(1) + 1;
}

NubrixAudioProcessor::SubjectKey NubrixAudioProcessor::subjectOf(const ArpSongData& version,
                                                                 const ArpPattern* pattern)
{
    return (SubjectKey(version.loadNumber) << subjectLoadShift)
           | (version.globalPatternSettings.get() ? subjectSharingBit : 0)
           | (SubjectKey(patternKey(pattern)) & subjectPatternMask);
}

bool NubrixAudioProcessor::differsFor(int parameterIndex, SubjectKey a, SubjectKey b) const
{
    // Steps belong to the pattern whether or not the patterns share their
    // settings.
    const auto differ = a ^ b;
    if ((differ >> subjectLoadShift) != 0)
        return true;
    if (parameterIndex == holdModeParameter->getParameterIndex())
        return false;
    if ((differ & subjectPatternMask) != 0)
        return true;
    return parameterIndex != stepsParameter->getParameterIndex() && (differ & subjectSharingBit) != 0;
}

void NubrixAudioProcessor::readSubjects(Subjects& subjects, const ArpSongData& version, const ArpPattern* pattern)
{
    const auto now = subjectOf(version, pattern);
    auto shown = shownSubject.load();
    pauseAt(HostParameterPoint::shownSubjectRead);
    for (bool overtaken = false;; overtaken = true)
    {
        for (int i = 0; i < numParameters; ++i)
        {
            // Moved on before the subject is shown as the new one: a reader
            // that finds the new subject finds every earlier telling behind
            // it.
            if (overtaken || differsFor(i, now, shown))
            {
                subjects.switched[i] = true;
                subjects.generation[i] = moveSubjectOn(i);
            }
        }
        pauseAt(HostParameterPoint::generationsMoved);
        // Swapped against what this pass read, a pass that found nothing
        // switched included: never stored over a subject that another pass
        // showed since. When one did, what that pass tells is for its own
        // subject, and every parameter here switches again.
        if (shownSubject.compare_exchange_strong(shown, now))
            break;
    }
    pauseAt(HostParameterPoint::shownSubjectSwapped);
}

void NubrixAudioProcessor::noteShown(const juce::AudioProcessorParameter& parameter, int value,
                                     std::uint32_t generation, bool toldNow)
{
    auto* slot = toldSlot(parameter, value);
    if (slot == nullptr)
        return;

    const auto now = toldNow ? echoClockNow() : 0;
    auto word = slot->load();
    for (;;)
    {
        // The latest generation stays: a sync overtaken by a switch may note
        // the value after the switch noted it for the new subject. The latest
        // is the one nearest the parameter's generation, read after the word
        // (so it is at or past both): the one noted here is at most a pass
        // old, while the one kept may be days old, its bits wrapped.
        const auto current = subjectGeneration[parameter.getParameterIndex()].load();
        const auto kept = generationsBehind(current, generationOf(word)) < generationsBehind(current, generation)
                              ? generationOf(word)
                              : generation;
        // Tellings older than the window have come back, or never will.
        const auto stillDue = ((now - word) & toldClockMask) <= echoWindowMs ? countOf(word) : 0;
        const auto next = toldNow ? makeWord(juce::jmin(stillDue + 1, maxCount), kept, now)
                                  : makeWord(countOf(word), kept, word);
        if (next == word || slot->compare_exchange_weak(word, next))
            break;
    }
    if (toldNow)
        lastTold[parameter.getParameterIndex()].store(value);
}

bool NubrixAudioProcessor::takeEchoOfEarlierSubject(const juce::AudioProcessorParameter& parameter, int value,
                                                    const ParameterTarget& target)
{
    auto* slot = toldSlot(parameter, value);
    if (slot == nullptr)
        return false;

    // Whatever it is, the host handed the value over: one telling fewer may
    // still come back (unless they were too many to count).
    auto word = slot->load();
    while (countOf(word) > 0 && countOf(word) < maxCount
           && !slot->compare_exchange_weak(word, word - (std::uint64_t(1) << countShift)))
    {
    }
    // A telling whose echo may still come, within the window (the clock's
    // bits wrap harmlessly).
    const auto sinceTelling = (echoClockNow() - word) & toldClockMask;
    if (countOf(word) == 0 || sinceTelling > echoWindowMs)
        return false;

    // The shown subject before the generation, the reverse of a sync's
    // order (it moves the generations on, then swaps the subject): a sync
    // that runs between the two reads is seen by one of them.
    const int index = parameter.getParameterIndex();
    const auto shown = shownSubject.load();
    pauseAt(HostParameterPoint::echoShownRead, index);
    if (generationOf(word) != (subjectGeneration[index].load() & generationMask))
        return true;

    // A switch whose sync has not run yet: the host's change finds a
    // subject the parameters do not show yet.
    if (differsFor(index, subjectOf(*target.version, target.pattern), shown))
        return true;

    // Another value told since for the same subject, whose echo may still
    // come: this is the echo of an earlier telling that it overtook (a drag
    // whose steps follow faster than the host hands them back).
    const int latest = lastTold[index].load();
    if (latest == value)
        return false;
    auto* latestSlot = toldSlot(parameter, latest);
    if (latestSlot == nullptr)
        return false;
    const auto latestWord = latestSlot->load();
    return countOf(latestWord) > 0 && ((echoClockNow() - latestWord) & toldClockMask) <= echoWindowMs
           && generationOf(latestWord) == generationOf(word);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new NubrixAudioProcessor(); }
