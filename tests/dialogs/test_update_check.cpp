#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "DialogsFixture.h"
#include "LoopbackServer.h"

#include <fstream>
#include <vector>

#include <unistd.h>

// The update request on its own: the address, reading the reply, and the
// limits that keep a bad or absent service from holding anything up.

using nubrix::test::endLimitMs;
using nubrix::test::LoopbackServer;
using nubrix::test::millisecondsFor;
using nubrix::test::pumpUntil;
using nubrix::test::SlowRequests;

namespace
{
struct Outcome
{
    bool called = false;
    std::optional<UpdateReply> reply;
    double elapsedMs = 0;
};

// Runs one check to its end (or until waitMs), pumping the message loop.
Outcome runCheck(const juce::String& siteBaseUrl, UpdateCheck::Limits limits, int waitMs = 10000)
{
    Outcome outcome;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    UpdateCheck check(updates::requestAddress(siteBaseUrl, "nubrix", "1.0.0"),
                      [&outcome](const std::optional<UpdateReply>& reply) {
                          EXPECT_FALSE(outcome.called) << "a reply is handed over once";
                          outcome.called = true;
                          outcome.reply = reply;
                      },
                      limits);
    pumpUntil([&outcome] { return outcome.called; }, waitMs);
    outcome.elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
    return outcome;
}

std::optional<UpdateReply> parse(const std::string& body) { return updates::parseReply(body.data(), body.size()); }

const juce::URL nowhere("http://update.invalid/license/checkforupdate/nubrix?currentVersion=1.0.0");
} // namespace

TEST(UpdateCheck, AddressesAreBuiltOnTheSiteSetting)
{
    const juce::String site = "https://nubrix.example.org";
    EXPECT_EQ(updates::requestAddress(site, "nubrix", "1.0.0").toString(true),
              "https://nubrix.example.org/license/checkforupdate/nubrix?currentVersion=1.0.0");
    EXPECT_EQ(updates::manualPage(site).toString(true), "https://nubrix.example.org/manuals/nubrix");
    EXPECT_EQ(updates::downloadPage(site).toString(true), "https://nubrix.example.org/nubrix/#download");
}

TEST(UpdateCheck, ReplyIsReadFromTheRootAndItsFirstMessageChild)
{
    struct Case
    {
        const char* body;
        bool success;
        const char* version;
        const char* message;
    };
    const Case cases[] = {
        { "<R Success=\"1\" Version=\"2.1\"><Message>Fixes</Message></R>", true, "2.1", "Fixes" },
        { "<any Success=\"true\" Version=\"3\"/>", true, "3", "" },
        { "<R Success=\"0\"><message>one</message><MESSAGE>two</MESSAGE></R>", false, "", "one" },
        // The attribute names are exact; the message's tag ignores case.
        { "<R success=\"1\" version=\"9\"><Other>x</Other><mEsSaGe>a<b>b</b>c</mEsSaGe></R>", false, "", "abc" },
        { "<R Version=\"4.0\"><Message/></R>", false, "4.0", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        const auto reply = parse(c.body);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->success, c.success);
        EXPECT_EQ(reply->version, c.version);
        EXPECT_EQ(reply->message, c.message);
    }
}

TEST(UpdateCheck, BodiesThatAreNotXmlGiveNoReply)
{
    std::string nested; // deeper than the parser's stack may go
    for (int i = 0; i < 3000; ++i)
        nested += "<a>";

    for (const std::string& body : { std::string(), std::string("Service unavailable"),
                                     std::string("<R Success=\"1\">"), std::string("\xff\xfe<R/>"), nested })
    {
        SCOPED_TRACE(body.substr(0, 40));
        EXPECT_FALSE(parse(body).has_value());
    }
}

