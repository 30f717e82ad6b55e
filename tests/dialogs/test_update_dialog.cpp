#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "DialogsFixture.h"
#include "LoopbackServer.h"

// The update check as the window runs it: the silent check once per
// instance, the check from the about box, the dialog that shows the result,
// and the cases where nothing may be shown or replaced.

using nubrix::test::dump;
using nubrix::test::endLimitMs;
using nubrix::test::Instance;
using nubrix::test::LoopbackServer;
using nubrix::test::millisecondsFor;
using nubrix::test::OpenedPages;
using nubrix::test::pump;
using nubrix::test::pumpUntil;
using nubrix::test::replyXml;
using nubrix::test::SlowRequests;

namespace
{
const juce::String aboutTitle = "About";
const juce::String newVersionDialog = "Check For Updates | There is a new update available, v2.0.0 | Fixes | Faster"
                                      " <DOWNLOAD> <CANCEL>";

// Waits until the server has answered that many requests, and for the
// answer to reach the window and be handled.
void settle(LoopbackServer& server, int answers)
{
    ASSERT_TRUE(pumpUntil([&] { return server.answers() >= answers; }));
    pump(400);
}

// The dialog that a reply shows, given time to arrive on a slow machine.
juce::String shownDialog(Instance& instance, const juce::String& expected)
{
    pumpUntil([&] { return dump(instance.prompt()) == expected; }, 5000);
    return dump(instance.prompt());
}

// Opens the about box and presses its "Check For Update".
void checkFromAboutBox(Instance& instance)
{
    instance.editor->showAboutDialog();
    ASSERT_EQ(instance.prompt().titleLabel.getText(), aboutTitle);
    instance.press(*instance.prompt().custom2Button);
}
} // namespace

TEST(UpdateDialog, SilentCheckRunsOncePerInstanceAndOffersTheDownload)
{
    LoopbackServer server({ LoopbackServer::Mode::reply, replyXml(true, "2.0.0", "Fixes\r\nFaster") });

    // DOWNLOAD opens the download page; CANCEL and the close button open
    // nothing. Each needs a fresh instance: only its first window checks.
    struct Case
    {
        const char* button;
        bool opensPage;
    };
    const Case cases[] = { { "DOWNLOAD", true }, { "CANCEL", false }, { "close", false } };

    int expectedRequests = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.button);
        OpenedPages opened;
        Instance instance(server.baseUrl());
        instance.open();
        EXPECT_TRUE(instance.settings().updateCheckedThisSession.get());
        settle(server, ++expectedRequests);
        EXPECT_EQ(server.lastRequestLine(), "GET /license/checkforupdate/nubrix?currentVersion=1.0.0 HTTP/1.1");
        ASSERT_EQ(shownDialog(instance, newVersionDialog), newVersionDialog);

        auto& prompt = instance.prompt();
        auto* button = juce::String(c.button) == "DOWNLOAD" ? prompt.okButton.get()
                       : juce::String(c.button) == "CANCEL" ? prompt.cancelButton.get()
                                                            : prompt.closeButton.get();
        instance.press(*button);
        EXPECT_EQ(dump(prompt), "hidden");
        EXPECT_EQ(opened.pages, c.opensPage ? juce::StringArray({ server.baseUrl() + "/nubrix/#download" })
                                            : juce::StringArray());

        // Later windows of the same instance do not ask again.
        instance.open();
        instance.open();
        pump(400);
        EXPECT_EQ(server.requests(), expectedRequests);
        EXPECT_EQ(dump(instance.prompt()), "hidden");
    }
}

TEST(UpdateDialog, StartupSettingDecidesTheSilentCheckNotTheUsersOwn)
{
    LoopbackServer server({ LoopbackServer::Mode::reply, replyXml(false, "", "Up to date") });
    Instance instance(server.baseUrl(), false);

    instance.open();
    pump(400);
    EXPECT_EQ(server.requests(), 0);
    EXPECT_FALSE(instance.settings().updateCheckedThisSession.get());

    // The about box's button asks all the same, and shows even "nothing new".
    checkFromAboutBox(instance);
    settle(server, 1);
    const juce::String upToDate = "Check For Updates | Up to date <OK>";
    EXPECT_EQ(shownDialog(instance, upToDate), upToDate);
    EXPECT_FALSE(instance.settings().updateCheckedThisSession.get());

    // Switched on later (in the settings file, which each window reads):
    // the next window of this instance checks, silently.
    instance.settings().checkForUpdates = true;
    instance.settings().save();
    instance.open();
    settle(server, 2);
    EXPECT_TRUE(instance.settings().updateCheckedThisSession.get());
    EXPECT_EQ(dump(instance.prompt()), "hidden");
}

