// Kept apart from JUCE's headers, whose names clash with Xlib's.
#include "x11_screen.h"
#include "support/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <memory>

namespace nubrix::test::x11
{
namespace
{
// One connection for the test program's life.
Display* server()
{
    static Connection connection;
    return connection.display;
}

// The ancestor that is a child of the root window; 0 when there is none.
Window topLevelOf(Display* display, Window window)
{
    while (window != 0)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        if (children != nullptr)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
    return 0;
}
} // namespace

bool isViewableAbove(unsigned long window, unsigned long other)
{
    auto* display = server();
    if (display == nullptr)
        return false;

    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, (Window) window, &attributes) || attributes.map_state != IsViewable)
        return false;

    const auto top = topLevelOf(display, (Window) window), otherTop = topLevelOf(display, (Window) other);
    if (top == 0 || otherTop == 0)
        return false;
    if (top == otherTop)
        return true;

    // The root's children come bottom first.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    const std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    const Window* end = children + count;
    const Window* at = std::find((const Window*) children, end, top);
    const Window* otherAt = std::find((const Window*) children, end, otherTop);
    return at != end && otherAt != end && at > otherAt;
}

unsigned long inputFocus()
{
    auto* display = server();
    if (display == nullptr)
        return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == PointerRoot ? 0 : (unsigned long) focus;
}

std::vector<std::uint32_t> grabScreen(int x0, int y0, int width, int height)
{
    std::vector<std::uint32_t> pixels;
    auto* display = server();
    if (display == nullptr)
        return pixels;

    XSync(display, False);
    if (auto* image = XGetImage(display, DefaultRootWindow(display), x0, y0, (unsigned) width, (unsigned) height,
                                AllPlanes, ZPixmap))
    {
        pixels.reserve((size_t) width * (size_t) height);
        for (int y = 0; y < height; ++y)
            for (int x1 = 0; x1 < width; ++x1)
                pixels.push_back(0xff000000u | (std::uint32_t) (XGetPixel(image, x1, y) & 0xffffffu));
        XDestroyImage(image);
    }
    return pixels;
}
bool movePointer(int x, int y)
{
    auto* display = server();
    return display != nullptr && XTestFakeMotionEvent(display, -1, x, y, CurrentTime) && XFlush(display);
}

bool leftButton(bool down)
{
    auto* display = server();
    return display != nullptr && XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime)
           && XFlush(display);
}

bool key(const char* name, bool down)
{
    auto* display = server();
    if (display == nullptr)
        return false;
    const auto code = XKeysymToKeycode(display, XStringToKeysym(name));
    return code != 0 && XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime) && XFlush(display);
}
} // namespace nubrix::test::x11
