#pragma once

// Sharing state between the audio thread and everyone else.
//
// The rules (docs/THREADING.md explains them at length):
//  - a single value that two threads touch is a Shared<T> (or a std::atomic);
//  - a structure that the audio thread reads (the song's patterns and
//    triggers, a row's controller list, a string) is published whole: the
//    writer builds the new version aside, publishes it with one store and
//    retires the old one to a Reclaimer, which deletes it only after every
//    reader that could have seen it has left its ReadScope;
//  - the engine's own lists belong to the thread that runs the engine; other
//    threads post commands (CommandQueue) and read copies (SnapshotBox).
//
// Nothing here allocates or blocks on the reader's side.

#include <JuceHeader.h>

#include "core/LockFreeRing.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

//==============================================================================
// A value that is read and written whole by several threads. Relaxed ordering:
// the value is independent data; structures are published with release/acquire
// by the containers below, which orders everything written before them.
template <typename T>
class Shared
{
public:
    Shared() noexcept : value(T{}) {}
    Shared(T initial) noexcept : value(initial) {} // NOLINT: implicit on purpose
    Shared(const Shared& other) noexcept : value(other.get()) {}

    Shared& operator=(const Shared& other) noexcept
    {
        set(other.get());
        return *this;
    }

    Shared& operator=(T newValue) noexcept
    {
        set(newValue);
        return *this;
    }

    operator T() const noexcept { return get(); } // NOLINT: implicit on purpose

    T get() const noexcept { return value.load(std::memory_order_relaxed); }
    void set(T newValue) noexcept { value.store(newValue, std::memory_order_relaxed); }
    T exchange(T newValue) noexcept { return value.exchange(newValue, std::memory_order_acq_rel); }

private:
    std::atomic<T> value;
};

//==============================================================================
// The sharing rules, checked where they can be broken. Builds with
// NUBRIX_SONG_PIN_CHECK (all but a release) report:
//  - a song look-up on the message thread outside an ArpSong::SongScope: the
//    entry point it belongs to may read two song versions;
//  - a read of a list others may free (a published song version's pattern
//    or trigger list) outside a read scope, on any thread: the list may be
//    retired and deleted under it.
namespace songPins
{
// Who hears of it: a debug assertion, unless a test program sets another.
// `what` says which rule was broken.
using Reporter = void (*)(const char* what);
void setReporter(Reporter reporter) noexcept;

// A deliberate exception, named where it is made: building or tearing down
// an instance nobody else sees yet or still. The calling thread's look-ups
// and reads go unchecked, and its writes bind no writer thread.
class Unchecked
{
public:
    Unchecked() noexcept;
    ~Unchecked();
    Unchecked(const Unchecked&) = delete;
    Unchecked& operator=(const Unchecked&) = delete;
};
bool isUnchecked() noexcept;

// For test programs, whose own reads of the model between two inputs are
// inspections, not entry points: the calling thread's look-ups are checked
// only inside a Checked region (the tests' input and message loop helpers).
void checkOnlyInRegions() noexcept;
class Checked
{
public:
    Checked() noexcept;
    ~Checked();
    Checked(const Checked&) = delete;
    Checked& operator=(const Checked&) = delete;
};

void lookedUpUnpinned() noexcept;

// The calling thread's open read scopes, counted in checking builds. In
// static thread storage: counting never allocates, on any thread.
int& readScopeDepth() noexcept;
void readOutsideScope() noexcept;
} // namespace songPins

//==============================================================================
// Deferred deletion for published structures.
//
// Readers that are not on the message thread enter a ReadScope; writers retire
// what they unpublished. Retired objects wait in batches. collect() closes the
// open batch by starting a new epoch: readers that enter from then on count in
// the other of two reader counters, so the old counter only falls, and once it
// is zero every reader that could have loaded an object of the batch has left.
// Readers that keep overlapping never hold reclamation up longer than the
// scopes that were already open when the batch closed.
//
// A reader adds itself to the counter of the epoch it read and then checks
// that the epoch is still the same; when it has moved on, it takes itself off
// and tries again with the new one (epochs move only when a batch closes, at
// most once per collect()). It never waits and never allocates. Publishing
// stores and reader loads are sequentially consistent: the check "no reader
// is inside" must not be reordered before the store that unpublished the
// object.
//
// Deletion happens on the message thread only, because the window reads the
// song there without a scope. A retire on the message thread collects what
// the message thread itself retired; what other threads retired waits for
// the next collect() (a timer's), which runs between the message thread's
// callbacks, when nothing of the window can still hold it. Those threads (a
// host restoring its state on its audio thread) never wait for the message
// thread: they push onto a lock-free list that collect() takes whole.
class Reclaimer
{
public:
    Reclaimer() = default;
    ~Reclaimer();

