// What the X server shows: a window's pixels, its child windows included, and
// the pop-up windows on screen. Kept apart from JUCE's headers, whose names
// clash with Xlib's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/X11Connection.h"

#include <cstdint>
#include <memory>
#include <vector>

std::vector<std::uint32_t> grabX11Window(unsigned long window, int width, int height);
int viewablePopupWindows();

// A connection of the test's own for each question, so that nothing here
// stirs the framework's connections.
using nubrix::test::x11::Connection;

std::vector<std::uint32_t> grabX11Window(unsigned long window, int width, int height)
{
    std::vector<std::uint32_t> pixels;
    const Connection connection;
    auto* display = connection.display;
    if (display == nullptr)
        return pixels;

    XSync(display, False);
    if (auto* image = XGetImage(display, (Window) window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes,
                                ZPixmap))
    {
        pixels.reserve((size_t) width * (size_t) height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back((std::uint32_t) XGetPixel(image, x, y) | 0xff000000u);
        XDestroyImage(image);
    }
    return pixels;
}

// Top-level windows that the window manager never frames (menus, tooltips)
// and that are mapped now. The test host opens none of its own.
int viewablePopupWindows()
{
    const Connection connection;
    auto* display = connection.display;
    if (display == nullptr)
        return -1;

    // No window can go between the listing and the questions about it (a
    // question about a window that is gone would raise an X error).
    XGrabServer(display);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    {
        XUngrabServer(display);
        return -1;
    }
    const std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);

    int popups = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect
            && attributes.map_state == IsViewable)
            ++popups;
    }
    XUngrabServer(display);
    XSync(display, False);
    return popups;
}
