// The update check's thread against the message thread: checks are started
// and destroyed at every stage of their request. Built into the normal test
// run and, in CI, again under ThreadSanitizer.
#include <gtest/gtest.h>

#include "dialogs/DialogsFixture.h"
#include "dialogs/LoopbackServer.h"

#include <array>

using nubrix::test::LoopbackServer;

TEST(UpdateCheckStress, ChecksDestroyedAtEveryStageOfTheirRequest)
{
    using Mode = LoopbackServer::Mode;
    const auto reply = nubrix::test::replyXml(true, "2.0.0", "New");
    LoopbackServer quick({ Mode::reply, reply });
    LoopbackServer slow({ Mode::reply, reply, 200, 20 });
    LoopbackServer silent({ Mode::hang, "" });
    LoopbackServer* servers[] = { &quick, &slow, &silent };

    constexpr int numChecks = 36;
    std::array<int, numChecks> calls {};
    std::array<bool, numChecks> gone {};
    int late = 0;

    juce::Random random(7);
    for (int i = 0; i < numChecks; ++i)
    {
        auto* server = servers[i % 3];
        auto check = std::make_unique<UpdateCheck>(
            updates::requestAddress(server->baseUrl(), "nubrix", "1.0.0"),
            [&, i](const std::optional<UpdateReply>&) {
                ++calls[(size_t) i];
                late += gone[(size_t) i] ? 1 : 0;
            },
            UpdateCheck::Limits { 1000, 16384 });

        // Gone before it connects, while it waits, or after its reply.
        switch ((i / 3) % 3)
        {
            case 0: break;
            case 1: nubrix::test::pump(random.nextInt(150)); break;
            default: nubrix::test::pumpUntil([&check] { return !check->isWaiting(); }, 1500); break;
        }
        check.reset();
        gone[(size_t) i] = true;
    }

    nubrix::test::pump(300);
    EXPECT_EQ(late, 0);
    int handed = 0;
    for (auto n : calls)
    {
        EXPECT_LE(n, 1);
        handed += n;
    }
    EXPECT_GT(handed, 0) << "some replies came through";
}