    Reclaimer(const Reclaimer&) = delete;
    Reclaimer& operator=(const Reclaimer&) = delete;

    class ReadScope
    {
    public:
        explicit ReadScope(Reclaimer& r) noexcept : ReadScope(&r) {}
        explicit ReadScope(Reclaimer* r) noexcept : owner(r)
        {
            if (owner != nullptr)
                counter = owner->enterRead();
            countScope(1);
        }
        ~ReadScope()
        {
            countScope(-1);
            if (owner != nullptr)
                owner->leaveRead(counter);
        }
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        static void countScope([[maybe_unused]] int change) noexcept
        {
#if NUBRIX_SONG_PIN_CHECK
            songPins::readScopeDepth() += change;
#endif
        }

        Reclaimer* owner;
        int counter = 0;
    };

    // Hands an unpublished object over for deletion. Call after the store that
    // unpublished it. Writers only (never inside processBlock). On the message
    // thread it collects what that thread retired; elsewhere it takes no lock
    // and the message thread's next collect() deletes it.
    void retire(std::function<void()> deleter);

    template <typename T>
    void retireObject(T* object)
    {
        if (object != nullptr)
            retire([object] { delete object; });
    }

    // Deletes what no reader can still see. Returns how many were deleted.
    // Message thread (or the one writer thread of a program without one).
    int collect();

    // Number of retired objects still waiting.
    int pendingCount() const;

    // Returns the counter to hand back to leaveRead.
    int enterRead() noexcept
    {
        for (;;)
        {
            const auto e = epoch.load(std::memory_order_seq_cst);
            auto& count = readers[(size_t) (e & 1)];
            count.fetch_add(1, std::memory_order_seq_cst);
            if (epoch.load(std::memory_order_seq_cst) == e)
                return (int) (e & 1);
            // A batch closed meanwhile and may already be judged without us.
            count.fetch_sub(1, std::memory_order_seq_cst);
        }
    }

    void leaveRead(int counter) noexcept { readers[(size_t) counter].fetch_sub(1, std::memory_order_seq_cst); }

    // Number of readers inside a scope right now (for tests).
    int getReaderCount() const noexcept
    {
        return (int) (readers[0].load(std::memory_order_seq_cst) + readers[1].load(std::memory_order_seq_cst));
    }

    // A null reclaimer deletes at once: single-threaded use (tests, offline work).
    template <typename T>
    static void retireOrDelete(Reclaimer* r, T* object)
    {
        if (r != nullptr)
            r->retireObject(object);
        else
            delete object;
    }

private:
    struct Retired
    {
        std::function<void()> deleter;
        bool byMessageThread; // retired on the message thread
    };

    // Retired on another thread than the message thread, newest first.
    struct Incoming
    {
        std::function<void()> deleter;
        Incoming* next;
    };

    int collectRetired(bool onlyByMessageThread);
    void takeIncoming(); // under `lock`

    // The message thread as it was when the reclaimer was made (the
    // instance's construction, on that thread).
    static juce::Thread::ThreadID findMessageThread();
    const juce::Thread::ThreadID messageThread = findMessageThread();
    bool isOnMessageThread() const noexcept;

    // The epoch's low bit picks the readers' counter.
    std::atomic<std::uint64_t> epoch { 0 };
    std::array<std::atomic<std::uint32_t>, 2> readers {};

    std::atomic<Incoming*> incoming { nullptr }; // pushed by any thread, taken under `lock`

    mutable std::mutex lock; // the message thread's retires and collects
    std::vector<Retired> recent;  // retired since the last batch closed
    std::vector<Retired> closed;  // waiting for the previous epoch's readers
    std::vector<Retired> cleared; // no reader left: deleted by the next full collect
};

