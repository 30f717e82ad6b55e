#pragma once

// How long a stress case's loop runs. A case proves that a run did what it
// claims with counts (blocks played, restores, settled checks, ...); judged
// after a fixed time, a slow or loaded machine would fail them. Here each
// minimum is a condition of the loop instead: it runs for its time and then
// on until every count is past its minimum. Only at the ceiling, twenty
// times the time, does it stop short and fail, naming each count that did
// not get there and what it reached.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace nubrix::test
{
// How long a stress case runs: `normal` in the test run; the environment's
// NUBRIX_STRESS_SECONDS, when set, for longer runs by hand.
inline std::chrono::milliseconds stressDuration(std::chrono::milliseconds normal)
{
    if (const char* text = std::getenv("NUBRIX_STRESS_SECONDS"))
        if (const double seconds = std::atof(text); seconds > 0.0)
            return std::chrono::milliseconds((long long) (seconds * 1000.0));
    return normal;
}

// The minimums are named before the loop:
//
//     nubrix::test::StressLoop loop(std::chrono::milliseconds(2500));
//     loop.moreThan("blocks", blocks, 100);
//     loop.moreThan("round", round, 100);
//     for (; loop.running(); ++round) ...
//
// A count that other threads keep must be an atomic; a plain int must be
// the looping thread's own. Counts are read by reference, whenever the loop
// asks.
class StressLoop
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int ceilingFactor = 20;

    // Starts the clock: `normal` (or NUBRIX_STRESS_SECONDS) from now. The
    // ceiling counts from the longer of the two: a short time set by hand
    // must not make a slow build fail.
    explicit StressLoop(std::chrono::milliseconds normal)
        : duration(stressDuration(normal)), start(Clock::now()), deadline(start + duration),
          ceiling(start + std::max(duration, normal) * ceilingFactor)
    {
    }

    void moreThan(std::string name, const std::atomic<int>& count, long long minimum)
    {
        add(std::move(name), [&count] { return (long long) count.load(); }, minimum, true);
    }
    void moreThan(std::string name, const int& count, long long minimum)
    {
        add(std::move(name), [&count] { return (long long) count; }, minimum, true);
    }
    void moreThan(std::string name, std::function<long long()> count, long long minimum)
    {
        add(std::move(name), std::move(count), minimum, true);
    }
    void atLeast(std::string name, const int& count, long long minimum)
    {
        add(std::move(name), [&count] { return (long long) count; }, minimum, false);
    }

    // Asked before each round: whether the loop goes on. False once the time
    // has passed and every count is past its minimum, or at the ceiling,
    // which fails the test for each count still short.
    bool running()
    {
        const auto now = Clock::now();
        if (now < deadline)
            return true;
        const auto shortOnes = countsShort();
        if (shortOnes.empty())
        {
            if (!overtimeFor.empty())
                std::cout << "[ stress   ] ran " << millisecondsSince(now) << " ms: its " << duration.count()
                          << " ms, then on until " << overtimeFor << " got past the minimum\n";
            return false;
        }
        if (overtimeFor.empty())
            for (const auto* minimum : shortOnes)
                overtimeFor += (overtimeFor.empty() ? "" : ", ") + minimum->name;
        if (now < ceiling)
            return true;
        for (const auto* minimum : shortOnes)
            ADD_FAILURE() << "the machine did not bring " << minimum->name << " to " << minimum->describe() << " in "
                          << millisecondsSince(now) << " ms (" << ceilingFactor << " times the stress time): it reached "
                          << minimum->count();
        return false;
    }

    // The time has passed and the loop goes on for this count: a case can
    // then make room for what the count needs (see HostRestoresInTurn).
    bool waitsFor(const std::string& name) const
    {
        if (Clock::now() < deadline)
            return false;
        for (const auto& minimum : minimums)
            if (minimum.name == name)
                return !minimum.reached();
        ADD_FAILURE() << "no stress minimum is named " << name;
        return false;
    }

private:
    struct Minimum
    {
        std::string name;
        std::function<long long()> count;
        long long bound;
        bool strictly; // more than `bound`, or else at least

        bool reached() const { return strictly ? count() > bound : count() >= bound; }
        std::string describe() const
        {
            return (strictly ? "more than " : "at least ") + std::to_string(bound);
        }
    };

    void add(std::string name, std::function<long long()> count, long long bound, bool strictly)
    {
        minimums.push_back({ std::move(name), std::move(count), bound, strictly });
    }

    std::vector<const Minimum*> countsShort() const
    {
        std::vector<const Minimum*> shortOnes;
        for (const auto& minimum : minimums)
            if (!minimum.reached())
                shortOnes.push_back(&minimum);
        return shortOnes;
    }

    long long millisecondsSince(Clock::time_point now) const
    {
        return (long long) std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    }

    const std::chrono::milliseconds duration;
    const Clock::time_point start, deadline, ceiling;
    std::vector<Minimum> minimums;
    std::string overtimeFor; // the counts short when the time ran out
};
} // namespace nubrix::test
