// Two threads that act on the host parameters at once, forced into an
// order of their steps at the processor's pause points: a window pick
// against a block's trigger key or chain, a host's program change or a
// restore; an echo check against a program change; the notifier against
// a host's change; a window drag against a switch. Whatever the order, no
// pattern takes another's value, every parameter shows the current
// pattern's own, and a host's change lands. The host does what JUCE
// 7.0.5's VST3 wrapper does (support/Vst3HostSim.h).
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/ArpSong.h"
#include "core/NubrixAudioProcessor.h"
#include "support/EchoSong.h"
#include "support/Vst3HostSim.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace nubrix::test::echoes;
using nubrix::test::Vst3HostSim;
using Point = NubrixAudioProcessor::HostParameterPoint;

std::unique_ptr<NubrixAudioProcessor> vst3Processor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<NubrixAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

const char* nameOf(Point p)
{
    switch (p)
    {
        case Point::shownSubjectRead: return "shown subject read";
        case Point::generationsMoved: return "generations moved";
        case Point::shownSubjectSwapped: return "shown subject swapped";
        case Point::assignmentStarts: return "assignment starts";
        case Point::assignmentTelling: return "assignment telling";
        case Point::assignmentDone: return "assignment done";
        case Point::passEnded: return "pass ended";
        case Point::notifierRead: return "notifier read";
        case Point::notifierTold: return "notifier told";
        case Point::echoShownRead: return "echo check's shown read";
    }
    return "?";
}

//==============================================================================
// Where a thread stops: at its n-th pause point (from 0, counted from the
// order's start), at the first point of a kind (and parameter) it reaches
// after its last stop, or nowhere (it runs to its end).
struct Stop
{
    enum class By
    {
        ordinal,
        kind,
        end
    };
    By by = By::end;
    int ordinal = 0;
    Point kind = Point::shownSubjectRead;
    int parameter = -1;

    static Stop at(int n) { return { By::ordinal, n, Point::shownSubjectRead, -1 }; }
    static Stop first(Point p, int parameterIndex = -1) { return { By::kind, 0, p, parameterIndex }; }
    static Stop end() { return {}; }

    bool matches(int count, Point p, int parameterIndex) const
    {
        switch (by)
        {
            case By::ordinal: return count == ordinal;
            case By::kind: return p == kind && (parameter < 0 || parameter == parameterIndex);
            case By::end: return false;
        }
        return false;
    }
};

std::string describe(const Stop& s)
{
    switch (s.by)
    {
        case Stop::By::ordinal: return "point " + std::to_string(s.ordinal);
        case Stop::By::kind:
            return std::string(nameOf(s.kind)) + (s.parameter >= 0 ? " #" + std::to_string(s.parameter) : "");
        case Stop::By::end: return "its end";
    }
    return "?";
}

// One step of an order: the leader or the follower runs to a stop.
struct Step
{
    bool leader;
    Stop stop;
};

// Runs a leader's action on this thread and a follower's on a thread of its
// own, in the order of the steps, each held at the processor's pause points
// (the thread that reaches a point tells whose it is: the leader's threads
// are given, every other is the follower's). The last step of each must be
// to its end.
class Interleaving
{
public:
    Interleaving(NubrixAudioProcessor& p, std::vector<Step> order, std::set<std::thread::id> leaderThreads)
        : processor(p), steps(std::move(order)), leaders(std::move(leaderThreads))
    {
    }

    void run(const std::function<void()>& leader, const std::function<void()>& follower)
    {
        followerAction = follower;
        processor.setHostParameterPause(&Interleaving::reached, this);
        std::thread thread([this] { followerLoop(); });
        // Steps up to the leader's first.
        advanceFollowerSteps();
        leader();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            leaderDone = true;
        }
        // The leader ended before some of its stops: the follower runs on.
        while (!followerDone())
            letFollowerRun(Stop::end());
        thread.join();
        processor.setHostParameterPause(nullptr, nullptr);
    }

    int leaderPoints = 0, followerPoints = 0;
    bool stuck = false;
    std::vector<std::string> trace;

