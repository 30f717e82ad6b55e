// Real clicks on the window's menu buttons, made by the X server itself (the
// XTest requests that xdotool sends), on a display with a window manager
// (openbox, started by tools/with-display --window-manager): every click
// opens its menu, on screen above the window, and the menu stays until
// Escape or a click beside it closes it.
//
// The waits never stir the X connection (see waitUntil): input that the
// framework has read but left in Xlib's queue must be answered without that
// help, as in a session where the mouse rests after a click. Before each
// refresh pass handed on the input left queued, one click in five went
// unanswered here on a loaded machine (with OpenGL on, the default).

#include <gtest/gtest.h>

#include "support/GridFixture.h"
#include "support/RealInput.h"
#include "support/Screenshot.h"
#include "support/WindowFixture.h"
#include "desktop_support.h"
#include "x11_screen.h"

#include <map>

using namespace nubrix::test;

namespace
{
void pump(int milliseconds) { GridFixture::pumpMessages(milliseconds); }

struct MenuClicks : ShownWindowTest
{
    void SetUp() override
    {
        ShownWindowTest::SetUp();
        settle();
    }

    void TearDown() override { juce::PopupMenu::dismissAllActiveMenus(); }

    void click(juce::Point<int> screen) { clickLikeAPerson(screen); }

    void pressEscape()
    {
        ASSERT_TRUE(x11::key("Escape", true));
        pump(20);
        ASSERT_TRUE(x11::key("Escape", false));
        pump(10);
    }

    // The menu shows as the user sees it: the framework has it open, the
    // button is lit, and the X server has the menu's window mapped above the
    // window it belongs to.
    bool menuOnScreen(juce::DrawableButton& button)
    {
        auto* menu = openMenu();
        return menu != nullptr && button.getToggleState() && x11::isViewableAbove(nativeWindowOf(*menu), window());
    }

    bool menuClosed(juce::DrawableButton& button) { return openMenu() == nullptr && !button.getToggleState(); }

    // What a miss looked like, for the failure message.
    juce::String describe(juce::DrawableButton& button)
    {
        auto* menu = openMenu();
        juce::String text;
        text << "button " << (button.getToggleState() ? "lit" : "dark") << ", menu ";
        if (menu == nullptr)
            text << "none";
        else
            text << (x11::isViewableAbove(nativeWindowOf(*menu), window()) ? "open above the window"
                                                                            : "open, not above the window");
        text << ", application " << (juce::Process::isForegroundProcess() ? "active" : "inactive") << ", X focus "
             << (x11::inputFocus() == window() ? juce::String("on the window") : juce::String("elsewhere"));
        return text;
    }

    // A spot of the window away from the open menu: a click there closes it.
    juce::Point<int> spotBesideMenu()
    {
        const auto area = w().getScreenBounds().reduced(20);
        const juce::Point<int> spots[] = { area.getBottomLeft(), area.getBottomRight(), area.getTopLeft() };
        auto* menu = openMenu();
        const auto menuArea = menu != nullptr ? menu->getScreenBounds().expanded(10) : juce::Rectangle<int>();
        for (auto spot : spots)
            if (!menuArea.contains(spot))
                return spot;
        return spots[0];
    }

    // Clicks the button once; empty when its menu opened and stayed open
    // until closed, else what went wrong. Leaves no menu open behind.
    juce::String clickOpens(juce::DrawableButton& button, bool closeWithEscape)
    {
        juce::String failure;
        click(button.getScreenBounds().getCentre());
        const bool opened = waitUntil([&] { return menuOnScreen(button); }, 3000, false);
        // A menu that goes again at once is no better.
        if (!opened || waitUntil([&] { return !menuOnScreen(button); }, 100, false))
            failure = (opened ? "opened and went: " : "did not open: ") + describe(button);

        if (openMenu() != nullptr || button.getToggleState())
        {
            if (closeWithEscape)
                pressEscape();
            else
                click(spotBesideMenu());
        }
        if (!waitUntil([&] { return menuClosed(button); }, 3000, false))
        {
            if (failure.isEmpty())
                failure = juce::String(closeWithEscape ? "Escape" : "a click beside it")
                          + " did not close it: " + describe(button);
            juce::PopupMenu::dismissAllActiveMenus();
            waitUntil([&] { return menuClosed(button); }, 1000);
        }
        return failure;
    }

