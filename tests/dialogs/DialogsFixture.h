#pragma once

#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"
#include "support/TestEnvironment.h"
#include "ui/editor/NubrixAudioProcessorEditor.h"
#include "ui/editor/UpdateCheck.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace juce
{
// The Linux message loop's single step (the build keeps modal loops off).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace nubrix::test
{
// Runs the message loop for a while.
inline void pump(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

// Runs the message loop until the condition holds; false when it did not
// within the time.
inline bool pumpUntil(const std::function<bool()>& condition, int milliseconds = 8000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

// Catches the pages the window opens instead of starting a browser.
struct OpenedPages
{
    OpenedPages()
    {
        previous = updates::pageOpener();
        updates::pageOpener() = [this](const juce::URL& page) { pages.add(page.toString(true)); };
    }
    ~OpenedPages() { updates::pageOpener() = previous; }

    juce::StringArray pages;
    std::function<void(const juce::URL&)> previous;
};

// How long a test holds a request or an answer back at most: an end that
// waited for it would take this long.
constexpr int holdMs = 30000;

// What ending a check, closing a window or removing an instance may take:
// ten times the slowest end under ThreadSanitizer on two loaded cores (under
// 0.2 s), and a tenth of a hold.
constexpr double endLimitMs = 3000.0;

// Stands in for the network: every request is held, ignoring that its check
// may be gone, until the test lets it go (or holdMs pass), then answers the
// body. An end that waits for its request therefore takes the whole hold,
// and one that returns while its request is still held never waited, however
// slow the machine. Gone, it lets every request go, waits for them and puts
// the network back.
struct SlowRequests
{
    struct Counts
    {
        std::atomic<int> started { 0 };
        std::atomic<int> finished { 0 };

        std::mutex lock;
        std::condition_variable changed;
        bool holding = true;                       // under the lock
        int releases = 0;                          // under the lock
        std::map<std::string, int> runningByAddress; // under the lock
    };

    explicit SlowRequests(std::string body) : previous(updates::requestPerformer())
    {
        updates::requestPerformer() = [counts = counts, body](const juce::URL& address, const updates::Limits&,
                                                              const std::atomic<bool>&) -> std::optional<juce::MemoryBlock> {
            const auto key = address.toString(true).toStdString();
            {
                std::unique_lock<std::mutex> guard(counts->lock);
                ++counts->runningByAddress[key];
                ++counts->started;
                const int releasesAtStart = counts->releases;
                counts->changed.wait_for(guard, std::chrono::milliseconds(holdMs), [&] {
                    return !counts->holding || counts->releases != releasesAtStart;
                });
                --counts->runningByAddress[key];
                ++counts->finished;
            }
            return juce::MemoryBlock(body.data(), body.size());
        };
    }

    ~SlowRequests()
    {
        hold(false);
        allFinished();
        updates::requestPerformer() = previous;
    }

    // Lets every request held now answer; later ones are held again.
    void release()
    {
        const std::lock_guard<std::mutex> guard(counts->lock);
        ++counts->releases;
        counts->changed.notify_all();
    }

    // Whether requests are held; false lets the held ones go too.
    void hold(bool on)
    {
        const std::lock_guard<std::mutex> guard(counts->lock);
        counts->holding = on;
        counts->changed.notify_all();
    }

    // Requests started and not yet answered whose address starts with `prefix`.
    int running(const juce::String& prefix = {})
    {
        const std::lock_guard<std::mutex> guard(counts->lock);
        int n = 0;
        for (const auto& [address, count] : counts->runningByAddress)
            if (juce::String(address).startsWith(prefix))
                n += count;
        return n;
    }

    // Pumps until no request runs or waits for a thread, and a little
    // longer for the answers to land.
    bool allFinished(int milliseconds = 15000)
    {
        const bool done = pumpUntil([] { return UpdateCheck::busyRequestThreads() == 0; }, milliseconds);
        pump(100);
        return done;
    }

    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    updates::RequestPerformer previous;
};

inline double millisecondsFor(const std::function<void()>& action)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    action();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

// One plug-in instance whose window can be opened and closed, with its own
// settings file and its web site on the loopback address.
struct Instance
{
    explicit Instance(const juce::String& siteBaseUrl, bool checkOnStartup = true)
    {
        static int counter = 0;
        auto folder = temporaryHome().getChildFile("dialogs-settings-" + juce::String(++counter));
        folder.deleteRecursively();
        folder.createDirectory();
        settings().setStorageOptions(folder);
        settings().checkForUpdates = checkOnStartup;
        settings().save();
        settings().siteBaseUrl = siteBaseUrl;
    }

    ~Instance() { close(); }

    AppSettings& settings() { return processor.settings; }

    NubrixAudioProcessorEditor& open(int width = 730, int height = 530)
    {
        close();
        editor.reset(dynamic_cast<NubrixAudioProcessorEditor*>(processor.createEditorIfNeeded()));
        editor->setSize(width, height);
        return *editor;
    }

    // What a host's wrapper does when it closes the window.
    void close()
    {
        if (editor == nullptr)
            return;
        processor.editorBeingDeleted(editor.get());
        editor.reset();
    }

    PromptComponent& prompt() { return editor->prompt; }

    // Presses a button of the prompt the way a click does, and lets the
    // click arrive.
    void press(juce::Button& button)
    {
        button.triggerClick();
        pump(30);
    }

    NubrixAudioProcessor processor;
    std::unique_ptr<NubrixAudioProcessorEditor> editor;
};

// The prompt in one line: "hidden", or the title, each row (a caption's
// text, a field as [name: text]) and each shown button as <text>, with
// " off" for a disabled one, in the order OK, the two extras, CANCEL.
inline juce::String dump(PromptComponent& prompt)
{
    if (!prompt.isVisible())
        return "hidden";

    auto text = prompt.titleLabel.getText();
    for (auto* control : prompt.controls)
    {
        if (auto* field = dynamic_cast<juce::TextEditor*>(control->component.get()))
            text << " | [" << field->getName() << ": " << field->getText() << "]";
        else if (auto* label = dynamic_cast<juce::Label*>(control->component.get()))
            text << " | " << label->getText();
    }
    for (auto* button : { prompt.okButton.get(), prompt.custom1Button.get(), prompt.custom2Button.get(),
                          prompt.cancelButton.get() })
        if (button->getParentComponent() == &prompt && button->isVisible())
            text << " <" << button->getButtonText() << (button->isEnabled() ? "" : " off") << ">";
    return text;
}

// A reply of the update service.
inline std::string replyXml(bool success, const std::string& version, const std::string& message)
{
    return "<?xml version=\"1.0\"?><UpdateReply Success=\"" + std::string(success ? "1" : "0") + "\" Version=\""
           + version + "\"><Message>" + message + "</Message></UpdateReply>";
}
} // namespace nubrix::test
