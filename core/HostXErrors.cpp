#include "core/HostXErrors.h"

#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)

 // The framework's window system with Xlib's declarations, which the rest of
 // the code keeps out: their names clash.
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
 #include <juce_gui_basics/juce_gui_basics.h>
 #include <juce_events/native/juce_linux_EventLoopInternal.h>

 #include <atomic>
 #include <dlfcn.h>
 #include <mutex>

namespace
{
// The framework loads Xlib at run time and the plug-in does not link it, so
// the few calls the guard needs are looked up in the copy already loaded.
using CloseDisplayProc = int (*)(Display*, XExtCodes*);

struct Xlib
{
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;
    decltype(&XAddExtension) addExtension = nullptr;
    CloseDisplayProc (*setCloseDisplay)(Display*, int, CloseDisplayProc) = nullptr; // XESetCloseDisplay

    bool load()
    {
        if (setErrorHandler != nullptr)
            return true;
        // Only a library that is there already: without Xlib there is nothing
        // to guard. The handle is never closed, as the handler may live in it.
        void* handle = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr)
            return false;
        auto* set = reinterpret_cast<decltype(setErrorHandler)>(dlsym(handle, "XSetErrorHandler"));
        auto* add = reinterpret_cast<decltype(addExtension)>(dlsym(handle, "XAddExtension"));
        auto* close = reinterpret_cast<decltype(setCloseDisplay)>(dlsym(handle, "XESetCloseDisplay"));
        if (set == nullptr || add == nullptr || close == nullptr)
            return false;
        setErrorHandler = set;
        addExtension = add;
        setCloseDisplay = close;
        return true;
    }
};

Xlib xlib;
std::mutex guardLock; // arming and disarming; never the error path
bool installed = false;
bool pinned = false;

// Read by the handler on whichever thread meets an error.
std::atomic<Display*> pluginDisplay { nullptr };
std::atomic<XErrorHandler> previousHandler { nullptr };

int onXError(Display* display, XErrorEvent* event)
{
    if (display != nullptr && display == pluginDisplay.load())
        return 0;
    // Null only in the moment between installing and recording the previous
    // handler: the error is dropped rather than sent nowhere.
    if (auto* previous = previousHandler.load())
        return previous(display, event);
    return 0;
}

// A handler installed after ours may have kept ours to call on: then ours
// stays in place and this library must never be unmapped under it.
void pinThisLibrary()
{
    if (pinned)
        return;
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&onXError), &info) != 0 && info.dli_fname != nullptr)
        pinned = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

// Puts the previous handler back if ours is the one in place. Xlib has no
// way to ask which handler is current without setting one, so a handler
// found on top of ours is set back at once.
void removeHandler()
{
    if (!installed)
        return;
    auto* current = xlib.setErrorHandler(previousHandler.load());
    if (current == &onXError)
    {
        installed = false;
        return;
    }
    xlib.setErrorHandler(current);
    pinThisLibrary();
}

// Xlib calls this from XCloseDisplay once the connection's last requests are
// answered: every error the plug-in could cause on it has come by then.
int onPluginDisplayClosing(Display* display, XExtCodes*)
{
    const std::lock_guard<std::mutex> lock(guardLock);
    if (pluginDisplay.load() != display)
        return 0;
    pluginDisplay.store(nullptr);
    removeHandler();
    return 0;
}

// At unload, should the connection never have closed: nothing of ours may
// stay installed in a library that is about to go.
struct UnloadGuard
{
    ~UnloadGuard()
    {
        const std::lock_guard<std::mutex> lock(guardLock);
        pluginDisplay.store(nullptr);
        removeHandler();
    }
};
UnloadGuard unloadGuard;
} // namespace

namespace hostx
{
void guardPluginConnection(void* handle)
{
    auto* display = static_cast<Display*>(handle);
    if (display == nullptr)
        return;

    const std::lock_guard<std::mutex> lock(guardLock);
    if (pluginDisplay.load() == display || !xlib.load())
        return;

    // Hear of the connection closing, to take the handler out then.
    auto* codes = xlib.addExtension(display);
    if (codes == nullptr)
        return;
    xlib.setCloseDisplay(display, codes->extension, &onPluginDisplayClosing);

    pluginDisplay.store(display);
    if (!installed)
    {
        previousHandler.store(xlib.setErrorHandler(&onXError));
        installed = true;
    }
}

void* frameworkConnection()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

bool hasQueuedInput()
{
    auto* display = static_cast<Display*>(frameworkConnection());
    // QueuedAlready: only what Xlib holds; neither reads nor flushes.
    return display != nullptr && juce::X11Symbols::getInstance()->xEventsQueued(display, QueuedAlready) > 0;
}

void handleQueuedInput()
{
    if (hasQueuedInput())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(
            juce::X11Symbols::getInstance()->xConnectionNumber(static_cast<Display*>(frameworkConnection())));
}

bool isGuardInstalled()
{
    const std::lock_guard<std::mutex> lock(guardLock);
    return installed;
}
} // namespace hostx

#else

namespace hostx
{
void guardPluginConnection(void*) {}
void* frameworkConnection() { return nullptr; }
bool hasQueuedInput() { return false; }
void handleQueuedInput() {}
bool isGuardInstalled() { return false; }
} // namespace hostx

#endif
