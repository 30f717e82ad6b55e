// The update check's thread against the message thread: checks are started
// and destroyed at every stage of their request. Built into the normal test
// run and, in CI, again under ThreadSanitizer.
#include <gtest/gtest.h>

#include "dialogs/DialogsFixture.h"
#include "dialogs/LoopbackServer.h"

#include <algorithm>
#include <array>

using nubrix::test::LoopbackServer;

namespace
{
// Counts each check's callbacks, and those that came after its end.
template <size_t numChecks>
struct Tally
{
    UpdateCheck::Callback callbackFor(size_t i)
    {
        return [this, i](const std::optional<UpdateReply>&) {
            ++calls[i];
            late += gone[i] ? 1 : 0;
        };
    }

    void expectEachHandedAtMostOnceWhileItLived() const
    {
        EXPECT_EQ(late, 0);
        int handed = 0;
        for (auto n : calls)
        {
            EXPECT_LE(n, 1);
            handed += n;
        }
        EXPECT_GT(handed, 0) << "some replies came through";
    }

    std::array<int, numChecks> calls {};
    std::array<bool, numChecks> gone {};
    int late = 0;
};
} // namespace

TEST(UpdateCheckStress, ChecksDestroyedAtEveryStageOfTheirRequest)
{
    using Mode = LoopbackServer::Mode;
    const auto reply = nubrix::test::replyXml(true, "2.0.0", "New");
    LoopbackServer quick({ Mode::reply, reply });
    LoopbackServer slow({ Mode::reply, reply, 200, 20 });
    LoopbackServer silent({ Mode::hang, "" });
    LoopbackServer* servers[] = { &quick, &slow, &silent };

    constexpr size_t numChecks = 36;
    Tally<numChecks> tally;

    juce::Random random(7);
    for (size_t i = 0; i < numChecks; ++i)
    {
        auto* server = servers[i % 3];
        auto check = std::make_unique<UpdateCheck>(updates::requestAddress(server->baseUrl(), "nubrix", "1.0.0"),
                                                   tally.callbackFor(i), UpdateCheck::Limits { 1000, 16384 });

        // Gone before it connects, while it waits, or after its reply (or
        // its limit: the silent server's); the replies counted below come
        // from these, however slow the machine.
        switch ((i / 3) % 3)
        {
            case 0: break;
            case 1: nubrix::test::pump(random.nextInt(150)); break;
            default:
                EXPECT_TRUE(nubrix::test::pumpUntil([&check] { return !check->isWaiting(); }))
                    << "check " << i << " was never answered";
                break;
        }
        check.reset();
        tally.gone[i] = true;
    }

    nubrix::test::pump(300);
    tally.expectEachHandedAtMostOnceWhileItLived();
}

// Requests held past their check's end that ignore it, while checks and
// windows come and go: no end waits for a request (each returns while its
// request is still held), no late answer lands, and the library's request
// threads stay within their bound.
TEST(UpdateCheckStress, RequestsOutliveTheirChecksAndWindows)
{
    using nubrix::test::endLimitMs;
    using nubrix::test::millisecondsFor;
    nubrix::test::SlowRequests network(nubrix::test::replyXml(true, "2.0.0", "New"));

    double slowestEnd = 0;
    int endsWhileHeld = 0;
    int mostThreads = 0;
    // Times the end, and checks that a request held when it began still runs.
    const auto end = [&](const juce::String& address, const std::function<void()>& action) {
        const bool held = network.running(address) > 0;
        slowestEnd = std::max(slowestEnd, millisecondsFor(action));
        if (held)
        {
            ++endsWhileHeld;
            EXPECT_GT(network.running(address), 0) << address << ": the end waited for its request";
        }
    };

    constexpr size_t numChecks = 30;
    Tally<numChecks> tally;
    juce::Random random(11);
    for (size_t i = 0; i < numChecks; ++i)
    {
        // Each check's own host, so that its request can be told apart.
        const juce::String site = "http://check" + juce::String((int) i) + ".invalid";
        auto check = std::make_unique<UpdateCheck>(updates::requestAddress(site, "nubrix", "1.0.0"),
                                                   tally.callbackFor(i));
        // Gone at once, a little later, while its request runs, or after its
        // reply (the held requests go then, and so does this one).
        switch (i % 4)
        {
            case 0: break;
            case 1: nubrix::test::pump(random.nextInt(120)); break;
            case 2:
                EXPECT_TRUE(nubrix::test::pumpUntil([&] { return network.running(site + "/") > 0; }))
                    << site << ": its request never started";
                break;
            default:
                network.hold(false);
                nubrix::test::pumpUntil([&check] { return !check->isWaiting(); });
                network.hold(true);
                break;
        }
        mostThreads = std::max(mostThreads, UpdateCheck::busyRequestThreads());
        end(site + "/", [&check] { check.reset(); });
        tally.gone[i] = true;
        if (::testing::Test::HasFailure())
            break; // an end that waits for its request would wait for every one
    }

    // Each new instance's first window starts its silent check; the window
    // or the whole instance goes at once, a little later or once its request
    // runs. The requests are let go six windows at a time: the threads fill
    // up, and the last windows' requests wait for one. The checks' requests
    // still held go first, or they would keep the threads that the second
    // and fourth windows' requests must run on.
    network.release();
    for (int i = 0; i < 12; ++i)
    {
        const juce::String site = "http://window" + juce::String(i) + ".invalid";
        auto instance = std::make_unique<nubrix::test::Instance>(site);
        instance->open();
        if (i % 6 == 1 || i % 6 == 3)
            EXPECT_TRUE(nubrix::test::pumpUntil([&] { return network.running(site + "/") > 0; }))
                << site << ": its request never started";
        else
            nubrix::test::pump(random.nextInt(80));
        mostThreads = std::max(mostThreads, UpdateCheck::busyRequestThreads());
        if (i % 2 == 0)
            end(site + "/", [&instance] { instance->close(); });
        end(site + "/", [&instance] { instance.reset(); });
        if (i % 6 == 5)
            network.release();
        if (::testing::Test::HasFailure())
            break;
    }

    network.hold(false);
    ASSERT_TRUE(network.allFinished());
    EXPECT_LT(slowestEnd, endLimitMs);
    // Eleven by the waits above, more by chance.
    EXPECT_GE(endsWhileHeld, 10) << "ends while their request was held";
    EXPECT_LE(mostThreads, UpdateCheck::maxRequestThreads);
    tally.expectEachHandedAtMostOnceWhileItLived();
}
