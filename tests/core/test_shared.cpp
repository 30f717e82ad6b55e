#include <gtest/gtest.h>

#include "core/Shared.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace
{
struct Counted
{
    explicit Counted(std::atomic<int>& liveCount) : live(liveCount) { ++live; }
    ~Counted() { --live; }
    std::atomic<int>& live;
};
} // namespace

TEST(Reclaimer, DeletesAtOnceWhenNoReaderIsInside)
{
    Reclaimer reclaimer;
    std::atomic<int> live { 0 };
    SharedOwnedArray<Counted> list;
    list.add(new Counted(live), &reclaimer);
    list.add(new Counted(live), &reclaimer);
    ASSERT_EQ(live, 2);

    list.remove(0, &reclaimer);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(reclaimer.pendingCount(), 0);
}

TEST(Reclaimer, KeepsWhatAReaderMaySeeUntilEveryReaderHasLeft)
{
    Reclaimer reclaimer;
    std::atomic<int> live { 0 };
    SharedOwnedArray<Counted> list;
    list.add(new Counted(live), &reclaimer);

    auto* reader = new Reclaimer::ReadScope(reclaimer);
    const auto seen = list.view();
    Counted* first = seen[0];

    list.remove(0, &reclaimer);
    list.add(new Counted(live), &reclaimer);
    reclaimer.collect();

    // The reader still holds the old list and its object.
    EXPECT_EQ(live, 2);
    EXPECT_EQ(seen.size(), 1);
    EXPECT_EQ(&first->live, &live);
    EXPECT_EQ(list.size(), 1);

    // A second reader enters before the first leaves, so some reader is
    // always inside. It came after the removal and cannot hold the object:
    // the first reader's leaving is enough.
    auto* second = new Reclaimer::ReadScope(reclaimer);
    const auto secondSees = list.view();
    delete reader;
    reclaimer.collect();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(secondSees.size(), 1);

    delete second;
    reclaimer.collect();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(reclaimer.pendingCount(), 0);
}

TEST(SharedOwnedArray, EditsPublishWholeLists)
{
    std::atomic<int> live { 0 };
    {
        Reclaimer reclaimer;
        SharedOwnedArray<Counted> list;
        auto* a = new Counted(live);
        auto* b = new Counted(live);
        auto* c = new Counted(live);
        list.add(a, &reclaimer);
        list.add(b, &reclaimer);
        list.insert(0, c, &reclaimer);
        EXPECT_EQ(list.indexOf(c), 0);
        EXPECT_EQ(list.indexOf(b), 2);

        list.move(0, 2, &reclaimer);
        EXPECT_EQ(list[0], a);
        EXPECT_EQ(list[2], c);
        EXPECT_EQ(list[3], nullptr);
        EXPECT_EQ(list[-1], nullptr);

        auto* d = new Counted(live);
        list.replace(1, d, &reclaimer);
        EXPECT_EQ(live, 3);
        EXPECT_EQ(list[1], d);

        // setAll keeps objects that stay and retires the rest.
        list.setAll({ d }, &reclaimer);
        EXPECT_EQ(list.size(), 1);
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
}

TEST(SharedArrayAndString, CopiesAreIndependent)
{
    Reclaimer reclaimer;
    SharedArray<int> values;
    values.add(3, &reclaimer);
    values.modify([](std::vector<int>& v) { v.push_back(4); }, &reclaimer);
    SharedArray<int> copy(values);
    values.clear(&reclaimer);
    EXPECT_EQ(values.size(), 0);
    EXPECT_EQ(copy.size(), 2);
    EXPECT_EQ(copy[1], 4);
    EXPECT_EQ(copy[7], 0);

    SharedString name("Bass");
    SharedString other(name);
    name.set("Lead", &reclaimer);
    EXPECT_EQ(name.get(), "Lead");
    EXPECT_EQ(other.get(), "Bass");
}

TEST(CommandQueue, DeliversInOrderAndRefusesWhenFull)
{
    CommandQueue<int, 4> queue;
    EXPECT_FALSE(queue.hasReady());
    int pushed = 0;
    while (queue.push(pushed))
        ++pushed;
    EXPECT_GE(pushed, 3); // the FIFO keeps one slot free
    EXPECT_TRUE(queue.hasReady());

    // A refused push leaves nothing to count.
    std::vector<int> seen;
    queue.drain([&](int c) { seen.push_back(c); });
    ASSERT_EQ((int) seen.size(), pushed);
    for (int i = 0; i < pushed; ++i)
        EXPECT_EQ(seen[(size_t) i], i);
    EXPECT_FALSE(queue.hasReady());
    EXPECT_TRUE(queue.push(42));
    EXPECT_TRUE(queue.hasReady());
}

TEST(SnapshotBox, PublisherSkipsWhileAReaderHoldsTheBox)
{
    SnapshotBox<std::vector<int>> box;
    EXPECT_TRUE(box.tryPublish([](std::vector<int>& v) { v = { 1, 2 }; }));
    const auto before = box.getVersion();

    bool published = true;
    box.read([&](const std::vector<int>&) {
        published = box.tryPublish([](std::vector<int>& v) { v = { 9 }; });
    });
    EXPECT_FALSE(published);
    EXPECT_EQ(box.getVersion(), before);
    EXPECT_EQ(box.read(), (std::vector<int> { 1, 2 }));
}

TEST(Reclaimer, ConcurrentReadersNeverSeeFreedObjects)
{
    // A reader thread walks the list inside scopes while the writer replaces
    // objects. Freed objects are poisoned; the reader checks for poison.
    struct Item
    {
        std::atomic<int> magic { 0x5eed };
        ~Item() { magic = 0; }
    };

    Reclaimer reclaimer;
    SharedOwnedArray<Item> list;
    for (int i = 0; i < 8; ++i)
        list.add(new Item(), &reclaimer);

    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 };
    std::thread reader([&] {
        while (!stop)
        {
            Reclaimer::ReadScope scope(reclaimer);
            for (auto* item : list.view())
                if (item->magic != 0x5eed)
                    ++bad;
        }
    });

    for (int round = 0; round < 20000; ++round)
    {
        list.replace(round % 8, new Item(), &reclaimer);
        if (round % 97 == 0)
            reclaimer.collect();
    }
    stop = true;
    reader.join();
    reclaimer.collect();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(reclaimer.pendingCount(), 0);
}

