#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"
#include "support/EngineHarness.h"

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

#include <atomic>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct OutEvent
{
    juce::MidiMessage message;
    int position;
};

class ProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // What a host does before it plays.
        processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
        processor.setPlayHead(&playHead);
    }

    void TearDown() override { processor.setPlayHead(nullptr); }

    // One block with the given input (each message at its time stamp) into
    // an audio buffer full of noise. Returns what left the block.
    std::vector<OutEvent> run(const std::vector<juce::MidiMessage>& input, int numSamples = blockSize)
    {
        return runOn(processor, input, numSamples);
    }

    std::vector<OutEvent> runOn(NubrixAudioProcessor& target, const std::vector<juce::MidiMessage>& input,
                                int numSamples)
    {
        juce::AudioBuffer<float> buffer(2, numSamples);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.5f, numSamples);

        juce::MidiBuffer midi;
        for (const auto& m : input)
            midi.addEvent(m, (int) m.getTimeStamp());

        target.processBlock(buffer, midi);
        lastBlockSilent = buffer.getMagnitude(0, numSamples) == 0.0f;

        std::vector<OutEvent> out;
        for (const auto metadata : midi)
            out.push_back({ metadata.getMessage(), metadata.samplePosition });
        return out;
    }

    static juce::MidiMessage at(juce::MidiMessage m, int sample) { return m.withTimeStamp(sample); }

    int pressedCount(int note) const
    {
        int n = 0;
        for (const auto& key : processor.settings.engine.pressedKeys)
            if (key.getNoteNumber() == note)
                ++n;
        return n;
    }

    void addPatterns(int count)
    {
        for (int i = 0; i < count; ++i)
            processor.settings.addPattern(false);
    }

    void clearRefreshFlags()
    {
        auto& refresh = processor.settings.refreshOptions;
        for (int i = 0; i < RefreshUIOptions::numAreas; ++i)
            refresh.consume(i);
        refresh.consumeCurrentPatternChanged();
        refresh.consumePatternListChanged();
    }

    bool anyRefreshFlag() const
    {
        auto& refresh = processor.settings.refreshOptions;
        for (int i = 0; i < RefreshUIOptions::numAreas; ++i)
            if (refresh.isRaised(i))
                return true;
        return refresh.currentPatternChanged.load();
    }

    NubrixAudioProcessor processor;
    nubrix::test::ScriptedPlayHead playHead;
    bool lastBlockSilent = false;
};

//==============================================================================
TEST_F(ProcessorTest, PresentsItselfToTheHostAsAnInstrumentWithMidiAndOneStereoOutput)
{
    EXPECT_EQ(processor.getName(), "Nubrix");
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_TRUE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);

    EXPECT_EQ(processor.getBusCount(true), 0);
    ASSERT_EQ(processor.getBusCount(false), 1);
    auto* output = processor.getBus(false, 0);
    EXPECT_EQ(output->getName(), "Output");
    EXPECT_EQ(output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(output->isEnabledByDefault());
}

