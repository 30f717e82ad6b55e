#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

#if JUCE_MAC
 #include <cstring>
 #include <sys/sysctl.h>
#endif

namespace
{
// "1.0.1.0" is shown as "1.0.1".
juce::String versionText() { return juce::String(JucePlugin_VersionString).trimCharactersAtEnd("0."); }

// The processor's brand name as the system reports it; empty when it does not.
juce::String processorName()
{
#if JUCE_MAC
    char brand[64] = {};
    size_t size = sizeof(brand);
    if (::sysctlbyname("machdep.cpu.brand_string", brand, &size, nullptr, 0) != 0)
        return {};
    return juce::String::fromUTF8(brand, (int) ::strnlen(brand, sizeof(brand))).trim();
#else
    return juce::SystemStats::getCpuModel().trim();
#endif
}

juce::Image* decodePicture(const void* data, int size)
{
    return new juce::Image(juce::ImageFileFormat::loadFrom(data, (size_t) size));
}
} // namespace

//==============================================================================
// About box

void NubrixAudioProcessorEditor::showAboutDialog()
{
    prompt.init("About");

    const auto built = juce::Time::getCompilationDate().toString(true, true, false, true);
    prompt.addCaption("Nubrix by Quillfern. Version " + versionText() + ", Build Date " + built);
    prompt.addCaption("Copyright (C) " + juce::String(juce::Time::getCurrentTime().getYear())
                      + " Quillfern. All rights reserved.");
    prompt.addCaption(processorName());
    prompt.addCaption(juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName());
    prompt.showCancel = false;

    // Decoded at every opening; the prompt owns them until its next init.
    prompt.addImage(decodePicture(BinaryData::about_steps_png, BinaryData::about_steps_pngSize), { 0, 350, 200, 180 });
    prompt.addImage(decodePicture(BinaryData::about_notes_png, BinaryData::about_notes_pngSize),
                    { 530, 350, 200, 180 });

    prompt.showCustom1 = true;
    prompt.custom1Text = "Manual";
    prompt.showCustom2 = true;
    prompt.custom2Text = "Check For Update";
    prompt.show(AboutDialogCallback { this });
}

bool NubrixAudioProcessorEditor::aboutDialogResult(int result)
{
    if (result == 1)
        updates::openPage(updates::manualPage(settings->siteBaseUrl));
    else if (result == 2)
    {
        // The about box stays until the check's result replaces it.
        checkForUpdate(true);
        return false;
    }
    return true;
}

//==============================================================================
// Update check

void NubrixAudioProcessorEditor::checkForUpdate(bool userInitiated)
{
    // One request at a time: a request already under way answers this one
    // too, and the user's wish to see any answer carries over to it.
    if (updateCheck != nullptr && updateCheck->isWaiting())
    {
        updateCheckUserInitiated = updateCheckUserInitiated || userInitiated;
        return;
    }

    updateCheckUserInitiated = userInitiated;
    const auto address = updates::requestAddress(settings->siteBaseUrl, settings->productIdentifier,
                                                 settings->currentVersion);
    // Replacing a check never waits: one still under way is abandoned.
    updateCheck = std::make_unique<UpdateCheck>(
        address, [this](const std::optional<UpdateReply>& reply) { handleUpdateReply(reply); });
}

void NubrixAudioProcessorEditor::handleUpdateReply(const std::optional<UpdateReply>& reply)
{
    // No reply, or one that is not XML: nothing is shown, and an about box
    // that asked stays as it is.
    if (!reply.has_value())
        return;
    if (!reply->success && !updateCheckUserInitiated)
        return;

    // A dialog the user is working in (a rename, a question) is never
    // replaced; only the about box that can start the check gives way.
    if (prompt.isVisible() && prompt.callback.target<AboutDialogCallback>() == nullptr)
        return;

    const bool success = reply->success;
    prompt.init("Check For Updates");
    if (success)
    {
        prompt.addCaption("There is a new update available, v" + reply->version);
        prompt.okText = "DOWNLOAD";
    }
    else
    {
        prompt.showCancel = false;
    }

    for (const auto& line : updates::messageLines(reply->message, maxUpdateMessageLines))
        prompt.addCaption(line);

    prompt.show([this, success](int result) { return updateDialogResult(result, success); });
}

bool NubrixAudioProcessorEditor::updateDialogResult(int result, bool success)
{
    if (result == 0 && success)
        updates::openPage(updates::downloadPage(settings->siteBaseUrl));
    return true;
}

//==============================================================================
// Window size

void NubrixAudioProcessorEditor::showCustomWindowSize()
{
    prompt.init("Window Size");

    auto* widthField = prompt.addTextEdit("Width", juce::String(settings->song.windowWidth.get()), 5, true);
    auto* heightField = prompt.addTextEdit("Height", juce::String(settings->song.windowHeight.get()), 5, true);
    for (auto* field : { widthField, heightField })
        field->setInputRestrictions(5, "0123456789");

    prompt.show([this, widthField, heightField](int result) {
        return customWindowSizeResult(result, widthField, heightField);
    });
}

bool NubrixAudioProcessorEditor::customWindowSizeResult(int result, juce::TextEditor* widthField,
                                                        juce::TextEditor* heightField)
{
    if (result != 0)
        return true;

    // Digits only, at most five of them: an empty field reads as 0.
    const int typedWidth = widthField->getText().getIntValue();
    const int typedHeight = heightField->getText().getIntValue();

    auto maxWidth = typedWidth, maxHeight = typedHeight;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        maxWidth = display->userArea.getWidth();
        maxHeight = display->userArea.getHeight();
    }

    // The minimum is tested first: it wins even on a display smaller than it.
    const int width = typedWidth < LookAndFeel1::designWidth ? LookAndFeel1::designWidth
                                                             : juce::jmin(typedWidth, maxWidth);
    const int height = typedHeight < LookAndFeel1::designHeight ? LookAndFeel1::designHeight
                                                                : juce::jmin(typedHeight, maxHeight);

    // The layout then applies the aspect rule and keeps the size in the song.
    setBounds(getBounds().withSize(width, height));
    return true;
}