private:
    enum class FollowerState
    {
        waiting, // not started, or held at a stop
        running,
        done
    };

    static void reached(void* context, Point point, int parameterIndex)
    {
        static_cast<Interleaving*>(context)->at(point, parameterIndex);
    }

    void at(Point point, int parameterIndex)
    {
        const bool isLeader = leaders.count(std::this_thread::get_id()) != 0;
        std::unique_lock<std::mutex> lock(mutex);
        if (isLeader)
        {
            const int n = leaderPoints++;
            if (next < steps.size() && steps[next].leader && steps[next].stop.matches(n, point, parameterIndex))
            {
                trace.push_back("leader at " + std::string(nameOf(point)) + " #" + std::to_string(parameterIndex));
                ++next;
                lock.unlock();
                advanceFollowerSteps();
            }
            return;
        }
        const int n = followerPoints++;
        if (followerStop.matches(n, point, parameterIndex))
        {
            trace.push_back("follower at " + std::string(nameOf(point)) + " #" + std::to_string(parameterIndex));
            followerStop = Stop::end();
            state = FollowerState::waiting;
            changed.notify_all();
            waitFor(lock, [this] { return state == FollowerState::running; });
        }
    }

    // The follower's steps from here to the leader's next.
    void advanceFollowerSteps()
    {
        for (;;)
        {
            Stop stop;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (next >= steps.size() || steps[next].leader)
                    return;
                stop = steps[next++].stop;
            }
            letFollowerRun(stop);
        }
    }

    // Lets the follower run until it stops at `stop` or ends.
    void letFollowerRun(const Stop& stop)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (state == FollowerState::done)
            return;
        followerStop = stop;
        state = FollowerState::running;
        changed.notify_all();
        waitFor(lock, [this] { return state != FollowerState::running; });
    }

    void followerLoop()
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            waitFor(lock, [this] { return state == FollowerState::running; });
        }
        followerAction();
        const std::lock_guard<std::mutex> lock(mutex);
        state = FollowerState::done;
        changed.notify_all();
    }

    bool followerDone()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return state == FollowerState::done;
    }

    // Far above any step's time, also under ThreadSanitizer on a loaded
    // machine; past it the order is given up and both run free.
    template <typename Condition>
    void waitFor(std::unique_lock<std::mutex>& lock, Condition condition)
    {
        if (stuck)
        {
            state = state == FollowerState::waiting ? FollowerState::running : state;
            return;
        }
        if (!changed.wait_for(lock, std::chrono::seconds(60), condition))
        {
            stuck = true;
            state = state == FollowerState::waiting ? FollowerState::running : state;
            changed.notify_all();
        }
    }

    NubrixAudioProcessor& processor;
    const std::vector<Step> steps;
    const std::set<std::thread::id> leaders;
    std::function<void()> followerAction;
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0; // the step under way
    Stop followerStop = Stop::end();
    FollowerState state = FollowerState::waiting;
    bool leaderDone = false;
};

//==============================================================================
// The processor, its host and the song of A, B and C, `shown` current.
struct Rig
{
    Rig(Vst3HostSim::Options options, int shown) : processor(vst3Processor()), host(*processor, options)
    {
        host.restore(songState(shown));
        host.runBlocks(4);
    }

    AppSettings& settings() { return processor->settings; }
    int current() { return processor->getCurrentProgram(); }
    ArpPattern& pattern(int index) { return nubrix::test::patternAt(settings(), index); }
    juce::RangedAudioParameter& parameter(Param p) { return parameterOf(*processor, p); }

    // A pick in the window's pattern list, on the message thread.
    void pick(int index)
    {
        const ArpSong::SongScope scope(settings().song);
        settings().setCurrentPattern(settings().song.data(), index);
    }

