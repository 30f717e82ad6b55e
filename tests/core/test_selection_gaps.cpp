// A publication held where its song or pattern list is out and the selection
// word not yet written: every reader that falls in there finds the selection
// that belongs to what it reads. A host's automation, a save, a program call,
// a block and a window command each reach the current pattern, by id, and
// nothing else.

#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"

#include <atomic>
#include <functional>
#include <thread>

namespace
{
constexpr int automatedSteps = 16;

// A song of `count` patterns with steps 3, 5, 7, ... and `current` selected.
juce::MemoryBlock makeState(int count, int current)
{
    NubrixAudioProcessor maker;
    auto& s = maker.settings;
    for (int i = 1; i < count; ++i)
        s.addPattern(false);
    for (int i = 0; i < count; ++i)
        s.song.patterns[i]->steps = 3 + 2 * i;
    s.setCurrentPattern(current);
    juce::MemoryBlock state;
    maker.getStateInformation(state);
    return state;
}

struct Gap;

struct Action
{
    const char* name;
    bool onMessageThread; // else on a host thread of its own
    std::function<void(Gap&)> run;
    // After the publication: the pattern ids as they stood before it runs.
    std::function<void(Gap&)> check;
};

void PrintTo(const Action& action, std::ostream* out) { *out << action.name; }

struct Gap
{
    NubrixAudioProcessor processor;
    std::atomic<const Action*> action { nullptr };
    std::atomic<bool> reached { false };

    // The song's pattern ids and the current one's.
    juce::StringArray ids()
    {
        const ArpSong::SongScope scope(processor.settings.song);
        juce::StringArray result;
        for (const auto* p : processor.settings.song.patterns.view())
            result.add(p->id.get());
        return result;
    }
    juce::String currentId()
    {
        const ArpSong::SongScope scope(processor.settings.song);
        return processor.settings.song.getCurrentPattern()->id.get();
    }
    // The ids of the patterns that hold the automated value.
    juce::StringArray automated()
    {
        const ArpSong::SongScope scope(processor.settings.song);
        juce::StringArray result;
        for (const auto* p : processor.settings.song.patterns.view())
            if (p->steps.get() == automatedSteps)
                result.add(p->id.get());
        return result;
    }

    // Set inside the gap.
    juce::String savedCurrentId;
    int program = -1;
    juce::String blockPatternId;
    juce::String duplicatedFromName;
    int duplicatedFromSteps = -1;
};

// What a host does: the normalised value, then the listeners.
void hostSets(juce::RangedAudioParameter& parameter, float plainValue)
{
    const float normalised = parameter.convertTo0to1(plainValue);
    parameter.setValue(normalised);
    parameter.sendValueChangedMessageToListeners(normalised);
}

juce::String savedCurrentPatternId(NubrixAudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    const auto xml = juce::parseXML(state.toString());
    if (xml == nullptr)
        return "no state";
    const int index = xml->getIntAttribute("currentPattern", -1);
    int n = 0;
    for (const auto* pattern : xml->getChildWithTagNameIterator("pattern"))
        if (n++ == index)
            return pattern->getStringAttribute("id");
    return "no pattern " + juce::String(index);
}

const Action actions[] = {
    { "hostParameterChange", false,
      [](Gap& g) { hostSets(*g.processor.stepsParameter, (float) automatedSteps); },
      [](Gap& g) { EXPECT_EQ(g.automated(), juce::StringArray(g.currentId())); } },
    { "stateSave", false,
      [](Gap& g) {
          g.savedCurrentId = savedCurrentPatternId(g.processor);
          g.program = g.processor.getCurrentProgram();
      },
      [](Gap& g) {
          EXPECT_EQ(g.savedCurrentId, g.currentId());
          EXPECT_EQ(g.program, g.ids().indexOf(g.currentId()));
      } },
    { "programCall", false, [](Gap& g) { g.processor.setCurrentProgram(3); },
      // Made after the publication was out: it stands.
      [](Gap& g) { EXPECT_EQ(g.ids().indexOf(g.currentId()), 3); } },
    { "block", false,
      [](Gap& g) {
          juce::AudioBuffer<float> audio(2, 64);
          juce::MidiBuffer midi;
          g.processor.processBlock(audio, midi);
          const ArpSong::SongScope scope(g.processor.settings.song);
          g.blockPatternId = g.processor.settings.engine.getPlayingPattern()->id.get();
      },
      [](Gap& g) { EXPECT_EQ(g.blockPatternId, g.currentId()); } },
};

// A window command, for the publications that run off the message thread.
const Action duplicate { "windowCommand", true,
                         [](Gap& g) {
                             auto& s = g.processor.settings;
                             {
                                 const ArpSong::SongScope scope(s.song);
                                 const auto* current = s.song.getCurrentPattern();
                                 g.duplicatedFromName = current->id.get();
                                 g.duplicatedFromSteps = current->steps.get();
                             }
                             s.duplicateCurrentPattern(false);
                         },
                         [](Gap& g) {
                             const ArpSong::SongScope scope(g.processor.settings.song);
                             const auto& song = g.processor.settings.song;
                             const int current = song.getCurrentPatternIndex();
                             ASSERT_GT(current, 0);
                             // The copy follows the pattern it copied, and is current.
                             EXPECT_EQ(song.patterns[current - 1]->id.get(), g.duplicatedFromName);
                             EXPECT_EQ(song.patterns[current]->steps.get(), g.duplicatedFromSteps);
                         } };

// Runs the action in the gap of whatever publication reaches the pause:
// on the message thread (which the publishing host thread waits for) or on
// a host thread of its own (which the publisher waits for).
void pauseAndAct(void* context, ArpSong::PublicationPoint)
{
    auto& g = *static_cast<Gap*>(context);
    if (g.reached.exchange(true))
        return; // a publication of the action's own
    const auto* action = g.action.load();
    if (action->onMessageThread && !juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        while (g.action.load() != nullptr)
            std::this_thread::yield();
        return;
    }
    if (action->onMessageThread)
    {
        action->run(g);
        return;
    }
    std::thread host([&g, action] { action->run(g); });
    host.join();
}

class SelectionGaps : public ::testing::TestWithParam<Action>
{
protected:
    void SetUp() override
    {
        auto& p = gap.processor;
        p.setRateAndBufferSizeDetails(48000.0, 64);
        p.prepareToPlay(48000.0, 64);
        const auto first = makeState(4, 1);
        p.setStateInformation(first.getData(), (int) first.getSize());
    }
    void TearDown() override { gap.processor.releaseResources(); }

