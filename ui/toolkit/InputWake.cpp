// The framework's X declarations come only with this switch.
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "ui/toolkit/InputWake.h"

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace
{
// The framework's connection when Xlib holds events read from it that the
// framework has not handled yet.
::Display* connectionWithQueuedEvents()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return nullptr;
    // QueuedAlready: only what Xlib holds; neither reads nor flushes.
    return juce::X11Symbols::getInstance()->xEventsQueued(display, QueuedAlready) > 0 ? display : nullptr;
}
} // namespace

void InputWake::wake()
{
    if (connectionWithQueuedEvents() != nullptr)
        triggerAsyncUpdate();
}

// From the message loop rather than inside the caller's pass: what the events
// do (a click opening a menu) happens as it would for data on the connection.
void InputWake::handleAsyncUpdate()
{
    if (auto* display = connectionWithQueuedEvents())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(
            juce::X11Symbols::getInstance()->xConnectionNumber(display));
}
#else
void InputWake::wake() {}
void InputWake::handleAsyncUpdate() {}
#endif
