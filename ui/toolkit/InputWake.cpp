#include "ui/toolkit/InputWake.h"

#include "core/HostXErrors.h"

InputWake::InputWake(juce::Component& window) : frames(&window, [this] { wake(); }) {}

void InputWake::wake()
{
    if (hostx::hasQueuedInput())
        triggerAsyncUpdate();
}

// From the message loop rather than inside the caller's pass: what the events
// do (a click opening a menu) happens as it would for data on the connection.
void InputWake::handleAsyncUpdate()
{
    hostx::handleQueuedInput();
}
