#pragma once

#include <JuceHeader.h>

#include <functional>
#include <memory>

// A timer on the message thread whose owner may go on any thread.
//
// The framework's timer calls back on the message thread and must not be
// destroyed elsewhere while it may be calling: a host that frees the plug-in
// on another thread (LV2 hosts do) could otherwise have a callback run into
// a half-destroyed owner. The owner holds this handle; destroying it stops
// the timer, waits for a callback in progress to finish, and leaves the
// framework's timer object to be deleted on the message thread, where no
// callback can be on its way to it. Not for the audio thread.
class MessageTimer
{
public:
    explicit MessageTimer(std::function<void()> callback);
    ~MessageTimer();

    void start(int intervalMs);
    // Stops for good, waiting for a callback in progress; any thread.
    void stop();

private:
    struct Callback;
    class Ticker;
    std::shared_ptr<Callback> callback;
    Ticker* ticker;

    JUCE_DECLARE_NON_COPYABLE(MessageTimer)
};
