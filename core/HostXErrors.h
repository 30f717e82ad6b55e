#pragma once

// Xlib keeps one error handler for the whole process, and a GTK host's
// handler ends the program. A plug-in's window often outlives the host's
// window it sits in for a moment (the host tears its own down first), so the
// plug-in's requests on a dead window raise errors that must never reach the
// host. Once guarded, errors on the plug-in's own X connection are dropped;
// errors on every other connection go on to the handler that was there
// before, unchanged. The guard takes itself out when that connection closes;
// when it cannot (a handler installed after it may still call it), the
// plug-in's library stays loaded for the rest of the process instead.
//
// Linux and BSD only; elsewhere these do nothing. Not for the audio thread.
namespace hostx
{
// Guards the plug-in's connection (an Xlib Display*). Called again with the
// same connection it does nothing; with a new one (the old closed) it guards
// that one.
void guardPluginConnection(void* display);

// The X connection (an Xlib Display*) that the framework in this library
// opened, or null while it has none.
void* frameworkConnection();

// The framework handles X events only when its connection's socket has new
// data. A call that waits for a reply on the connection (a size query, a
// sync) makes Xlib read the events that came before the reply into its own
// queue, where they wait for the next data, which may not come for a long
// while. These look at that queue without a request and hand what waits there
// to the framework's own reader of the connection, as data would have.
// Message thread only.
bool hasQueuedInput();
void handleQueuedInput();

// Whether the guard's handler is installed now; for tests and diagnostics.
bool isGuardInstalled();
} // namespace hostx
