// A host's X error handler that counts errors by connection, and a
// connection of the host's own to cause errors on. Kept apart from JUCE's
// headers, whose names clash with Xlib's.
#include "x11_error_probe.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace
{
std::mutex countsLock;
std::vector<std::pair<void*, long>> counts; // connection, errors seen
XErrorHandler belowLayer = nullptr;
std::atomic<int> layerCalls { 0 };

int layerAbove(Display* display, XErrorEvent* event)
{
    ++layerCalls;
    return belowLayer != nullptr ? belowLayer(display, event) : 0;
}

int countError(Display* display, XErrorEvent*)
{
    const std::lock_guard<std::mutex> lock(countsLock);
    for (auto& entry : counts)
        if (entry.first == display)
        {
            ++entry.second;
            return 0;
        }
    counts.emplace_back(display, 1);
    return 0;
}
} // namespace

namespace xprobe
{
void installCountingHandler() { XSetErrorHandler(&countError); }

bool countingHandlerIsCurrent()
{
    auto* current = XSetErrorHandler(&countError);
    if (current == &countError)
        return true;
    XSetErrorHandler(current); // leave whatever was there in place
    return false;
}

void installLayerAbove() { belowLayer = XSetErrorHandler(&layerAbove); }

bool layerAboveIsCurrent()
{
    auto* current = XSetErrorHandler(&layerAbove);
    if (current == &layerAbove)
        return true;
    XSetErrorHandler(current);
    return false;
}

int layerAboveCalls() { return layerCalls.load(); }

long errorsOn(void* display)
{
    const std::lock_guard<std::mutex> lock(countsLock);
    for (const auto& entry : counts)
        if (entry.first == display)
            return entry.second;
    return 0;
}

long errorsOutside(const std::vector<void*>& displays)
{
    const std::lock_guard<std::mutex> lock(countsLock);
    long total = 0;
    for (const auto& entry : counts)
    {
        bool known = false;
        for (auto* d : displays)
            known = known || d == entry.first;
        if (!known)
            total += entry.second;
    }
    return total;
}

void* openConnection() { return XOpenDisplay(nullptr); }

void closeConnection(void* display)
{
    if (display == nullptr)
        return;
    XCloseDisplay(static_cast<Display*>(display));
    // A later connection may be given the same address: its errors are its own.
    const std::lock_guard<std::mutex> lock(countsLock);
    const auto gone = [display](const auto& entry) { return entry.first == display; };
    counts.erase(std::remove_if(counts.begin(), counts.end(), gone), counts.end());
}

void causeError(void* display)
{
    auto* d = static_cast<Display*>(display);
    // No client ever gets this resource id: BadWindow, seen at the sync.
    XMapWindow(d, (Window) 0x1fffffff);
    XSync(d, False);
}

void destroyWindow(void* display, unsigned long window)
{
    auto* d = static_cast<Display*>(display);
    XDestroyWindow(d, (Window) window);
    XSync(d, False);
}

void sync(void* display) { XSync(static_cast<Display*>(display), False); }
} // namespace xprobe
