#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "support/GridFixture.h"
#include "support/RealInput.h"
#include "support/WindowFixture.h"
#include "x11_screen.h"

// What the desktop tests share: real clicks, and the framework's popup menu
// windows as they find them.
namespace nubrix::test
{
// A click as a person makes one: the pointer goes there, the button goes
// down and a moment later up, the message loop turning all along.
inline void clickLikeAPerson(juce::Point<int> screen)
{
    ASSERT_TRUE(x11::movePointer(screen.x, screen.y));
    GridFixture::pumpMessages(20);
    ASSERT_TRUE(x11::leftButton(true));
    GridFixture::pumpMessages(20);
    ASSERT_TRUE(x11::leftButton(false));
    GridFixture::pumpMessages(10);
}

inline unsigned long nativeWindowOf(juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

// The open popup menu's window, if any. Asked without isShowing(), which
// would send the X server a request on the framework's connection.
inline juce::Component* openMenu()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* menu = desktop.getComponent(i);
            menu->getName() == "menu" && menu->isVisible() && menu->getPeer() != nullptr)
            return menu;
    return nullptr;
}

// The window opened at 1200 x 800, OpenGL on as it is by default (its drawing
// thread asks the X server too), framed and shown by the window manager
// before each test.
struct ShownWindowTest : ::testing::Test
{
    ShownWindowTest()
    {
        e.settings().song.windowWidth = 1200;
        e.settings().song.windowHeight = 800;
        e.open(true);
    }

    void SetUp() override
    {
        ASSERT_NE(w().getPeer(), nullptr);
        ASSERT_TRUE(waitUntil([this] { return w().isShowing() && x11::isViewableAbove(window(), window()); }));
    }

    NubrixAudioProcessorEditor& w() { return *e.editor; }
    unsigned long window() { return nativeWindowOf(w()); }

    OpenEditor e { OpenEditor::Closed {}, false };
};

// An item of an open menu, found by the start of its text.
inline juce::Component* menuItem(juce::Component& menu, const juce::String& textStart)
{
    for (auto* item : menu.getChildren())
        if (auto* handler = item->getAccessibilityHandler(); handler != nullptr
                                                              && handler->getTitle().startsWith(textStart))
            return item;
    return nullptr;
}
} // namespace nubrix::test
