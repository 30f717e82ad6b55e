#pragma once

#include <JuceHeader.h>

//==============================================================================
// Keeps the framework answering X input that it has already read but not
// handled.
//
// On Linux the framework handles X events only when its connection to the X
// server has new data. Whatever reads from that connection outside the
// framework's event handling (isShowing() asks the server whether the window
// is minimised; the OpenGL drawing thread asks for the window's size; each
// frame's check for finished paints, the desktop's mouse poll and the popup
// menu timers read too) takes the events that have come in meanwhile into
// Xlib's queue, and there they stay until something more arrives. A click made
// at such a moment went unanswered until the mouse moved again: the menu
// button stayed dark or lit, no menu came, and the next click opened and
// closed it at once. A key typed into an open prompt waited the same way.
//
// wake() looks at that queue; when events wait there it has the framework's
// own reader of the connection handle them, from the message loop, as the
// connection's data would have. It runs on every frame of the window's peer,
// whether or not the editor's refresh pass runs, so queued input waits one
// frame at most; the editor also calls it after each refresh pass, whose own
// requests read. It makes no request and opens no connection. Without X (no
// display, other systems) it does nothing. Message thread only.
class InputWake : private juce::AsyncUpdater
{
public:
    // Woken on every frame of the peer this window is on, once it has one.
    explicit InputWake(juce::Component& window);
    ~InputWake() override { cancelPendingUpdate(); }

    void wake();

private:
    void handleAsyncUpdate() override;

    juce::VBlankAttachment frames;

    JUCE_DECLARE_NON_COPYABLE(InputWake)
};