//==============================================================================
// The published lists and strings below take one writer thread: a second one
// could retire a version that the first is still copying from. Debug builds
// stop at a publishing write from another thread than the one that published
// first. Writes without a reclaimer build an object nobody else sees yet and
// are not checked.
class WriterThreadCheck
{
public:
#if JUCE_DEBUG
    void check() noexcept
    {
        // An instance being built is nobody else's yet: its thread (a host's,
        // maybe) is not the writer.
        if (songPins::isUnchecked())
            return;
        const auto me = std::this_thread::get_id();
        auto first = std::thread::id();
        if (!writer.compare_exchange_strong(first, me, std::memory_order_relaxed) && first != me)
        {
            jassertfalse;
            std::abort();
        }
    }

private:
    std::atomic<std::thread::id> writer {};
#else
    void check() noexcept {}
#endif
};

//==============================================================================
// A string that the message thread changes while other threads read it.
class SharedString
{
public:
    SharedString() : text(new juce::String()) {}
    SharedString(const juce::String& s) : text(new juce::String(s)) {} // NOLINT
    SharedString(const SharedString& other) : text(new juce::String(other.get())) {}
    ~SharedString() { delete text.load(std::memory_order_relaxed); }

    SharedString& operator=(const SharedString&) = delete;

    // A copy of the current text (shares its storage: no allocation).
    juce::String get() const { return *text.load(std::memory_order_seq_cst); }
    operator juce::String() const { return get(); } // NOLINT

    void set(const juce::String& newText, Reclaimer* reclaimer)
    {
        if (reclaimer != nullptr)
            writerThread.check();
        auto* previous = text.exchange(new juce::String(newText), std::memory_order_seq_cst);
        Reclaimer::retireOrDelete(reclaimer, previous);
    }

private:
    std::atomic<juce::String*> text;
    WriterThreadCheck writerThread;
};

//==============================================================================
// What a publication of a list carries besides its items: its number, one
// more than the publication it replaced, a value, and the number of the last
// publication that moved items to other places. The publisher may attach the
// value (the pattern list attaches the selection published with it);
// otherwise it is the value of the publication before. A publication with a
// value of its own counts as moving the items; one without keeps their
// places (the pattern list publishes every other change with a selection).
struct ListStamp
{
    std::uint32_t number = 0;
    int value = 0;
    std::uint32_t places = 0;
};

template <typename T>
struct PublishedList
{
    std::vector<T> items;
    ListStamp stamp;
};

// A read-only view of one published version of a list.
template <typename T>
class SharedListView
{
public:
    SharedListView() = default;
    explicit SharedListView(const PublishedList<T>* p) : published(p) {}

    int size() const noexcept { return published != nullptr ? (int) published->items.size() : 0; }
    bool isEmpty() const noexcept { return size() == 0; }
    const T* begin() const noexcept { return published != nullptr ? published->items.data() : nullptr; }
    const T* end() const noexcept { return begin() + size(); }
    const T& operator[](int i) const noexcept { return published->items[(size_t) i]; }
    bool contains(int i) const noexcept { return i >= 0 && i < size(); }
    ListStamp stamp() const noexcept { return published != nullptr ? published->stamp : ListStamp {}; }
    // Which published version this is; every publication has its own. Only
    // for comparing: a retired version must not be read through it.
    const void* identity() const noexcept { return published; }

private:
    const PublishedList<T>* published = nullptr;
};

//==============================================================================
// A list of values published whole. Readers take view() once and use it; the
// view stays valid while the reader is inside its ReadScope (or on the writer's
// thread). Writers: the message thread.
template <typename T>
class SharedArray
{
public:
    SharedArray() : items(new PublishedList<T>()) {}
    SharedArray(const SharedArray& other) : items(new PublishedList<T> { other.toVector(), {} }) {}
    ~SharedArray() { delete items.load(std::memory_order_relaxed); }

    SharedArray& operator=(const SharedArray&) = delete;

    SharedListView<T> view() const noexcept { return SharedListView<T>(items.load(std::memory_order_seq_cst)); }
    int size() const noexcept { return view().size(); }
    bool isEmpty() const noexcept { return size() == 0; }

    // The value at index, or T{} outside the list.
    T operator[](int index) const
    {
        const auto v = view();
        return v.contains(index) ? v[index] : T {};
    }

    std::vector<T> toVector() const
    {
        const auto v = view();
        return std::vector<T>(v.begin(), v.end());
    }

    void set(std::vector<T> newItems, Reclaimer* reclaimer)
    {
        if (reclaimer != nullptr)
            writerThread.check();
        auto* previous = items.exchange(new PublishedList<T> { std::move(newItems), {} }, std::memory_order_seq_cst);
        Reclaimer::retireOrDelete(reclaimer, previous);
    }

