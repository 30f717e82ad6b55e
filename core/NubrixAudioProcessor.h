#pragma once

#include <JuceHeader.h>

#include "core/AppSettings.h"
#include "core/BlockPipeline.h"
#include "core/MessageTimer.h"
#include "core/MidiMessageEx.h"

#include <atomic>
#include <thread>
#include <cstdint>
#include <limits>

// Marks a function that must never block (no allocation, no lock, no system
// call); a RealtimeSanitizer build reports any such call made inside it.
#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #define NUBRIX_NONBLOCKING [[clang::nonblocking]]
 #endif
#endif
#ifndef NUBRIX_NONBLOCKING
 #define NUBRIX_NONBLOCKING
#endif

// The object the host talks to: one per plug-in instance. It owns the whole
// instance state, runs the engine once per audio block, shows the song's
// patterns as programs and exposes seven host parameters. It makes no sound.
//
// Threads: processBlock runs on the audio thread and holds one version of the
// song (a reclaimer read scope) for the whole block. Parameter callbacks may
// come on any thread; the state calls come on any thread, and
// setStateInformation replaces the song on the caller's thread without waiting
// for any other. A timer on the message thread deletes what was retired.
class NubrixAudioProcessor : public juce::AudioProcessor,
                             public juce::AudioProcessorParameter::Listener
{
public:
    NubrixAudioProcessor();
    ~NubrixAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) NUBRIX_NONBLOCKING override;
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
    void updateFromParameter(juce::AudioProcessorParameter* parameter) { updateFromParameter(parameter, nullptr); }

    // Pushes the model's values to the host parameters, in parameter order.
    // Runs on the caller's thread; each parameter that changes re-enters
    // updateFromParameter before the next one is assigned. Inside
    // processBlock the parameters change at once but the host is told later,
    // on the message thread (notifyHostOfBlockChanges, on a timer): telling
    // it takes a lock that the audio thread must not wait for.
    void syncHostParameters();

    // Message thread: tells the host's listeners of the parameter changes
    // that blocks made since the last call.
    void notifyHostOfBlockChanges();

    // Test hook (never called by the product): the echo guard's clock reads
    // `milliseconds` from now on (more than 0); 0 gives it the steady clock
    // back.
    void setEchoClock(std::uint64_t milliseconds) { echoClockForTests.store(milliseconds); }

    // Test hook (never called by the product): every parameter's subjects
    // move on by `count`, as days of switching patterns would.
    void moveSubjectsOnForTests(std::uint32_t count)
    {
        for (auto& generation : subjectGeneration)
            generation.fetch_add(count);
    }

    // Points where a thread that acts on host parameters may be held by a
    // test, to force an order of two threads' steps. `parameterIndex` is -1
    // where no parameter is concerned.
    enum class HostParameterPoint
    {
        shownSubjectRead,  // a sync pass read the shown subject
        generationsMoved,  // and moved the generations, before its swap
        shownSubjectSwapped,
        assignmentStarts,  // a sync's assignment of one parameter
        assignmentTelling, // it changes the parameter, or tells the host, next
        assignmentDone,
        passEnded,         // before the sync looks whether to pass again
        notifierRead,      // the notifier read a parameter, before it tells or sets it back
        notifierTold,      // the notifier told the host, before it looks again
        echoShownRead,     // an echo check read the shown subject, before the generation
    };
    using HostParameterPause = void (*)(void* context, HostParameterPoint point, int parameterIndex);
    // Test hook (the product never sets it): called at each of those points,
    // on the thread that reaches it. Set while no other thread runs.
    void setHostParameterPause(HostParameterPause pause, void* context) noexcept
    {
        hostParameterPauseContext = context;
        hostParameterPause = pause;
    }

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
    // Which parameters a sync pass finds showing something else than the
    // last pass showed (another song, pattern or sharing of the settings),
    // and the generation of what each shows, as the pass began.
    static constexpr int numParameters = 7;
    struct Subjects
    {
        bool switched[numParameters] {};
        std::uint32_t generation[numParameters] {};
    };

    // Where a parameter's value goes: a pattern and the song version it was
    // read from.
    struct ParameterTarget
    {
        ArpSongData* version;
        ArpPattern* pattern; // null: a song without patterns
        // A sync's own values, read from the model: while the song shares
        // its settings they are the song-wide ones, which no pattern's own
        // value takes from a sync.
        bool fromSync = false;
        // The sync's assignment in progress on the message thread, and its
        // value, which the framework hands back.
        const juce::AudioProcessorParameter* assigning = nullptr;
        int value = 0;
        // A sync's subjects, under a host that hands values back.
        Subjects* subjects = nullptr;
    };

    // The same, given the normalised value the parameter was set to, which
    // is what lands (the parameter may hold a later one by now).
    void updateFromParameter(juce::AudioProcessorParameter* parameter, const float* valueSet);

    // A parameter's plain value (a choice's index); notOurs for another.
    static constexpr int notOurs = std::numeric_limits<int>::min();
    int plainValueOf(const juce::AudioProcessorParameter& parameter) const;
    void applyParameter(const juce::AudioProcessorParameter& parameter, int value, const ParameterTarget& target);
    void syncPass(ParameterTarget& target);
    // What the model gives a parameter for `target` (notOurs: nothing).
    int modelValueOf(const juce::AudioProcessorParameter& parameter, const ParameterTarget& target) const;

    template <typename Parameter>
    void assignParameter(Parameter& parameter, int value, ParameterTarget& target);

    // A sync that the current pattern keeps overtaking stops here; the thread
    // that switched it syncs after its switch.
    static constexpr int maxSyncPasses = 8;

    // The sync running on the message thread, whose assignments the
    // framework hands back through parameterValueChanged (message thread
    // only; other threads never read it).
    ParameterTarget* messageThreadSync = nullptr;

    // The block from the host's MIDI to the host's MIDI (audio thread only).
    BlockPipeline pipeline;

    // One bit per parameter index that a block changed and the host has not
    // heard of yet.
    std::atomic<std::uint32_t> hostNotificationsPending { 0 };

    // Echoes. A VST3 host hands each value the processor told it on the
    // message thread back in a later block, and the wrapper applies it only
    // when it differs from the parameter's value then. It differs when the
    // parameter has since moved on to show something else: another pattern
    // (a trigger key, a chain, a pick), another song (a restore) or the
    // other side of the sharing switch. Such an echo carries a value of what
    // the parameter showed before and is never applied; a value told for
    // what it shows now is a host's change like any other. Each parameter
    // counts the subjects it has shown (a generation), and each plain value
    // keeps the generation it was last told or shown for, when it was last
    // told and how many of its tellings may still come back. An echo comes
    // within echoWindowMs of its telling: a value told for an earlier
    // subject within that time, one of whose tellings may still come back,
    // is taken for one. Only a VST3 host hands values back: elsewhere
    // nothing is kept. docs/THREADING.md has the whole scheme.
    const bool hostHandsValuesBack = wrapperType == wrapperType_VST3;
    static constexpr int numToldValues = 2 + 2 + 3 + 4 + 16 + 201 + 101; // by parameter, in order
    static constexpr std::uint64_t echoWindowMs = 500;
    std::atomic<std::uint32_t> subjectGeneration[numParameters] {};
    // Per plain value: its tellings that may still come back, the
    // generation it was last told or shown for and when it was last told.
    std::atomic<std::uint64_t> told[numToldValues] {};
    // A subject in one word: the song's load number (its low 24 bits), the
    // sharing switch and its pattern's id (hashed, the low 39 bits; 0 for
    // none). One word, so that a sync swaps it against what it read: the
    // audio thread syncs too, and a wider swap is not lock-free everywhere.
    using SubjectKey = std::uint64_t;
    // What the last sync pass showed.
    std::atomic<SubjectKey> shownSubject { 0 };
    static_assert(std::atomic<SubjectKey>::is_always_lock_free, "the audio thread swaps the shown subject");
    // Per parameter, the value it was told last (its plain value): a
    // hand-back of an earlier telling that this one overtook is an echo.
    std::atomic<int> lastTold[numParameters] {};
    // Rounds of the host notifier in a row that found a parameter off the
    // model (message thread only), and how many it waits before it shows
    // the model.
    int unsettledRounds[numParameters] {};
    static constexpr int maxUnsettledRounds = 3;
    // Rounds one call of the notifier makes at most, when values move while
    // it tells them.
    static constexpr int maxNotifierRounds = 4;
    // The test clock; 0: the steady clock.
    std::atomic<std::uint64_t> echoClockForTests { 0 };

    std::atomic<std::uint64_t>* toldSlot(const juce::AudioProcessorParameter& parameter, int value);
    std::uint64_t echoClockNow() const;
    static SubjectKey subjectOf(const ArpSongData& version, const ArpPattern* pattern);
    // Whether a parameter's subject differs between the two: hold mode's is
    // the song, steps' the song and pattern, the other five's those and the
    // sharing switch.
    bool differsFor(int parameterIndex, SubjectKey a, SubjectKey b) const;
    // At a sync pass's start: which parameters show another subject now,
    // each moved on to a new generation, and the new subject shown.
    void readSubjects(Subjects& subjects, const ArpSongData& version, const ArpPattern* pattern);
    std::uint32_t moveSubjectOn(int parameterIndex);
    // `value` is what the parameter shows for `generation`'s subject;
    // `toldNow`: and the host is being told it.
    void noteShown(const juce::AudioProcessorParameter& parameter, int value, std::uint32_t generation, bool toldNow);
    // Any thread: a host handed `value` over, which takes one of its
    // tellings off those that may still come back. True when it is the echo
    // of a telling for an earlier subject than `target`'s.
    bool takeEchoOfEarlierSubject(const juce::AudioProcessorParameter& parameter, int value,
                                  const ParameterTarget& target);
    // Puts the parameter back to the model's value and has the host told.
    void showModelValue(juce::AudioProcessorParameter& parameter, const ParameterTarget& target);
    // The model's values of the parameters in `mask`, for the current
    // pattern of the latest song, in one look-up.
    void readModelValues(std::uint32_t mask, int (&models)[numParameters]);

    void pauseAt(HostParameterPoint point, int parameterIndex = -1) const noexcept
    {
        if (hostParameterPause != nullptr)
            hostParameterPause(hostParameterPauseContext, point, parameterIndex);
    }
    HostParameterPause hostParameterPause = nullptr;
    void* hostParameterPauseContext = nullptr;

    // The message thread, as the constructor found it: the one thread that
    // tells the host of a parameter change at once (asking JUCE which thread
    // that is takes a lock).
    const std::thread::id messageThread = juce::MessageManager::existsAndIsCurrentThread() ? std::this_thread::get_id()
                                                                                           : std::thread::id();

    // Tell the host of block changes, and delete retired song structures on
    // the message thread, window or not (the collector also lets an idle
    // engine publish what a reader held up). The destructor stops them first: no
    // callback runs into a half-destroyed processor, whichever thread the
    // host frees it on.
    MessageTimer hostNotifier { [this] { notifyHostOfBlockChanges(); } };
    MessageTimer collector { [this] {
        settings.reclaimer.collect();
        settings.engine.idleUpkeep();
    } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NubrixAudioProcessor)
};