    // Blocks with a key held until `index` is current: a trigger key, or a
    // chord that plays a chain on. Without the message thread's timer: these
    // may run on another thread.
    void holdUntil(std::initializer_list<int> keys, int index)
    {
        juce::MidiBuffer on, off;
        for (const int key : keys)
        {
            on.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0);
            off.addEvent(juce::MidiMessage::noteOff(1, key), 0);
        }
        host.playBlock(on);
        for (int i = 0; i < 800 && current() != index; ++i)
            host.playBlock();
        host.playBlock(off);
    }

    // Until nothing is left to hand back and the host has been told what
    // the parameters show, past every echo's window.
    void settle()
    {
        host.runBlocks(8);
        host.runUntilHandedOver();
        host.wait(600.0);
        host.runUntilHandedOver();
        host.runBlocks(8);
    }

    std::unique_ptr<NubrixAudioProcessor> processor;
    Vst3HostSim host;
};

int valueOfPattern(int index, Param p)
{
    const auto v = valuesOf(p);
    return index == 0 ? v.a : index == 1 ? v.b : v.c;
}

bool patternsKeepTheirOwn(Rig& rig)
{
    for (int i = 0; i < 3; ++i)
        for (const auto p : allParams)
            if (ownValue(rig.pattern(i), p) != valueOfPattern(i, p))
                return false;
    return true;
}

// Blocks (with the message thread's timer) until the host holds nothing
// more, and on for `more`: whether every pattern kept its own values after
// each of them (a value that lands in the wrong pattern for a block may be
// saved with the song then, even when a later hand-back puts it right).
bool runBlocksWatching(Rig& rig, int more)
{
    bool kept = true;
    for (int i = 0; i < 400 && rig.host.holdsAnything(); ++i)
    {
        rig.host.runBlock();
        kept = kept && patternsKeepTheirOwn(rig);
    }
    for (int i = 0; i < more; ++i)
    {
        rig.host.runBlock();
        kept = kept && patternsKeepTheirOwn(rig);
    }
    return kept;
}

// Every pattern holds its own values, every parameter shows the current
// pattern's (and the host was told so), and a host's change to each lands
// in the current pattern.
void expectSettledAndChangesLand(Rig& rig, const std::string& where)
{
    SCOPED_TRACE(where);
    const int current = rig.current();
    for (int i = 0; i < 3; ++i)
        for (const auto p : allParams)
            EXPECT_EQ(ownValue(rig.pattern(i), p), valueOfPattern(i, p))
                << "pattern " << i << "'s " << nameOf(p) << " (pattern " << current << " current)";
    for (const auto p : allParams)
    {
        auto& parameter = rig.parameter(p);
        EXPECT_EQ(plainOf(parameter), valueOfPattern(current, p)) << nameOf(p) << " shows the current pattern's";
        const auto told = rig.host.lastTold.find(parameter.getParameterIndex());
        if (told != rig.host.lastTold.end())
        {
            EXPECT_EQ(juce::roundToInt(parameter.convertFrom0to1(told->second)), valueOfPattern(current, p))
                << "the host shows the current pattern's " << nameOf(p);
        }
    }
    for (const auto p : allParams)
    {
        const int own = valueOfPattern(current, p);
        const int changed = p == Param::moveLeft ? 1 - own : valuesOf(p).other;
        rig.host.set(rig.parameter(p), changed);
        rig.host.runUntilHandedOver();
        EXPECT_EQ(ownValue(rig.pattern(current), p), changed) << "a host's change to " << nameOf(p) << " lands";
        for (int i = 0; i < 3; ++i)
        {
            if (i != current)
            {
                EXPECT_EQ(ownValue(rig.pattern(i), p), valueOfPattern(i, p)) << "and nowhere else";
            }
        }
    }
}

//==============================================================================
// A window pick of B while A is shown (or of A while C is), against another
// switch: the pick runs to its read of the shown subject, the other to its
// read, the pick on past its swap into its tellings, the other to its end,
// the pick to its end.
enum class Other
{
    triggerKey,  // a block's, on the audio thread
    chain,       // a block's, on the audio thread
    program,     // setCurrentProgram, on a host thread
    restore      // of A current, on a host thread
};

