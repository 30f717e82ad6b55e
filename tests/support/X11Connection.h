#pragma once

// A connection of a test's own to the X server, closed when it goes. Include
// only where Xlib's names meet no JUCE header.

#include <X11/Xlib.h>

namespace nubrix::test::x11
{
struct Connection
{
    Connection() : display(XOpenDisplay(nullptr)) {}
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display;
};
} // namespace nubrix::test::x11
