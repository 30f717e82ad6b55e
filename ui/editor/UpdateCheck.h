#pragma once

#include <JuceHeader.h>

#include <functional>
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
} // namespace updates

//==============================================================================
// One update request on a thread of its own: a GET whose whole reply body is
// read and parsed there, then handed to the message thread, where the
// callback runs at most once.
//
// The reply body is capped and the request has a time limit: a larger reply,
// a slower one, a failed one and one that is not XML all count as no reply.
// Destroying the check (message thread) cancels the request and joins the
// thread; a reply not yet handed over is dropped, and the callback never
// runs afterwards. See docs/THREADING.md.
class UpdateCheck final : private juce::Thread, private juce::AsyncUpdater
{
public:
    struct Limits
    {
        int timeoutMs = 10000;       // connection time and the whole request
        int maxReplyBytes = 16384;   // the service's answer is a few hundred bytes
    };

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

private:
    void run() override;
    void handleAsyncUpdate() override;
    // The whole body, or nothing when the request failed, was cancelled or
    // broke a limit.
    std::optional<juce::MemoryBlock> readBody(juce::WebInputStream& stream);

    const juce::URL address;
    const Limits limits;
    Callback onReply;     // message thread only
    bool handled = false; // message thread only

    juce::CriticalSection lock;               // guards the two below
    juce::WebInputStream* activeStream = nullptr; // the worker's, while it reads
    std::optional<UpdateReply> reply;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UpdateCheck)
};
