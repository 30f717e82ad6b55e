#include "core/Shared.h"

Reclaimer::~Reclaimer()
{
    // No reader can be left when the owner goes away.
    const std::lock_guard<std::mutex> sl(lock);
    for (auto* list : { &cleared, &closed, &recent })
        for (auto& r : *list)
            r.deleter();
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
    const bool onMessageThread = isOnMessageThread();

    {
        const std::lock_guard<std::mutex> sl(lock);
        recent.push_back({ std::move(deleter), onMessageThread });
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
    return (int) (recent.size() + closed.size() + cleared.size());
}