const char* nameOf(Other o)
{
    switch (o)
    {
        case Other::triggerKey: return "a trigger key";
        case Other::chain: return "a chain";
        case Other::program: return "a program change";
        case Other::restore: return "a restore";
    }
    return "?";
}

struct CrossingRow
{
    Other other;
    bool backToTheShown; // else to a third pattern
    bool eachTellingOnItsOwn;
};

std::ostream& operator<<(std::ostream& out, const CrossingRow& row)
{
    return out << nameOf(row.other) << (row.backToTheShown ? " back to the pattern shown" : " to a third pattern")
               << (row.eachTellingOnItsOwn ? ", each telling handed back on its own" : ", the stress test's host");
}

class SyncsCrossing : public ::testing::TestWithParam<CrossingRow>
{
};

// Which pattern is shown, which the pick selects and where the other goes.
struct Patterns
{
    int shown, picked, other;
};

Patterns patternsFor(const CrossingRow& row)
{
    if (row.other == Other::restore)
        return { 0, 1, 0 };
    if (row.other == Other::chain && !row.backToTheShown)
        return { 2, 0, 1 }; // the chain moves A on to B
    return { 0, 1, row.backToTheShown ? 0 : 2 }; // B's chain returns to A
}

std::function<void()> otherAction(Rig& rig, Other other, int to)
{
    switch (other)
    {
        case Other::triggerKey:
            return [&rig, to] { rig.holdUntil({ to == 0 ? keyForA : to == 1 ? keyForB : keyForC }, to); };
        case Other::chain: return [&rig, to] { rig.holdUntil({ 60, 64 }, to); };
        case Other::program: return [&rig, to] { rig.processor->setCurrentProgram(to); };
        case Other::restore:
            // (The state is made here: making it off the message thread would
            // wait for the message thread, which the order holds.)
            return [&rig, state = songState(to)] {
                rig.processor->setStateInformation(state.getData(), (int) state.getSize());
            };
    }
    return [] {};
}

TEST_P(SyncsCrossing, LeaveEveryPatternItsOwnValues)
{
    const auto row = GetParam();
    const auto patterns = patternsFor(row);
    Rig rig({ 1, row.eachTellingOnItsOwn }, patterns.shown);
    ASSERT_EQ(rig.current(), patterns.shown);

    const int moveLeft = rig.parameter(Param::moveLeft).getParameterIndex();
    Interleaving order(*rig.processor,
                       { { true, Stop::first(Point::shownSubjectRead) },
                         { false, Stop::first(Point::shownSubjectRead) },
                         { true, Stop::first(Point::assignmentDone, moveLeft) },
                         { false, Stop::end() },
                         { true, Stop::end() } },
                       { std::this_thread::get_id() });
    order.run([&] { rig.pick(patterns.picked); }, otherAction(rig, row.other, patterns.other));
    ASSERT_FALSE(order.stuck);
    ASSERT_EQ(order.trace.size(), 3u) << "every stop reached";
    ASSERT_EQ(rig.current(), patterns.other);

    EXPECT_TRUE(runBlocksWatching(rig, 12)) << "a pattern took another's value while the host handed back";
    rig.settle();
    expectSettledAndChangesLand(rig, "after the crossing");
}

std::vector<CrossingRow> crossingRows()
{
    std::vector<CrossingRow> rows;
    for (const bool own : { true, false })
    {
        for (const auto other : { Other::triggerKey, Other::chain, Other::program })
            for (const bool back : { true, false })
                rows.push_back({ other, back, own });
        rows.push_back({ Other::restore, false, own });
    }
    return rows;
}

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

