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

        // Gone before it connects, while it waits, or after its reply.
        switch ((i / 3) % 3)
        {
            case 0: break;
            case 1: nubrix::test::pump(random.nextInt(150)); break;
            default: nubrix::test::pumpUntil([&check] { return !check->isWaiting(); }, 1500); break;
        }
        check.reset();
        tally.gone[i] = true;
    }

    nubrix::test::pump(300);
    tally.expectEachHandedAtMostOnceWhileItLived();
}

// Requests that block past their check's end and ignore it, while checks
// and windows come and go: no end waits for a request, no late answer
// lands, and the library's request threads stay within their bound.
TEST(UpdateCheckStress, RequestsOutliveTheirChecksAndWindows)
{
    nubrix::test::SlowRequests network(40, nubrix::test::replyXml(true, "2.0.0", "New"), 300);
    const juce::URL nowhere("http://update.invalid/license/checkforupdate/nubrix?currentVersion=1.0.0");
    const auto millisecondsFor = [](const std::function<void()>& action) {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        action();
        return juce::Time::getMillisecondCounterHiRes() - start;
    };

    constexpr size_t numChecks = 30;
    Tally<numChecks> tally;
    double slowestEnd = 0;
    int mostThreads = 0;

    juce::Random random(11);
    for (size_t i = 0; i < numChecks; ++i)
    {
        auto check = std::make_unique<UpdateCheck>(nowhere, tally.callbackFor(i));
        switch (i % 3)
        {
            case 0: break;
            case 1: nubrix::test::pump(random.nextInt(120)); break;
            default: nubrix::test::pumpUntil([&check] { return !check->isWaiting(); }, 3000); break;
        }
        mostThreads = std::max(mostThreads, UpdateCheck::busyRequestThreads());
        slowestEnd = std::max(slowestEnd, millisecondsFor([&check] { check.reset(); }));
        tally.gone[i] = true;
    }

    // Each new instance's first window starts its silent check; the window
    // or the whole instance goes at once or a little later.
    for (int i = 0; i < 12; ++i)
    {
        auto instance = std::make_unique<nubrix::test::Instance>("http://update.invalid");
        instance->open();
        nubrix::test::pump(random.nextInt(80));
        mostThreads = std::max(mostThreads, UpdateCheck::busyRequestThreads());
        if (i % 2 == 0)
            slowestEnd = std::max(slowestEnd, millisecondsFor([&instance] { instance->close(); }));
        slowestEnd = std::max(slowestEnd, millisecondsFor([&instance] { instance.reset(); }));
    }

    ASSERT_TRUE(network.allFinished());
    EXPECT_LT(slowestEnd, 100.0);
    EXPECT_LE(mostThreads, UpdateCheck::maxRequestThreads);
    tally.expectEachHandedAtMostOnceWhileItLived();
}
