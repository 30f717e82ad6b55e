// Kept apart from JUCE's headers, whose names clash with Xlib's.
#include "x11_screen.h"
#include "support/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace nubrix::test::x11
{
namespace
{
// One connection for the test program's life.
Display* server()
{
    // A function-local static, so it is built on the first call and then shared by every helper
    // below that calls server(); callers check its display for null.
    static Connection connection;
    return connection.display;
}

// The ancestor that is a child of the root window; 0 when there is none.
Window topLevelOf(Display* display, Window window)
{
    // Climbs parent links until one has the root as parent; starting at 0 or a failed query gives
    // 0.
    while (window != 0)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        // XQueryTree allocates the child list even though only root and parent are needed here, so
        // it is freed at once.
        if (children != nullptr)
            XFree(children);
        // For an editor window inside a window manager's frame, the frame's parent is the root, so
        // the frame is returned rather than the editor window.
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
    // IsViewable needs the window and all its ancestors mapped, so a window hidden by an unmapped
    // frame fails here before any stacking check.
    if (!XGetWindowAttributes(display, (Window) window, &attributes) || attributes.map_state != IsViewable)
        return false;

    const auto top = topLevelOf(display, (Window) window), otherTop = topLevelOf(display, (Window) other);
    if (top == 0 || otherTop == 0)
        return false;
    // Sharing a top-level counts as above, so passing the same window twice, as the pattern
    // selector test does, only checks that it is viewable and has a top-level.
    if (top == otherTop)
        return true;

    // The root's children come bottom first.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    // Frees the child list on every return path below.
    const std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    const Window* end = children + count;
    const Window* at = std::find((const Window*) children, end, top);
    const Window* otherAt = std::find((const Window*) children, end, otherTop);
    // XQueryTree lists children in stacking order, bottom first, so a later position is higher; a
    // top-level missing from the root's list gives false.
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
    // PointerRoot is reported as 0, the same as None.
    return focus == PointerRoot ? 0 : (unsigned long) focus;
}

std::vector<std::uint32_t> grabScreen(int x0, int y0, int width, int height)
{
    std::vector<std::uint32_t> pixels;
    auto* display = server();
    if (display == nullptr)
        return pixels;

    // Waits until the server has handled earlier requests, such as faked input, so the pixels read
    // reflect them.
    XSync(display, False);
    if (auto* image = XGetImage(display, DefaultRootWindow(display), x0, y0, (unsigned) width, (unsigned) height,
                                AllPlanes, ZPixmap))
    {
        // The size product is taken in size_t so that large areas do not overflow int.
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
    // Screen -1 means the pointer's current screen. The && chain skips the flush when the fake
    // request fails; the flush sends the request now rather than when the buffer fills.
    return display != nullptr && XTestFakeMotionEvent(display, -1, x, y, CurrentTime) && XFlush(display);
}

bool leftButton(bool down)
{
    auto* display = server();
    // X button 1 is the left button.
    return display != nullptr && XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime)
           && XFlush(display);
}

bool key(const char* name, bool down)
{
    auto* display = server();
    if (display == nullptr)
        return false;
    // An unknown keysym name or a keysym with no key on this keyboard gives keycode 0, and so
    // false.
    const auto code = XKeysymToKeycode(display, XStringToKeysym(name));
    return code != 0 && XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime) && XFlush(display);
}

//==============================================================================
struct ClipboardOwner::Serving
{
    // Serving uses its own connection, separate from server(), so that the serving thread reads
    // only its own event queue.
    explicit Serving(std::string text) : bytes(std::move(text))
    {
        auto* display = connection.display;
        if (display == nullptr)
            return;
        // The 1x1 window is never mapped; it serves only as the selection owner.
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        targets = XInternAtom(display, "TARGETS", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        // The primary selection too, which a paste falls back on when the
        // clipboard's text is empty.
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        XSetSelectionOwner(display, XA_PRIMARY, window, CurrentTime);
        // Makes the ownership final before owns() queries it over the other connection.
        XSync(display, False);
        // The thread starts last, once every field that serve() reads is set.
        thread = std::thread([this] { serve(); });
    }

    ~Serving()
    {
        // serve() checks stop at least every 10 ms, so the join waits about that long plus any
        // answer in progress.
        stop = true;
        if (thread.joinable())
            thread.join();
        // Destroying the owner window also gives up both selections.
        if (connection.display != nullptr && window != 0)
            XDestroyWindow(connection.display, window);
    }

    void serve()
    {
        auto* display = connection.display;
        pollfd wake { ConnectionNumber(display), POLLIN, 0 };
        while (!stop)
        {
            // Checking XPending first keeps XNextEvent from blocking, so that the stop flag is
            // seen.
            if (XPending(display) == 0)
            {
                poll(&wake, 1, 10);
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest)
                answer(event.xselectionrequest);
        }
    }

    void answer(const XSelectionRequestEvent& request)
    {
        auto* display = connection.display;
        XSelectionEvent reply {};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.property = None; // refused
        reply.time = request.time;

        // A requestor that gives no property gets the answer in a property named after the target.
        const auto property = request.property != None ? request.property : request.target;
        if (request.target == targets)
        {
            // Three atoms are sent as 32-bit items, so the item count is 3.
            const Atom offered[] { targets, utf8, XA_STRING };
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 3);
            reply.property = property;
        }
        else if (request.target == utf8 || request.target == XA_STRING)
        {
            // Format 8 with the explicit byte count keeps embedded NULs.
            XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.data()), (int) bytes.size());
            reply.property = property;
            ++textAnswers;
        }
        // For any other target the property stays None, which tells the requestor the request was
        // refused.
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    Connection connection;
    std::string bytes;
    Window window = 0;
    Atom clipboard = 0, targets = 0, utf8 = 0;
    std::atomic<bool> stop { false };
    // Atomic because serve() increments it on its own thread while answered() reads it from the
    // test's thread.
    std::atomic<int> textAnswers { 0 };
    std::thread thread;
};

ClipboardOwner::ClipboardOwner(std::string bytes) : serving(std::make_unique<Serving>(std::move(bytes))) {}

ClipboardOwner::~ClipboardOwner() = default;

bool ClipboardOwner::owns() const
{
    // Uses the test's shared connection, a different client, so the answer is the server's view of
    // ownership.
    auto* display = server();
    return display != nullptr && serving->window != 0
           && XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)) == serving->window
           && XGetSelectionOwner(display, XA_PRIMARY) == serving->window;
}

int ClipboardOwner::answered() const { return serving->textAnswers; }
} // namespace nubrix::test::x11