INSTANTIATE_TEST_SUITE_P(HostParameterOrders, SyncsCrossing, ::testing::ValuesIn(crossingRows()),
                         [](const ::testing::TestParamInfo<CrossingRow>& row) {
                             std::ostringstream name;
                             name << row.param;
                             return camelCase(name.str());
                         });

//==============================================================================
// The pick of B against a program change back to A on a host thread, over
// combinations of both threads' pause points: in three phases (the pick to
// a point, the program change to a point, the pick to a later point, the
// program change to its end, the pick to its end) and in four (the program
// change stops at a second point, and ends after the pick). One processor
// serves every order: a restore of the song begins each.
struct SweepResult
{
    int orders = 0, failing = 0;
    std::string firstFailure;
};

void runOrder(Rig& rig, const std::vector<Step>& steps, SweepResult& result)
{
    rig.host.restore(songState(0));
    rig.host.runUntilHandedOver();
    Interleaving order(*rig.processor, steps, { std::this_thread::get_id() });
    order.run([&] { rig.pick(1); }, [&] { rig.processor->setCurrentProgram(0); });
    // Everything handed back and told again, twice over (the echo window
    // does not matter here: the host's change below is to a value never
    // told).
    bool fine = runBlocksWatching(rig, 8);
    fine = runBlocksWatching(rig, 4) && fine;
    ++result.orders;

    // What the crossing left: A current, every pattern its own, every
    // parameter A's; and a host's change (one parameter per order, in turn)
    // lands.
    fine = fine && !order.stuck && rig.current() == 0;
    for (int i = 0; i < 3; ++i)
        for (const auto p : allParams)
            fine = fine && ownValue(rig.pattern(i), p) == valueOfPattern(i, p);
    for (const auto p : allParams)
        fine = fine && plainOf(rig.parameter(p)) == valueOfPattern(0, p);
    const auto p = allParams[(size_t) result.orders % std::size(allParams)];
    const int changed = p == Param::moveLeft ? 0 : valuesOf(p).other;
    rig.host.set(rig.parameter(p), changed);
    rig.host.runUntilHandedOver();
    fine = fine && ownValue(rig.pattern(0), p) == changed;
    rig.settings().reclaimer.collect();
    if (std::getenv("NUBRIX_SWEEP_PROGRESS") != nullptr && result.orders % 500 == 0)
        std::printf("%d orders, %d failing\n", result.orders, result.failing), std::fflush(stdout);

    if (!fine && result.failing++ == 0)
    {
        std::string text;
        for (const auto& s : steps)
            text += std::string(s.leader ? "pick to " : "program change to ") + describe(s.stop) + "; ";
        for (const auto& t : order.trace)
            text += "[" + t + "] ";
        result.firstFailure = text;
    }
}

