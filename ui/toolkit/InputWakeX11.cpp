// Xlib's headers only, never the framework's: their names clash.
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
#include "ui/toolkit/InputWakeX11.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace nubrix::x11wake
{
namespace
{
struct Connection
{
    void* library = nullptr;
    Display* display = nullptr;
    Atom type = 0;
    decltype(&XSendEvent) sendEvent = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
};

template <typename Function>
Function find(void* library, const char* name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}
} // namespace

void* open()
{
    // The framework has loaded it already when a window exists; this only
    // takes another reference.
    auto* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;

    auto connection = std::make_unique<Connection>();
    connection->library = library;
    const auto openDisplay = find<decltype(&XOpenDisplay)>(library, "XOpenDisplay");
    const auto internAtom = find<decltype(&XInternAtom)>(library, "XInternAtom");
    connection->sendEvent = find<decltype(&XSendEvent)>(library, "XSendEvent");
    connection->flush = find<decltype(&XFlush)>(library, "XFlush");
    connection->closeDisplay = find<decltype(&XCloseDisplay)>(library, "XCloseDisplay");

    if (openDisplay != nullptr && internAtom != nullptr && connection->sendEvent != nullptr
        && connection->flush != nullptr && connection->closeDisplay != nullptr)
    {
        // The server the framework connects to.
        const char* name = std::getenv("DISPLAY");
        connection->display = openDisplay(name != nullptr && *name != 0 ? name : ":0.0");
    }
    if (connection->display != nullptr)
        connection->type = internAtom(connection->display, "_NUBRIX_INPUT_WAKE", False);

    if (connection->type == 0)
    {
        close(connection.release());
        return nullptr;
    }
    return connection.release();
}

void close(void* handle)
{
    auto* connection = static_cast<Connection*>(handle);
    if (connection == nullptr)
        return;
    if (connection->display != nullptr)
        connection->closeDisplay(connection->display);
    if (connection->library != nullptr)
        dlclose(connection->library);
    delete connection;
}

void send(void* handle, unsigned long window)
{
    auto* connection = static_cast<Connection*>(handle);
    if (connection == nullptr || window == 0)
        return;

    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) window;
    event.xclient.message_type = connection->type;
    event.xclient.format = 32;

    // No event mask: the event goes to the client that created the window.
    // Nothing waits for a reply, so this connection never reads.
    connection->sendEvent(connection->display, (Window) window, False, NoEventMask, &event);
    connection->flush(connection->display);
}
} // namespace nubrix::x11wake
#endif