    // What the X server shows of the window and its open menu.
    void savePicture(const juce::String& name)
    {
        auto area = w().getScreenBounds();
        if (auto* menu = openMenu())
            area = area.getUnion(menu->getScreenBounds());
        area = area.getIntersection({ 0, 0, 1920, 1080 });

        const auto pixels = x11::grabScreen(area.getX(), area.getY(), area.getWidth(), area.getHeight());
        ASSERT_EQ(pixels.size(), (size_t) area.getWidth() * (size_t) area.getHeight());
        juce::Image image(juce::Image::ARGB, area.getWidth(), area.getHeight(), false);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                image.setPixelAt(x, y, juce::Colour(pixels[(size_t) (y * area.getWidth() + x)]));
        const auto file = screenshotFolder().getChildFile(name + ".png");
        EXPECT_TRUE(savePng(image, file)) << file.getFullPathName();
    }

};
} // namespace

TEST_F(MenuClicks, EveryClickOnAMenuButtonOpensItsMenu)
{
    struct Target
    {
        const char* name;
        juce::DrawableButton* button;
    };
    const Target targets[] = {
        { "settings", w().settingsButton.get() },
        { "pattern", w().patternMenuButton.get() },
        { "speed", w().speedMenuButton.get() },
        { "export", w().exportMenuButton.get() },
    };

    constexpr int clicks = 200;
    juce::StringArray failures;
    std::map<juce::String, int> failuresByMenu;
    for (int i = 0; i < clicks; ++i)
    {
        const auto& target = targets[(size_t) i % std::size(targets)];
        // Escape and a click beside the menu close it in turn.
        const auto failure = clickOpens(*target.button, (i / (int) std::size(targets)) % 2 == 0);
        if (failure.isNotEmpty())
        {
            failures.add("click " + juce::String(i + 1) + " on " + target.name + ": " + failure);
            ++failuresByMenu[target.name];
        }
    }
    for (const auto& [name, count] : failuresByMenu)
        ADD_FAILURE() << name << " menu: " << count << " of " << clicks / (int) std::size(targets) << " clicks failed";
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " of " << clicks << " clicks failed:\n"
                                    << failures.joinIntoString("\n");

    // After all those clicks, the two menus as the screen shows them.
    for (const auto& target : { targets[0], targets[1] })
    {
        SCOPED_TRACE(target.name);
        click(target.button->getScreenBounds().getCentre());
        ASSERT_TRUE(waitUntil([&] { return menuOnScreen(*target.button); }, 3000, false)) << describe(*target.button);
        // Painted, and still open.
        pump(300);
        ASSERT_TRUE(menuOnScreen(*target.button));
        savePicture(juce::String("menu-clicks-") + target.name + "-open");
        pressEscape();
        EXPECT_TRUE(waitUntil([&] { return menuClosed(*target.button); }, 3000, false));
    }
}

namespace
{
// The framework's menu windows that are mapped now.
std::vector<juce::Component*> menusOnScreen()
{
    std::vector<juce::Component*> menus;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* menu = desktop.getComponent(i);
            menu->getName() == "menu" && menu->isVisible() && menu->getPeer() != nullptr
            && x11::isViewableAbove(nativeWindowOf(*menu), nativeWindowOf(*menu)))
            menus.push_back(menu);
    return menus;
}
} // namespace

