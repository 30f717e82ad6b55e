#include <gtest/gtest.h>

#include "core/Shared.h"

#include <atomic>
#include <chrono>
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

    // A second reader enters before the first leaves: the count never reaches
    // zero, so the old list must stay.
    auto* second = new Reclaimer::ReadScope(reclaimer);
    delete reader;
    reclaimer.collect();
    EXPECT_EQ(live, 2);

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
    // Several readers matter: the last one leaving while another enters is
    // where a reader can be taken for gone.
    struct Item
    {
        std::atomic<bool> dead { false };
    };

    for (const int numReaders : { 2, 3 })
    {
        SCOPED_TRACE(numReaders);
        Reclaimer reclaimer;
        std::vector<std::unique_ptr<Item>> all;
        all.push_back(std::make_unique<Item>());
        std::atomic<Item*> published { all.back().get() };

        std::atomic<bool> stop { false };
        std::atomic<long> reclaimedButHeld { 0 };
        std::vector<std::thread> readers;
        for (int i = 0; i < numReaders; ++i)
            readers.emplace_back([&] {
                while (!stop.load(std::memory_order_relaxed))
                {
                    const Reclaimer::ReadScope scope(reclaimer);
                    auto* item = published.load(std::memory_order_seq_cst);
                    for (int look = 0; look < 4; ++look)
                        if (item->dead.load(std::memory_order_relaxed))
                            ++reclaimedButHeld;
                }
            });

        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        for (int round = 0; std::chrono::steady_clock::now() < end; ++round)
        {
            all.push_back(std::make_unique<Item>());
            auto* old = published.exchange(all.back().get(), std::memory_order_seq_cst);
            reclaimer.retire([old] { old->dead = true; });
            if (round % 64 == 0)
                reclaimer.collect();
        }

        stop = true;
        for (auto& t : readers)
            t.join();
        EXPECT_EQ(reclaimedButHeld.load(), 0);
        EXPECT_EQ(reclaimer.getReaderCount(), 0);
        reclaimer.collect();
        EXPECT_EQ(reclaimer.pendingCount(), 0);
    }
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
