#include "ui/editor/UpdateCheck.h"

#include "core/ArpSong.h"
#include "core/StateDocument.h"

#include <algorithm>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#if JUCE_USE_CURL && (JUCE_LINUX || JUCE_BSD)
 #define NUBRIX_UPDATE_CURL 1
 #include <curl/curl.h>
#else
 #define NUBRIX_UPDATE_CURL 0
#endif

namespace updates
{
juce::URL manualPage(const juce::String& siteBaseUrl) { return juce::URL(siteBaseUrl + "/manuals/nubrix"); }

juce::URL downloadPage(const juce::String& siteBaseUrl) { return juce::URL(siteBaseUrl + "/nubrix/#download"); }

juce::URL requestAddress(const juce::String& siteBaseUrl, const juce::String& productIdentifier,
                         const juce::String& currentVersion)
{
    return juce::URL(siteBaseUrl + "/license/checkforupdate/" + productIdentifier
                     + "?currentVersion=" + currentVersion);
}

std::optional<UpdateReply> parseReply(const void* data, size_t size)
{
    // The song's own reader, with the text between elements: a server's
    // bytes never reach the framework's parser, which reads past the end of
    // some broken documents.
    const auto root = ArpSong::readState(data, size, true);
    if (root == nullptr)
        return std::nullopt;

    UpdateReply parsed;
    parsed.success = root->getBoolAttribute("Success");
    parsed.version = root->getStringAttribute("Version");
    for (const auto& child : root->children)
        if (child->hasTagName("Message"))
        {
            parsed.message = child->getAllSubText();
            break;
        }
    return parsed;
}

juce::StringArray messageLines(const juce::String& message, int maxLines)
{
    juce::StringArray pieces;
    pieces.addTokens(message, "\r\n", "");
    pieces.removeEmptyStrings(false);
    while (pieces.size() > juce::jmax(0, maxLines))
        pieces.remove(pieces.size() - 1);
    return pieces;
}

std::function<void(const juce::URL&)>& pageOpener()
{
    static std::function<void(const juce::URL&)> opener = [](const juce::URL& page) {
        page.launchInDefaultBrowser();
    };
    return opener;
}

void openPage(const juce::URL& page)
{
    if (auto& opener = pageOpener())
        opener(page);
}

bool isPastLimit(juce::uint32 startedMs, juce::uint32 nowMs, int timeoutMs)
{
    // Unsigned: the time since the start, across a wrap of the counter too.
    return nowMs - startedMs > (juce::uint32) juce::jmax(0, timeoutMs);
}

#if NUBRIX_UPDATE_CURL
namespace
{
// One transfer on the libcurl the framework links. Ours rather than the
// framework's stream: that one follows redirects inside its connect, each
// with its time-outs afresh, and has no bound on the whole request.
class Transfer
{
public:
    explicit Transfer(size_t maxBytes) : maxBodyBytes(maxBytes)
    {
        easy = curl_easy_init();
        multi = curl_multi_init();
        if (easy != nullptr && multi != nullptr && curl_multi_add_handle(multi, easy) == CURLM_OK)
            added = true;
    }

