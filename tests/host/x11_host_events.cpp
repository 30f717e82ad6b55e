// The host's message loop on Linux, its own X connection included.
#include <JuceHeader.h>

#include "core/HostXErrors.h"

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

void runHostLoop(int milliseconds);

void runHostLoop(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        // Under a bare X server (no window manager, no user) new data may
        // never come to take input that Xlib already read: an Xlib client's
        // loop must hand it on too.
        hostx::handleQueuedInput();
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
}