    template <typename Fn>
    void modify(Fn&& change, Reclaimer* reclaimer)
    {
        auto copy = toVector();
        change(copy);
        set(std::move(copy), reclaimer);
    }

    void add(const T& item, Reclaimer* reclaimer)
    {
        modify([&](std::vector<T>& v) { v.push_back(item); }, reclaimer);
    }

    void clear(Reclaimer* reclaimer) { set({}, reclaimer); }

private:
    std::atomic<PublishedList<T>*> items;
    WriterThreadCheck writerThread;
};

//==============================================================================
// A list of owned objects published whole. The objects themselves stay in
// place while they are in the list; their single values are Shared<T>.
// Objects removed from the list are retired, never deleted under a reader.
template <typename T>
class SharedOwnedArray
{
public:
    using View = SharedListView<T*>;

    SharedOwnedArray() : items(new PublishedList<T*>()) {}
    ~SharedOwnedArray()
    {
        auto* v = items.load(std::memory_order_relaxed);
        for (auto* item : v->items)
            delete item;
        delete v;
    }

    SharedOwnedArray(const SharedOwnedArray&) = delete;
    SharedOwnedArray& operator=(const SharedOwnedArray&) = delete;

    View view() const noexcept
    {
#if NUBRIX_SONG_PIN_CHECK
        if (sharedWithReaders.load(std::memory_order_relaxed) && songPins::readScopeDepth() == 0)
            songPins::readOutsideScope();
#endif
        return View(items.load(std::memory_order_seq_cst));
    }
    int size() const noexcept { return view().size(); }

    // From now on other threads may publish and retire this list's versions
    // (its song version is published): checking builds report a read
    // outside a read scope.
    void markShared() noexcept
    {
#if NUBRIX_SONG_PIN_CHECK
        sharedWithReaders.store(true, std::memory_order_relaxed);
#endif
    }
    bool isEmpty() const noexcept { return size() == 0; }

    // The object at index, or nullptr outside the list.
    T* operator[](int index) const noexcept
    {
        const auto v = view();
        return v.contains(index) ? v[index] : nullptr;
    }

    T* getFirst() const noexcept { return (*this)[0]; }
    T* getLast() const noexcept { return (*this)[size() - 1]; }

    int indexOf(const T* object) const noexcept
    {
        const auto v = view();
        for (int i = 0; i < v.size(); ++i)
            if (v[i] == object)
                return i;
        return -1;
    }

    // Takes ownership. The object must be complete: it is visible at once.
    void add(T* object, Reclaimer* reclaimer) { insert(size(), object, reclaimer); }

    void insert(int index, T* object, Reclaimer* reclaimer)
    {
        auto next = current();
        index = juce::jlimit(0, (int) next.size(), index);
        next.insert(next.begin() + index, object);
        publish(std::move(next), {}, reclaimer);
    }

    void remove(int index, Reclaimer* reclaimer)
    {
        auto next = current();
        if (index < 0 || index >= (int) next.size())
            return;
        T* removed = next[(size_t) index];
        next.erase(next.begin() + index);
        publish(std::move(next), { removed }, reclaimer);
    }

    // Puts object in place of the one at index, which is retired. The
    // publication's stamp (none when index names no item).
    std::optional<ListStamp> replace(int index, T* object, Reclaimer* reclaimer)
    {
        auto next = current();
        if (index < 0 || index >= (int) next.size())
        {
            delete object;
            return {};
        }
        T* removed = next[(size_t) index];
        next[(size_t) index] = object;
        return publish(std::move(next), { removed }, reclaimer);
    }

    void move(int from, int to, Reclaimer* reclaimer)
    {
        auto next = current();
        const int n = (int) next.size();
        if (from < 0 || from >= n || to < 0 || to >= n || from == to)
            return;
        T* object = next[(size_t) from];
        next.erase(next.begin() + from);
        next.insert(next.begin() + to, object);
        publish(std::move(next), {}, reclaimer);
    }

    void clear(Reclaimer* reclaimer) { setAll({}, reclaimer); }