TEST_F(ProcessorTest, AcceptsMonoAndStereoOutputsOnly)
{
    struct Case
    {
        juce::AudioChannelSet output;
        bool supported;
    };
    const Case cases[] = {
        { juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::quadraphonic(), false },
        { juce::AudioChannelSet::disabled(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.supported) << c.output.getDescription();
    }

    // The input side is not looked at.
    juce::AudioProcessor::BusesLayout withInput;
    withInput.inputBuses.add(juce::AudioChannelSet::create5point1());
    withInput.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_TRUE(processor.isBusesLayoutSupported(withInput));
}

TEST_F(ProcessorTest, ParametersStartAtTheirDefaultsAndNoRefreshIsLeftOverFromConstruction)
{
    EXPECT_FALSE(processor.holdModeParameter->get());
    EXPECT_TRUE(processor.moveNotesLeftParameter->get());
    EXPECT_EQ(processor.notePriorityParameter->getIndex(), 0);
    EXPECT_EQ(processor.notFoundParameter->getIndex(), 0);
    EXPECT_EQ(processor.stepsParameter->get(), 16);
    EXPECT_EQ(processor.gateAdjustParameter->get(), 0);
    EXPECT_EQ(processor.shuffleParameter->get(), 0);

    EXPECT_FALSE(anyRefreshFlag());
    EXPECT_FALSE(processor.settings.refreshOptions.patternListChanged.load());
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
}

//==============================================================================
TEST_F(ProcessorTest, AnEmptyBlockClearsTheAudioAndStillRunsTheEngine)
{
    playHead.bpm = 133.0;
    const auto out = run({});
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(lastBlockSilent);
    // The engine takes the host's tempo in every block it runs.
    EXPECT_DOUBLE_EQ((double) processor.settings.song.bpm, 133.0);
}

TEST_F(ProcessorTest, PressedKeysFollowNoteOnsAndReleasesOfTheSameKeyOnAnyChannel)
{
    // Two presses of one key, one release on another channel: the key is up.
    run({ at(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0),
          at(juce::MidiMessage::noteOn(2, 60, (juce::uint8) 90), 10),
          at(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 90), 20) });
    EXPECT_EQ(pressedCount(60), 2);
    EXPECT_EQ(pressedCount(64), 1);

    run({ at(juce::MidiMessage::noteOff(5, 60), 0) });
    EXPECT_EQ(pressedCount(60), 0);
    EXPECT_EQ(pressedCount(64), 1);

    // A note-on with velocity 0 is a release.
    run({ at(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 0), 3) });
    EXPECT_EQ(pressedCount(64), 0);
    EXPECT_TRUE(processor.settings.engine.pressedKeys.isEmpty());
}

TEST_F(ProcessorTest, PressedKeysNeverGrowPastTheirReserve)
{
    // A host that never releases: the list keeps its newest presses.
    const int total = StepProcessor::pressedKeysCapacity + 40;
    for (int sent = 0; sent < total;)
    {
        std::vector<juce::MidiMessage> input;
        for (int i = 0; i < 64 && sent < total; ++i, ++sent)
            input.push_back(at(juce::MidiMessage::noteOn(1 + sent % 16, sent % 128, (juce::uint8) 100), i));
        run(input);
    }

    const auto& keys = processor.settings.engine.pressedKeys;
    EXPECT_EQ(keys.size(), StepProcessor::pressedKeysCapacity);
    EXPECT_EQ(keys.getLast().getNoteNumber(), (total - 1) % 128);
    EXPECT_EQ(keys.getLast().getChannel(), 1 + (total - 1) % 16);
}

TEST_F(ProcessorTest, ControllersThatTheCurrentPatternPlaysAreDroppedOnEveryChannel)
{
    auto* pattern = processor.settings.song.getCurrentPattern();
    pattern->rows[3].ccs.add({ 74, 100 }, nullptr);
    pattern->rows[9].ccs.add({ 7, 20 }, nullptr);

    std::vector<juce::MidiMessage> input;
    for (int channel = 1; channel <= 16; ++channel)
    {
        input.push_back(at(juce::MidiMessage::controllerEvent(channel, 74, 10), channel));
        input.push_back(at(juce::MidiMessage::controllerEvent(channel, 7, 10), channel));
    }
    input.push_back(at(juce::MidiMessage::controllerEvent(3, 1, 64), 40));
    input.push_back(at(juce::MidiMessage::pitchWheel(2, 9000), 41));

    const auto out = run(input);

    // With nothing to play, everything else passes through at its place.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].message.isControllerOfType(1));
    EXPECT_EQ(out[0].message.getChannel(), 3);
    EXPECT_EQ(out[0].position, 40);
    EXPECT_TRUE(out[1].message.isPitchWheel());
    EXPECT_EQ(out[1].position, 41);
}

TEST_F(ProcessorTest, ControllersFollowTheCurrentPatternNotTheFirst)
{
    addPatterns(1);
    auto& song = processor.settings.song;
    song.patterns[0]->rows[0].ccs.add({ 20, 1 }, nullptr);
    song.patterns[1]->rows[0].ccs.add({ 21, 1 }, nullptr);

    auto controllerNumbersOut = [this] {
        std::vector<int> numbers;
        for (const auto& e : run({ at(juce::MidiMessage::controllerEvent(1, 20, 5), 0),
                                   at(juce::MidiMessage::controllerEvent(1, 21, 5), 1) }))
            numbers.push_back(e.message.getControllerNumber());
        return numbers;
    };

    processor.setCurrentProgram(1);
    EXPECT_EQ(controllerNumbersOut(), std::vector<int> { 20 });

    processor.setCurrentProgram(0);
    EXPECT_EQ(controllerNumbersOut(), std::vector<int> { 21 });

    // An index that names no pattern means the first one.
    processor.settings.engine.currentPattern = 7;
    EXPECT_EQ(controllerNumbersOut(), std::vector<int> { 21 });
}