TEST(UpdateCheck, MessageLinesBreakAtEveryCarriageReturnAndLineFeed)
{
    EXPECT_EQ(updates::messageLines("one\r\ntwo", 10), juce::StringArray({ "one", "two" }));
    EXPECT_EQ(updates::messageLines("\na\r\rb\n\n", 10), juce::StringArray({ "a", "b" }));
    EXPECT_EQ(updates::messageLines("", 10), juce::StringArray());
    // A long message is cut so that the dialog stays on screen.
    EXPECT_EQ(updates::messageLines("1\n2\n3\n4", 2), juce::StringArray({ "1", "2" }));
}

// The millisecond counter wraps every 49.7 days: a request that runs across
// the wrap keeps its limit, neither ended at once nor let run for weeks.
TEST(UpdateCheck, TheTimeLimitHoldsAcrossAWrapOfTheMillisecondCounter)
{
    constexpr juce::uint32 top = 0xffffffffu;
    struct Case
    {
        const char* name;
        juce::uint32 started, now;
        bool past;
    };
    const Case cases[] = {
        { "just started", 1000, 1000, false },
        { "within", 1000, 10999, false },
        { "at the limit", 1000, 11000, false },
        { "past", 1000, 11001, true },
        { "started before the wrap, now before it", top - 5000, top - 4000, false },
        { "started before the wrap, now after it", top - 5000, 3000, false },
        { "past across the wrap", top - 5000, 5000, true },
        { "at the top of the counter", top - 9999, top, false },
        { "just past, the counter at zero", top - 9999, 1, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(updates::isPastLimit(c.started, c.now, 10000), c.past) << c.name;
}

TEST(UpdateCheck, ReplyComesBackOnTheMessageThread)
{
    LoopbackServer server({ LoopbackServer::Mode::reply, nubrix::test::replyXml(true, "2.0.0", "New") });

    const auto outcome = runCheck(server.baseUrl(), {});
    ASSERT_TRUE(outcome.called);
    ASSERT_TRUE(outcome.reply.has_value());
    EXPECT_TRUE(outcome.reply->success);
    EXPECT_EQ(outcome.reply->version, "2.0.0");
    EXPECT_EQ(outcome.reply->message, "New");
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(server.lastRequestLine(), "GET /license/checkforupdate/nubrix?currentVersion=1.0.0 HTTP/1.1");
}

TEST(UpdateCheck, FailuresAndBrokenLimitsGiveNoReplyInBoundedTime)
{
    using Mode = LoopbackServer::Mode;
    const std::string valid = nubrix::test::replyXml(true, "2.0.0", "New");
    const std::string oversized = "<R Success=\"1\" Version=\"2\"><Message>" + std::string(40000, 'x')
                                  + "</Message></R>";

    // Ten times the slowest case on two loaded cores: a few hundred ms for a
    // reply that breaks a limit. (Servers that stall are in the next test.)
    constexpr double quickMs = 3000;
    constexpr int serverLifetimeMs = 120000;
    struct Case
    {
        const char* name;
        LoopbackServer::Script script;
        double maxMs;
    };
    const Case cases[] = {
        { "not XML, error status", { Mode::reply, "<html>Service unavailable", 503 }, quickMs },
        { "oversized with its length", { Mode::reply, oversized }, quickMs },
        { "oversized without a length", { Mode::replyNoLength, oversized }, quickMs },
        { "cut short", { Mode::replyNoLength, valid.substr(0, valid.size() / 2) }, quickMs },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.script, serverLifetimeMs);
        const auto outcome = runCheck(server.baseUrl(), { 1000, 16384 }, 3 * (int) quickMs);
        ASSERT_TRUE(outcome.called);
        EXPECT_FALSE(outcome.reply.has_value());
        EXPECT_LT(outcome.elapsedMs, c.maxMs);
        EXPECT_EQ(server.requests(), 1);
    }

    // Nobody listening.
    juce::String closedSite;
    {
        LoopbackServer gone({ Mode::reply, valid });
        closedSite = gone.baseUrl();
    }
    const auto refused = runCheck(closedSite, { 1000, 16384 });
    ASSERT_TRUE(refused.called);
    EXPECT_FALSE(refused.reply.has_value());
}

// The limit holds for the whole request, whatever the service does with it:
// redirects (each would otherwise start its own time-outs afresh), headers
// sent a line at a time without end, nothing at all, a body without end. The
// servers keep it up for two minutes: a request that did not keep its limit
// would take that long.
TEST(UpdateCheck, EveryRequestEndsWithinItsLimit)
{
    using Mode = LoopbackServer::Mode;
    // Not whole seconds: the stream's time-outs were, rounded up.
    constexpr int limitMs = 1100;
    // Ten times the most a request ran past its limit on two loaded cores
    // (under 70 ms, in the Debug build and under AddressSanitizer).
    constexpr double marginMs = 800;
    constexpr int serverLifetimeMs = 120000;

    struct Case
    {
        const char* name;
        LoopbackServer::Script script;
    };
    const Case cases[] = {
        { "redirects every request just before the limit", { Mode::redirect, "", 302, limitMs - 100 } },
        { "drips its headers", { Mode::dripHeaders, "" } },
        { "sends nothing", { Mode::hang, "" } },
        { "drips its body", { Mode::drip, "" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.script, serverLifetimeMs);
        const auto outcome = runCheck(server.baseUrl(), { limitMs, 16384 }, limitMs + 3 * (int) marginMs);
        EXPECT_TRUE(outcome.called);
        EXPECT_FALSE(outcome.reply.has_value());
        EXPECT_GE(outcome.elapsedMs, limitMs - 50) << "ended by something other than its limit";
        EXPECT_LT(outcome.elapsedMs, limitMs + marginMs);
        EXPECT_GE(server.requests(), 1);
    }
}

// What a service may rely on from the framework's stream stays: a redirect
// is followed, up to five of them.
TEST(UpdateCheck, RedirectsAreFollowedUpToFive)
{
    using Mode = LoopbackServer::Mode;
    LoopbackServer target({ Mode::reply, nubrix::test::replyXml(true, "2.0.0", "Moved") });
    LoopbackServer mover({ Mode::redirect, target.baseUrl().toStdString() + "/elsewhere" });

    const auto moved = runCheck(mover.baseUrl(), {});
    ASSERT_TRUE(moved.called);
    ASSERT_TRUE(moved.reply.has_value());
    EXPECT_EQ(moved.reply->message, "Moved");
    EXPECT_EQ(target.lastRequestLine(), "GET /elsewhere HTTP/1.1");

    LoopbackServer endless({ Mode::redirect, "" });
    const auto lost = runCheck(endless.baseUrl(), {});
    ASSERT_TRUE(lost.called);
    EXPECT_FALSE(lost.reply.has_value());
    EXPECT_EQ(endless.requests(), 6);
}

TEST(UpdateCheck, DestroyingTheCheckDropsItsReplyAndNothingRunsAfterwards)
{
    for (auto mode : { LoopbackServer::Mode::hang, LoopbackServer::Mode::reply })
    {
        // The reply is held back until after the check is gone, and the
        // request's own limit is longer still: an end that waited for it
        // would take the whole hold.
        using nubrix::test::holdMs;
        LoopbackServer server({ mode, nubrix::test::replyXml(true, "2.0.0", ""), 200, holdMs }, 2 * holdMs);
        bool called = false;
        auto check = std::make_unique<UpdateCheck>(updates::requestAddress(server.baseUrl(), "nubrix", "1.0.0"),
                                                   [&called](const std::optional<UpdateReply>&) { called = true; },
                                                   UpdateCheck::Limits { 2 * holdMs, 16384 });
        ASSERT_TRUE(pumpUntil([&server] { return server.requests() == 1; }));
        EXPECT_TRUE(check->isWaiting());

        const auto destroyMs = millisecondsFor([&check] { check.reset(); });
        EXPECT_EQ(server.answers(), 0) << "the end waited for the answer";
        EXPECT_LT(destroyMs, endLimitMs);

        server.release();
        if (mode == LoopbackServer::Mode::reply)
        {
            ASSERT_TRUE(pumpUntil([&server] { return server.answers() == 1; }));
        }
        nubrix::test::pump(400);
        EXPECT_FALSE(called);
    }
}

// A request that cannot be cancelled (a name lookup that hangs): the check's
// end never waits for it, and its late answer reaches nobody.
TEST(UpdateCheck, DestroyingTheCheckNeverWaitsForItsRequest)
{
    SlowRequests network(nubrix::test::replyXml(true, "2.0.0", "Late"));

    for (const bool performing : { true, false })
    {
        SCOPED_TRACE(performing ? "while its request runs" : "before a thread takes it");
        bool called = false;
        auto check = std::make_unique<UpdateCheck>(nowhere, [&called](const std::optional<UpdateReply>&) { called = true; });
        if (performing)
        {
            ASSERT_TRUE(pumpUntil([&] { return network.running() == 1; }));
        }

        const int finishedBefore = network.counts->finished;
        EXPECT_LT(millisecondsFor([&] { check.reset(); }), endLimitMs);
        EXPECT_EQ(network.counts->finished.load(), finishedBefore) << "the end waited for the request";
        network.release();
        ASSERT_TRUE(network.allFinished());
        EXPECT_FALSE(called);
    }
}

TEST(UpdateCheck, AbandonedRequestsNeitherPileUpThreadsNorHoldUpTheNextCheck)
{
    SlowRequests network(nubrix::test::replyXml(true, "2.0.0", "Fresh"));

    // Three times as many checks as threads: the rest wait their turn.
    std::vector<std::unique_ptr<UpdateCheck>> checks;
    for (int i = 0; i < 3 * UpdateCheck::maxRequestThreads; ++i)
        checks.push_back(std::make_unique<UpdateCheck>(nowhere, [](const std::optional<UpdateReply>&) {}));
    ASSERT_TRUE(pumpUntil([&] { return network.counts->started.load() == UpdateCheck::maxRequestThreads; }));
    nubrix::test::pump(100);
    EXPECT_EQ(network.counts->started.load(), UpdateCheck::maxRequestThreads);
    EXPECT_EQ(UpdateCheck::busyRequestThreads(), UpdateCheck::maxRequestThreads);

    EXPECT_LT(millisecondsFor([&] { checks.clear(); }), endLimitMs);
    EXPECT_EQ(network.counts->finished.load(), 0) << "the end waited for the requests";

    // A new check is answered once the blocked requests end; the abandoned
    // ones that never started are never sent.
    std::optional<UpdateReply> reply;
    UpdateCheck fresh(nowhere, [&reply](const std::optional<UpdateReply>& r) { reply = r; });
    network.hold(false);
    ASSERT_TRUE(pumpUntil([&] { return !fresh.isWaiting(); }));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->message, "Fresh");
    EXPECT_EQ(network.counts->started.load(), UpdateCheck::maxRequestThreads + 1);
    EXPECT_LE(UpdateCheck::busyRequestThreads(), UpdateCheck::maxRequestThreads);
}

namespace
{
// Where the child below leaves word that its request ran to its end.
std::string exitMarker(pid_t parent) { return "/tmp/nubrix-update-exit-" + std::to_string(parent); }
// Where the parent of the abandoning child tells it that its request is in.
std::string abandonMarker(pid_t parent) { return "/tmp/nubrix-update-abandon-" + std::to_string(parent); }

// Starts this program again to run one test of it.
bool startChild(juce::ChildProcess& child, const char* test)
{
    return child.start(juce::StringArray {
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
        juce::String("--gtest_filter=UpdateCheck.") + test, "--gtest_also_run_disabled_tests" });
}
} // namespace

// Run only as the child of the next test: a request still runs when the
// program ends, after the framework has shut down, as when a host unloads
// the plug-in right after removing it.
TEST(UpdateCheck, DISABLED_ProgramEndsWhileARequestRuns)
{
    auto started = std::make_shared<std::atomic<bool>>(false);
    updates::requestPerformer() = [started, marker = exitMarker(::getppid())](
                                      const juce::URL&, const updates::Limits&,
                                      const std::atomic<bool>&) -> std::optional<juce::MemoryBlock> {
        started->store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        std::ofstream(marker) << "ended";
        return std::nullopt;
    };
    auto check = std::make_unique<UpdateCheck>(nowhere, [](const std::optional<UpdateReply>&) {});
    ASSERT_TRUE(pumpUntil([&] { return started->load(); }));
    check.reset();
}

TEST(UpdateCheck, RequestsStillRunningAreJoinedWhenTheProgramEnds)
{
    const auto marker = exitMarker(::getpid());
    std::remove(marker.c_str());

    juce::ChildProcess child;
    ASSERT_TRUE(startChild(child, "DISABLED_ProgramEndsWhileARequestRuns"));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE(child.waitForProcessToFinish(20000));
    EXPECT_EQ(child.getExitCode(), 0u) << output;

    // The request's thread ran to its end before the program was gone.
    std::string word;
    std::ifstream(marker) >> word;
    EXPECT_EQ(word, "ended");
    std::remove(marker.c_str());
}

// Run only as the child of the next test: a check with the shipped limit is
// abandoned while its request runs, as when the window closes, and the
// program ends.
TEST(UpdateCheck, DISABLED_ProgramEndsAfterAbandoningACheck)
{
    const auto site = juce::SystemStats::getEnvironmentVariable("NUBRIX_UPDATE_TEST_SITE", {});
    ASSERT_TRUE(site.isNotEmpty());
    auto check = std::make_unique<UpdateCheck>(updates::requestAddress(site, "nubrix", "1.0.0"),
                                               [](const std::optional<UpdateReply>&) {});
    const auto marker = abandonMarker(::getppid());
    ASSERT_TRUE(pumpUntil([&] { return juce::File(marker).exists(); }, nubrix::test::holdMs));
    check.reset();
}

// The end of the program joins the request's thread: after a check is
// abandoned it waits at most the request's limit, whatever the service does
// (here: a redirect just before the limit, every time).
TEST(UpdateCheck, AProgramThatAbandonsACheckEndsWithinTheLimit)
{
    const int limitMs = UpdateCheck::Limits {}.timeoutMs;
    LoopbackServer server({ LoopbackServer::Mode::redirect, "", 302, limitMs - 500 }, 10 * limitMs);
    ::setenv("NUBRIX_UPDATE_TEST_SITE", server.baseUrl().toRawUTF8(), 1);
    const auto marker = abandonMarker(::getpid());
    std::remove(marker.c_str());

    juce::ChildProcess child;
    ASSERT_TRUE(startChild(child, "DISABLED_ProgramEndsAfterAbandoningACheck"));
    const bool requested = pumpUntil([&] { return server.requests() >= 1; }, nubrix::test::holdMs);
    std::ofstream(marker) << "abandon";

    // Its output is a few lines, read once it has ended.
    const auto abandoned = juce::Time::getMillisecondCounterHiRes();
    const bool ended = child.waitForProcessToFinish(limitMs);
    const auto endMs = juce::Time::getMillisecondCounterHiRes() - abandoned;
    if (!ended)
        child.kill();
    const auto output = child.readAllProcessOutput();
    std::remove(marker.c_str());

    ASSERT_TRUE(requested) << output;
    EXPECT_TRUE(ended) << "the program waited " << endMs << " ms for its abandoned request";
    EXPECT_EQ(child.getExitCode(), 0u) << output;
}