    ~Transfer()
    {
        if (added)
            curl_multi_remove_handle(multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
    }

    bool isValid() const { return added; }

    // Called by libcurl with each piece of the final reply's body (never a
    // redirect's); returning less than the piece ends the transfer.
    static size_t write(char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        if (self.body.getSize() + bytes > self.maxBodyBytes)
            return 0;
        try
        {
            self.body.append(data, bytes);
        }
        catch (...) // nothing may be thrown through libcurl
        {
            return 0;
        }
        return bytes;
    }

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    juce::MemoryBlock body;

private:
    const size_t maxBodyBytes;
    bool added = false;

    JUCE_DECLARE_NON_COPYABLE(Transfer)
};
} // namespace

std::optional<juce::MemoryBlock> performRequest(const juce::URL& address, const Limits& limits,
                                                const std::atomic<bool>& abandoned)
{
    // One deadline for the whole request, redirects, name lookup, headers
    // and body included: libcurl's own, and ours checked between short waits,
    // which also lets an abandoned request stop within one of them.
    const auto started = juce::Time::getMillisecondCounter();
    const int timeoutMs = juce::jmax(1, limits.timeoutMs);

    Transfer transfer((size_t) juce::jmax(0, limits.maxReplyBytes));
    if (!transfer.isValid() || abandoned.load())
        return std::nullopt;

    auto* easy = transfer.easy;
    const auto url = address.toString(true);
    const auto* version = curl_version_info(CURLVERSION_NOW);
    const auto userAgent = juce::String("curl/") + (version != nullptr ? version->version : "");
    const bool ready = curl_easy_setopt(easy, CURLOPT_URL, url.toRawUTF8()) == CURLE_OK
                       && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK // the host's signals stay its own
                       && curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
                       && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
                       && curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L) == CURLE_OK
                       && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, (long) timeoutMs) == CURLE_OK
                       && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::write) == CURLE_OK
                       && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!ready)
        return std::nullopt;

    for (;;)
    {
        int running = 0;
        if (curl_multi_perform(transfer.multi, &running) != CURLM_OK)
            return std::nullopt;
        if (running == 0)
            break;

        const auto now = juce::Time::getMillisecondCounter();
        if (abandoned.load() || isPastLimit(started, now, timeoutMs))
            return std::nullopt;

        // Waits for the sockets, at most until the deadline and never long
        // enough to miss that the request was abandoned.
        const int left = timeoutMs - (int) (now - started);
        const int waitMs = juce::jlimit(1, 50, left + 1);
        if (curl_multi_poll(transfer.multi, nullptr, 0, waitMs, nullptr) != CURLM_OK)
            return std::nullopt;
    }

    int queued = 0;
    while (const auto* message = curl_multi_info_read(transfer.multi, &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            return message->data.result == CURLE_OK ? std::optional<juce::MemoryBlock>(std::move(transfer.body))
                                                    : std::nullopt;
    return std::nullopt;
}
#else
std::optional<juce::MemoryBlock> performRequest(const juce::URL& address, const Limits& limits,
                                                const std::atomic<bool>& abandoned)
{
    // Elsewhere the framework's stream: connecting ends within its
    // connection limit, a stalled transfer within its low-speed limit (the
    // same time), and the reading below at the deadline.
    juce::WebInputStream stream(address, false);
    stream.withConnectionTimeout(limits.timeoutMs);
    const auto started = juce::Time::getMillisecondCounter();

    if (abandoned.load() || !stream.connect(nullptr) || stream.getTotalLength() > limits.maxReplyBytes)
        return std::nullopt;

    juce::MemoryBlock body;
    char chunk[256]; // small reads: a slow sender still lets the deadline be checked often
    for (;;)
    {
        if (abandoned.load() || isPastLimit(started, juce::Time::getMillisecondCounter(), limits.timeoutMs))
            return std::nullopt;

        const int got = stream.read(chunk, (int) sizeof(chunk));
        if (got <= 0)
            break;

        body.append(chunk, (size_t) got);
        if (body.getSize() > (size_t) limits.maxReplyBytes)
            return std::nullopt;
    }

    if (stream.isError())
        return std::nullopt;
    return body;
}
#endif

RequestPerformer& requestPerformer()
{
    static RequestPerformer performer = performRequest;
    return performer;
}
} // namespace updates

//==============================================================================
struct UpdateCheck::Request
{
    Request(juce::URL a, Limits l, updates::RequestPerformer p)
        : address(std::move(a)), limits(l), perform(std::move(p))
    {
    }

    const juce::URL address;
    const Limits limits;
    const updates::RequestPerformer perform;

    // Set by the check's destructor: nobody waits for the answer any more.
    std::atomic<bool> abandoned { false };
    // Set by the request thread once `reply` is written; from then on the
    // reply is the message thread's.
    std::atomic<bool> answered { false };
    std::optional<UpdateReply> reply;
};

namespace
{
void perform(UpdateCheck::Request& request)
{
    std::optional<UpdateReply> parsed;
    if (!request.abandoned.load() && request.perform)
    {
        try
        {
            const auto body = request.perform(request.address, request.limits, request.abandoned);
            if (body && !request.abandoned.load())
                parsed = updates::parseReply(body->getData(), body->getSize());
        }
        catch (...) // a failed request is no reply, never the host's crash
        {
            parsed.reset();
        }
    }
    request.reply = std::move(parsed);
    request.answered.store(true);
}

// The library's request threads. A window never joins one: a request that
// nobody waits for any more ends on its own, within its limit. The threads
// are joined at the latest when the library's statics are destroyed (at
// unload or exit), so that no thread runs the library's code after it.
// At most maxRequestThreads run at once; more requests wait in the queue,
// and an abandoned one that has not started is dropped unsent.
class RequestThreads
{
public:
    static RequestThreads& get()
    {
        static RequestThreads threads;
        return threads;
    }

