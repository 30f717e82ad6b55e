// The host's message loop on Linux, its own X connection included. JUCE's
// X11 declarations come only with this switch, so they stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <JuceHeader.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

void runHostLoop(int milliseconds);

namespace
{
// JUCE's Linux message loop hands X events on only when the connection's
// socket has data. A request that waits for a reply (a size query, a sync)
// makes Xlib read the events that came before the reply into its own queue,
// and there they wait for the next data on the socket, which under a bare X
// server (no window manager, no user) may never come. An Xlib client's loop
// must take them too: they go to JUCE's own reader of the connection.
void dispatchXEventsAlreadyRead()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display != nullptr && XEventsQueued(display, QueuedAlready) > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(display));
}
} // namespace

void runHostLoop(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        dispatchXEventsAlreadyRead();
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
}
