#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nubrix::test
{
// Heap traffic seen on one thread while an AllocationCounter was alive on it.
struct AllocationCounts
{
    std::int64_t allocations = 0;
    std::int64_t deallocations = 0;
    std::int64_t bytes = 0;
};

// Counts every heap allocation and release made on the constructing thread
// while the object lives: all forms of global operator new and delete, and,
// on glibc builds without a sanitizer, malloc, calloc, realloc and free too
// (juce::Array and juce::MidiBuffer grow through realloc, not through new).
// Other threads are never counted. Not nestable.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    AllocationCounts counts() const;

    // Size of the first counted allocation and the call stack that made it
    // (function, file and line where addr2line can tell), to find the
    // culprit when a test fails. Empty when nothing was allocated.
    std::string describeFirstAllocation() const;

    // True when plain malloc/realloc are counted as well as operator new.
    static bool countsMalloc();
};

// Runs fn on this thread with a counter armed and returns what it saw.
template <typename Fn>
AllocationCounts countAllocations(Fn&& fn)
{
    AllocationCounter counter;
    fn();
    return counter.counts();
}
} // namespace nubrix::test
