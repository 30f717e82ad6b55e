#include "core/Shared.h"

Reclaimer::~Reclaimer()
{
    // No reader can be left when the owner goes away.
    const std::lock_guard<std::mutex> sl(lock);
    for (auto& r : retired)
        r.deleter();
    retired.clear();
}

namespace
{
bool isOnMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}
} // namespace

void Reclaimer::retire(std::function<void()> deleter)
{
    // One load: a zero count, or a later epoch, seen after this moment means
    // every reader that could hold the old object has left.
    const auto w = word.load(std::memory_order_seq_cst);
    const bool onMessageThread = isOnMessageThread();

    {
        const std::lock_guard<std::mutex> sl(lock);
        retired.push_back({ std::move(deleter), epochOf(w), readerCount(w) > 0, onMessageThread });
    }

    // Not what other threads retired: the caller may be in the middle of a
    // callback that still holds it.
    if (onMessageThread)
        collectRetired(true);
}

int Reclaimer::collect() { return collectRetired(false); }

int Reclaimer::collectRetired(bool onlyByMessageThread)
{
    std::vector<std::function<void()>> ready;
    {
        const std::lock_guard<std::mutex> sl(lock);
        const auto now = word.load(std::memory_order_seq_cst);
        for (auto it = retired.begin(); it != retired.end();)
        {
            const bool quiet = !it->readersWereActive || readerCount(now) == 0 || epochOf(now) != it->epoch;
            if (quiet && (it->byMessageThread || !onlyByMessageThread))
            {
                ready.push_back(std::move(it->deleter));
                it = retired.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (auto& d : ready)
        d();
    return (int) ready.size();
}

int Reclaimer::pendingCount() const
{
    const std::lock_guard<std::mutex> sl(lock);
    return (int) retired.size();
}
