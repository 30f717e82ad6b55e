// A VST3 host hands back what the processor tells it. An echo of a value
// told for what a parameter showed before a switch (another pattern, a
// restored song, the other side of the sharing switch) lands in no pattern;
// every change the host itself makes lands in the current pattern, a change
// back to a value just told included. The host here does what JUCE 7.0.5's
// wrapper does (support/Vst3HostSim.h), on a clock that follows its blocks.
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/ArpSong.h"
#include "core/NubrixAudioProcessor.h"
#include "support/EchoSong.h"
#include "support/Vst3HostSim.h"

#include <cctype>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace nubrix::test::echoes;
using nubrix::test::Vst3HostSim;

// A processor made as the VST3 wrapper makes it.
std::unique_ptr<NubrixAudioProcessor> vst3Processor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<NubrixAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// The processor, its host, and the song loaded with A current, settled:
// what it told the host of A long handed back and older than any echo.
struct Session
{
    explicit Session(Vst3HostSim::Options options = { 16, false })
        : processor(vst3Processor()), host(*processor, options)
    {
        host.restore(songState());
        host.wait(1000.0);
        EXPECT_EQ(current(), 0);
    }

    AppSettings& settings() { return processor->settings; }
    int current() { return processor->getCurrentProgram(); }
    ArpPattern& pattern(int index) { return nubrix::test::patternAt(settings(), index); }
    juce::RangedAudioParameter& parameter(Param p) { return parameterOf(*processor, p); }

    // A pick in the window's pattern list: a selection on the message
    // thread, which tells the host at once.
    void pick(int index)
    {
        const ArpSong::SongScope scope(settings().song);
        EXPECT_TRUE(settings().setCurrentPattern(settings().song.data(), index));
    }

    // A trigger key pressed and released: the block that plays the next
    // step switches. Returns the host's time of the press.
    double triggerKey(int key, int expectedIndex)
    {
        const double pressed = host.now();
        host.play({ juce::MidiMessage::noteOn(1, key, (juce::uint8) 100) });
        for (int i = 0; i < 40 && current() != expectedIndex; ++i)
            host.runBlock();
        host.play({ juce::MidiMessage::noteOff(1, key) });
        EXPECT_EQ(current(), expectedIndex) << "the trigger key switched";
        return pressed;
    }

    // A held chord plays A to its end and the chain moves on to B; the
    // chord is then let go, so B stays.
    void chainToB()
    {
        host.play({ juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100),
                    juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100) });
        for (int i = 0; i < 400 && current() != 1; ++i)
            host.runBlock();
        EXPECT_EQ(current(), 1) << "the chain moved on";
        host.play({ juce::MidiMessage::noteOff(1, 60), juce::MidiMessage::noteOff(1, 64) });
    }

    // The settings menu's "Patterns share same ..." turned on, as the menu
    // does it: the current pattern's values become the song's, and the host
    // parameters show them.
    void shareSettings()
    {
        const ArpSong::SongScope scope(settings().song);
        auto& song = settings().song.data();
        const auto* current = settings().song.getCurrentPattern();
        song.globalNotePriority = current->notePriority.get();
        song.globalNoteNotFound = current->noteNotFound.get();
        song.globalGateAdjust = current->gateAdjust.get();
        song.globalShuffle = current->shuffle.get();
        song.globalMoveLeft = current->moveLeftWhenNoteReleased.get();
        song.globalPatternSettings = true;
        processor->syncHostParameters();
    }

    // The host's own change, run until the wrapper has had it.
    void hostSets(Param p, int plain)
    {
        host.set(parameter(p), plain);
        host.runUntilHandedOver();
    }

    std::unique_ptr<NubrixAudioProcessor> processor;
    Vst3HostSim host;
};

// The ways the processor tells the host what a parameter shows now: each
// leaves B current, showing B's values, told or shown for it.
enum class Way
{
    windowPick,
    triggerKey,
    chainSwitch,
    restore,
    sharingSwitch,
    setBack // an echo of A's values taken back after a switch to B
};

const char* nameOf(Way w)
{
    switch (w)
    {
        case Way::windowPick: return "a window pick";
        case Way::triggerKey: return "a trigger key";
        case Way::chainSwitch: return "a chain switch";
        case Way::restore: return "a restore";
        case Way::sharingSwitch: return "the sharing switch";
        case Way::setBack: return "a set-back";
    }
    return "?";
}