    // Replaces the whole list. Objects of the old list that are not in the new
    // one are retired; the new list's objects are owned from now on.
    void setAll(std::vector<T*> newItems, Reclaimer* reclaimer) { setAll(std::move(newItems), reclaimer, {}); }
    // The same with a value attached to the publication (see ListStamp);
    // returns the publication's stamp.
    ListStamp setAll(std::vector<T*> newItems, Reclaimer* reclaimer, std::optional<int> attachedValue)
    {
        std::vector<T*> removed;
        for (auto* old : current())
            if (std::find(newItems.begin(), newItems.end(), old) == newItems.end())
                removed.push_back(old);
        return publish(std::move(newItems), std::move(removed), reclaimer, attachedValue);
    }

private:
    std::vector<T*> current() const
    {
        const auto v = view();
        return std::vector<T*>(v.begin(), v.end());
    }

    // Returns the new publication's stamp: once it is out, another thread's
    // publication may retire it, so its publisher does not read it back.
    ListStamp publish(std::vector<T*> next, std::vector<T*> removed, Reclaimer* reclaimer,
                      std::optional<int> attachedValue = {})
    {
        if (reclaimer != nullptr)
            writerThread.check();
        // One writer: the stamp before is this thread's to read.
        const auto before = items.load(std::memory_order_relaxed)->stamp;
        const auto number = before.number + 1;
        const ListStamp stamp { number, attachedValue.value_or(before.value),
                                attachedValue.has_value() ? number : before.places };
        auto* previous = items.exchange(new PublishedList<T*> { std::move(next), stamp }, std::memory_order_seq_cst);
        if (reclaimer == nullptr)
        {
            for (auto* object : removed)
                delete object;
            delete previous;
            return stamp;
        }
        reclaimer->retire([previous, removed = std::move(removed)] {
            for (auto* object : removed)
                delete object;
            delete previous;
        });
        return stamp;
    }

    std::atomic<PublishedList<T*>*> items;
    WriterThreadCheck writerThread;
#if NUBRIX_SONG_PIN_CHECK
    std::atomic<bool> sharedWithReaders { false };
#endif
};

//==============================================================================
// A copy of some engine state that the engine's thread publishes for others.
// The publisher never waits: when a reader holds the box it skips this time
// and publishes next time. Readers wait only for a copy in progress.
template <typename T>
class SnapshotBox
{
public:
    SnapshotBox() = default;
    explicit SnapshotBox(const T& initial) : published(initial) {}

    // Engine side. `copyInto` fills the published value from the engine's own
    // state; it must not allocate (reuse capacity). Returns false when skipped.
    template <typename Fn>
    bool tryPublish(Fn&& copyInto)
    {
        const juce::SpinLock::ScopedTryLockType tryLock(lock);
        if (!tryLock.isLocked())
            return false;
        copyInto(published);
        version.fetch_add(1, std::memory_order_release);
        return true;
    }

    // Reader side: a consistent copy.
    T read() const
    {
        const juce::SpinLock::ScopedLockType sl(lock);
        return published;
    }

    // Reader side: look at the value in place, briefly.
    template <typename Fn>
    void read(Fn&& visit) const
    {
        const juce::SpinLock::ScopedLockType sl(lock);
        visit(published);
    }

    // Increases with every publish; readers can tell whether anything changed.
    std::uint64_t getVersion() const noexcept { return version.load(std::memory_order_acquire); }

private:
    mutable juce::SpinLock lock;
    T published {};
    std::atomic<std::uint64_t> version { 0 };
};

//==============================================================================
// Commands from any number of threads to the one thread that owns some state:
// a lock-free ring, so that a host may post from its audio threads (a
// parameter callback on a thread that is not running the engine just now).
// Fixed capacity; push fails (returns false) when full. The owner drains it.
template <typename Command, int Capacity>
using CommandQueue = LockFreeRing<Command, Capacity>;

//==============================================================================
// Remembers which thread currently owns some state (the thread that runs the
// engine), so that calls from that thread apply at once and calls from any
// other thread are posted as commands.
// Sequentially consistent, so that a thread taking a turn of its own at the
// state (ArpEngine's) and a thread claiming it cannot both miss the other.
class ThreadOwner
{
public:
    void claim() noexcept { owner.store(std::this_thread::get_id(), std::memory_order_seq_cst); }
    void release() noexcept { owner.store(std::thread::id(), std::memory_order_seq_cst); }
    bool isClaimed() const noexcept { return owner.load(std::memory_order_seq_cst) != std::thread::id(); }
    bool isCurrentThread() const noexcept { return owner.load(std::memory_order_acquire) == std::this_thread::get_id(); }

private:
    std::atomic<std::thread::id> owner {};
};