    // Publishes on a host thread; a message-thread action runs here meanwhile.
    void publishOnHostThread(const std::function<void()>& publish, const Action& action)
    {
        gap.action = &action;
        gap.processor.settings.song.setPublicationPause(pauseAndAct, &gap);
        std::thread host(publish);
        if (action.onMessageThread)
        {
            while (!gap.reached)
                std::this_thread::yield();
            action.run(gap);
            gap.action = nullptr;
        }
        host.join();
        gap.processor.settings.song.setPublicationPause(nullptr, nullptr);
        gap.action = &action;
        ASSERT_TRUE(gap.reached);
    }

    Gap gap;
};

class RestoreGap : public SelectionGaps
{
};
class PatternListGap : public SelectionGaps
{
};

TEST_P(RestoreGap, ARestoreHeldBeforeItsSelectionIsWritten)
{
    // Four patterns with the third current, no id in common with the first.
    const auto second = makeState(4, 2);
    auto& p = gap.processor;
    publishOnHostThread([&] { p.setStateInformation(second.getData(), (int) second.getSize()); }, GetParam());

    const auto ids = gap.ids();
    if (juce::String(GetParam().name) != "programCall" && juce::String(GetParam().name) != "windowCommand")
    {
        EXPECT_EQ(ids.indexOf(gap.currentId()), 2) << "the restored song opens on its saved pattern";
    }
    GetParam().check(gap);
}

TEST_P(PatternListGap, APatternListHeldBeforeItsSelectionIsWritten)
{
    auto& s = gap.processor.settings;
    const auto before = gap.ids();
    const auto moved = gap.currentId(); // the second pattern, moved up to the first place
    gap.action = &GetParam();
    s.song.setPublicationPause(pauseAndAct, &gap);
    {
        const ArpSong::SongScope scope(s.song);
        ASSERT_TRUE(s.moveCurrentPattern(true));
    }
    s.song.setPublicationPause(nullptr, nullptr);
    ASSERT_TRUE(gap.reached);

    const auto ids = gap.ids();
    EXPECT_EQ(ids, juce::StringArray(before[1], before[0], before[2], before[3]));
    if (juce::String(GetParam().name) != "programCall")
    {
        EXPECT_EQ(gap.currentId(), moved);
    }
    GetParam().check(gap);
}

std::string nameOf(const ::testing::TestParamInfo<Action>& testInfo) { return testInfo.param.name; }

INSTANTIATE_TEST_SUITE_P(Readers, RestoreGap,
                         ::testing::Values(actions[0], actions[1], actions[2], actions[3], duplicate), nameOf);
// The window publishes pattern lists itself, on the message thread: no
// window command falls in their gap.
INSTANTIATE_TEST_SUITE_P(Readers, PatternListGap, ::testing::ValuesIn(actions), nameOf);
} // namespace
