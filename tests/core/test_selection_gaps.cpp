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

// The window adds a pattern to the song a restore has just published, and
// the retired list (the load's own) is deleted: the restore's publisher must
// not read it afterwards.
const Action addAndCollect { "windowCommandRetiresTheLoadedList", true,
                             [](Gap& g) {
                                 auto& s = g.processor.settings;
                                 {
                                     const ArpSong::SongScope scope(s.song);
                                     s.addPattern(false);
                                 }
                                 for (int i = 0; i < 3; ++i)
                                     s.reclaimer.collect();
                                 EXPECT_EQ(s.reclaimer.pendingCount(), 0) << "the loaded list is deleted";
                             },
                             [](Gap& g) {
                                 const auto ids = g.ids();
                                 ASSERT_EQ(ids.size(), 5);
                                 EXPECT_EQ(g.currentId(), ids[4]) << "the added pattern is current";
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
    if (juce::String(GetParam().name) != "programCall" && !juce::String(GetParam().name).startsWith("window"))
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
                         ::testing::Values(actions[0], actions[1], actions[2], actions[3], duplicate, addAndCollect),
                         nameOf);
// The window publishes pattern lists itself, on the message thread: no
// window command falls in their gap.
INSTANTIATE_TEST_SUITE_P(Readers, PatternListGap, ::testing::ValuesIn(actions), nameOf);
} // namespace

//==============================================================================
// A reader that read the selection word before the window published two
// pattern lists: one that moved the patterns (the current one moves up), then
// one that kept them (a row inserted into it). The old word's index was
// chosen on places that no longer hold: every reader must reach the current
// pattern, by id. And a program call that read the list before the window
// moved the patterns must not surface later, when a row insert moves the word
// on: it is resolved on the list that is published.
namespace
{
struct StaleRead
{
    const char* name;
    ArpEngine::LookupPoint point;
    int hit; // which of the reader's reads of that point is held
    bool rowInsertedWhileHeld; // else after the reader is done
    std::function<void(Gap&)> run; // on a host thread
    std::function<void(Gap&, const juce::String& currentAfterReader)> check;
};

void PrintTo(const StaleRead& read, std::ostream* out) { *out << read.name; }

const StaleRead staleReads[] = {
    // The framework's call to the listener, without the framework's listener
    // lock, which the window's parameter sync takes while this reader is held.
    { "hostParameterChange", ArpEngine::LookupPoint::selectionRead, 1, true,
      [](Gap& g) {
          juce::RangedAudioParameter& steps = *g.processor.stepsParameter;
          const float normalised = steps.convertTo0to1((float) automatedSteps);
          steps.setValue(normalised);
          g.processor.parameterValueChanged(steps.getParameterIndex(), normalised);
      },
      [](Gap& g, const juce::String&) { EXPECT_EQ(g.automated(), juce::StringArray(g.currentId())); } },
    { "stateSave", ArpEngine::LookupPoint::selectionRead, 1, true,
      [](Gap& g) { g.savedCurrentId = savedCurrentPatternId(g.processor); },
      [](Gap& g, const juce::String&) { EXPECT_EQ(g.savedCurrentId, g.currentId()); } },
    { "getCurrentProgram", ArpEngine::LookupPoint::selectionRead, 1, true,
      [](Gap& g) { g.program = g.processor.getCurrentProgram(); },
      [](Gap& g, const juce::String&) { EXPECT_EQ(g.program, g.ids().indexOf(g.currentId())); } },
    { "idleEngineLookup", ArpEngine::LookupPoint::selectionRead, 1, true,
      [](Gap& g) {
          const ArpSong::SongScope scope(g.processor.settings.song);
          g.blockPatternId = g.processor.settings.engine.getPlayingPattern()->id.get();
      },
      [](Gap& g, const juce::String&) { EXPECT_EQ(g.blockPatternId, g.currentId()); } },
    // The second read is the selection's own, after the check that the
    // program is not current already.
    { "programCall", ArpEngine::LookupPoint::listRead, 2, false, [](Gap& g) { g.processor.setCurrentProgram(3); },
      [](Gap& g, const juce::String& currentAfterReader) {
          EXPECT_EQ(currentAfterReader, g.ids()[3]) << "the program call selects on the list published now";
          EXPECT_EQ(g.currentId(), currentAfterReader) << "a later row insert moves no selection";
      } },
};

class WordReadBeforeTwoPublications : public ::testing::TestWithParam<StaleRead>
{
protected:
    void SetUp() override
    {
        // Not prepared: the engine is idle, and its look-ups are a reader's.
        const auto first = makeState(4, 1);
        gap.processor.setStateInformation(first.getData(), (int) first.getSize());
    }

    struct Hold
    {
        const StaleRead* read = nullptr;
        std::atomic<std::thread::id> reader {};
        int hits = 0; // the reader's own
        juce::WaitableEvent held, resume;
    };

    static void holdReader(void* context, ArpEngine::LookupPoint point)
    {
        auto& hold = *static_cast<Hold*>(context);
        if (std::this_thread::get_id() != hold.reader.load() || point != hold.read->point)
            return;
        if (++hold.hits != hold.read->hit)
            return;
        hold.held.signal();
        hold.resume.wait();
    }

    Gap gap;
};

TEST_P(WordReadBeforeTwoPublications, TheReaderReachesTheCurrentPatternById)
{
    const auto& read = GetParam();
    auto& s = gap.processor.settings;
    const auto before = gap.ids();

    Hold hold;
    hold.read = &read;
    s.engine.setLookupPause(holdReader, &hold);
    std::thread host([&] {
        hold.reader = std::this_thread::get_id();
        read.run(gap);
    });
    const auto insertRow = [&s] {
        const ArpSong::SongScope scope(s.song);
        s.song.insertRow(ArpPattern::numRows - 1);
    };
    ASSERT_TRUE(hold.held.wait(10000));
    {
        const ArpSong::SongScope scope(s.song);
        ASSERT_TRUE(s.moveCurrentPattern(true)); // the second pattern moves to the first place
    }
    if (read.rowInsertedWhileHeld)
        insertRow();
    hold.resume.signal();
    host.join();
    s.engine.setLookupPause(nullptr, nullptr);

    const auto currentAfterReader = gap.currentId();
    if (!read.rowInsertedWhileHeld)
        insertRow();
    EXPECT_EQ(gap.ids(), juce::StringArray(before[1], before[0], before[2], before[3]));
    read.check(gap, currentAfterReader);
}

std::string nameOfRead(const ::testing::TestParamInfo<StaleRead>& testInfo) { return testInfo.param.name; }

INSTANTIATE_TEST_SUITE_P(Readers, WordReadBeforeTwoPublications, ::testing::ValuesIn(staleReads),
                         nameOfRead);
} // namespace
