// The keyboard around the window's prompt, driven by the X server's own
// mouse and keyboard (xdotool): a prompt however opened takes every key typed
// while it shows, and once it closes the next key goes into the grid again.
// Keys handed to the window's peer did not show either fault: the X focus and
// the popup menu's closing decide where real keys go.

#include <gtest/gtest.h>

#include "support/GridFixture.h"
#include "support/RealInput.h"
#include "support/Screenshot.h"
#include "support/WindowFixture.h"

#include "core/HostXErrors.h"

#include <functional>

using namespace nubrix::test;

namespace
{
// An input that only sets the scene, given once more should the first go
// not take (under heavy load the first click after a window opens may not).
bool inputUntil(const std::function<void()>& input, const std::function<bool()>& done)
{
    input();
    if (waitUntil(done, 2000))
        return true;
    input();
    return waitUntil(done);
}

// The item of the open popup menu with this text, as the menu names it to
// accessibility clients.
juce::Component* openMenuItem(const juce::String& text)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* menu = desktop.getComponent(i); menu->isShowing() && menu->getName() == "menu")
            for (auto* item : menu->getChildren())
                if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
                    return item;
    return nullptr;
}

struct PromptKeys : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_NE(w().getPeer(), nullptr);
        focusWindow();
        ASSERT_TRUE(grid().hasKeyboardFocus(false));
    }

    void TearDown() override { juce::PopupMenu::dismissAllActiveMenus(); }

    // The X focus onto the window, as a host or window manager gives it
    // (without a window manager it stays wherever the last window left it).
    void focusWindow()
    {
        const auto window = (juce::int64) (juce::pointer_sized_int) w().getPeer()->getNativeHandle();
        xdotool("windowfocus --sync " + juce::String(window));
    }

    NubrixAudioProcessorEditor& w() { return *e.editor; }
    PatternTable& grid() { return w().patternPage.table; }

    juce::TextEditor* field(int index)
    {
        for (auto* control : w().prompt.controls)
            if (auto* editor = dynamic_cast<juce::TextEditor*>(control->component.get()); editor && index-- == 0)
                return editor;
        return nullptr;
    }

    // The first note column of the first rows and the grid's cursor row.
    juce::String gridState()
    {
        const auto& pattern = *e.settings().song.getCurrentPattern();
        juce::StringArray cells;
        for (int row = 0; row < 6; ++row)
            cells.add(pattern.rows[(size_t) row].cols[0].getDisplay());
        return cells.joinIntoString(" ") + " | row " + juce::String(w().patternPage.source.getFocusRow());
    }

    void chooseFromMenu(juce::DrawableButton& button, const juce::String& item)
    {
        ASSERT_TRUE(inputUntil([&] { clickOn(button); }, [&] { return openMenuItem(item) != nullptr; })) << item;
        // A menu takes no choice in its first quarter second.
        GridFixture::pumpMessages(400);
        auto* entry = openMenuItem(item);
        clickOn(*entry);
        // The click gave the menu the X focus; as the menu closes, the host
        // hands it back to the window.
        focusWindow();
    }

    void savePicture(const juce::String& name)
    {
        w().resizePending = false;
        const auto image = w().createComponentSnapshot(w().getLocalBounds(), true, 1.0f);
        const auto file = screenshotFolder().getChildFile(name + ".png");
        EXPECT_TRUE(savePng(image, file)) << file.getFullPathName();
    }

    explicit PromptKeys(bool openGL = false)
    {
        e.settings().openGL = openGL;
        e.settings().save();
        e.settings().song.windowWidth = 1200;
        e.settings().song.windowHeight = 800;
        e.open(true);
    }

    OpenEditor e { OpenEditor::Closed {}, false };
};
} // namespace

