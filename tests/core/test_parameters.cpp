/*
 * Tests the seven host parameters of NubrixAudioProcessor. The tests check their ids, ranges and
 * defaults. They check how a host change, played through hostSets, lands in the current pattern,
 * and also in the song-wide values while globalPatternSettings is on. They check how
 * syncHostParameters and setCurrentProgram bring the parameters back to a pattern, and which
 * refresh areas a change raises. The fixture attaches a HostListener in SetUp, so host.changed
 * records, in order, the index of every parameter change announced to the host.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"

#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Counts what the host would hear of parameter changes.
struct HostListener : juce::AudioProcessorListener
{
    // Appends the index of each announced parameter change, so a test can compare the exact order
    // of announcements, or check that none were made.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { changed.push_back(index); }
    // Ignored; only per-parameter changes are counted.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<int> changed;
};

class ParametersTest : public ::testing::Test
{
protected:
    // TearDown must detach the listener: members are destroyed in reverse order of declaration, so
    // host goes before processor, which would otherwise keep a dangling pointer to it.
    void SetUp() override { processor.addListener(&host); }
    void TearDown() override { processor.removeListener(&host); }

    AppSettings& settings() { return processor.settings; }
    ArpSong& song() { return processor.settings.song; }
    // Dereferenced without a check; every test relies on the song having a current pattern.
    ArpPattern& current() { return *song().getCurrentPattern(); }

    // What a host does: set the normalised value and tell the listeners.
    static void hostSets(juce::RangedAudioParameter& parameter, float plainValue)
    {
        // For a linear range this maps plain to normalised; for example, gate adjust -40 in
        // -100..100 gives (−40+100)/200 = 0.3.
        const float normalised = parameter.convertTo0to1(plainValue);
        // setValue alone informs nobody; the next line is what lets the processor's own listener
        // and the HostListener react, as host automation would.
        parameter.setValue(normalised);
        parameter.sendValueChangedMessageToListeners(normalised);
    }

    void clearRefreshFlags()
    {
        // Clears every area, so raisedFlags afterwards shows only what the step under test raised.
        for (int i = 0; i < RefreshUIOptions::numAreas; ++i)
            settings().refreshOptions.consume(i);
    }

    std::vector<int> raisedFlags()
    {
        std::vector<int> raised;
        // Collects the raised areas in ascending index order, which the vector comparisons in the
        // tests depend on.
        for (int i = 0; i < RefreshUIOptions::numAreas; ++i)
            if (settings().refreshOptions.isRaised(i))
                raised.push_back(i);
        return raised;
    }

    NubrixAudioProcessor processor;
    HostListener host;
};

//==============================================================================
TEST_F(ParametersTest, TheSevenParametersWithTheirIdsNamesRangesAndDefaults)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float minimum;
        float maximum;
        float defaultPlain;
        int numSteps;
    };
    // Rows follow the order of getParameters, since the loop pairs them by position. numSteps
    // counts values: gate adjust -100..100 gives 201, steps 1..16 gives 16, and each bool gives 2.
    const Expected expected[] = {
        { "holdMode", "Hold mode", 0, 1, 0, 2 },
        { "moveNotesLeft", "Move notes left", 0, 1, 1, 2 },
        { "notePriority", "Note priority", 0, 2, 0, 3 },
        { "notFound", "Not found", 0, 3, 0, 4 },
        { "steps", "Steps", 1, 16, 16, 16 },
        { "gateAdjust", "Gate adjust", -100, 100, 0, 201 },
        { "shuffle", "Shuffle", 0, 100, 0, 101 },
    };

    const auto& parameters = processor.getParameters();
    // An ASSERT, so the fixed loop bound of 7 cannot index past the array.
    ASSERT_EQ(parameters.size(), 7);

    for (int i = 0; i < 7; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE(e.id);
        // The cast is needed for the range and conversion calls; if it fails, the ASSERT ends the
        // whole test.
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), e.id);
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_EQ(p->getName(100), e.name);
        EXPECT_EQ(p->getNormalisableRange().start, e.minimum);
        EXPECT_EQ(p->getNormalisableRange().end, e.maximum);
        EXPECT_EQ(p->getNumSteps(), e.numSteps);
        EXPECT_TRUE(p->isDiscrete()) << "hosts learn the step count only from discrete parameters";
        EXPECT_FLOAT_EQ(p->convertFrom0to1(p->getDefaultValue()), e.defaultPlain);
        // The current value equals the default, so building the processor moved no parameter.
        EXPECT_FLOAT_EQ(p->convertFrom0to1(p->getValue()), e.defaultPlain);
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_FALSE(p->isMetaParameter());
        EXPECT_EQ(p->getLabel(), "");
    }

    EXPECT_EQ(processor.notePriorityParameter->choices,
              juce::StringArray({ "Low to high", "High to low", "Order pressed" }));
    EXPECT_EQ(processor.notFoundParameter->choices,
              juce::StringArray({ "Play as 1", "Prev pressed", "Cycle pressed", "Don't play" }));
    EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(parameters[0]), nullptr);
    EXPECT_NE(dynamic_cast<juce::AudioParameterInt*>(parameters[6]), nullptr);
}

TEST_F(ParametersTest, NotFoundChoicesMapToTheirModelCodesBothWays)
{
    // Turned off so that only the pattern's own value is written. The table maps choice index to
    // model code, with the last two swapped: index 2 gives code 4 and index 3 gives code 3.
    song().globalPatternSettings = false;
    const int codes[] = { 1, 2, 4, 3 };

    for (int index = 0; index < 4; ++index)
    {
        SCOPED_TRACE(index);
        hostSets(*processor.notFoundParameter, (float) index);
        EXPECT_EQ((int) current().noteNotFound, codes[index]);
    }

    for (int index = 0; index < 4; ++index)
    {
        SCOPED_TRACE(index);
        *processor.notFoundParameter = (index + 1) % 4; // move it away first
        // The reverse direction, model code to choice index. The parameter was moved away first,
        // so a sync that did nothing would fail here.
        current().noteNotFound = codes[index];
        processor.syncHostParameters();
        EXPECT_EQ(processor.notFoundParameter->getIndex(), index);
        EXPECT_EQ(processor.notFoundParameter->getCurrentChoiceName(),
                  processor.notFoundParameter->choices[index]);
    }
    // The last round set code 3, which is index 3.
    EXPECT_EQ(processor.notFoundParameter->getCurrentChoiceName(), "Don't play");
}

TEST_F(ParametersTest, AHostChangeWritesThePatternAndWhileSharedTheSongWideValue)
{
    // Each round runs with song-wide sharing on and then off.
    for (const bool shared : { true, false })
    {
        SCOPED_TRACE(shared);
        // Song-wide values are seeded with values the host will not set, so any write to them
        // shows.
        song().globalPatternSettings = shared;
        song().globalGateAdjust = 0;
        song().globalShuffle = 0;
        song().globalNotePriority = 1;
        song().globalNoteNotFound = 1;
        song().globalMoveLeft = true;

        hostSets(*processor.gateAdjustParameter, -40);
        hostSets(*processor.shuffleParameter, 30);
        // Choice index 1 becomes model code 2 (index plus one, as the expectations show).
        hostSets(*processor.notePriorityParameter, 1);
        hostSets(*processor.notFoundParameter, 3);
        hostSets(*processor.moveNotesLeftParameter, 0);
        hostSets(*processor.stepsParameter, 9);

        EXPECT_EQ((int) current().gateAdjust, -40);
        EXPECT_EQ((int) current().shuffle, 30);
        EXPECT_EQ((int) current().notePriority, 2);
        EXPECT_EQ((int) current().noteNotFound, 3);
        EXPECT_FALSE((bool) current().moveLeftWhenNoteReleased);
        EXPECT_EQ((int) current().steps, 9);

        EXPECT_EQ((int) song().globalGateAdjust, shared ? -40 : 0);
        EXPECT_EQ((int) song().globalShuffle, shared ? 30 : 0);
        EXPECT_EQ((int) song().globalNotePriority, shared ? 2 : 1);
        EXPECT_EQ((int) song().globalNoteNotFound, shared ? 3 : 1);
        // Move-left starts true and the host sets false, so it stays true only when the value is
        // not shared.
        EXPECT_EQ((bool) song().globalMoveLeft, !shared);

        // Back to the defaults for the next round.
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost(p->getDefaultValue());
    }
}

TEST_F(ParametersTest, OrderPressedTurnsMoveLeftOnWithoutTouchingItsParameter)
{
    song().globalPatternSettings = true;
    hostSets(*processor.moveNotesLeftParameter, 0);
    ASSERT_FALSE((bool) song().globalMoveLeft);
    ASSERT_FALSE((bool) current().moveLeftWhenNoteReleased);

    // Index 2 is "Order pressed", model code 3.
    hostSets(*processor.notePriorityParameter, 2);

    EXPECT_EQ((int) song().globalNotePriority, 3);
    EXPECT_EQ((int) current().notePriority, 3);
    EXPECT_TRUE((bool) song().globalMoveLeft);
    EXPECT_TRUE((bool) current().moveLeftWhenNoteReleased);
    // The model's move-left is switched on while the parameter keeps showing false.
    EXPECT_FALSE(processor.moveNotesLeftParameter->get());
}

TEST_F(ParametersTest, StepsAndShuffleRaiseOnlyTheirAreasWhenThePatternChanges)
{
    song().globalPatternSettings = true;

    clearRefreshFlags();
    // 16 is the value the pattern already holds, so no area is raised.
    hostSets(*processor.stepsParameter, 16); // what the pattern has
    EXPECT_TRUE(raisedFlags().empty());
    hostSets(*processor.stepsParameter, 4);
    EXPECT_EQ(raisedFlags(), std::vector<int> { RefreshUIOptions::PatternGrid });

    // The song-wide shuffle already has the value; the pattern's does not.
    song().globalShuffle = 25;
    // The song-wide value already matches but the pattern's does not, so the change still counts
    // and raises both gate and offset columns.
    current().shuffle = 0;
    clearRefreshFlags();
    hostSets(*processor.shuffleParameter, 25);
    EXPECT_EQ((int) current().shuffle, 25);
    EXPECT_EQ(raisedFlags(), (std::vector<int> { RefreshUIOptions::GateColumn, RefreshUIOptions::OffsetColumn }));

    clearRefreshFlags();
    hostSets(*processor.gateAdjustParameter, 10);
    // Gate adjust raises no refresh area.
    EXPECT_TRUE(raisedFlags().empty());
}

TEST_F(ParametersTest, HoldModeLocksAtMostEightNotesAndReleasesThemAgain)
{
    auto& engine = settings().engine;
    for (int note = 60; note < 70; ++note)
        engine.addHeldNote(note, -1);
    ASSERT_EQ(engine.heldNotes.size(), 10);

    // With ten notes held, turning hold on locks slots 0 to 7; slots 8 and 9 stay unlocked.
    hostSets(*processor.holdModeParameter, 1);
    EXPECT_TRUE((bool) song().holdMode);
    for (int slot = 0; slot < 10; ++slot)
        EXPECT_EQ(engine.heldNotes[slot]->locked, slot < 8) << slot;

    // Key 63 is still down.
    engine.quantisedNotes.add(
        QuantisedNote(0, MidiMessageEx(juce::MidiMessage::noteOn(1, 63, (juce::uint8) 100)), 0, 0));
    // An entry in quantisedNotes is what makes key 63 count as pressed.
    ASSERT_TRUE(engine.hasPressedNote(63));

    clearRefreshFlags();
    hostSets(*processor.holdModeParameter, 0);
    EXPECT_FALSE((bool) song().holdMode);
    // Notes whose keys are up go; the one still down stays, without a lock.
    // The two unlocked notes past slot 7 are not looked at.
    juce::Array<int> remaining;
    for (auto* held : engine.heldNotes)
    {
        EXPECT_FALSE(held->locked) << held->note;
        // Only slots with a non-negative note count as still holding a note.
        if (held->note >= 0)
            remaining.add(held->note);
    }
    EXPECT_TRUE(remaining.contains(63));
    // Only 60..67 are checked, because 68 and 69 sit in slots 8 and 9, which are not looked at.
    for (int note = 60; note < 68; ++note)
        EXPECT_EQ(remaining.contains(note), note == 63) << note;
    EXPECT_TRUE(settings().refreshOptions.isRaised(RefreshUIOptions::HeldNoteSlots));
}

//==============================================================================
TEST_F(ParametersTest, AProgramChangeBringsTheParametersToThePattern)
{
    song().globalPatternSettings = false;
    // The new pattern is given settings that differ in every field from pattern 0's defaults.
    settings().addPattern(false);
    auto& second = *song().patterns[1];
    second.steps = 3;
    second.gateAdjust = 15;
    second.shuffle = 60;
    second.noteNotFound = 2;
    second.notePriority = 2;
    second.moveLeftWhenNoteReleased = false;

    // Settles the parameters on pattern 0 (steps 16, move-left on) before the measured switch.
    processor.setCurrentProgram(0);
    EXPECT_EQ(processor.stepsParameter->get(), 16);
    EXPECT_TRUE(processor.moveNotesLeftParameter->get());

    // Cleared so that only the switch to pattern 1 is recorded.
    host.changed.clear();
    processor.setCurrentProgram(1);
    EXPECT_EQ(processor.stepsParameter->get(), 3);
    EXPECT_EQ(processor.gateAdjustParameter->get(), 15);
    EXPECT_EQ(processor.shuffleParameter->get(), 60);
    // Not-found code 2 and priority code 2 both show as choice index 1.
    EXPECT_EQ(processor.notFoundParameter->getIndex(), 1);
    EXPECT_EQ(processor.notePriorityParameter->getIndex(), 1);
    EXPECT_FALSE(processor.moveNotesLeftParameter->get());
    // Hold mode did not change and was not announced; the others in order.
    EXPECT_EQ(host.changed, (std::vector<int> { 1, 2, 3, 4, 5, 6 }));
}

TEST_F(ParametersTest, ASwitchToAnOrderPressedPatternTurnsItsMoveLeftOnAfterTheParameterMoved)
{
    song().globalPatternSettings = false;
    settings().addPattern(false);
    settings().addPattern(false);
    processor.setCurrentProgram(0);

    auto& target = *song().patterns[2];
    // An order-pressed pattern stored with move-left off.
    target.notePriority = 3;
    target.moveLeftWhenNoteReleased = false; // as a hand-made file may hold it

    processor.setCurrentProgram(2);

    EXPECT_EQ(processor.notePriorityParameter->getIndex(), 2);
    // The parameter shows the stored value; only afterwards does the order-pressed rule turn the
    // pattern's move-left on.
    EXPECT_FALSE(processor.moveNotesLeftParameter->get());
    EXPECT_TRUE((bool) target.moveLeftWhenNoteReleased);
    // Pattern 0 is untouched; the rule writes only the target pattern.
    EXPECT_EQ(song().patterns[0]->notePriority.get(), 1);
}

TEST_F(ParametersTest, UnchangedValuesNotifyNobody)
{
    song().globalPatternSettings = false;
    // New patterns share pattern 0's settings, so none of the switches below should move a
    // parameter.
    settings().addPattern(false);
    settings().addPattern(false);
    processor.setCurrentProgram(0);

    int updates = 0;
    struct CountingListener : juce::AudioProcessorParameter::Listener
    {
        explicit CountingListener(int& n) : count(n) {}
        // Counts value changes from every parameter the counter is attached to.
        void parameterValueChanged(int, float) override { ++count; }
        void parameterGestureChanged(int, bool) override {}
        int& count;
    } counter(updates);
    for (auto* p : processor.getParameters())
        p->addListener(&counter);

    host.changed.clear();
    processor.syncHostParameters();
    processor.setCurrentProgram(1); // same settings as pattern 0
    processor.setCurrentProgram(2);

    EXPECT_TRUE(host.changed.empty());
    EXPECT_EQ(updates, 0);

    // Detached before counter goes out of scope.
    for (auto* p : processor.getParameters())
        p->removeListener(&counter);
}

TEST_F(ParametersTest, SomethingThatIsNotOneOfOursChangesNothing)
{
    // The song's XML snapshot catches any write at all.
    const auto before = song().getXmlText();
    // Same id as the processor's steps parameter, but not owned by the processor.
    juce::AudioParameterInt stranger({ "steps", 1 }, "Steps", 1, 16, 2);
    processor.updateFromParameter(&stranger);
    processor.updateFromParameter(nullptr);
    // Seven parameters use indices 0..6, so 7 and -1 name none of them.
    processor.parameterValueChanged(7, 1.0f);
    processor.parameterValueChanged(-1, 1.0f);
    EXPECT_EQ(song().getXmlText(), before);
}

TEST_F(ParametersTest, ChangesFromAnotherThreadReachTheModel)
{
    song().globalPatternSettings = true;
    // Joined before the test ends: a self-deleting thread could outlive it.
    std::thread hostThread([&] {
        // 101 changes that end at 100, followed by a steps change.
        for (int v = 0; v <= 100; ++v)
            hostSets(*processor.shuffleParameter, (float) v);
        hostSets(*processor.stepsParameter, 12);
    });
    // Joined before the checks, so every write has finished.
    hostThread.join();
    EXPECT_EQ((int) song().globalShuffle, 100);
    EXPECT_EQ((int) current().shuffle, 100);
    EXPECT_EQ((int) current().steps, 12);
}
} // namespace

namespace
{
struct PatternSettings
{
    // Gate adjust and shuffle are not part of this comparison.
    int steps, priority, notFound;
    bool moveLeft;
    bool operator==(const PatternSettings& o) const
    {
        return steps == o.steps && priority == o.priority && notFound == o.notFound && moveLeft == o.moveLeft;
    }
};

PatternSettings settingsOf(const ArpPattern& p)
{
    return { p.steps.get(), p.notePriority.get(), p.noteNotFound.get(), p.moveLeftWhenNoteReleased.get() };
}

// Runs `onFirstChange` the first time the parameter it listens to changes.
struct SwitchOnChange : juce::AudioProcessorParameter::Listener
{
    explicit SwitchOnChange(std::function<void()> f) : onFirstChange(std::move(f)) {}
    void parameterValueChanged(int, float) override
    {
        // The function is cleared before it is called, so it runs once even if its own work sets
        // off another change on the same listener.
        if (auto f = std::exchange(onFirstChange, nullptr))
            f();
    }
    void parameterGestureChanged(int, bool) override {}
    std::function<void()> onFirstChange;
};
} // namespace

// A block may switch patterns (a chain, a trigger key) while the message
// thread brings the parameters to the pattern it selected: the rest of that
// sync must not land in the pattern the block selected, and the parameters
// end up showing the pattern that is current.
TEST_F(ParametersTest, ASyncOvertakenByAnotherThreadsSwitchWritesNoPatternButItsOwn)
{
    song().globalPatternSettings = false;
    settings().addPattern(false);
    auto& first = *song().patterns[0];
    auto& second = *song().patterns[1];
    first.steps = 3;
    first.notePriority = 1;
    first.noteNotFound = 1;
    second.steps = 9;
    second.notePriority = 2;
    second.noteNotFound = 2;
    const auto firstBefore = settingsOf(first), secondBefore = settingsOf(second);

    processor.setCurrentProgram(0);
    processor.setCurrentProgram(1);
    // Pattern 1 is current, and the parameters show it.
    ASSERT_EQ(processor.stepsParameter->get(), 9);

    // The note priority is assigned before the not-found rule and the steps:
    // its change hands the switch to another thread, which finishes its own
    // sync before this one goes on.
    SwitchOnChange blockSwitches([this] {
        // Switches back to pattern 1 under a BlockScope, partway through the sync to pattern 0.
        std::thread audio([this] {
            const ArpSong::BlockScope block(song()); // as a block switches
            settings().setCurrentPattern(song().data(), 1);
        });
        // Joined inside the callback, so the switch completes before the sync goes on.
        audio.join();
    });
    // Only the priority parameter is watched; its change from index 1 to 0 comes first in the sync
    // to pattern 0.
    processor.notePriorityParameter->addListener(&blockSwitches);
    processor.setCurrentProgram(0);
    processor.notePriorityParameter->removeListener(&blockSwitches);

    // The other thread's selection stands.
    EXPECT_EQ(settings().engine.currentPattern.get(), 1);
    EXPECT_TRUE(settingsOf(first) == firstBefore);
    EXPECT_TRUE(settingsOf(second) == secondBefore) << "steps " << second.steps.get() << ", not found "
                                                    << second.noteNotFound.get();
    EXPECT_EQ(processor.stepsParameter->get(), 9);
    EXPECT_EQ(processor.notePriorityParameter->getIndex(), 1);
    // The remaining parameters show pattern 1: not-found code 2.
    EXPECT_EQ(NubrixAudioProcessor::notFoundCodeForIndex(processor.notFoundParameter->getIndex()), 2);
}