    // Message thread: queues the request and starts a thread when fewer
    // than the maximum are busy. The lock is only ever held for list work.
    void start(std::shared_ptr<UpdateCheck::Request> request)
    {
        const std::lock_guard<std::mutex> guard(lock);
        queue.erase(std::remove_if(queue.begin(), queue.end(), [](const auto& r) { return r->abandoned.load(); }),
                    queue.end());
        queue.push_back(std::move(request));

        if (busyCount() >= (size_t) UpdateCheck::maxRequestThreads)
            return;
        auto& worker = workers.emplace_back();
        try
        {
            worker.thread = std::thread([this, &worker] { work(worker); });
        }
        catch (...)
        {
            workers.pop_back();
            if (busyCount() == 0) // nobody will take it: it is answered with nothing
            {
                queue.back()->answered.store(true);
                queue.pop_back();
            }
        }
    }

    int busy()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return (int) busyCount();
    }

    ~RequestThreads()
    {
        std::list<Worker> all;
        {
            const std::lock_guard<std::mutex> guard(lock);
            for (auto& r : queue)
                r->abandoned.store(true);
            queue.clear();
            all.splice(all.end(), workers);
        }
        // Bounded by the requests' own limits.
        for (auto& worker : all)
            if (worker.thread.joinable())
                worker.thread.join();
    }

private:
    struct Worker
    {
        std::thread thread;
        bool ended = false; // under the lock
    };

    RequestThreads()
    {
        // What the threads use is made before this object, so it is
        // destroyed after this object's destructor has joined them; libcurl
        // is set up here, on the message thread, before any request thread.
#if NUBRIX_UPDATE_CURL
        curl_global_init(CURL_GLOBAL_DEFAULT);
#else
        const juce::WebInputStream stream(juce::URL(), false);
#endif
        const juce::MemoryBlock block;
        (void) updates::parseReply("<a/>", 4);
    }

    size_t busyCount() const
    {
        return (size_t) std::count_if(workers.begin(), workers.end(), [](const Worker& w) { return !w.ended; });
    }

    void work(Worker& self)
    {
        joinEnded();
        for (;;)
        {
            std::shared_ptr<UpdateCheck::Request> request;
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (queue.empty())
                {
                    self.ended = true; // the next thread to start, or the destructor, joins this one
                    return;
                }
                request = std::move(queue.front());
                queue.pop_front();
            }
            perform(*request);
        }
    }

    // Joins the threads that have ended, on a request thread, never on the
    // message thread. Their number stays bounded: each new thread joins
    // every one ended before it.
    void joinEnded()
    {
        std::list<Worker> ended;
        {
            const std::lock_guard<std::mutex> guard(lock);
            for (auto it = workers.begin(); it != workers.end();)
                if (it->ended)
                    ended.splice(ended.end(), workers, it++);
                else
                    ++it;
        }
        for (auto& worker : ended)
            worker.thread.join();
    }

    std::mutex lock;
    std::deque<std::shared_ptr<UpdateCheck::Request>> queue;
    std::list<Worker> workers;
};
} // namespace

//==============================================================================
UpdateCheck::UpdateCheck(juce::URL requestAddress, Callback callback, Limits requestLimits)
    : request(std::make_shared<Request>(std::move(requestAddress), requestLimits, updates::requestPerformer())),
      onReply(std::move(callback))
{
    RequestThreads::get().start(request);
    // The reply is picked up here rather than posted by the request thread:
    // that thread never touches the message queue, which may be gone before
    // it ends.
    startTimer(20);
}

UpdateCheck::~UpdateCheck()
{
    // Never waits: the request thread keeps its own share of the request.
    request->abandoned.store(true);
}

int UpdateCheck::busyRequestThreads() { return RequestThreads::get().busy(); }

void UpdateCheck::timerCallback()
{
    if (handled || !request->answered.load())
        return;
    handled = true;
    stopTimer();

    // The callback may start another check in this one's place: it runs
    // from a copy and is the last thing done here.
    const auto callback = onReply;
    const auto result = std::move(request->reply);
    if (callback)
        callback(result);
}