void tell(Session& s, Way way, Param param)
{
    switch (way)
    {
        case Way::windowPick: s.pick(1); break;
        case Way::triggerKey: s.triggerKey(keyForB, 1); break;
        case Way::chainSwitch: s.chainToB(); break;
        case Way::restore: s.host.restore(songState(1)); break;
        case Way::sharingSwitch:
            s.pick(1);
            s.host.wait(600.0);
            s.shareSettings();
            break;
        case Way::setBack:
        {
            // A's values told just before B's trigger key: their echoes come
            // back after the switch, and each is set back to B's.
            s.pick(1);
            s.host.wait(600.0);
            s.pick(0);
            const int index = s.parameter(param).getParameterIndex();
            const int before = s.host.appliedTo[index];
            s.triggerKey(keyForB, 1);
            s.host.runUntilHandedOver();
            EXPECT_GT(s.host.appliedTo[index], before) << "the host handed A's value back after the switch";
            break;
        }
    }
    // The host is told (the message thread's timer after a block's switch).
    s.host.runBlocks(4);
}

struct BackToTheToldValue
{
    Way way;
    Param param;
    double afterMs;
};

std::ostream& operator<<(std::ostream& out, const BackToTheToldValue& row)
{
    return out << "after " << nameOf(row.way) << ", " << nameOf(row.param) << " at " << row.afterMs << " ms";
}

class HostChangesBack : public ::testing::TestWithParam<BackToTheToldValue>
{
};

// After each way the processor tells values, the host changes the parameter
// to another value and back to the told one, at once or a while later: both
// land in the current pattern, and no other pattern changes.
TEST_P(HostChangesBack, LandInTheCurrentPattern)
{
    const auto row = GetParam();
    Session s;
    const auto v = valuesOf(row.param);
    tell(s, row.way, row.param);
    ASSERT_EQ(s.current(), 1);
    ASSERT_EQ(plainOf(s.parameter(row.param)), v.b) << "the parameter shows B";

    s.host.wait(row.afterMs);
    s.hostSets(row.param, v.other);
    EXPECT_EQ(effectiveValue(s.pattern(1), row.param), v.other) << "the change to another value lands";
    s.hostSets(row.param, v.b);
    EXPECT_EQ(effectiveValue(s.pattern(1), row.param), v.b) << "the change back to the told value lands";
    EXPECT_EQ(ownValue(s.pattern(1), row.param), v.b);
    EXPECT_EQ(plainOf(s.parameter(row.param)), v.b);

    // Everything handed back since lands nowhere else.
    s.host.wait(600.0);
    EXPECT_EQ(effectiveValue(s.pattern(1), row.param), v.b);
    EXPECT_EQ(ownValue(s.pattern(0), row.param), v.a);
    EXPECT_EQ(ownValue(s.pattern(2), row.param), v.c);
}

std::vector<BackToTheToldValue> backToTheToldValueRows()
{
    std::vector<BackToTheToldValue> rows;
    for (const auto way : { Way::windowPick, Way::triggerKey, Way::chainSwitch, Way::restore, Way::sharingSwitch,
                            Way::setBack })
        for (const auto p : allParams)
            for (const double after : { 0.0, 100.0, 700.0, 1500.0 })
                rows.push_back({ way, p, after });
    return rows;
}

// "ATriggerKeyGate700ms" and the like.
std::string camelCase(const std::string& words)
{
    std::string out;
    bool upper = true;
    for (const char c : words)
    {
        if (!std::isalnum((unsigned char) c))
        {
            upper = true;
            continue;
        }
        out += upper ? (char) std::toupper((unsigned char) c) : c;
        upper = false;
    }
    return out;
}

std::string rowName(const ::testing::TestParamInfo<BackToTheToldValue>& row)
{
    return camelCase(std::string(nameOf(row.param.way)) + " " + nameOf(row.param.param) + " "
                     + std::to_string((int) row.param.afterMs) + "ms");
}

INSTANTIATE_TEST_SUITE_P(HostEchoes, HostChangesBack, ::testing::ValuesIn(backToTheToldValueRows()), rowName);

// A value's word keeps the generation it was last told or shown for in 20
// bits, so a value unseen through days of switching has a generation that
// may read as ahead of the current one. Telling it again for the current
// subject must still take the current generation: a change back to it lands.
TEST(HostEchoes, AfterDaysOfSwitchingAChangeBackToAToldValueLands)
{
    for (const std::uint32_t switches : { (1u << 19) - 3, (1u << 19) + 5, (1u << 20) - 2, (1u << 20) + 7, 3u << 19 })
    {
        for (const auto p : allParams)
        {
            SCOPED_TRACE(std::string(nameOf(p)) + " after " + std::to_string(switches) + " switches");
            const auto v = valuesOf(p);
            Session s;
            s.pick(1);
            s.host.wait(600.0);
            s.processor->moveSubjectsOnForTests(switches);
            s.pick(0); // tells A's values again
            s.host.runBlocks(4);
            s.hostSets(p, v.other != v.a ? v.other : v.b); // a bool's other value is B's
            s.hostSets(p, v.a);
            EXPECT_EQ(effectiveValue(s.pattern(0), p), v.a) << "the change back to the told value lands";
            EXPECT_EQ(ownValue(s.pattern(1), p), v.b);
            EXPECT_EQ(ownValue(s.pattern(2), p), v.c);
        }
    }
}