TEST(UpdateDialog, NothingNewIsShownOnlyWhenTheUserAsked)
{
    OpenedPages opened;
    // Held back a little, so that the user asks while the silent check waits.
    LoopbackServer server({ LoopbackServer::Mode::reply, replyXml(false, "", "No update\r\n\r\nEnjoy"), 200, 300 });

    {
        Instance silent(server.baseUrl());
        silent.open();
        settle(server, 1);
        EXPECT_EQ(dump(silent.prompt()), "hidden");
    }

    // The user's request joins the silent one under way: one request, and
    // its answer is shown because the user asked.
    Instance instance(server.baseUrl());
    instance.open();
    checkFromAboutBox(instance);
    EXPECT_EQ(instance.prompt().titleLabel.getText(), aboutTitle) << "stays up until the result replaces it";
    settle(server, 2);
    EXPECT_EQ(server.requests(), 2);
    const juce::String noUpdate = "Check For Updates | No update | Enjoy <OK>";
    EXPECT_EQ(shownDialog(instance, noUpdate), noUpdate);

    instance.press(*instance.prompt().okButton);
    EXPECT_EQ(dump(instance.prompt()), "hidden");
    EXPECT_TRUE(opened.pages.isEmpty());
}

TEST(UpdateDialog, WithoutAUsableReplyTheAboutBoxStaysAsItWas)
{
    using Mode = LoopbackServer::Mode;
    const std::string oversized = replyXml(true, "2.0.0", std::string(40000, 'x'));
    struct Case
    {
        const char* name;
        LoopbackServer::Script script;
    };
    const Case cases[] = {
        { "not XML", { Mode::reply, "Service unavailable", 503 } },
        { "oversized", { Mode::reply, oversized } },
        { "oversized without a length", { Mode::replyNoLength, oversized } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.script);
        Instance instance(server.baseUrl(), false);
        instance.open();
        checkFromAboutBox(instance);
        const auto aboutBox = dump(instance.prompt());

        settle(server, 1);
        EXPECT_EQ(dump(instance.prompt()), aboutBox);
        EXPECT_EQ(server.requests(), 1);
    }
}

TEST(UpdateDialog, AReplyNeverReplacesADialogTheUserIsWorkingIn)
{
    for (const bool userInitiated : { false, true })
    {
        SCOPED_TRACE(userInitiated ? "from the about box" : "silent");
        LoopbackServer server({ LoopbackServer::Mode::reply, replyXml(true, "2.0.0", "Fixes"), 200, 500 });
        Instance instance(server.baseUrl(), !userInitiated);
        instance.open();
        if (userInitiated)
            checkFromAboutBox(instance);

        // A rename opens while the request waits, and the user types over
        // the selected name.
        auto& prompt = instance.prompt();
        prompt.init("Rename Pattern");
        auto* field = prompt.addTextEdit("Name", "Pattern 1", 40, true);
        prompt.show([](int) { return true; });
        field->keyPressed(juce::KeyPress('X', 0, 'X'));
        const juce::String renaming = "Rename Pattern | Name | [Name: X] <OK> <CANCEL>";
        ASSERT_EQ(dump(prompt), renaming);

        settle(server, 1);
        EXPECT_EQ(dump(prompt), renaming);
        EXPECT_EQ(server.requests(), 1);
    }
}

TEST(UpdateDialog, ClosingTheWindowBeforeTheReplyDropsIt)
{
    using Mode = LoopbackServer::Mode;
    for (auto mode : { Mode::hang, Mode::reply })
    {
        SCOPED_TRACE(mode == Mode::hang ? "server hangs" : "reply after closing");
        // The answer is held back until the window has closed: a close that
        // waited for the request would wait out the request's limit (10 s).
        LoopbackServer server({ mode, replyXml(true, "2.0.0", "Fixes"), 200, nubrix::test::holdMs });
        Instance instance(server.baseUrl());
        instance.open();
        ASSERT_TRUE(pumpUntil([&] { return server.requests() == 1; }));

        EXPECT_LT(millisecondsFor([&] { instance.close(); }), endLimitMs);
        EXPECT_EQ(server.answers(), 0) << "the close waited for the answer";

        // The answer, if any, finds no window; the next one does not ask again.
        server.release();
        if (mode == Mode::reply)
            settle(server, 1);
        instance.open();
        pump(400);
        EXPECT_EQ(dump(instance.prompt()), "hidden");
        EXPECT_EQ(server.requests(), 1);
    }
}

// The host's message thread never waits for the network: with a request
// that blocks for seconds and cannot be cancelled, the window closes and
// the instance goes at once; the answer that comes later touches nothing.
TEST(UpdateDialog, ClosingTheWindowOrRemovingTheInstanceNeverWaitsForTheRequest)
{
    for (const bool removeInstance : { false, true })
    {
        SCOPED_TRACE(removeInstance ? "instance removed" : "window closed");
        SlowRequests network(replyXml(true, "2.0.0", "Fixes"));
        auto instance = std::make_unique<Instance>("http://update.invalid");
        instance->open();
        ASSERT_TRUE(pumpUntil([&] { return network.running() == 1; }));

        EXPECT_LT(millisecondsFor([&] {
                      if (removeInstance)
                          instance.reset();
                      else
                          instance->close();
                  }),
                  endLimitMs);
        EXPECT_EQ(network.running(), 1) << "the end waited for the request";

        network.release();
        ASSERT_TRUE(network.allFinished());
        if (instance != nullptr)
        {
            instance->open();
            pump(200);
            EXPECT_EQ(dump(instance->prompt()), "hidden");
            EXPECT_EQ(network.counts->started.load(), 1);
        }
    }
}
