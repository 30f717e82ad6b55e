/*
 * Tests the about box that the editor shows: its dumped text, its two corner pictures, that
 * reopening it keeps two pictures rather than four, what each of its buttons does, and snapshots
 * in both themes. Each test builds its own Instance on a site address and opens a window before
 * calling showAboutDialog. prompt() is the dialog they all share, which dump renders as text, or
 * as "hidden" once it has closed.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "DialogsFixture.h"
#include "LoopbackServer.h"
#include "support/Screenshot.h"

// The about box: what it says, its pictures, its two extra buttons, and how
// it looks in both themes.

using nubrix::test::dump;
using nubrix::test::Instance;
using nubrix::test::LoopbackServer;
using nubrix::test::OpenedPages;
using nubrix::test::pump;

namespace
{
// Builds the expected dump from this build and machine: compile date, current year, CPU model and
// executable path, then the buttons in angle brackets.
juce::String expectedAboutBox()
{
    juce::String text = "About | Nubrix by Quillfern. Version 1.0.1, Build Date "
                        + juce::Time::getCompilationDate().toString(true, true, false, true);
    text << " | Copyright (C) " << juce::Time::getCurrentTime().getYear() << " Quillfern. All rights reserved.";
    // A machine whose trimmed CPU model is empty gets no part for it, not an empty " | ".
    if (const auto cpu = juce::SystemStats::getCpuModel().trim(); cpu.isNotEmpty())
        text << " | " << cpu;
    text << " | " << juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    return text + " <OK> <Manual> <Check For Update>";
}
} // namespace

TEST(AboutBox, ShowsProductVersionMachineAndPictures)
{
    // The false keeps the silent startup check off, so no request is sent when the window opens.
    Instance instance("http://127.0.0.1:9", false);
    instance.open();
    instance.editor->showAboutDialog();

    auto& prompt = instance.prompt();
    EXPECT_EQ(dump(prompt), expectedAboutBox());
    // Hours and minutes, no seconds.
    const auto firstLine = dynamic_cast<juce::Label*>(prompt.controls[0]->component.get())->getText();
    // The last space-separated word of the first label, such as "9:05" or "14:05"; a time like
    // "14:05:33" matches neither wildcard.
    const auto time = firstLine.fromLastOccurrenceOf(" ", false, false);
    EXPECT_TRUE(time.matchesWildcard("?:??", false) || time.matchesWildcard("??:??", false)) << firstLine;

    ASSERT_EQ(prompt.images.size(), 2);
    // In the 730 by 530 window the 200 by 180 pictures sit in the bottom corners: 730 - 200 = 530
    // and 530 - 180 = 350.
    EXPECT_EQ(prompt.imageBounds[0], juce::Rectangle<float>(0, 350, 200, 180));
    EXPECT_EQ(prompt.imageBounds[1], juce::Rectangle<float>(530, 350, 200, 180));
    for (auto* image : prompt.images)
    {
        // The source images are 300 by 280 and are drawn scaled down to 200 by 180.
        EXPECT_EQ(image->getWidth(), 300);
        EXPECT_EQ(image->getHeight(), 280);
    }

    // Opened again, it holds its two pictures, not four.
    instance.editor->showAboutDialog();
    EXPECT_EQ(prompt.images.size(), 2);
}

TEST(AboutBox, ManualOpensItsPageAndCloses)
{
    OpenedPages opened;
    Instance instance("https://nubrix.example.org", false);
    instance.open();

    // OK and the close button only close.
    for (auto which : { 0, 1 })
    {
        instance.editor->showAboutDialog();
        auto& prompt = instance.prompt();
        // Pass 0 presses OK and pass 1 presses the close button.
        instance.press(which == 0 ? *prompt.okButton : *prompt.closeButton);
        EXPECT_EQ(dump(prompt), "hidden");
    }
    EXPECT_TRUE(opened.pages.isEmpty());

    instance.editor->showAboutDialog();
    instance.press(*instance.prompt().custom1Button);
    EXPECT_EQ(dump(instance.prompt()), "hidden");
    EXPECT_EQ(opened.pages, juce::StringArray({ "https://nubrix.example.org/manuals/nubrix" }));
}

TEST(AboutBox, CheckForUpdateWithoutAReplyLeavesTheBoxUp)
{
    // Nobody listens on the port any more.
    juce::String site;
    {
        // The server closes at the end of this scope, so its address is left with no listener.
        LoopbackServer gone({});
        site = gone.baseUrl();
    }
    Instance instance(site, false);
    instance.open();
    instance.editor->showAboutDialog();
    const auto before = dump(instance.prompt());

    instance.press(*instance.prompt().custom2Button);
    // Allows a second for the failed request to come back; the box must still read the same
    // afterwards.
    pump(1000);
    EXPECT_EQ(dump(instance.prompt()), before);
}

TEST(AboutBoxScreenshot, BothThemes)
{
    using nubrix::test::WindowShot;
    const WindowShot shots[] = {
        { "Dark", 730, 530, false },
        { "Light", 730, 530, false },
        { "Dark", 1200, 871, false },
        { "Light", 1460, 1060, false },
    };

    for (const auto& shot : shots)
    {
        const auto name = shot.name("about", "");
        SCOPED_TRACE(name);
        Instance instance("https://nubrix.example.org", false);
        auto& window = instance.open(shot.width, shot.height);
        instance.settings().setTheme(shot.theme);
        window.showAboutDialog();

        // Scale 1.0 makes the snapshot as wide as the window, which the next line checks.
        const auto image = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f);
        ASSERT_EQ(image.getWidth(), shot.width);

        // The pictures fill the bottom corners: the right one's notes lie
        // where the prompt's dark veil alone would be near black.
        const auto sx = (float) shot.width / 730.0f, sy = (float) shot.height / 530.0f;
        // Point (30, 220) of the 300 by 280 picture lands at x = 530 + 20 = 550 and y = 350 +
        // 141.4 in window units; at 1460 by 1060, sx = sy = 2, so the pixel read is (1100, 982).
        const auto note = image.getPixelAt((int) ((530.0f + 30.0f * 200.0f / 300.0f) * sx),
                                           (int) ((350.0f + 220.0f * 180.0f / 280.0f) * sy));
        EXPECT_GT(note.getRed(), 150) << note.toDisplayString(true);

        const auto file = nubrix::test::screenshotFolder().getChildFile(name + ".png");
        EXPECT_TRUE(nubrix::test::savePng(image, file)) << file.getFullPathName();
    }
}
