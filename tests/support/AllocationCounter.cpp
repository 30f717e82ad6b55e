/*
 * Counts heap allocations on one thread while an AllocationCounter is alive, so a test can show
 * that code under measurement never touched the heap. On glibc without a sanitizer, the malloc
 * family and every form of operator new and delete are replaced and forward to glibc's own entry
 * points. Under an address, thread or memory sanitizer, that sanitizer's allocation hooks feed the
 * same counting functions instead. Each thread keeps its own counts: the constructor resets and
 * arms them, the code runs, counts() reads them on the same thread, and the destructor disarms
 * them. The first counted allocation also records a backtrace, which describeFirstAllocation turns
 * into readable text.
 */
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#if defined(__has_include)
 #if __has_include(<execinfo.h>)
  #include <dlfcn.h>
  #include <execinfo.h>
  #define NUBRIX_HAS_BACKTRACE 1
 #endif
#endif

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define NUBRIX_SANITIZER_HOOKS 1
 #endif
 #if __has_feature(realtime_sanitizer)
  #define NUBRIX_REALTIME_SANITIZER 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define NUBRIX_SANITIZER_HOOKS 1
#endif

// Where the C library lets us reach the real allocator underneath (glibc),
// malloc and its relatives are replaced. Under a sanitizer that owns malloc,
// its allocation hooks count instead. The realtime sanitizer watches the
// heap itself: nothing is replaced there.
#if defined(NUBRIX_SANITIZER_HOOKS)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                        void (*)(const volatile void*));
#elif defined(__GLIBC__) && ! defined(NUBRIX_REALTIME_SANITIZER)
 #define NUBRIX_COUNT_MALLOC 1
 #define NUBRIX_REPLACE_NEW 1
