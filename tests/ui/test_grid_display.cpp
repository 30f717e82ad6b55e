// Cases that need a real window: keyboard focus and popup menus.
#include "test_grid_fake.h"

#include "ui/toolkit/PopupMenuEx.h"

using namespace nubrix::test;

namespace
{
// Puts the grid on a real desktop window with "12" in row 4, column 3, focus on that cell, only
// digits allowed and digits opening the editor. The window is shown before grabKeyboardFocus
// because a component that is not showing cannot take keyboard focus, and the messages are pumped
// so the platform delivers that focus change before a test starts.
class GridOnScreen : public GridTest
{
protected:
    GridOnScreen()
    {
        source.cells[{ 4, 3 }] = "12";
        focus(4, 3);
        grid.allowed = "[0-9]";
        grid.openEditorOnDigits();
        fx.showOnDesktop();
        grid.grabKeyboardFocus();
        GridFixture::pumpMessages(50);
    }
};

TEST_F(GridOnScreen, FocusGoesToTheEditorAndBackToTheGridWhenItCloses)
{
    // An assertion rather than an expectation: if the grid did not get the focus, every later
    // check would measure the wrong component.
    ASSERT_TRUE(grid.hasKeyboardFocus(false));

    press("f2");
    GridFixture::pumpMessages(50);
    EXPECT_TRUE(grid.textEditor.hasKeyboardFocus(false));
    EXPECT_EQ(grid.textEditor.getHighlightedText(), "12");

    // Return goes through the window's peer, so it reaches whichever component holds the focus,
    // here the editor, as a real key would.
    fx.sendToPeer(juce::KeyPress::createFromDescription("return"));
    GridFixture::pumpMessages(50);
    EXPECT_FALSE(grid.isTextEditorOpen());
    EXPECT_TRUE(grid.hasKeyboardFocus(false));

    // Escape too.
    press("f2");
    // Escape discards instead of applying, but the focus must still come back to the grid.
    fx.sendToPeer(juce::KeyPress::createFromDescription("escape"));
    GridFixture::pumpMessages(50);
    EXPECT_TRUE(grid.hasKeyboardFocus(false));
}

// Traced: "4" is a digit, so the subclass hook opens the editor with "4"; "a" fails "[0-9]" and is
// dropped; "2" is appended, giving "42". Cursor right with the caret at the end applies the text
// and moves the focus to column 4, where the anchor collapses.
TEST_F(GridOnScreen, ThePlatformRoutesKeysAsTheFixtureDoes)
{
    // Through the window: the grid's key listener, then the editor.
    for (auto c : juce::String("4a2"))
        fx.sendToPeer(GridFixture::keyForCharacter(c));
    fx.sendToPeer(juce::KeyPress::createFromDescription("cursor right"));
    const auto throughWindow = dump();

    // The same through the fixture, on a fresh grid state.
    source.cells.clear();
    source.cells[{ 4, 3 }] = "12";
    focus(4, 3);
    // The window pass left the anchor at row 4, column 4; resetting it gives the fixture pass the
    // same start as the window pass.
    source.anchorColumn = source.anchorRow = -1;
    GridFixture::type(grid, "4a2");
    GridFixture::dispatch(grid, juce::KeyPress::createFromDescription("cursor right"));

    // The whole dump is compared, so both routes must leave every cell the same, not only the
    // edited one.
    EXPECT_EQ(dump(), throughWindow);
    EXPECT_EQ(source.text(4, 3), "42");
    EXPECT_EQ(cursor(), "focus r4 c4 anchor r4 c4\n");
}

TEST_F(GridOnScreen, MouseOverTakesTheFocusByTheSetting)
{
    // A second focusable component on the same window, so the grid can be made to lose the focus
    // before each mouse move.
    juce::TextEditor elsewhere;
    fx.place(elsewhere, { 10, 400, 100, 20 });

    // With the setting off the grid must stay without focus after the move; with it on it must
    // take it. Streaming the setting names the failing pass.
    for (const bool setting : { false, true })
    {
        fx.settings.focusGridOnMouseOver = setting;
        elsewhere.grabKeyboardFocus();
        grid.mouseMove(mouseAt(cellCentre(3, 3)));
        EXPECT_EQ(grid.hasKeyboardFocus(false), setting) << setting;
    }

    // Not while its cell editor holds the focus.
    press("f2");
    // F2 gives the focus to the cell editor; the mouse move that follows must not pull it back to
    // the grid.
    GridFixture::pumpMessages(20);
    grid.mouseMove(mouseAt(cellCentre(3, 3)));
    EXPECT_TRUE(grid.textEditor.hasKeyboardFocus(false));
}

//==============================================================================
juce::Component* findMenuWindow(juce::Component& except)
{
    // Returns the first showing desktop-level component other than the given one; the tests take
    // that to be the menu's window.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c != &except && c->isShowing())
            return c;
    return nullptr;
}

TEST(PopupMenuOnScreen, OpensAtItsButtonWhichStaysOnWhileItIsOpen)
{
    GridFixture fx;
    juce::DrawableButton button("menu", juce::DrawableButton::ImageRaw);
    fx.place(button, { 200, 150, 60, 24 });
    fx.showOnDesktop();

    juce::StringArray chosen;
    // Each call builds a fresh menu. The callback records the item's tag with the button's toggle
    // state at the moment of choosing, which is how the test sees that the choice arrives while
    // the button is still on.
    const auto open = [&]
    {
        PopupMenuEx menu;
        menu.addSectionHeader("Test");
        menu.addItemEx("Copy", "Ctrl + C", true, false, "copy");
        menu.addItemEx("Delete", "Del", true, false, "delete");
        menu.showEx(&button, [&](PopupMenuItem& item) { chosen.add(item.tag + " " + juce::String(button.getToggleState() ? "on" : "off")); });
    };

    open();
    // Checked before any messages are pumped, so the button is switched on as showEx runs.
    EXPECT_TRUE(button.getToggleState());
    GridFixture::pumpMessages(300);

    auto* window = findMenuWindow(fx.host);
    ASSERT_NE(window, nullptr);
    const auto buttonArea = button.getScreenBounds();
    const auto menuArea = window->getScreenBounds();
    // The menu's left edge may be up to 8 pixels from the button's, and its top between 2 pixels
    // above and 8 below the button's bottom.
    EXPECT_NEAR(menuArea.getX(), buttonArea.getX(), 8);
    EXPECT_GE(menuArea.getY(), buttonArea.getBottom() - 2);
    EXPECT_LE(menuArea.getY(), buttonArea.getBottom() + 8);
    EXPECT_GE(menuArea.getWidth(), 100);

    // Dismissed: nothing chosen, the button goes off.
    juce::PopupMenu::dismissAllActiveMenus();
    GridFixture::pumpMessages(300);
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_FALSE(button.getToggleState());

    // Chosen by keys: the record arrives while the button is still on.
    open();
    GridFixture::pumpMessages(300);
    window = findMenuWindow(fx.host);
    ASSERT_NE(window, nullptr);
    // The keys go straight to the menu window's peer. Two cursor downs reach "Delete", as the
    // expected "delete on" shows, and return chooses it.
    for (const auto* key : { "cursor down", "cursor down", "return" })
        window->getPeer()->handleKeyPress(juce::KeyPress::createFromDescription(key));
    GridFixture::pumpMessages(300);
    EXPECT_EQ(chosen.joinIntoString("|"), "delete on");
    EXPECT_FALSE(button.getToggleState());
}

TEST(PopupMenuOnScreen, OpensWithoutAButtonToo)
{
    GridFixture fx;
    fx.showOnDesktop();

    juce::StringArray chosen;
    PopupMenuEx menu;
    menu.addItemEx("Copy", "Ctrl + C");
    // Without a button showEx takes nullptr. The callback records the item's key press: "Ctrl + C"
    // comes back as "ctrl + C", so the shortcut text is turned into a KeyPress.
    menu.showEx(nullptr, [&](PopupMenuItem& item) { chosen.add(item.getKeyPress().getTextDescription()); });
    GridFixture::pumpMessages(300);

    auto* window = findMenuWindow(fx.host);
    ASSERT_NE(window, nullptr);
    for (const auto* key : { "cursor down", "return" })
        window->getPeer()->handleKeyPress(juce::KeyPress::createFromDescription(key));
    GridFixture::pumpMessages(300);
    EXPECT_EQ(chosen.joinIntoString("|"), "ctrl + C");
}
} // namespace