// A host's change applies the value the host set. By the time the processor
// hears of it the parameter may hold another pattern's value: a sync on
// another thread that a switch overtook puts it there (and applies it to its
// own pattern), while the host's listeners are still being told (they come
// before the processor's).
TEST(HostEchoes, AHostsChangeLandsAsTheHostSetItWhateverTheParameterHoldsByThen)
{
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2,
                                juce::AudioProcessor::wrapperType_Standalone })
    {
        SCOPED_TRACE((int) wrapper);
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
        NubrixAudioProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        const auto state = songState(1);
        processor.setStateInformation(state.getData(), (int) state.getSize());
        auto& a = nubrix::test::patternAt(processor.settings, 0);
        auto& b = nubrix::test::patternAt(processor.settings, 1);

        for (const auto p : allParams)
        {
            SCOPED_TRACE(nameOf(p));
            const auto v = valuesOf(p);
            auto& parameter = parameterOf(processor, p);
            static_cast<juce::AudioProcessorParameter&>(parameter).setValue(parameter.convertTo0to1((float) v.a));
            processor.parameterValueChanged(parameter.getParameterIndex(), parameter.convertTo0to1((float) v.other));
            EXPECT_EQ(ownValue(b, p), v.other) << "the host's change lands in B";
            EXPECT_EQ(ownValue(a, p), v.a);
        }
    }
}

// The wrapper sets a value it hands over on the parameter before the
// processor hears of it. The message thread's notifier, telling the host
// what a switch off the message thread changed, must not tell that value
// meanwhile as the model's: an echo of A's value, told again, would come
// back as news and land in B.
TEST(HostEchoes, TheNotifierNeverTellsAValueTheProcessorHasYetToTakeIn)
{
    struct Told : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
        {
            values.push_back({ index, value });
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<std::pair<int, float>> values;
    } host;

    auto processor = vst3Processor();
    const auto state = songState();
    processor->setStateInformation(state.getData(), (int) state.getSize());
    auto& gate = parameterOf(*processor, Param::gate);
    const int index = gate.getParameterIndex();
    const auto v = valuesOf(Param::gate);
    processor->addListener(&host);
    {
        const ArpSong::SongScope scope(processor->settings.song);
        processor->settings.setCurrentPattern(processor->settings.song.data(), 1);
        processor->settings.setCurrentPattern(processor->settings.song.data(), 0); // tells A's gate
    }
    // A host's program change to B on its own thread: the parameters follow
    // at once, the host hears of it from the notifier.
    std::thread([&processor] { processor->setCurrentProgram(1); }).join();
    ASSERT_EQ(plainOf(gate), v.b);

    // The host hands A's gate back: the wrapper has set it, the processor
    // has yet to hear of it, and the notifier runs now.
    host.values.clear();
    static_cast<juce::AudioProcessorParameter&>(gate).setValue(gate.convertTo0to1((float) v.a));
    processor->notifyHostOfBlockChanges();
    for (const auto& [i, value] : host.values)
        EXPECT_FALSE(i == index && value == gate.convertTo0to1((float) v.a)) << "A's gate told as the model's";

    // The processor takes it back; the host is told B's gate.
    processor->parameterValueChanged(index, gate.convertTo0to1((float) v.a));
    processor->notifyHostOfBlockChanges();
    ASSERT_FALSE(host.values.empty());
    EXPECT_EQ(host.values.back(), std::make_pair(index, gate.convertTo0to1((float) v.b)));
    EXPECT_EQ(nubrix::test::patternAt(processor->settings, 1).gateAdjust.get(), v.b);
    EXPECT_EQ(nubrix::test::patternAt(processor->settings, 0).gateAdjust.get(), v.a);
    processor->removeListener(&host);
}

// A's values told by a pick just before B's trigger key. Until half a second
// after that telling, a host change back to A's value cannot be told from
// its echo; when the host's echo of it already came back after the switch,
// it can. Later it always lands.
struct PreviousValue
{
    Param param;
    int handBackAfter; // blocks
    double afterKeyMs;
    bool lands;
};

std::ostream& operator<<(std::ostream& out, const PreviousValue& row)
{
    return out << nameOf(row.param) << ", handed back after " << row.handBackAfter << " blocks, at "
               << row.afterKeyMs << " ms";
}

class HostChangesToThePreviousValue : public ::testing::TestWithParam<PreviousValue>
{
};

