#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// What the maker's web service answers to an update request.
struct UpdateReply
{
    bool success = false; // a newer version exists
    juce::String version; // its name
    juce::String message; // free text, lines broken by CR and/or LF
};

namespace updates
{
// Where the manual, the download page and the update request live, all
// below the site's base address (scheme and host, no trailing slash).
juce::URL manualPage(const juce::String& siteBaseUrl);
juce::URL downloadPage(const juce::String& siteBaseUrl);
juce::URL requestAddress(const juce::String& siteBaseUrl, const juce::String& productIdentifier,
                         const juce::String& currentVersion);

// Reads a reply body. Nothing for a body that is not XML. The root's tag
// name plays no part.
std::optional<UpdateReply> parseReply(const void* data, size_t size);

// The message's non-empty lines, at most maxLines of them, so that the
// dialog stays on screen.
juce::StringArray messageLines(const juce::String& message, int maxLines);

// Opens a web page in the default browser. Tests replace the opener to see
// the address without starting a browser; a page that cannot be opened is
// passed over.
void openPage(const juce::URL& page);
std::function<void(const juce::URL&)>& pageOpener();

struct Limits
{
    int timeoutMs = 10000;     // the whole request, redirects included
    int maxReplyBytes = 16384; // the service's answer is a few hundred bytes
};

// Performs one GET on a request thread: the whole body, or nothing when the
// request failed or broke a limit. It must end on its own within its limits;
// `abandoned` turns true once nobody waits for the answer, and it may stop
// early then. It touches nothing but its arguments.
using RequestPerformer = std::function<std::optional<juce::MemoryBlock>(
    const juce::URL& address, const Limits& limits, const std::atomic<bool>& abandoned)>;

// Whether a request started at `startedMs` has run past its time limit at
// `nowMs`, both read from the 32-bit millisecond counter, which wraps every
// 49.7 days: a wrap neither ends a request early nor stretches it.
bool isPastLimit(juce::uint32 startedMs, juce::uint32 nowMs, int timeoutMs);

// A GET with the limits above, following up to five redirects, on the
// libcurl the framework links (on Linux; the framework's stream elsewhere).
// It ends at its time limit, whatever the service sends or withholds, and
// within about 50 ms of `abandoned` turning true.
std::optional<juce::MemoryBlock> performRequest(const juce::URL& address, const Limits& limits,
                                                const std::atomic<bool>& abandoned);

// The performer a new check uses, taken when the check starts (message
// thread). Tests replace it to stand in for the network.
RequestPerformer& requestPerformer();
} // namespace updates

//==============================================================================
// One update request, performed on a library-wide request thread: the whole
// reply body is read and parsed there, then picked up on the message thread,
// where the callback runs at most once.
//
// The reply body is capped and the request has a time limit: a larger reply,
// a slower one, a failed one and one that is not XML all count as no reply.
// Destroying the check (message thread) returns at once, whatever the
// request is doing: the request is abandoned, ends on its own within its
// limit and its reply goes nowhere. See docs/THREADING.md.
class UpdateCheck final : private juce::Timer
{
public:
    using Limits = updates::Limits;
    using Callback = std::function<void(const std::optional<UpdateReply>&)>;

    // Starts the request at once (message thread).
    UpdateCheck(juce::URL requestAddress, Callback callback, Limits requestLimits);
    UpdateCheck(juce::URL requestAddress, Callback callback)
        : UpdateCheck(std::move(requestAddress), std::move(callback), Limits {})
    {
    }
    ~UpdateCheck() override;

    // True until the reply, or its absence, has been handed to the callback.
    bool isWaiting() const { return !handled; }

    // What the check and its request thread share; see UpdateCheck.cpp.
    struct Request;

    // Requests beyond this many wait for a thread to come free.
    static constexpr int maxRequestThreads = 4;
    // Request threads still performing or about to, for tests.
    static int busyRequestThreads();

private:
    void timerCallback() override;

    std::shared_ptr<Request> request;
    Callback onReply;     // message thread only
    bool handled = false; // message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UpdateCheck)
};