TEST(Reclaimer, SeveralReadersNeverHoldAReclaimedObject)
{
    // Deleters only mark objects dead (the memory stays), so a reader that
    // still holds a reclaimed object finds the mark instead of crashing.
    // Several readers matter: one leaving while another enters is where a
    // reader can be taken for gone. Gap-free readers open their next scope
    // before closing the last, so some reader is inside at every moment. The
    // race only happens when objects are reclaimed while the readers run, so
    // those frees are counted.
    struct Item
    {
        std::atomic<bool> dead { false };
    };

    struct Case
    {
        int numReaders;
        bool gapFree;
    };

    for (const auto c : { Case { 2, false }, Case { 3, false }, Case { 3, true } })
    {
        SCOPED_TRACE(testing::Message() << c.numReaders << (c.gapFree ? " gap-free" : ""));
        Reclaimer reclaimer;
        std::vector<std::unique_ptr<Item>> all;
        all.push_back(std::make_unique<Item>());
        std::atomic<Item*> published { all.back().get() };

        std::atomic<bool> stop { false };
        std::atomic<long> reclaimedButHeld { 0 };
        std::atomic<long> looks { 0 };
        std::atomic<long> freedWhileReading { 0 };
        std::vector<std::thread> readers;
        for (int i = 0; i < c.numReaders; ++i)
            readers.emplace_back([&] {
                auto held = std::make_unique<Reclaimer::ReadScope>(reclaimer);
                while (!stop.load(std::memory_order_relaxed))
                {
                    if (c.gapFree)
                        held = std::make_unique<Reclaimer::ReadScope>(reclaimer); // enters, then the old one leaves
                    else
                    {
                        held.reset();
                        held = std::make_unique<Reclaimer::ReadScope>(reclaimer);
                    }

                    auto* item = published.load(std::memory_order_seq_cst);
                    for (int look = 0; look < 4; ++look)
                        if (item->dead.load(std::memory_order_relaxed))
                            ++reclaimedButHeld;
                    looks.fetch_add(1, std::memory_order_relaxed);
                }
            });

        while (looks.load() < 1000 * c.numReaders)
            std::this_thread::yield();

        long retired = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        for (int round = 0; std::chrono::steady_clock::now() < end; ++round)
        {
            all.push_back(std::make_unique<Item>());
            auto* old = published.exchange(all.back().get(), std::memory_order_seq_cst);
            reclaimer.retire([old, &stop, &freedWhileReading] {
                old->dead = true;
                if (!stop.load())
                    ++freedWhileReading;
            });
            ++retired;
            if (round % 64 == 0)
            {
                reclaimer.collect();
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }

        const long looksWhileWriting = looks.load();
        stop = true;
        for (auto& t : readers)
            t.join();
        EXPECT_EQ(reclaimedButHeld.load(), 0);
        EXPECT_GT(looksWhileWriting, 10000);
        EXPECT_GT(freedWhileReading.load(), retired / 2) << "of " << retired << " retired";
        EXPECT_EQ(reclaimer.getReaderCount(), 0);
        reclaimer.collect();
        reclaimer.collect();
        EXPECT_EQ(reclaimer.pendingCount(), 0);
    }
}

TEST(Reclaimer, ReadersThatNeverLeaveAGapDoNotHoldReclamationUp)
{
    // Three readers in turn: each round one more enters before the oldest
    // leaves, so the count of readers is never zero. Every object retired is
    // still freed once the readers that were inside when it went have left.
    Reclaimer reclaimer;
    std::atomic<int> live { 0 };
    SharedOwnedArray<Counted> list;
    list.add(new Counted(live), &reclaimer);

    constexpr int numReaders = 3;
    std::deque<std::unique_ptr<Reclaimer::ReadScope>> readers;
    for (int i = 0; i < numReaders; ++i)
        readers.push_back(std::make_unique<Reclaimer::ReadScope>(reclaimer));

    int mostAlive = 0;
    for (int round = 0; round < 10000; ++round)
    {
        readers.push_back(std::make_unique<Reclaimer::ReadScope>(reclaimer));
        readers.pop_front();
        ASSERT_EQ(reclaimer.getReaderCount(), numReaders);

        list.replace(0, new Counted(live), &reclaimer);
        if (round % 2 == 0)
            reclaimer.collect();
        mostAlive = std::max(mostAlive, live.load());
    }

    // One in the list, and what went during the last readers' lifetimes.
    EXPECT_LE(mostAlive, 1 + 2 * (numReaders + 1));
    readers.clear();
    reclaimer.collect();
    reclaimer.collect();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(reclaimer.pendingCount(), 0);
}

TEST(Reclaimer, WriterOffTheMessageThreadLeavesTheDeletingToTheMessageThread)
{
    // The window reads on the message thread without a scope: an object
    // retired by another thread must survive until the message thread
    // collects, even with no reader inside.
    Reclaimer reclaimer;
    std::atomic<int> live { 0 };
    std::thread writer([&] { reclaimer.retireObject(new Counted(live)); });
    writer.join();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(reclaimer.pendingCount(), 1);

    // The message thread's own retire deletes its own object at once but not
    // the other thread's: the message thread may be in the middle of a
    // callback that still uses it.
    reclaimer.retireObject(new Counted(live));
    EXPECT_EQ(live, 1);
    EXPECT_EQ(reclaimer.pendingCount(), 1);

    EXPECT_EQ(reclaimer.collect(), 1);
    EXPECT_EQ(live, 0);
}

#if JUCE_DEBUG
TEST(SharedListsDeathTest, OnlyOneThreadPublishes)
{
    // Two threads publishing into one list could each retire the version the
    // other is still copying. Building an object aside on another thread is
    // fine; publishing into a list from a second thread stops the program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Reclaimer reclaimer;

    SharedArray<int> builtAside;
    std::thread([&] { builtAside.add(1, nullptr); }).join();
    builtAside.add(2, &reclaimer);
    EXPECT_EQ(builtAside.size(), 2);

    const auto fromTwoThreads = [&](auto&& write) {
        write();
        std::thread(write).join();
    };

    EXPECT_DEATH(fromTwoThreads([&, list = std::make_shared<SharedArray<int>>()] { list->add(1, &reclaimer); }), "");
    EXPECT_DEATH(fromTwoThreads([&, text = std::make_shared<SharedString>()] { text->set("x", &reclaimer); }), "");
    EXPECT_DEATH(fromTwoThreads([&, list = std::make_shared<SharedOwnedArray<int>>()] {
                     list->add(new int(1), &reclaimer);
                 }),
                 "");
}
#endif
