#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// A bounded queue between threads that never lock: any number of producers
// and consumers, push fails when full and pop when empty. Each cell carries a
// sequence number; a thread claims a cell with one compare-and-swap (retried
// only when another thread claimed it first) and publishes it with a release
// store. A consumer stops at a cell that is claimed but not yet written: it
// is taken next time, never waited for.
template <typename T, int Capacity>
class LockFreeRing
{
    static_assert(Capacity > 1 && (Capacity & (Capacity - 1)) == 0, "the capacity must be a power of two");

public:
    LockFreeRing() noexcept
    {
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    LockFreeRing(const LockFreeRing&) = delete;
    LockFreeRing& operator=(const LockFreeRing&) = delete;

    bool push(const T& item) noexcept
    {
        auto position = pushPosition.load(std::memory_order_relaxed);
        for (;;)
        {
            auto& cell = cells[position & mask];
            const auto difference = (std::intptr_t) cell.sequence.load(std::memory_order_acquire) - (std::intptr_t) position;
            if (difference == 0)
            {
                if (pushPosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    cell.item = item;
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false; // full
            }
            else
            {
                position = pushPosition.load(std::memory_order_relaxed);
            }
        }
    }

    bool pop(T& item) noexcept
    {
        auto position = popPosition.load(std::memory_order_relaxed);
        for (;;)
        {
            auto& cell = cells[position & mask];
            const auto difference =
                (std::intptr_t) cell.sequence.load(std::memory_order_acquire) - (std::intptr_t) (position + 1);
            if (difference == 0)
            {
                if (popPosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    item = cell.item;
                    cell.sequence.store(position + mask + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false; // empty, or the next cell not yet written
            }
            else
            {
                position = popPosition.load(std::memory_order_relaxed);
            }
        }
    }

    // Pops everything there is, oldest first, into apply. Returns how many.
    template <typename Fn>
    int drain(Fn&& apply)
    {
        int handled = 0;
        T item {};
        while (pop(item))
        {
            apply(item);
            ++handled;
        }
        return handled;
    }

    // Whether the next pop would succeed (exact for a single consumer).
    bool hasReady() const noexcept
    {
        const auto position = popPosition.load(std::memory_order_relaxed);
        return cells[position & mask].sequence.load(std::memory_order_acquire) == position + 1;
    }

private:
    static constexpr std::size_t mask = (std::size_t) Capacity - 1;

    struct Cell
    {
        std::atomic<std::size_t> sequence { 0 };
        T item {};
    };

    std::array<Cell, (std::size_t) Capacity> cells;
    alignas(64) std::atomic<std::size_t> pushPosition { 0 };
    alignas(64) std::atomic<std::size_t> popPosition { 0 };
};
