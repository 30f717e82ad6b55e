#include "core/MessageTimer.h"

#include <mutex>

// What the timer calls, cleared by the owner as it goes; the lock is held
// for the whole call, so clearing waits for a call in progress.
struct MessageTimer::Callback
{
    std::mutex lock;
    std::function<void()> function;
};

class MessageTimer::Ticker : public juce::Timer
{
public:
    explicit Ticker(std::shared_ptr<Callback> c) : callback(std::move(c)) {}
    ~Ticker() override { stopTimer(); }

    void timerCallback() override
    {
        const std::lock_guard<std::mutex> hold(callback->lock);
        if (callback->function)
            callback->function();
    }

private:
    std::shared_ptr<Callback> callback;
};

MessageTimer::MessageTimer(std::function<void()> function)
    : callback(std::make_shared<Callback>()), ticker(new Ticker(callback))
{
    callback->function = std::move(function);
}

void MessageTimer::stop()
{
    ticker->stopTimer();
    const std::lock_guard<std::mutex> hold(callback->lock);
    callback->function = nullptr;
}

MessageTimer::~MessageTimer()
{
    stop();

    // Off the message thread the framework may have taken the ticker for a
    // call already: it is deleted on the message thread, after any such call.
    // Should the message loop never run again, it is left, stopped and
    // harmless, rather than deleted under a call.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
        delete ticker;
    else
        juce::MessageManager::callAsync([t = ticker] { delete t; });
}

void MessageTimer::start(int intervalMs) { ticker->startTimer(intervalMs); }
