#include <gtest/gtest.h>

#include "core/MessageTimer.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
void turnMessageLoop(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A host may free the plug-in on a thread of its own while the message
// thread runs the plug-in's timers: the owner's going waits for the call in
// progress, and no call comes after it.
TEST(MessageTimer, GoingOnAnotherThreadWaitsForTheCallInProgressAndEndsTheCalls)
{
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        std::atomic<bool> inside { false }, ownerGone { false }, calledAfterGoing { false };
        std::atomic<int> calls { 0 };

        auto timer = std::make_unique<MessageTimer>([&] {
            inside = true;
            if (ownerGone)
                calledAfterGoing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 == 0 ? 20 : 0));
            ++calls;
            inside = false;
        });
        timer->start(1);

        std::atomic<bool> returnedWhileInside { true };
        std::thread host([&] {
            while (calls == 0 && !inside)
                std::this_thread::yield();
            timer.reset();
            returnedWhileInside = inside.load();
            ownerGone = true;
        });

        while (!ownerGone)
            turnMessageLoop(1);
        host.join();
        const int callsAtGoing = calls;
        turnMessageLoop(30); // the framework's timer is deleted here

        EXPECT_FALSE(returnedWhileInside);
        EXPECT_FALSE(calledAfterGoing);
        EXPECT_EQ(calls.load(), callsAtGoing);
    }
}

TEST(MessageTimer, StopsOnTheMessageThreadAtOnce)
{
    std::atomic<int> calls { 0 };
    MessageTimer timer([&] { ++calls; });
    timer.start(1);
    for (int i = 0; i < 200 && calls == 0; ++i)
        turnMessageLoop(5);
    ASSERT_GT(calls.load(), 0);

    timer.stop();
    const int atStop = calls;
    turnMessageLoop(30);
    EXPECT_EQ(calls.load(), atStop);
}
} // namespace
