/*
 * Drives real X pointer input with the xdotool program and turns the message loop while it runs
 * and while a test waits for a condition; waitUntil polls in 10 ms steps and can stir the X
 * connection.
 */
#include "support/RealInput.h"

#include "support/GridFixture.h"

#include <gtest/gtest.h>

namespace nubrix::test
{
namespace
{
// Setting each peer's title to its component's name changes a window property, giving the
// connection something new to read.
void stirTheConnection()
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer(i))
            peer->setTitle(peer->getComponent().getName());
}
} // namespace

bool xdotool(const juce::String& arguments)
{
    juce::ChildProcess process;
    if (!process.start("xdotool " + arguments))
    {
        ADD_FAILURE() << "xdotool is missing (tools/install-deps)";
        return false;
    }
    while (process.isRunning())
        GridFixture::pumpMessages(5);
    const auto exitCode = process.getExitCode();
    EXPECT_EQ(exitCode, 0u) << arguments;
    GridFixture::pumpMessages(30);
    return exitCode == 0;
}

bool waitUntil(const std::function<bool()>& done, int milliseconds, bool stir)
{
    for (int waited = 0; waited < milliseconds && !done(); waited += 10)
    {
        GridFixture::pumpMessages(10);
        // With 10 ms steps, waited is 90, 190, 290 and so on here, so the stir runs once per 100
        // ms.
        if (stir && waited % 100 == 90)
            stirTheConnection();
    }
    return done();
}

void settle()
{
    waitUntil([] { return false; }, 300);
}

void clickAt(juce::Point<int> screen)
{
    xdotool("mousemove " + juce::String(screen.x) + " " + juce::String(screen.y) + " click 1");
}

void clickOn(juce::Component& component) { clickAt(component.getScreenBounds().getCentre()); }
} // namespace nubrix::test