TEST_F(PromptKeys, APromptHoweverOpenedTakesTheDigitsTypedNext)
{
    struct Opener
    {
        const char* name;
        std::function<void(PromptKeys&)> open;
        bool hasField;
    };
    const Opener openers[] = {
        { "settings menu", [](PromptKeys& t) { t.chooseFromMenu(*t.w().settingsButton, "Set custom window size"); },
          true },
        { "shortcut", [](PromptKeys&) { xdotool("key ctrl+F2"); }, true },
        { "confirmation", [](PromptKeys&) { xdotool("key ctrl+F3"); }, false },
    };

    for (const auto& opener : openers)
    {
        SCOPED_TRACE(opener.name);
        const auto before = gridState();

        ASSERT_TRUE(inputUntil([&] { opener.open(*this); }, [this] { return w().prompt.isVisible(); }));
        // The keyboard is the prompt's, whatever handed it back to the grid
        // meanwhile (the host's focus return comes a little later).
        settle();
        EXPECT_TRUE(w().prompt.hasKeyboardFocus(true));
        if (opener.hasField)
        {
            EXPECT_TRUE(field(0)->hasKeyboardFocus(false));
        }
        xdotool("type 1000");

        if (opener.hasField)
        {
            ASSERT_NE(field(0), nullptr);
            EXPECT_TRUE(waitUntil([this] { return field(0)->getText() == "1000"; })) << field(0)->getText();
        }
        else
        {
            GridFixture::pumpMessages(300);
        }
        EXPECT_EQ(gridState(), before) << "the digits reached the grid";
        EXPECT_TRUE(w().prompt.isVisible());

        if (juce::String(opener.name) == "settings menu")
        {
            ASSERT_NE(field(1), nullptr);
            EXPECT_EQ(field(1)->getText(), "800") << "only the first field takes the digits";
            savePicture("prompt-keys-window-size-typed");
        }

        xdotool("key Escape");
        EXPECT_TRUE(waitUntil([this] { return !w().prompt.isVisible(); }));
    }
}

TEST_F(PromptKeys, AFocusReturnToTheGridAfterThePromptOpenedIsUndoneByTheNextPass)
{
    // What a host does around a menu: the window loses the X focus while the
    // prompt opens (its field cannot take the keys then), and on regaining
    // it the framework hands them to the grid that had them before.
    auto* peer = w().getPeer();
    peer->handleFocusLoss();
    w().showCustomWindowSize();
    peer->handleFocusGain();
    ASSERT_TRUE(grid().hasKeyboardFocus(false));

    settle();
    ASSERT_NE(field(0), nullptr);
    EXPECT_TRUE(field(0)->hasKeyboardFocus(false));

    // A field the user clicked into keeps the keys.
    clickOn(*field(1));
    settle();
    EXPECT_TRUE(field(1)->hasKeyboardFocus(false));
    xdotool("key ctrl+a BackSpace");
    xdotool("type 900");
    EXPECT_TRUE(waitUntil([this] { return field(1)->getText() == "900"; })) << field(1)->getText();
}

TEST_F(PromptKeys, AKeyThatSlipsToTheGridWhileThePromptShowsGoesToThePrompt)
{
    // Without the refresh pass that takes the focus back: the host's focus
    // return puts it on the grid, and the very next keys arrive there.
    w().stopTimer(NubrixAudioProcessorEditor::refreshTimerId);
    const auto before = gridState();

    ASSERT_TRUE(inputUntil([] { xdotool("key ctrl+F2"); }, [this] { return field(0) != nullptr; }));
    grid().grabKeyboardFocus();
    ASSERT_TRUE(grid().hasKeyboardFocus(false));

    xdotool("type 42");
    EXPECT_TRUE(waitUntil([this] { return field(0)->getText() == "42"; })) << field(0)->getText();
    EXPECT_EQ(gridState(), before);

    // Escape from there closes the prompt, and leaves the held notes alone.
    e.settings().engine.addHeldNote(60, -1);
    grid().grabKeyboardFocus();
    xdotool("key Escape");
    EXPECT_TRUE(waitUntil([this] { return !w().prompt.isVisible(); }));
    EXPECT_EQ(e.settings().engine.getHeldNotesCopy().size(), 1);
}

