#include "ui/toolkit/InputWake.h"

#if JUCE_LINUX || JUCE_BSD
#include "ui/toolkit/InputWakeX11.h"

struct InputWake::Connection
{
    explicit Connection(void* handle) : x11(handle) {}
    ~Connection() { nubrix::x11wake::close(x11); }
    void* x11;
};

InputWake::InputWake() = default;
InputWake::~InputWake() = default;

void InputWake::wake(juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return;

    // Opened on first use: a window that never shows never connects.
    if (!tried)
    {
        tried = true;
        if (auto* handle = nubrix::x11wake::open())
            connection = std::make_unique<Connection>(handle);
    }

    if (connection != nullptr)
        nubrix::x11wake::send(connection->x11, (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
}
#else
struct InputWake::Connection
{
};

InputWake::InputWake() = default;
InputWake::~InputWake() = default;
void InputWake::wake(juce::Component&) {}
#endif
