#include "ui/editor/UpdateCheck.h"

#include "core/ArpSong.h"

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
    // The song reader's parse: it takes any bytes, and refuses what would
    // run the framework's parser past its text or its stack.
    const auto root = ArpSong::parseState(data, size);
    if (root == nullptr)
        return std::nullopt;

    UpdateReply parsed;
    parsed.success = root->getBoolAttribute("Success");
    parsed.version = root->getStringAttribute("Version");
    for (const auto* child : root->getChildIterator())
        if (child->getTagName().equalsIgnoreCase("Message"))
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
} // namespace updates

//==============================================================================
UpdateCheck::UpdateCheck(juce::URL requestAddress, Callback callback, Limits requestLimits)
    : juce::Thread("Nubrix update check"),
      address(std::move(requestAddress)),
      limits(requestLimits),
      onReply(std::move(callback))
{
    startThread();
}

UpdateCheck::~UpdateCheck()
{
    signalThreadShouldExit();
    {
        // A request under way stops within one of the stream's waits.
        const juce::ScopedLock sl(lock);
        if (activeStream != nullptr)
            activeStream->cancel();
    }
    stopThread(-1);
    cancelPendingUpdate();
}

void UpdateCheck::run()
{
    juce::WebInputStream stream(address, false);
    stream.withConnectionTimeout(limits.timeoutMs);

    {
        // Published before it connects, so the destructor can cancel the
        // connection too; a cancel that came first stops it here.
        const juce::ScopedLock sl(lock);
        if (threadShouldExit())
            return;
        activeStream = &stream;
    }

    const auto body = readBody(stream);

    {
        const juce::ScopedLock sl(lock);
        activeStream = nullptr;
    }

    if (threadShouldExit())
        return;

    auto parsed = body ? updates::parseReply(body->getData(), body->getSize()) : std::nullopt;
    {
        const juce::ScopedLock sl(lock);
        reply = std::move(parsed);
    }
    triggerAsyncUpdate();
}

std::optional<juce::MemoryBlock> UpdateCheck::readBody(juce::WebInputStream& stream)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax(0, limits.timeoutMs);

    if (!stream.connect(nullptr) || stream.getTotalLength() > limits.maxReplyBytes)
        return std::nullopt;

    juce::MemoryBlock body;
    char chunk[256]; // small reads: a slow sender still lets the deadline be checked often
    for (;;)
    {
        if (threadShouldExit() || juce::Time::getMillisecondCounter() > deadline)
            return std::nullopt;

        const int got = stream.read(chunk, (int) sizeof(chunk));
        if (got <= 0)
            break;

        body.append(chunk, (size_t) got);
        if (body.getSize() > (size_t) limits.maxReplyBytes)
            return std::nullopt;
    }

    if (stream.isError() || threadShouldExit())
        return std::nullopt;
    return body;
}

void UpdateCheck::handleAsyncUpdate()
{
    if (handled)
        return;
    handled = true;

    std::optional<UpdateReply> result;
    {
        const juce::ScopedLock sl(lock);
        result = std::move(reply);
    }

    // The callback may start another check in this one's place: it runs
    // from a copy and is the last thing done here.
    const auto callback = onReply;
    if (callback)
        callback(result);
}