TEST_F(PromptKeys, AKeyTheFrameworkReadAheadOfItsHandlerStillReachesThePrompt)
{
    // No refresh pass, no caret blinking, nothing else coming in on the
    // connection: only the window itself can have the key handled.
    w().stopTimer(NubrixAudioProcessorEditor::refreshTimerId);
    ASSERT_TRUE(inputUntil([] { xdotool("key ctrl+F2"); }, [this] { return field(0) != nullptr; }));
    grid().grabKeyboardFocus();
    ASSERT_TRUE(grid().hasKeyboardFocus(false));
    GridFixture::pumpMessages(200);

    // The key is sent with the message loop standing still, so that the
    // framework's handler cannot take it; the request isShowing() makes then
    // reads it into Xlib's queue, as a paint check or a mouse poll does.
    juce::ChildProcess escape;
    ASSERT_TRUE(escape.start("xdotool key Escape"));
    ASSERT_TRUE(escape.waitForProcessToFinish(10000));
    ASSERT_TRUE(w().isShowing());
    ASSERT_TRUE(hostx::hasQueuedInput());

    EXPECT_TRUE(waitUntil([this] { return !w().prompt.isVisible(); }, 2000, false));
}

TEST_F(PromptKeys, AfterThePromptClosesTheNextDigitGoesIntoTheGrid)
{
    struct Closer
    {
        const char* name;
        std::function<void(PromptKeys&)> close;
        const char* patternName;
    };
    const Closer closers[] = {
        { "Return", [](PromptKeys&) { xdotool("key Return"); }, "Bass" },
        { "Escape", [](PromptKeys&) { xdotool("key Escape"); }, "" },
        { "CANCEL", [](PromptKeys& t) { clickOn(*t.w().prompt.cancelButton); }, "" },
        { "close glyph", [](PromptKeys& t) { clickOn(*t.w().prompt.closeButton); }, "" },
    };

    int row = 0;
    for (const auto& closer : closers)
    {
        SCOPED_TRACE(closer.name);
        e.settings().song.getCurrentPattern()->name.set({}, nullptr);

        ASSERT_TRUE(inputUntil([] { xdotool("key ctrl+F2"); }, [this] { return field(0) != nullptr; }));
        clickOn(*field(0));
        xdotool("type Bass");
        ASSERT_TRUE(waitUntil([this] { return field(0)->getText() == "Bass"; }));
        closer.close(*this);
        ASSERT_TRUE(waitUntil([this] { return !w().prompt.isVisible(); }));
        EXPECT_EQ(e.settings().song.getCurrentPattern()->name.get(), closer.patternName);

        // No mouse move, no refresh pass in between: the keys are back at
        // once, and the digit fills the cell under the cursor, which moves on.
        const auto before = gridState();
        ASSERT_TRUE(before.endsWith("| row " + juce::String(row)));
        w().stopTimer(NubrixAudioProcessorEditor::refreshTimerId);
        xdotool("type 5");
        EXPECT_TRUE(waitUntil([&] { return gridState() != before; }));
        const auto& cell = e.settings().song.getCurrentPattern()->rows[(size_t) row].cols[0];
        EXPECT_EQ(cell.getDisplay(), "5");
        EXPECT_EQ(gridState(), before.replaceSection(row * 2, 1, "5").replace("| row " + juce::String(row), "| row " + juce::String(row + 1)));
        if (row == 0)
            savePicture("prompt-keys-grid-after-rename");

        w().startTimer(NubrixAudioProcessorEditor::refreshTimerId, NubrixAudioProcessorEditor::refreshIntervalMs);
        ++row;
    }
}

TEST_F(PromptKeys, AResizeRepaintsOnceNoButtonIsDownWhereverTheReleaseWent)
{
    const auto spot = juce::Point<int>(3, w().getHeight() / 2);
    const auto pending = [this] { return w().resizePending; };

    // A press the window saw, whose release a host took: the system says the
    // button is up, so the picture comes within a few passes.
    e.mouseDown(spot);
    w().setSize(1300, 866);
    ASSERT_TRUE(pending());
    for (int pass = 0; pass < 4 && pending(); ++pass)
        w().timerCallback(NubrixAudioProcessorEditor::refreshTimerId);
    EXPECT_FALSE(pending());
    e.mouseUp(spot);

    // A button really held down (on the resize corner) keeps it waiting.
    xdotool("mousemove " + juce::String(w().getScreenX() + spot.x) + " " + juce::String(w().getScreenY() + spot.y));
    xdotool("mousedown 1");
    w().setSize(1200, 800);
    GridFixture::pumpMessages(150);
    EXPECT_TRUE(pending());
    xdotool("mouseup 1");
    EXPECT_TRUE(waitUntil([&] { return !pending(); }));
}

