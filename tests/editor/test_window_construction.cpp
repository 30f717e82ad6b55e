#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/WindowFixture.h"

// What a window is when it opens: its size, its page, its flags and timers,
// who takes the keyboard, what it leaves behind when it closes, and two
// instances side by side.

using nubrix::test::OpenEditor;

namespace
{
using Size = juce::Point<int>;

// The settings file's default window size, as the settings menu saves it.
void saveDefaultSize(OpenEditor& e, int width, int height)
{
    e.settings().windowWidth = width;
    e.settings().windowHeight = height;
    e.settings().save();
}
} // namespace

TEST(WindowConstruction, StartingSizeFromTheSongThenTheSettingsThenTheDefault)
{
    struct Case
    {
        const char* name;
        Size song, settings, expected;
    };
    const Case cases[] = {
        { "song wins", { 1000, 700 }, { 900, 600 }, { 1000, 700 } },
        { "song without a size", { 0, 0 }, { 900, 600 }, { 900, 600 } },
        { "song without a height", { 800, 0 }, { 900, 600 }, { 900, 600 } },
        { "song with a negative height", { 800, -5 }, { -1, -1 }, { 1200, 800 } },
        { "neither", { 0, 0 }, { -1, -1 }, { 1200, 800 } },
        { "settings of 0 x 0 raised to the design size", { 0, 0 }, { 0, 0 }, { 730, 530 } },
        { "too tall a song loses height", { 800, 800 }, { -1, -1 }, { 800, 580 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OpenEditor e(OpenEditor::Closed {});
        saveDefaultSize(e, c.settings.x, c.settings.y);
        e.settings().song.windowWidth = c.song.x;
        e.settings().song.windowHeight = c.song.y;

        e.open(false);
        EXPECT_EQ(e.window().getWidth(), c.expected.x);
        EXPECT_EQ(e.window().getHeight(), c.expected.y);
        EXPECT_EQ(e.settings().song.windowWidth.get(), c.expected.x);
        EXPECT_EQ(e.settings().song.windowHeight.get(), c.expected.y);
    }
}

TEST(WindowConstruction, SizeLimitsFollowThePrimaryDisplay)
{
    using Area = juce::Rectangle<int>;
    // The largest size: the user area, never below the design size; the
    // design size without a display.
    EXPECT_EQ(NubrixAudioProcessorEditor::maximumSize(Area(0, 0, 1920, 1040)), Size(1920, 1040));
    EXPECT_EQ(NubrixAudioProcessorEditor::maximumSize(Area(0, 0, 640, 480)), Size(730, 530));
    EXPECT_EQ(NubrixAudioProcessorEditor::maximumSize(Area(0, 0, 1024, 500)), Size(1024, 530));
    EXPECT_EQ(NubrixAudioProcessorEditor::maximumSize(std::nullopt), Size(730, 530));

    // A song larger than the display is cut to its user area.
    const auto area = NubrixAudioProcessorEditor::primaryUserArea();
    ASSERT_TRUE(area.has_value());
    OpenEditor e(OpenEditor::Closed {});
    e.settings().song.windowWidth = 9000;
    e.settings().song.windowHeight = 6000;
    e.open(false);
    const auto* limits = e.window().getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->getMinimumWidth(), 730);
    EXPECT_EQ(limits->getMinimumHeight(), 530);
    EXPECT_EQ(limits->getMaximumWidth(), juce::jmax(730, area->getWidth()));
    EXPECT_EQ(limits->getMaximumHeight(), juce::jmax(530, area->getHeight()));
    EXPECT_LE(e.window().getWidth(), limits->getMaximumWidth());
    EXPECT_LE(e.window().getHeight(), limits->getMaximumHeight());
    EXPECT_EQ(e.settings().song.windowHeight.get(), e.window().getHeight());
}

TEST(WindowConstruction, ThePageOnShowSurvivesClosingAndReopening)
{
    OpenEditor e(OpenEditor::Closed {});
    e.open(true);
    EXPECT_EQ(e.window().tabs.getCurrentTabIndex(), 0);

    // A click on the tab stores the page at once.
    auto* assignTab = e.window().tabs.getTabbedButtonBar().getTabButton(1);
    e.click(e.centreOf(*assignTab));
    EXPECT_EQ(e.settings().currentTab.get(), 1);

    e.close();
    e.open(true);
    EXPECT_EQ(e.window().tabs.getCurrentTabIndex(), 1);
    EXPECT_EQ(e.settings().currentTab.get(), 1);

    // The page's grid takes the keys once the refresh sees the window shown.
    OpenEditor::pumpMessages(150);
    EXPECT_TRUE(e.window().assignPage.table.hasKeyboardFocus(false));

    // A new instance opens on the pattern page.
    OpenEditor other(OpenEditor::Closed {});
    other.open(false);
    EXPECT_EQ(other.window().tabs.getCurrentTabIndex(), 0);
}

TEST(WindowConstruction, OnlyThePatternGridTakesTheKeyboard)
{
    OpenEditor e(OpenEditor::Closed {});
    e.open(false);
    auto& w = e.window();

    EXPECT_TRUE(w.patternPage.table.getWantsKeyboardFocus());
    EXPECT_FALSE(w.patternPage.getWantsKeyboardFocus());
    // Hidden while the sweep ran: the trigger grid keeps its own setting.
    EXPECT_TRUE(w.assignPage.table.getWantsKeyboardFocus());

    for (auto* child : w.getChildren())
    {
        const bool onShow = child != &w.tabs && child != &w.prompt && child->isVisible();
        EXPECT_FALSE(onShow && child->getWantsKeyboardFocus()) << child->getName();
    }
    EXPECT_TRUE(w.patternPage.table.getMouseClickGrabsKeyboardFocus());
}

TEST(WindowConstruction, FlagsTimersDebugViewAndTheUpdateCheck)
{
    OpenEditor e(OpenEditor::Closed {});
    auto& options = e.settings().refreshOptions;
    e.settings().debugShowInfo = true;
    e.settings().save();
    options.currentPatternChanged = false;
    e.open(false);
    auto& w = e.window();

    for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
        EXPECT_EQ(options.isRaised(area), area != RefreshUIOptions::CCColumn) << area;
    EXPECT_FALSE(options.currentPatternChanged.load());

    EXPECT_TRUE(w.isTimerRunning(1));
    EXPECT_EQ(w.getTimerInterval(1), 25);
    EXPECT_TRUE(w.isTimerRunning(4));
    EXPECT_EQ(w.getTimerInterval(4), 2000);

    // Hidden until the first refresh after the window shows.
    EXPECT_FALSE(w.debugLabel.isVisible());
    EXPECT_FALSE(w.debugToggle.isVisible());
    EXPECT_EQ(w.debugLabel.getParentComponent(), &w);
    EXPECT_FALSE(w.prompt.isVisible());
    EXPECT_EQ(w.getName(), "main");
    EXPECT_EQ(&w.getLookAndFeel(), &e.settings().lookAndFeel);

    // The silent update check starts once per instance.
    EXPECT_TRUE(e.settings().updateCheckedThisSession.get());

    OpenEditor off(OpenEditor::Closed {});
    off.settings().checkForUpdates = false;
    off.settings().save();
    off.open(false);
    EXPECT_FALSE(off.settings().updateCheckedThisSession.get());
    off.close();
    off.settings().checkForUpdates = true;
    off.settings().save();
    off.open(false);
    EXPECT_TRUE(off.settings().updateCheckedThisSession.get());
}

TEST(WindowConstruction, OpenGLFollowsTheValueHeldBeforeTheSettingsAreReadAgain)
{
    OpenEditor e(OpenEditor::Closed {});
    e.settings().openGL = true;
    e.settings().save();

    // Switched off in memory only: this window has none, the file turns it
    // back on, and the next window has one.
    e.settings().openGL = false;
    e.open(false);
    EXPECT_FALSE(e.window().openGLContext.isAttached());
    EXPECT_TRUE(e.settings().openGL.get());
    e.close();
    e.open(true);
    EXPECT_TRUE(e.window().openGLContext.isAttached());
}

// Windows that open and close quickly while another draws with OpenGL: a
// context closed before its first frame was drawn once stayed current on the
// shared drawing thread, and the next frame there crashed in the GL driver
// (nearly every run of this loop).
TEST(WindowConstruction, WindowsOpenAndCloseQuicklyWhileAnotherDraws)
{
    OpenEditor shown(730, 530, true);
    ASSERT_TRUE(shown.window().openGLContext.isAttached());
    for (int i = 0; i < 40; ++i)
    {
        OpenEditor fresh(730, 530, true, false);
        ASSERT_TRUE(fresh.window().openGLContext.isAttached());
        fresh.window().refreshUI();
        OpenEditor::pumpMessages(i % 7);
    }
    shown.window().refreshUI();
    OpenEditor::pumpMessages(50);
}

TEST(WindowConstruction, ClosingWritesNothingToTheSettingsFile)
{
    OpenEditor e(OpenEditor::Closed {});
    saveDefaultSize(e, 900, 600);
    const auto file = e.settings().getSettingsFile();
    ASSERT_TRUE(file.existsAsFile());
    const auto before = file.loadFileAsString();
    const auto writes = AppSettings::settingsWriteCount.load();

    e.open(true);
    e.window().setSize(1000, 700);
    e.settings().setTheme("Light");
    OpenEditor::pumpMessages(100);
    e.close();

    EXPECT_EQ(file.loadFileAsString(), before);
    EXPECT_EQ(AppSettings::settingsWriteCount.load(), writes);
    // The size went to the song instead.
    EXPECT_EQ(e.settings().song.windowWidth.get(), 1000);
}

TEST(WindowConstruction, TwoInstancesDrawInTheirOwnThemes)
{
    auto dark = std::make_unique<OpenEditor>(OpenEditor::Closed {});
    auto light = std::make_unique<OpenEditor>(OpenEditor::Closed {});
    dark->settings().themeName = "Dark";
    dark->settings().save();
    light->settings().themeName = "Light";
    light->settings().save();

    dark->open(true);
    light->open(true);
    // The later theme is the process-wide default now; the first window
    // still draws with its own.
    dark->window().resizePending = false;
    light->window().resizePending = false;
    const auto darkImage = dark->window().createComponentSnapshot({ 0, 0, 4, 4 });
    const auto lightImage = light->window().createComponentSnapshot({ 0, 0, 4, 4 });
    EXPECT_EQ(darkImage.getPixelAt(1, 1), dark->settings().lookAndFeel.colours[LookAndFeel1::bg1]);
    EXPECT_EQ(lightImage.getPixelAt(1, 1), light->settings().lookAndFeel.colours[LookAndFeel1::bg1]);
    EXPECT_NE(darkImage.getPixelAt(1, 1), lightImage.getPixelAt(1, 1));

    // A dialog takes its colours from its own window.
    dark->window().prompt.showMsg("text", "title");
    EXPECT_EQ(dark->window().prompt.closeButton->findColour(juce::DrawableButton::textColourId),
              dark->settings().lookAndFeel.colours[LookAndFeel1::text]);

    // The instance whose look-and-feel is the default goes; the other one's
    // window closes and opens again as usual.
    light.reset();
    dark->close();
    dark->open(true);
    dark->window().resizePending = false;
    const auto again = dark->window().createComponentSnapshot({ 0, 0, 4, 4 });
    EXPECT_EQ(again.getPixelAt(1, 1), dark->settings().lookAndFeel.colours[LookAndFeel1::bg1]);
}