TEST(HostParameterOrders, APickAgainstAProgramChangeBackToTheShownPatternInEveryOrder)
{
    Rig rig({ 1, true }, 0);

    // How many points each reaches, in the order that stops both first.
    int pickPoints = 0, changePoints = 0;
    {
        rig.host.restore(songState(0));
        Interleaving probe(*rig.processor,
                           { { true, Stop::at(0) }, { false, Stop::end() }, { true, Stop::end() } },
                           { std::this_thread::get_id() });
        probe.run([&] { rig.pick(1); }, [&] { rig.processor->setCurrentProgram(0); });
        rig.settle();
        pickPoints = probe.leaderPoints;
        changePoints = probe.followerPoints;
    }
    ASSERT_GT(pickPoints, 20);
    ASSERT_GT(changePoints, 5);
    // Passes of both may come and go with the order: a margin past them.
    const int pickRange = pickPoints + 8, changeRange = changePoints + 8;

    // The whole sweep takes minutes in the main build and far longer under
    // ThreadSanitizer: by default every second (there every fifth) of the
    // later stops, and a sample of four phases; NUBRIX_FULL_SWEEP runs all.
    const bool full = std::getenv("NUBRIX_FULL_SWEEP") != nullptr;
#if defined(__SANITIZE_THREAD__)
    const int later = full ? 1 : 5;
#else
    const int later = full ? 1 : 2;
#endif
    SweepResult three, four;
    for (int p1 = 0; p1 < pickRange; ++p1)
        for (int q1 = 0; q1 < changeRange; q1 += later)
            for (int p2 = p1 + 1; p2 <= pickRange; p2 += later)
                runOrder(rig,
                         { { true, Stop::at(p1) }, { false, Stop::at(q1) }, { true, Stop::at(p2) },
                           { false, Stop::end() }, { true, Stop::end() } },
                         three);
    const int stride = full ? 1 : 7;
    for (int p1 = 0; p1 < pickRange; p1 += full ? 1 : 3)
        for (int q1 = 0; q1 < changeRange; q1 += full ? 1 : 3)
            for (int p2 = p1 + 1; p2 <= pickRange; p2 += full ? 1 : 3)
                for (int q2 = q1 + 1; q2 <= changeRange; q2 += stride)
                    runOrder(rig,
                             { { true, Stop::at(p1) }, { false, Stop::at(q1) }, { true, Stop::at(p2) },
                               { false, Stop::at(q2) }, { true, Stop::end() }, { false, Stop::end() } },
                             four);

    std::printf("three phases: %d orders, %d failing; four phases: %d orders, %d failing\n", three.orders,
                three.failing, four.orders, four.failing);
    EXPECT_EQ(three.failing, 0) << "first: " << three.firstFailure;
    EXPECT_EQ(four.failing, 0) << "first: " << four.firstFailure;
}
} // namespace

namespace
{
//==============================================================================
// Runs `action` once, on the thread that first reaches `point` for the
// parameter at `parameterIndex`.
struct AtPoint
{
    AtPoint(NubrixAudioProcessor& p, Point at, int index, std::function<void()> run)
        : processor(p), point(at), parameterIndex(index), action(std::move(run))
    {
        processor.setHostParameterPause(&AtPoint::reached, this);
    }
    ~AtPoint() { processor.setHostParameterPause(nullptr, nullptr); }

    static void reached(void* context, Point at, int index)
    {
        auto& self = *static_cast<AtPoint*>(context);
        if (self.ran || at != self.point || index != self.parameterIndex)
            return;
        self.ran = true;
        self.action();
    }

