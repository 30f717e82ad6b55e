#pragma once

#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"
#include "support/TestEnvironment.h"
#include "ui/editor/NubrixAudioProcessorEditor.h"
#include "ui/editor/UpdateCheck.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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

// Stands in for the network: every request blocks for blockMs (plus up to
// jitterMs), ignoring that its check may be gone, then answers the body.
// Gone, it waits for the requests it started and puts the network back.
struct SlowRequests
{
    struct Counts
    {
        std::atomic<int> started { 0 };
        std::atomic<int> finished { 0 };
    };

    explicit SlowRequests(int blockMs, std::string body, int jitterMs = 0) : previous(updates::requestPerformer())
    {
        updates::requestPerformer() = [counts = counts, blockMs, jitterMs, body](
                                          const juce::URL&, const updates::Limits&,
                                          const std::atomic<bool>&) -> std::optional<juce::MemoryBlock> {
            const int n = counts->started++;
            const int ms = blockMs + (jitterMs > 0 ? (n * 37) % (jitterMs + 1) : 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            juce::MemoryBlock reply(body.data(), body.size());
            ++counts->finished;
            return reply;
        };
    }

    ~SlowRequests()
    {
        allFinished();
        updates::requestPerformer() = previous;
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