TEST_F(ProcessorTest, NoEventLeavesOutsideTheBlock)
{
    // A host that hands in events past the end of the block gets them back
    // on the block's last sample.
    auto out = run({ at(juce::MidiMessage::controllerEvent(1, 1, 1), 100),
                     at(juce::MidiMessage::controllerEvent(1, 2, 2), 700) },
                   256);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].position, 100);
    EXPECT_EQ(out[1].position, 255);

    // A block of no samples still hands its events on, at sample 0.
    out = run({ at(juce::MidiMessage::controllerEvent(1, 3, 3), 12) }, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].position, 0);
}

TEST_F(ProcessorTest, EngineOutputStaysInsideTheBlockWhileItPlays)
{
    // The engine places a tick by rounding up. At 30 bpm (24000 samples a
    // step) a row that starts two samples before a block lies inside the
    // block's 0.0001-step margin; at 140 bpm a row can fall in the last
    // fraction of a sample before a block's end. The host is stopped, so
    // step 0 falls a quarter step (the offline delay) after the first note.
    struct Case
    {
        double bpm;
        int boundary; // absolute sample at which one block ends
    };
    const Case cases[] = { { 30.0, 6000 + 24000 + 2 }, { 140.0, 21858 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bpm);
        NubrixAudioProcessor fresh;
        fresh.setRateAndBufferSizeDetails(sampleRate, blockSize);
        fresh.prepareToPlay(sampleRate, blockSize);
        fresh.setPlayHead(&playHead);
        playHead.bpm = c.bpm;
        for (auto& row : fresh.settings.song.getCurrentPattern()->rows)
            row.cols[0].noteIndex = 1;

        int total = 0;
        int position = 0;
        for (int block = 0; position < c.boundary + 40000; ++block)
        {
            int numSamples = blockSize;
            if (position < c.boundary && position + 2 * blockSize > c.boundary)
                numSamples = c.boundary - position;

            std::vector<juce::MidiMessage> input;
            if (block == 0)
                input.push_back(at(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0));
            for (const auto& e : runOn(fresh, input, numSamples))
            {
                ASSERT_GE(e.position, 0) << "block " << block;
                ASSERT_LT(e.position, numSamples) << "block " << block;
                ++total;
            }
            position += numSamples;
        }
        EXPECT_GT(total, 4);
        fresh.setPlayHead(nullptr);
    }
}

