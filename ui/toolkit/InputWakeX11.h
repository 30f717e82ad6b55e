#pragma once

// The X side of InputWake, kept apart from the framework's headers, whose
// names clash with Xlib's.
namespace nubrix::x11wake
{
// A connection of our own to the X server that the framework uses (the
// DISPLAY variable), through libX11 loaded at run time as the framework loads
// it; null when there is none.
void* open();
void close(void* connection);

// Sends the window an empty client message (a type of our own, which the
// framework ignores); it reaches the client that created the window.
void send(void* connection, unsigned long window);
} // namespace nubrix::x11wake