// A host closes the window while one of its menus is open: each menu the
// window or its pages opened goes with it, at once, sub-menus included, and
// nothing is chosen. Another window's menu stays open.
TEST_F(MenuClicks, MenusGoWithTheWindowThatOpenedThemOnly)
{
    OpenEditor other { OpenEditor::Closed {}, false };
    other.settings().song.windowWidth = 730;
    other.settings().song.windowHeight = 530;
    other.open(true);
    // Beside this window, covering none of its buttons.
    other.editor->setTopLeftPosition(1920 - 740, 1080 - 560);
    ASSERT_TRUE(waitUntil([&] {
        return x11::isViewableAbove(nativeWindowOf(*other.editor), nativeWindowOf(*other.editor));
    }));

    const auto reopen = [this] {
        e.open(true);
        w().setTopLeftPosition(0, 0);
        ASSERT_TRUE(waitUntil([this] { return w().isShowing() && x11::isViewableAbove(window(), window()); }));
        settle();
    };
    const auto closeWindow = [this] { e.close(); };

    // A pattern that uses controllers, for their menu.
    e.loadDemoSong();
    const auto patterns = e.settings().song.patterns.view();
    for (int i = 0; i < patterns.size(); ++i)
        if (!patterns[i]->getUsedCCs().isEmpty())
        {
            e.settings().engine.currentPattern = i;
            break;
        }
    e.settings().refreshOptions.raiseAll();
    pump(200);

    // Every button that opens a menu, the pattern list's included; the pages'
    // menus open from their buttons (the trigger page's once it shows).
    struct Opener
    {
        const char* name;
        std::function<juce::Component*()> component;
        bool triggerPage = false;
    };
    const Opener openers[] = {
        { "settings", [this] { return w().settingsButton.get(); } },
        { "pattern", [this] { return w().patternMenuButton.get(); } },
        { "speed", [this] { return w().speedMenuButton.get(); } },
        { "export", [this] { return w().exportMenuButton.get(); } },
        { "used controllers", [this] { return w().usedCCMenuButton.get(); } },
        { "pattern list", [this] { return &w().patternCombo; } },
        { "pattern page", [this] { return w().patternPage.menuButton.get(); } },
        { "trigger page", [this] { return w().assignPage.menuButton.get(); }, true },
    };

    for (const auto& opener : openers)
    {
        SCOPED_TRACE(opener.name);
        if (e.editor == nullptr)
            reopen();
        if (opener.triggerPage)
        {
            w().tabs.setCurrentTabIndex(1);
            pump(100);
        }
        ASSERT_TRUE(menusOnScreen().empty());
        click(opener.component()->getScreenBounds().getCentre());
        ASSERT_TRUE(waitUntil([] { return menusOnScreen().size() == 1; }, 3000)) << "the menu never opened";
        const juce::Component::SafePointer<juce::Component> menu(menusOnScreen().front());

        closeWindow();
        // Hidden before the window's deletion returns.
        EXPECT_TRUE(menu == nullptr || !menu->isVisible());
        EXPECT_TRUE(waitUntil([] { return menusOnScreen().empty(); }, 1000)) << "the menu outlived the window";
        juce::PopupMenu::dismissAllActiveMenus();
    }

    // The pattern page's menu with its sub-menu open, the sub-menu's first
    // item lit, and the other window's menu open too.
    reopen();
    w().tabs.setCurrentTabIndex(0);
    pump(100);
    const int increment = e.settings().lineMoveIncrement.get();
    click(w().patternPage.menuButton->getScreenBounds().getCentre());
    ASSERT_TRUE(waitUntil([] { return menusOnScreen().size() == 1; }, 3000));
    auto* item = menuItem(*menusOnScreen().front(), "Line move increment");
    ASSERT_NE(item, nullptr);
    const auto itemCentre = item->getScreenBounds().getCentre();
    ASSERT_TRUE(x11::movePointer(itemCentre.x, itemCentre.y));
    ASSERT_TRUE(waitUntil([] { return menusOnScreen().size() == 2; }, 3000)) << "the sub-menu never opened";
    const auto ours = menusOnScreen();

    other.editor->patternPage.showPopupMenu(other.editor->patternPage.menuButton.get());
    ASSERT_TRUE(waitUntil([] { return menusOnScreen().size() == 3; }, 3000));
    juce::Component* theirs = nullptr;
    for (auto* m : menusOnScreen())
        if (std::find(ours.begin(), ours.end(), m) == ours.end())
            theirs = m;
    ASSERT_NE(theirs, nullptr);

    closeWindow();
    EXPECT_TRUE(waitUntil([] { return menusOnScreen().size() == 1; }, 1000)) << "a menu outlived its window";
    pump(300);
    const auto left = menusOnScreen();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front(), theirs) << "the other window's menu closed";
    EXPECT_TRUE(theirs->isCurrentlyModal(false));
    EXPECT_TRUE(other.editor->patternPage.menuButton->getToggleState());
    EXPECT_EQ(e.settings().lineMoveIncrement.get(), increment) << "the lit item was chosen";

    // And it goes with its own window.
    other.close();
    EXPECT_TRUE(waitUntil([] { return menusOnScreen().empty(); }, 1000));
    reopen();
}
