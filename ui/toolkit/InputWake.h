#pragma once

#include <JuceHeader.h>

#include <memory>

//==============================================================================
// Keeps the framework answering X input that it has already read but not
// handled.
//
// On Linux the framework handles X events only when its connection to the X
// server has new data. Whatever reads from that connection outside the
// framework's event handling (isShowing() asks the server whether the window
// is minimised; the OpenGL drawing thread asks for the window's size; the
// repaint and popup menu timers read too) takes the events that have come in
// meanwhile into Xlib's queue, and there they stay until something more
// arrives. A click made at such a moment went unanswered until the mouse
// moved again: the menu button stayed dark or lit, no menu came, and the next
// click opened and closed it at once.
//
// wake() sends the window an empty event through a connection of its own:
// the framework's connection then has data, and the framework handles every
// queued event. The editor calls it on every refresh pass, so queued input
// waits one pass at most. Without X (no display, no libX11, other systems)
// it does nothing. Message thread only.
class InputWake
{
public:
    InputWake();
    ~InputWake();

    // The component's window (its peer's, which the framework created) gets
    // the empty event. Nothing happens while the component is off the
    // desktop.
    void wake(juce::Component& component);

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
    bool tried = false;

    JUCE_DECLARE_NON_COPYABLE(InputWake)
};
