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
// while the object lives: operator new and delete in all their forms,
// malloc, calloc, realloc, free, posix_memalign, aligned_alloc and memalign
// (juce::Array and juce::MidiBuffer grow through realloc, not through new).
// On glibc these are replaced; under Address-, Thread- or MemorySanitizer
// the sanitizer's allocation hooks count them (the aligned forms only where
// the runtime calls its hooks for them). Anywhere else nothing is
// counted and countsMalloc() says so. The first counter of a program checks
// that it sees a deliberate allocation, and every counter fails its test
// when it did not: a counter that sees nothing would pass every check.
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

    // True when the counter sees the heap at all (every form above).
    static bool countsMalloc();

    // True when posix_memalign, aligned_alloc and memalign are counted too:
    // always where malloc is replaced; some sanitizer runtimes do not call
    // their hooks for these.
    static bool countsAlignedAllocations();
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
