#include "core/Shared.h"

Reclaimer::~Reclaimer()
{
    // No reader can be left when the owner goes away.
    const std::lock_guard<std::mutex> sl(lock);
    takeIncoming();
    for (auto* list : { &cleared, &closed, &recent })
        for (auto& r : *list)
            r.deleter();
}

juce::Thread::ThreadID Reclaimer::findMessageThread()
{
    // Asked once: the framework's own question takes a lock each time.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr ? mm->getCurrentMessageThread() : nullptr;
}

bool Reclaimer::isOnMessageThread() const noexcept
{
    // Without a message thread every thread counts as one (single-threaded
    // programs).
    return messageThread == nullptr || juce::Thread::getCurrentThreadId() == messageThread;
}

void Reclaimer::retire(std::function<void()> deleter)
{
    if (!isOnMessageThread())
    {
        // The message thread may be collecting: push without a lock, so that
        // a restore on a host's audio thread never waits for it.
        auto* entry = new Incoming { std::move(deleter), incoming.load(std::memory_order_relaxed) };
        while (!incoming.compare_exchange_weak(entry->next, entry, std::memory_order_release,
                                               std::memory_order_relaxed))
        {
        }
        return;
    }

    {
        const std::lock_guard<std::mutex> sl(lock);
        recent.push_back({ std::move(deleter), true });
    }

    // Not what other threads retired: the caller may be in the middle of a
    // callback that still holds it.
    collectRetired(true);
}

void Reclaimer::takeIncoming()
{
    for (auto* entry = incoming.exchange(nullptr, std::memory_order_acquire); entry != nullptr;)
    {
        recent.push_back({ std::move(entry->deleter), false });
        delete std::exchange(entry, entry->next);
    }
}

int Reclaimer::collect() { return collectRetired(false); }

int Reclaimer::collectRetired(bool onlyByMessageThread)
{
    std::vector<std::function<void()>> ready;
    {
        const std::lock_guard<std::mutex> sl(lock);
        takeIncoming();

        const auto moveAll = [](std::vector<Retired>& from, std::vector<Retired>& to) {
            to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
            from.clear();
        };

        // Readers of the previous epoch may still hold the closed batch.
        const auto previousReaders = [this] {
            const auto e = epoch.load(std::memory_order_seq_cst);
            return readers[(size_t) ((e - 1) & 1)].load(std::memory_order_seq_cst);
        };

        if (!closed.empty() && previousReaders() == 0)
            moveAll(closed, cleared);

        // Close what was retired since: readers entering from now on cannot
        // reach it. Only one batch waits at a time, so the counter that new
        // readers join is always empty of older ones.
        if (closed.empty() && !recent.empty())
        {
            closed.swap(recent);
            epoch.fetch_add(1, std::memory_order_seq_cst);
            if (previousReaders() == 0)
                moveAll(closed, cleared);
        }

        std::vector<Retired> keep;
        for (auto& r : cleared)
        {
            if (r.byMessageThread || !onlyByMessageThread)
                ready.push_back(std::move(r.deleter));
            else
                keep.push_back(std::move(r));
        }
        cleared.swap(keep);
    }

    for (auto& d : ready)
        d();
    return (int) ready.size();
}

int Reclaimer::pendingCount() const
{
    const std::lock_guard<std::mutex> sl(lock);
    // Entries leave the incoming list only under the lock, so it can be walked.
    int count = 0;
    for (auto* entry = incoming.load(std::memory_order_acquire); entry != nullptr; entry = entry->next)
        ++count;
    return count + (int) (recent.size() + closed.size() + cleared.size());
}