extern "C"
{
// Each replaced function forwards to these glibc internals, so none of them calls back into
// itself.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}
#endif

namespace
{
// Stacks deeper than this keep only their innermost 40 frames.
constexpr int maxFrames = 40;

// Plain data only, so the thread-local needs no constructor and can be
// touched from inside malloc at any time.
struct ThreadCounts
{
    bool armed;
    bool busy; // set while the counter itself allocates (backtrace, text)
    std::int64_t allocations;
    std::int64_t deallocations;
    std::int64_t bytes;
    // The size requested by the first counted allocation; for calloc this is count times size.
    std::size_t firstSize;
    int numFrames;
    void* frames[maxFrames];
};

// A thread_local starts zeroed, so every thread begins unarmed and allocations on other threads
// are never counted.
thread_local ThreadCounts tls;

[[maybe_unused]] void noteAllocation(std::size_t size) noexcept
{
    if (! tls.armed || tls.busy)
        return;

    // The post-increment makes this true only for the first allocation since the last reset.
    if (tls.allocations++ == 0)
    {
        tls.firstSize = size;
#if NUBRIX_HAS_BACKTRACE && ! NUBRIX_SANITIZER_HOOKS // no unwinding inside the sanitizer's allocator
        // backtrace may allocate; with busy set, those allocations return at the check above
        // instead of being counted or starting another capture.
        tls.busy = true;
        tls.numFrames = ::backtrace(tls.frames, maxFrames);
        tls.busy = false;
#endif
    }
    // This is the requested size, not the allocator's rounded block size.
    tls.bytes += (std::int64_t) size;
}

[[maybe_unused]] void noteRelease(void* p) noexcept
{
    // Releasing null counts as nothing, matching free(nullptr).
    if (p != nullptr && tls.armed && ! tls.busy)
        ++tls.deallocations;
}

#if NUBRIX_REPLACE_NEW
void* rawMalloc(std::size_t size) noexcept { return __libc_malloc(size); }

void* rawAligned(std::size_t size, std::size_t alignment) noexcept
{
    // A zero-size request asks for one byte, so that new of size 0 still gets its own non-null
    // block.
    return __libc_memalign(alignment, size == 0 ? 1 : size);
}

void rawFree(void* p) noexcept { __libc_free(p); }

// This follows operator new's contract: on failure it calls the installed new handler and retries,
// and throws bad_alloc if there is none. The request is counted once, however many retries it
// takes.
void* countedNew(std::size_t size)
{
    noteAllocation(size);
    for (;;)
    {
        if (void* p = rawMalloc(size == 0 ? 1 : size))
            return p;
        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}

// Counted before the attempt, so a failed nothrow request still counts. It returns null without
// calling the new handler.
void* countedNewNoThrow(std::size_t size) noexcept
{
    noteAllocation(size);
    return rawMalloc(size == 0 ? 1 : size);
}

void* countedAlignedNew(std::size_t size, std::align_val_t alignment)
{
    noteAllocation(size);
    for (;;)
    {
        if (void* p = rawAligned(size, (std::size_t) alignment))
            return p;
        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}

void* countedAlignedNewNoThrow(std::size_t size, std::align_val_t alignment) noexcept
{
    noteAllocation(size);
    return rawAligned(size, (std::size_t) alignment);
}

// Every delete form ends here; size and alignment are ignored because glibc's free takes blocks
// from both malloc and memalign.
void countedDelete(void* p) noexcept
{
    noteRelease(p);
    rawFree(p);
}
#endif
} // namespace

#if NUBRIX_SANITIZER_HOOKS
namespace
{
void mallocHook(const volatile void*, std::size_t size) { noteAllocation(size); }
// The const_cast only serves noteRelease, which just tests the pointer for null.
void freeHook(const volatile void* p) { noteRelease(const_cast<void*>(p)); }

// Installed before main; the sanitizer calls the hooks for every block it
// hands out or takes back, operator new included.
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook) != 0;
} // namespace
#endif

#if NUBRIX_COUNT_MALLOC
extern "C"
{
void* malloc(std::size_t size)
{
    noteAllocation(size);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    // The product feeds only the byte total and may wrap for huge requests; __libc_calloc still
    // receives both operands.
    noteAllocation(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size)
{
    // Any realloc may move the block, so it counts as an allocation; a
    // shrink to nothing is a release.
    if (size > 0)
        noteAllocation(size);
    else
        noteRelease(p);
    return __libc_realloc(p, size);
}

void free(void* p)
{
    noteRelease(p);
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    // Invalid alignments are rejected before counting: alignment 4 with 8-byte pointers, or 24,
    // returns EINVAL and counts nothing.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    noteAllocation(size);
    void* p = __libc_memalign(alignment, size);
    // A failed request has already been counted, and *result is left unchanged.
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}
}
#endif

#if NUBRIX_REPLACE_NEW
// Every form is replaced, so sized and aligned allocations cannot bypass the counter.
void* operator new(std::size_t size) { return countedNew(size); }
void* operator new[](std::size_t size) { return countedNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedNewNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedNewNoThrow(size); }
void* operator new(std::size_t size, std::align_val_t a) { return countedAlignedNew(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return countedAlignedNew(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return countedAlignedNewNoThrow(size, a); }
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return countedAlignedNewNoThrow(size, a); }

void operator delete(void* p) noexcept { countedDelete(p); }
void operator delete[](void* p) noexcept { countedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete(p); }
#endif

namespace nubrix::test
{
namespace
{
#if NUBRIX_HAS_BACKTRACE
// Function, file and line of each return address, from the binaries' debug
// information through addr2line (one run per binary; failure reports only).
// An entry stays empty where that is not possible.
std::vector<std::string> describeFrames(void* const* frames, int numFrames)
{
    // These three vectors run parallel, one entry per frame; an entry whose binary cannot be found
    // stays empty.
    std::vector<std::string> lines((size_t) numFrames);
    std::vector<std::string> files((size_t) numFrames);
    std::vector<std::string> offsets((size_t) numFrames);

    for (int i = 0; i < numFrames; ++i)
    {
        Dl_info info {};
        if (::dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr)
            continue;
        char offset[32];
        // One byte back: a return address points past its call.
        std::snprintf(offset, sizeof(offset), "%#lx",
                      (unsigned long) ((const char*) frames[i] - (const char*) info.dli_fbase - 1));
        files[(size_t) i] = info.dli_fname;
        offsets[(size_t) i] = offset;
    }

    // Frames are grouped by binary, and each group's offsets are passed in frame order, so
    // addr2line's output lines map back to frames in that same order.
    std::vector<bool> done((size_t) numFrames, false);
    for (int i = 0; i < numFrames; ++i)
    {
        if (done[(size_t) i] || files[(size_t) i].empty())
            continue;

        std::vector<int> group;
        std::string command = "addr2line -C -f -p -e '" + files[(size_t) i] + "'";
        for (int j = i; j < numFrames; ++j)
            if (!done[(size_t) j] && files[(size_t) j] == files[(size_t) i])
            {
                group.push_back(j);
                done[(size_t) j] = true;
                command += " " + offsets[(size_t) j];
            }
        command += " 2>/dev/null";

        if (FILE* pipe = ::popen(command.c_str(), "r"))
        {
            char buffer[2048];
            for (const int j : group)
            {
                // If addr2line prints fewer lines than asked for, the remaining frames stay empty.
                if (std::fgets(buffer, sizeof(buffer), pipe) == nullptr)
                    break;
                std::string line(buffer);
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                    line.pop_back();
                if (line.rfind("??", 0) != 0)
                    lines[(size_t) j] = line;
            }
            // The rest of the output is drained before pclose.
            while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
            {
            }
            ::pclose(pipe);
        }
    }
    return lines;
}
#endif

// armed and busy are left as they are.
void resetCounts() noexcept
{
    tls.allocations = 0;
    tls.deallocations = 0;
    tls.bytes = 0;
    tls.firstSize = 0;
    tls.numFrames = 0;
}

// Whether an armed counter sees one deliberate allocation and its release.
// Made once per program: a counter that sees nothing would pass every check
// that relies on it.
bool seesADeliberateAllocation()
{
    // Calling through volatile function pointers stops the compiler from removing the malloc and
    // free pair.
    void* (*volatile allocate)(std::size_t) = std::malloc;
    void (*volatile release)(void*) = std::free;
    resetCounts();
    tls.armed = true;
    release(allocate(48));
    tls.armed = false;
    // Exactly one of each is required: zero means the counter is blind, and more means something
    // else was counted as well.
    return tls.allocations == 1 && tls.deallocations == 1;
}
} // namespace

AllocationCounter::AllocationCounter()
{
#if NUBRIX_HAS_BACKTRACE
    // The first backtrace() loads the unwinder, which allocates: do it now,
    // unarmed, rather than inside the measured call.
    void* warmUp[2];
    tls.busy = true;
    ::backtrace(warmUp, 2);
    tls.busy = false;
#endif
    // The self-test runs once per process, but the failure is reported for every counter
    // constructed afterwards.
    static const bool active = seesADeliberateAllocation();
    if (!active)
        ADD_FAILURE() << "the allocation counter does not see a deliberate allocation in this build";

    // Arming comes last, so the counter's own setup is never counted.
    resetCounts();
    tls.armed = true;
}

AllocationCounter::~AllocationCounter() { tls.armed = false; }

// The counts belong to the calling thread, so read them on the thread that constructed the
// counter.
AllocationCounts AllocationCounter::counts() const
{
    return { tls.allocations, tls.deallocations, tls.bytes };
}

std::string AllocationCounter::describeFirstAllocation() const
{
    if (tls.allocations == 0)
        return {};

    // The text and the addr2line runs allocate; busy keeps them out of the counts, and the earlier
    // value is restored in case the caller had already set it.
    const bool wasBusy = tls.busy;
    tls.busy = true;

    std::string text = "first allocation: " + std::to_string(tls.firstSize) + " bytes\n";
#if NUBRIX_HAS_BACKTRACE
    // backtrace_symbols returns one malloc'd array, which is freed here; its text is used for
    // frames that addr2line could not resolve.
    if (char** symbols = ::backtrace_symbols(tls.frames, tls.numFrames))
    {
        const auto lines = describeFrames(tls.frames, tls.numFrames);
        for (int i = 0; i < tls.numFrames; ++i)
            text += "  " + (lines[(size_t) i].empty() ? std::string(symbols[i]) : lines[(size_t) i]) + "\n";
        std::free(symbols);
    }
#endif
    tls.busy = wasBusy;
    return text;
}

// True when malloc is replaced, or when the sanitizer accepted the hooks; false under the realtime
// sanitizer and on other C libraries.
bool AllocationCounter::countsMalloc()
{
#if NUBRIX_COUNT_MALLOC
    return true;
#elif NUBRIX_SANITIZER_HOOKS
    return hooksInstalled;
#else
    return false;
#endif
}
bool AllocationCounter::countsAlignedAllocations()
{
#if NUBRIX_COUNT_MALLOC
    // Only the replaced functions see memalign, aligned_alloc and the aligned forms of new.
    return true;
#else
    return false;
#endif
}
} // namespace nubrix::test
