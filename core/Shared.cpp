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

//==============================================================================
namespace songPins
{
namespace
{
void assertRule(const char*) { jassertfalse; }

std::atomic<Reporter> reporter { assertRule };
thread_local int uncheckedDepth = 0;
thread_local int checkedDepth = 0;
thread_local bool onlyInRegions = false;

#if defined(__GNUC__) || defined(__clang__)
  // Static thread storage: the audio thread counts its scopes too, and in a
  // plug-in loaded at run time the default model may allocate at a thread's
  // first use.
  #define NUBRIX_STATIC_TLS __attribute__((tls_model("initial-exec")))
#else
  #define NUBRIX_STATIC_TLS
#endif
thread_local int scopeDepth NUBRIX_STATIC_TLS = 0;

bool skipped() noexcept { return uncheckedDepth > 0 || (onlyInRegions && checkedDepth == 0); }
} // namespace

void setReporter(Reporter newReporter) noexcept { reporter = newReporter != nullptr ? newReporter : assertRule; }

Unchecked::Unchecked() noexcept { ++uncheckedDepth; }
Unchecked::~Unchecked() { --uncheckedDepth; }
bool isUnchecked() noexcept { return uncheckedDepth > 0; }

void checkOnlyInRegions() noexcept { onlyInRegions = true; }
Checked::Checked() noexcept { ++checkedDepth; }
Checked::~Checked() { --checkedDepth; }

void lookedUpUnpinned() noexcept
{
    // The thread first (comparing ids takes no lock): other threads never
    // touch the thread-local counts, whose first use may allocate.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || !messageManager->isThisTheMessageThread())
        return;
    if (skipped())
        return;
    reporter.load()("song looked up on the message thread outside a song scope");
}

int& readScopeDepth() noexcept { return scopeDepth; }

void readOutsideScope() noexcept
{
    // Any thread: reached only when the rule is broken (or deliberately
    // excepted).
    if (skipped())
        return;
    reporter.load()("a published song version's list read outside a read scope");
}
} // namespace songPins
