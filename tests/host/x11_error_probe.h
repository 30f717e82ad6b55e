#pragma once

#include <vector>

// The X error handler a GTK host installs, as a test sees it: errors are
// counted by connection (an Xlib Display*) instead of ending the program.
namespace xprobe
{
// Installs the counting handler.
void installCountingHandler();
// Whether the counting handler is the process's handler now (what was
// installed on top of it stays in place).
bool countingHandlerIsCurrent();

// Another library's handler installed on top of whatever is there, which
// passes every error on to the handler it replaced.
void installLayerAbove();
bool layerAboveIsCurrent();
int layerAboveCalls();

long errorsOn(void* display);
// Errors on every connection but these.
long errorsOutside(const std::vector<void*>& displays);

// A connection of the test's own, and errors or requests on one.
void* openConnection();
void closeConnection(void* display);
void causeError(void* display);
void destroyWindow(void* display, unsigned long window);
void sync(void* display);
} // namespace xprobe
