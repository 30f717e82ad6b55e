// The X error guard on connections of the test's own: one stands for the
// plug-in's connection, one for the host's. The guard's state lasts for the
// process, so the cases run in this order (CTest runs each alone anyway).
#include <gtest/gtest.h>

#include "core/HostXErrors.h"
#include "x11_error_probe.h"

namespace
{
TEST(XErrorGuard, DropsThePluginsErrorsPassesTheHostsOnAndLeavesWhenThePluginsConnectionCloses)
{
    xprobe::installCountingHandler();
    auto* host = xprobe::openConnection();
    auto* plugin = xprobe::openConnection();
    ASSERT_NE(host, nullptr);
    ASSERT_NE(plugin, nullptr);

    hostx::guardPluginConnection(plugin);
    hostx::guardPluginConnection(plugin); // once is enough
    EXPECT_TRUE(hostx::isGuardInstalled());
    EXPECT_FALSE(xprobe::countingHandlerIsCurrent());

    xprobe::causeError(plugin);
    xprobe::causeError(host);
    xprobe::causeError(host);
    EXPECT_EQ(xprobe::errorsOn(plugin), 0);
    EXPECT_EQ(xprobe::errorsOn(host), 2);

    // Closing the plug-in's connection takes the guard out: the host's
    // handler is the process's handler again.
    xprobe::closeConnection(plugin);
    EXPECT_FALSE(hostx::isGuardInstalled());
    EXPECT_TRUE(xprobe::countingHandlerIsCurrent());
    xprobe::causeError(host);
    EXPECT_EQ(xprobe::errorsOn(host), 3);

    // A new connection of the plug-in's is guarded anew.
    auto* reopened = xprobe::openConnection();
    ASSERT_NE(reopened, nullptr);
    hostx::guardPluginConnection(reopened);
    xprobe::causeError(reopened);
    xprobe::causeError(host);
    EXPECT_EQ(xprobe::errorsOn(reopened), 0);
    EXPECT_EQ(xprobe::errorsOn(host), 4);
    xprobe::closeConnection(reopened);
    EXPECT_TRUE(xprobe::countingHandlerIsCurrent());

    xprobe::closeConnection(host);
}

TEST(XErrorGuard, StaysInPlaceUnderAHandlerInstalledAfterIt)
{
    xprobe::installCountingHandler();
    auto* host = xprobe::openConnection();
    auto* plugin = xprobe::openConnection();
    ASSERT_NE(host, nullptr);
    ASSERT_NE(plugin, nullptr);

    hostx::guardPluginConnection(plugin);
    xprobe::installLayerAbove();
    xprobe::closeConnection(plugin);

    // The later handler is left in place and still reaches the host's
    // through the guard, which cannot go (its library stays loaded).
    EXPECT_TRUE(hostx::isGuardInstalled());
    EXPECT_TRUE(xprobe::layerAboveIsCurrent());
    const auto before = xprobe::errorsOn(host);
    xprobe::causeError(host);
    EXPECT_EQ(xprobe::errorsOn(host), before + 1);
    EXPECT_EQ(xprobe::layerAboveCalls(), 1);

    xprobe::closeConnection(host);
}
} // namespace
