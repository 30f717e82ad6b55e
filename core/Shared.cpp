#include "core/Shared.h"

Reclaimer::~Reclaimer()
{
    // No reader can be left when the owner goes away.
    const std::lock_guard<std::mutex> sl(lock);
    for (auto& r : retired)
        r.deleter();
    retired.clear();
}

void Reclaimer::retire(std::function<void()> deleter)
{
    // Moment first, then readers: a zero count seen after the moment was read
    // means every reader that could hold the old object has left.
    const auto moment = quiescentMoments.load(std::memory_order_seq_cst);
    const bool active = readers.load(std::memory_order_seq_cst) > 0;

    {
        const std::lock_guard<std::mutex> sl(lock);
        retired.push_back({ std::move(deleter), moment, active });
    }
    collect();
}

int Reclaimer::collect()
{
    std::vector<std::function<void()>> ready;
    {
        const std::lock_guard<std::mutex> sl(lock);
        const auto now = quiescentMoments.load(std::memory_order_seq_cst);
        for (auto it = retired.begin(); it != retired.end();)
        {
            if (!it->readersWereActive || now != it->moment)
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
