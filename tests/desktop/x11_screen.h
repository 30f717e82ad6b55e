#pragma once

// What the X server itself shows, and input made by the server itself (the
// XTest requests that xdotool sends), over a connection of the test's own
// (Xlib's names clash with JUCE's, so no Xlib header here).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nubrix::test::x11
{
// The window is mapped and its top-level window (the window manager's frame
// around it, or itself) lies above the other's top-level window.
bool isViewableAbove(unsigned long window, unsigned long other);

// The window that holds the X keyboard focus (0 for none or PointerRoot).
unsigned long inputFocus();

// The screen's pixels in an area, as 0xAARRGGBB rows; empty on failure.
std::vector<std::uint32_t> grabScreen(int x, int y, int width, int height);

// The pointer to a screen position; the left button down or up; a key (by
// its keysym name, "Escape") down or up. Each is sent at once; false when
// the server took no request.
bool movePointer(int x, int y);
bool leftButton(bool down);
bool key(const char* name, bool down);

// Another program's clipboard: a connection of its own owns the CLIPBOARD
// and PRIMARY selections and hands these bytes, as they are (NULs and all), to whoever
// asks for text, until it goes. Its own thread answers, as another program
// would while this one waits.
class ClipboardOwner
{
public:
    explicit ClipboardOwner(std::string bytes);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // The X server names it as the clipboard's owner.
    bool owns() const;
    // The requests for text it answered.
    int answered() const;

private:
    struct Serving;
    std::unique_ptr<Serving> serving;
};
} // namespace nubrix::test::x11
