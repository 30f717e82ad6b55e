// What the X server shows of a window, its child windows included. Kept
// apart from JUCE's headers, whose names clash with Xlib's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

std::vector<std::uint32_t> grabX11Window(unsigned long window, int width, int height);

std::vector<std::uint32_t> grabX11Window(unsigned long window, int width, int height)
{
    std::vector<std::uint32_t> pixels;
    auto* display = XOpenDisplay(nullptr);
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
    XCloseDisplay(display);
    return pixels;
}