TEST_P(HostChangesToThePreviousValue, LandsOnceNoEchoCanBeLeft)
{
    const auto row = GetParam();
    Session s({ row.handBackAfter, false });
    const auto v = valuesOf(row.param);
    s.pick(1);
    s.host.wait(600.0);
    s.pick(0);
    s.host.runBlocks(3);
    const double pressed = s.triggerKey(keyForB, 1);
    s.host.runBlocks(4);
    ASSERT_EQ(plainOf(s.parameter(row.param)), v.b);

    s.host.wait(pressed + row.afterKeyMs - s.host.now());
    s.hostSets(row.param, v.a);
    EXPECT_EQ(ownValue(s.pattern(1), row.param), row.lands ? v.a : v.b);
    EXPECT_EQ(plainOf(s.parameter(row.param)), row.lands ? v.a : v.b) << "the parameter shows the pattern";
    EXPECT_EQ(ownValue(s.pattern(0), row.param), v.a);
    EXPECT_EQ(ownValue(s.pattern(2), row.param), v.c);
}

std::vector<PreviousValue> previousValueRows()
{
    std::vector<PreviousValue> rows;
    for (const auto p : allParams)
    {
        rows.push_back({ p, 2, 200.0, false }); // its echo came before the switch: no telling it apart
        rows.push_back({ p, 2, 600.0, true });
        rows.push_back({ p, 16, 300.0, true }); // its echo came after the switch and was taken back
    }
    return rows;
}

std::string previousValueName(const ::testing::TestParamInfo<PreviousValue>& row)
{
    return camelCase(std::string(nameOf(row.param.param)) + " after " + std::to_string(row.param.handBackAfter)
                     + " blocks at " + std::to_string((int) row.param.afterKeyMs) + "ms");
}

INSTANTIATE_TEST_SUITE_P(HostEchoes, HostChangesToThePreviousValue, ::testing::ValuesIn(previousValueRows()),
                         previousValueName);

// A host that never hands anything back, one that hands each telling back on
// its own at the next block, and a busy one that hands them back together
// 16 blocks later: through picks, trigger keys, a chain, a restore and the
// sharing switch no pattern changes, and afterwards every change the host
// makes lands.
class HostsHandingBack : public ::testing::TestWithParam<Vst3HostSim::Options>
{
};

TEST_P(HostsHandingBack, ChangeNoPatternAndLoseNoLaterChange)
{
    Session s(GetParam());
    std::vector<std::vector<int>> own;
    for (int i = 0; i < 3; ++i)
    {
        own.emplace_back();
        for (const auto p : allParams)
            own.back().push_back(ownValue(s.pattern(i), p));
    }
    const auto keepTheirOwn = [&](const char* after) {
        for (int i = 0; i < 3; ++i)
            for (size_t k = 0; k < std::size(allParams); ++k)
                EXPECT_EQ(ownValue(s.pattern(i), allParams[k]), own[(size_t) i][k])
                    << "pattern " << i << ", " << nameOf(allParams[k]) << ", after " << after;
    };

    s.pick(1);
    s.host.runBlock();
    s.pick(2);
    s.host.runBlock();
    s.pick(0);
    s.host.runBlocks(2);
    keepTheirOwn("picks");
    s.triggerKey(keyForB, 1);
    s.triggerKey(keyForC, 2);
    s.triggerKey(keyForA, 0);
    s.host.runBlocks(8);
    keepTheirOwn("trigger keys");
    s.chainToB();
    s.host.runBlocks(8);
    keepTheirOwn("a chain switch");
    s.host.restore(songState(2));
    s.host.runBlocks(8);
    keepTheirOwn("a restore");
    s.shareSettings();
    s.host.wait(600.0);
    keepTheirOwn("the sharing switch");

    // C is current and the patterns share C's values.
    ASSERT_EQ(s.current(), 2);
    for (const auto p : allParams)
    {
        const auto v = valuesOf(p);
        for (const int value : { v.a, v.b, v.c, v.other, v.c })
        {
            s.hostSets(p, value);
            EXPECT_EQ(effectiveValue(s.pattern(2), p), value) << nameOf(p) << " set to " << value;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HostEchoes, HostsHandingBack,
                         ::testing::Values(Vst3HostSim::Options { -1, false }, Vst3HostSim::Options { 1, true },
                                           Vst3HostSim::Options { 16, false }),
                         [](const ::testing::TestParamInfo<Vst3HostSim::Options>& row) {
                             return row.param.handBackAfter < 0    ? std::string("Never")
                                    : row.param.eachTellingOnItsOwn ? std::string("EachAtTheNextBlock")
                                                                    : std::string("TogetherSixteenBlocksLater");
                         });
} // namespace