    NubrixAudioProcessor& processor;
    const Point point;
    const int parameterIndex;
    std::function<void()> action;
    bool ran = false;
};

int shownByHost(Rig& rig, Param p)
{
    auto& parameter = rig.parameter(p);
    return juce::roundToInt(parameter.convertFrom0to1(rig.host.lastTold.at(parameter.getParameterIndex())));
}

// A's values told by a pick, then A's gate changed by the host. A program
// change to C on a host thread has selected C and is held before its sync;
// the host hands A's told gate back (it differs from the parameter's) and
// its echo check is held between its read of the shown subject and its read
// of the generation while the program change syncs to its end. The echo is
// one of A's, and lands in no pattern.
TEST(HostParameterOrders, AnEchoCheckedAcrossASwitchOnAnotherThreadLandsInNoPattern)
{
    Rig rig({ 16, true }, 0);
    const auto gate = valuesOf(Param::gate);
    const int gateIndex = rig.parameter(Param::gate).getParameterIndex();
    rig.pick(1);
    rig.host.wait(600.0);
    // The host's change goes ahead of what the pick tells (the host hands
    // back in order).
    rig.host.set(rig.parameter(Param::gate), gate.other);
    rig.pick(0); // tells A's gate
    rig.host.runBlocks(2);
    ASSERT_EQ(ownValue(rig.pattern(0), Param::gate), gate.other) << "the host's change landed";

    Interleaving order(*rig.processor,
                       { { false, Stop::first(Point::shownSubjectRead) },
                         { true, Stop::first(Point::echoShownRead, gateIndex) },
                         { false, Stop::end() },
                         { true, Stop::end() } },
                       { rig.host.audioThreadId() });
    order.run([&] { rig.host.runUntilHandedOver(); }, [&] { rig.processor->setCurrentProgram(2); });
    ASSERT_FALSE(order.stuck);
    ASSERT_EQ(order.trace.size(), 2u) << "every stop reached";

    rig.settle();
    EXPECT_EQ(ownValue(rig.pattern(2), Param::gate), gate.c) << "A's told gate landed in C";
    EXPECT_EQ(ownValue(rig.pattern(0), Param::gate), gate.other);
    EXPECT_EQ(ownValue(rig.pattern(1), Param::gate), gate.b);
    EXPECT_EQ(plainOf(rig.parameter(Param::gate)), gate.c);
    EXPECT_EQ(shownByHost(rig, Param::gate), gate.c);
}

// A trigger key switched to B in a block; the notifier reads B's gate to
// tell the host, and the host's change of the gate lands right then, before
// the telling. The host's change stays, and the host ends showing it.
TEST(HostParameterOrders, AHostsChangeBetweenTheNotifiersReadAndItsTellingLands)
{
    Rig rig({ 1, true }, 0);
    const auto gate = valuesOf(Param::gate);
    auto& parameter = rig.parameter(Param::gate);
    rig.holdUntil({ keyForB }, 1);
    ASSERT_EQ(plainOf(parameter), gate.b);
    {
        const AtPoint hostChange(*rig.processor, Point::notifierRead, parameter.getParameterIndex(),
                                 [&] { rig.host.setNow(parameter, gate.other); });
        rig.processor->notifyHostOfBlockChanges();
        ASSERT_TRUE(hostChange.ran);
    }
    rig.settle();
    EXPECT_EQ(ownValue(rig.pattern(1), Param::gate), gate.other) << "the host's change stays";
    EXPECT_EQ(plainOf(parameter), gate.other);
    EXPECT_EQ(shownByHost(rig, Param::gate), gate.other) << "the host shows its change";
    EXPECT_EQ(ownValue(rig.pattern(0), Param::gate), gate.a);
}

// The gate parameter holds a value off the model (one the processor never
// took in) through two rounds of the notifier; in the third, which sets it
// back, host automation moves it before the set-back. The pattern, the
// parameter and the host end agreeing, and a host's change to the value the
// host shows lands.
TEST(HostParameterOrders, ASetBackOverHostAutomationLeavesPatternParameterAndHostAgreeing)
{
    Rig rig({ 1, true }, 0);
    const auto gate = valuesOf(Param::gate);
    auto& parameter = rig.parameter(Param::gate);
    std::thread([&] { rig.processor->setCurrentProgram(1); }).join();
    ASSERT_EQ(plainOf(parameter), gate.b);
    static_cast<juce::AudioProcessorParameter&>(parameter).setValue(parameter.convertTo0to1((float) gate.other));
    rig.processor->notifyHostOfBlockChanges();
    rig.processor->notifyHostOfBlockChanges();
    ASSERT_EQ(plainOf(parameter), gate.other) << "two rounds leave it off the model";
    const int automation = 77;
    {
        const AtPoint moved(*rig.processor, Point::notifierRead, parameter.getParameterIndex(),
                            [&] { rig.host.setNow(parameter, automation); });
        rig.processor->notifyHostOfBlockChanges();
        ASSERT_TRUE(moved.ran);
    }
    // Right after that round, before any later one: what the host handed
    // back is in.
    for (int i = 0; i < 3; ++i)
        rig.host.playBlock();
    const int pattern = ownValue(rig.pattern(1), Param::gate);
    EXPECT_EQ(pattern, automation) << "the automation's value stays";
    EXPECT_EQ(plainOf(parameter), pattern) << "the parameter shows the pattern's";
    EXPECT_EQ(shownByHost(rig, Param::gate), pattern) << "the host shows the pattern's";

    const int shown = shownByHost(rig, Param::gate);
    rig.host.set(parameter, shown);
    for (int i = 0; i < 3; ++i)
        rig.host.playBlock();
    EXPECT_EQ(ownValue(rig.pattern(1), Param::gate), shown) << "a host's change to the value shown lands";
    rig.settle();
    EXPECT_EQ(ownValue(rig.pattern(1), Param::gate), shown);
    EXPECT_EQ(plainOf(parameter), shown);
    EXPECT_EQ(ownValue(rig.pattern(0), Param::gate), gate.a);
}

// A drag of A's gate in the window, each step told to the host, which hands
// the tellings back later than the steps follow each other: the echoes of
// the first three steps come after the last step, and a switch comes before
// the last step's echo. A keeps the drag's last value.
enum class Switch
{
    pick,
    triggerKey,
    chain
};

class DragEndedByASwitch : public ::testing::TestWithParam<Switch>
{
};

TEST_P(DragEndedByASwitch, LeavesTheDragsLastValue)
{
    // The host hands nothing back by itself: the test says when.
    Rig rig({ 100000, true }, 0);
    const auto gate = valuesOf(Param::gate);
    const int gateIndex = rig.parameter(Param::gate).getParameterIndex();
    const int steps[] = { -30, -20, -10, 0 };
    const juce::MidiBuffer chordOn = [] {
        juce::MidiBuffer m;
        m.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
        m.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100), 0);
        return m;
    }();

    // For the chain: a chord held plays A and B in turn; the drag comes in
    // A's last few blocks, as soon before the chain's switch as a drag takes.
    if (GetParam() == Switch::chain)
    {
        rig.host.playBlock(chordOn);
        const auto blocksUntil = [&](int index) {
            int n = 0;
            for (; n < 2000 && rig.current() != index; ++n)
                rig.host.playBlock();
            return n;
        };
        blocksUntil(1);
        blocksUntil(0);
        const int lengthOfA = blocksUntil(1);
        blocksUntil(0);
        ASSERT_GT(lengthOfA, 12);
        for (int i = 0; i < lengthOfA - 9; ++i)
            rig.host.playBlock();
        ASSERT_EQ(rig.current(), 0);
    }

    for (const int step : steps)
    {
        rig.pattern(0).gateAdjust = step;
        rig.processor->syncHostParameters(); // as the window's slider does
        rig.host.playBlock();
    }
    for (int i = 0; i < 3; ++i)
        rig.host.handBackNext(gateIndex);

    switch (GetParam())
    {
        case Switch::pick: rig.pick(1); break;
        case Switch::triggerKey: rig.holdUntil({ keyForB }, 1); break;
        case Switch::chain:
            for (int i = 0; i < 40 && rig.current() != 1; ++i)
                rig.host.playBlock();
            rig.host.playOnly({ juce::MidiMessage::noteOff(1, 60), juce::MidiMessage::noteOff(1, 64) });
            break;
    }
    ASSERT_EQ(rig.current(), 1);
    for (int i = 0; i < 3; ++i)
    {
        rig.host.runBlocks(4);
        rig.host.makeAllDue();
        rig.host.runBlocks(4);
    }

    EXPECT_EQ(ownValue(rig.pattern(0), Param::gate), 0) << "A keeps the drag's last value";
    EXPECT_EQ(ownValue(rig.pattern(1), Param::gate), gate.b);
    EXPECT_EQ(ownValue(rig.pattern(2), Param::gate), gate.c);
    EXPECT_EQ(plainOf(rig.parameter(Param::gate)), gate.b);
}

INSTANTIATE_TEST_SUITE_P(HostParameterOrders, DragEndedByASwitch,
                         ::testing::Values(Switch::pick, Switch::triggerKey, Switch::chain),
                         [](const ::testing::TestParamInfo<Switch>& row) {
                             return row.param == Switch::pick         ? std::string("APick")
                                    : row.param == Switch::triggerKey ? std::string("ATriggerKey")
                                                                       : std::string("AChain");
                         });
} // namespace