//==============================================================================
// Messages dropped past the pass-through reserve count for the life of the
// instance; the total stops at the top instead of running past it.
TEST_F(ProcessorTest, TheDroppedPassThroughCountStopsAtItsTop)
{
    // Three long system-exclusive messages: the first fits, two are dropped.
    std::vector<juce::uint8> bytes(50 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (juce::uint8) (i % 128);
    const auto sysEx = juce::MidiMessage::createSysExMessage(bytes.data(), (int) bytes.size());

    struct Case
    {
        int before, after;
    };
    const Case cases[] = {
        { 0, 2 },
        { INT_MAX - 5, INT_MAX - 3 },
        { INT_MAX - 1, INT_MAX },
        { INT_MAX, INT_MAX },
    };
    auto& dropped = processor.settings.engine.droppedPassThroughMessages;
    for (const auto& c : cases)
    {
        dropped = c.before;
        const auto out = run({ at(sysEx, 0), at(sysEx, 1), at(sysEx, 2) });
        EXPECT_EQ(out.size(), 1u) << c.before;
        EXPECT_EQ(dropped.get(), c.after) << c.before;
    }
}

TEST_F(ProcessorTest, ProgramsAreThePatterns)
{
    addPatterns(2);
    auto& song = processor.settings.song;
    song.patterns[1]->name.set("Bass", nullptr);
    song.patterns[1]->chainAfterPreviousPattern = true;
    song.patterns[0]->name.set("Intro", nullptr);

    EXPECT_EQ(processor.getNumPrograms(), 3);
    EXPECT_EQ(processor.getCurrentProgram(), 2);

    // The plain name, never the numbered label of the window.
    EXPECT_EQ(processor.getProgramName(1), "Bass");
    EXPECT_EQ(processor.getProgramName(3), "Intro");
    EXPECT_EQ(processor.getProgramName(-1), "Intro");

    processor.changeProgramName(1, "Other");
    EXPECT_EQ(processor.getProgramName(1), "Bass");
}

TEST_F(ProcessorTest, ProgramChangeSelectsThePatternTheCommonWay)
{
    addPatterns(2); // three patterns, the last one current
    int callbacks = 0;
    auto sync = processor.settings.onPatternChanged;
    processor.settings.onPatternChanged = [&] {
        ++callbacks;
        sync();
    };

    struct Case
    {
        int index;
        int before;
        int expected;
        bool changes;
    };
    const Case cases[] = {
        { 1, 2, 1, true },
        { 3, 1, 0, true },   // one past the last pattern: the first
        { 99, 2, 0, true },
        { -1, 1, 1, false }, // ignored
        { 1, 1, 1, false },  // the current one: nothing at all
    };

    for (const auto& c : cases)
    {
        processor.settings.engine.currentPattern = c.before;
        clearRefreshFlags();
        callbacks = 0;

        processor.setCurrentProgram(c.index);

        SCOPED_TRACE(c.index);
        EXPECT_EQ(processor.settings.engine.currentPattern.get(), c.expected);
        EXPECT_EQ(callbacks, c.changes ? 1 : 0);
        EXPECT_EQ(anyRefreshFlag(), c.changes);
        EXPECT_EQ(processor.settings.refreshOptions.currentPatternChanged.load(), c.changes);
    }
}

TEST_F(ProcessorTest, CurrentProgramResolvesAnIndexThatNamesNoPatternToTheFirst)
{
    addPatterns(1);
    processor.settings.engine.currentPattern = 1;
    EXPECT_EQ(processor.getCurrentProgram(), 1);
    processor.settings.engine.currentPattern = 5;
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    processor.settings.engine.currentPattern = -1;
    EXPECT_EQ(processor.getCurrentProgram(), 0);
}

//==============================================================================
TEST_F(ProcessorTest, EditorOpensWithTheInstanceLookAndFeelAndClosesCleanly)
{
    processor.settings.updateCheckedThisSession = true; // no request leaves the machine
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(&editor->getLookAndFeel(), &processor.settings.lookAndFeel);
    EXPECT_GE(editor->getWidth(), LookAndFeel1::designWidth);
    EXPECT_GE(editor->getHeight(), LookAndFeel1::designHeight);

    editor->setVisible(true);
    auto snapshot = editor->createComponentSnapshot(editor->getLocalBounds());
    EXPECT_TRUE(snapshot.isValid());

    // The wrapper's part when the host closes the window.
    processor.editorBeingDeleted(editor.get());
    editor.reset();
    EXPECT_EQ(processor.getActiveEditor(), nullptr);
}
// A host may build its plug-ins on a thread of its own. The window then
// edits the instance on the message thread, the one writer of its shared
// lists: building the instance must not make the host's thread that writer.
TEST(ProcessorBuiltOffTheMessageThread, TheWindowEditsItsSong)
{
    std::unique_ptr<NubrixAudioProcessor> processor;
    std::atomic<bool> built { false };
    std::thread host([&] {
        processor = std::make_unique<NubrixAudioProcessor>();
        built = true;
    });
    // The instance locks the message thread while it builds its look: the
    // loop runs, as a host's does.
    while (!built)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    host.join();

    auto& s = processor->settings;
    const ArpSong::SongScope scope(s.song);
    s.addPattern(false);
    s.song.name.set("Edited", &s.reclaimer);
    s.song.triggers.getFirst()->patternId.set("x", &s.reclaimer);
    s.song.triggers.getFirst()->heldNotes.set({ 60 }, &s.reclaimer);
    EXPECT_EQ(s.song.patterns.size(), 2);
    s.song.clear();
    EXPECT_EQ(s.song.patterns.size(), 1);
}

} // namespace
