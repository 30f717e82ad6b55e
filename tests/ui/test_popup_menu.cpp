/*
 * Tests the menu toolkit in three parts. One turns shortcut texts, including macOS forms, into key
 * presses through PopupMenuItem::getKeyPress. Another numbers the items of a PopupMenuEx and its
 * sub-menus from the parent's nextId counter, both in itemList and in the underlying JUCE menu.
 * The last covers menuResult, which looks up the chosen id, calls back with the matching record
 * and releases the toggle button. juceItems and records turn both menu forms into text lines for
 * comparison.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "ui/toolkit/PopupMenuEx.h"

namespace
{
PopupMenuItem itemWithShortcut(const juce::String& shortcut)
{
    PopupMenuItem item;
    item.shortcutKeyDescription = shortcut;
    return item;
}

// Keys as the grids and the window compare them.
juce::String keyName(const juce::KeyPress& key)
{
    // Lower-cases the key's text and writes command as ctrl, so keys read on macOS compare equal
    // to the Ctrl forms.
    return key.getTextDescription().toLowerCase().replace("command", "ctrl");
}

TEST(PopupMenuItemKeys, EveryShortcutTextOfTheMenusNamesItsKey)
{
    struct Case
    {
        const char* shortcut;
        const char* key;
    };
    const Case cases[] = {
        // Grid menus.
        { "Ctrl + Z", "ctrl + z" },
        { "Ctrl + Y", "ctrl + y" },
        { "Ctrl + X", "ctrl + x" },
        { "Ctrl + C", "ctrl + c" },
        { "Ctrl + V", "ctrl + v" },
        { "Del", "delete" },
        { "D", "d" },
        { "E", "e" },
        { "Ins", "insert" },
        { "Section", "\xc2\xa7" },
        { "Ctrl + Backspace", "ctrl + backspace" },
        { "Alt + Up", "alt + cursor up" },
        { "Alt + Down", "alt + cursor down" },
        { "G", "g" },
        { "F2", "f2" },
        { "+", "+" },
        { "-", "-" },
        { "Ctrl + +", "ctrl + +" },
        { "Ctrl + -", "ctrl + -" },
        { "Alt + +", "alt + +" },
        { "Alt + -", "alt + -" },
        { "Ctrl + Alt + +", "ctrl + alt + +" },
        { "Ctrl + Alt + -", "ctrl + alt + -" },
        { " L", "l" },
        { "T", "t" },
        { "F", "f" },
        { "R", "r" },
        { "Ctrl + 0", "ctrl + 0" },
        { "Ctrl + 8", "ctrl + 8" },
        { "Enter", "return" },
        // The window's pattern menu.
        { "Ctrl + F1", "ctrl + f1" },
        { "Ctrl + F2", "ctrl + f2" },
        { "Ctrl + F3", "ctrl + f3" },
        { "Ctrl + F7", "ctrl + f7" },
        { "Ctrl + Del", "ctrl + delete" },
        { "Ctrl + Up", "ctrl + cursor up" },
        { "Ctrl + Down", "ctrl + cursor down" },
        { "Ctrl + Shift + Alt + Up", "ctrl + shift + alt + cursor up" },
        { "Ctrl + Shift + Alt + Down", "ctrl + shift + alt + cursor down" },
        { "Esc", "escape" },
        { "F10", "f10" },
        { "F11", "f11" },
        { "F12", "f12" },
        // As macOS shows them, and in lower case.
        { "Cmd + C", "ctrl + c" },
        { "Command + Shift + Alt + Up", "ctrl + shift + alt + cursor up" },
        { "ctrl + c", "ctrl + c" },
    };

    for (const auto& c : cases)
        EXPECT_EQ(keyName(itemWithShortcut(c.shortcut).getKeyPress()), juce::String::fromUTF8(c.key)) << c.shortcut;

    // An empty shortcut text gives key code 0.
    EXPECT_EQ(itemWithShortcut({}).getKeyPress().getKeyCode(), 0);
}

TEST(PopupMenuItemKeys, MacShortcutTextsReadCmdAndGiveTheSameKey)
{
    // For macOS only the Ctrl word changes to Cmd, and both texts parse to the same key.
    const auto mac = PopupMenuEx::shortcutTextForPlatform("Ctrl + Shift + Alt + Up", true);
    EXPECT_EQ(mac, "Cmd + Shift + Alt + Up");
    EXPECT_EQ(itemWithShortcut(mac).getKeyPress(), itemWithShortcut("Ctrl + Shift + Alt + Up").getKeyPress());

    // Only the capitalised Ctrl is rewritten, so lower-case text passes unchanged.
    EXPECT_EQ(PopupMenuEx::shortcutTextForPlatform("ctrl + c", true), "ctrl + c") << "letter case counts";
    EXPECT_EQ(PopupMenuEx::shortcutTextForPlatform("Ctrl + C", false), "Ctrl + C");
}

//==============================================================================
// The JUCE menu's items, as "id text [shortcut] flags", sub-menus indented.
juce::StringArray juceItems(const juce::PopupMenu& menu, const juce::String& indent = {})
{
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        // Separators have no id or text and print as "--".
        if (item.isSeparator)
        {
            lines.add(indent + "--");
            continue;
        }
        lines.add(indent + juce::String(item.itemID) + " " + item.text
                  + (item.shortcutKeyDescription.isNotEmpty() ? " [" + item.shortcutKeyDescription + "]" : "")
                  + (item.isTicked ? " ticked" : "") + (item.isEnabled ? "" : " disabled"));
        // Sub-menu items follow their parent line, indented by two more spaces at each level.
        if (item.subMenu != nullptr)
            lines.addArray(juceItems(*item.subMenu, indent + "  "));
    }
    return lines;
}

// One line per itemList record: id, text, shortcut in brackets and tag. Headers and separators
// have no record.
juce::StringArray records(const PopupMenuEx& menu)
{
    juce::StringArray lines;
    for (const auto& item : menu.itemList)
        lines.add(juce::String(item.itemID) + " " + item.text + " [" + item.shortcutKeyDescription + "] " + item.tag);
    return lines;
}

// A grid menu in small: items, a separator, a sub-menu numbered from the
// parent's counter, then one more item.
PopupMenuEx buildMenu()
{
    // Headers and separators take no id, so Undo gets 1.
    PopupMenuEx menu;
    menu.addSectionHeader("Grid Edit");
    menu.addItemEx("Undo", "Ctrl + Z");
    menu.addItemEx("Paste", "Ctrl + V", false);
    menu.addSeparator();
    // Enabled, ticked, tagged "19", with id -1, which takes the next number, 3, as the first test
    // shows.
    menu.addItemEx("Speed x2", "", true, true, "19", -1);

    PopupMenuEx sub;
    for (int i = 0; i < 3; ++i)
    {
        PopupMenuItem item;
        // Sub-menu items draw their ids from the parent's counter, giving 4, 5 and 6.
        item.itemID = menu.nextId++;
        item.text = juce::String(i);
        item.shortcutKeyDescription = "Ctrl + " + juce::String(i);
        item.isTicked = i == 1;
        sub.addItemEx(item, false);
    }
    // The sub-menu's own entry shows id 0 in the JUCE menu and has no record.
    menu.addSubMenuEx("Line move increment (1)", sub, true);
    menu.addItemEx("Last", "F2");
    return menu;
}

TEST(PopupMenuItems, SubMenuItemsContinueTheParentsNumbering)
{
    const auto menu = buildMenu();
    EXPECT_EQ(records(menu).joinIntoString("\n"),
              "1 Undo [Ctrl + Z] \n"
              "2 Paste [Ctrl + V] \n"
              "3 Speed x2 [] 19\n"
              "4 0 [Ctrl + 0] \n"
              "5 1 [Ctrl + 1] \n"
              "6 2 [Ctrl + 2] \n"
              "7 Last [F2] ");

    // The JUCE menu holds the same items, with headers and separators.
    EXPECT_EQ(juceItems(menu).joinIntoString("\n"),
              "0 Grid Edit\n"
              "1 Undo [Ctrl + Z]\n"
              "2 Paste [Ctrl + V] disabled\n"
              "--\n"
              "3 Speed x2 ticked\n"
              "0 Line move increment (1)\n"
              "  4 0 [Ctrl + 0]\n"
              "  5 1 [Ctrl + 1] ticked\n"
              "  6 2 [Ctrl + 2]\n"
              "7 Last [F2]");

    // A second menu numbers from 1 again, and so does a copy.
    PopupMenuEx second;
    second.addItemEx("Cut", "Ctrl + X");
    EXPECT_EQ(second.itemList[0].itemID, 1);
    // A copy holds all seven records but its counter starts again at 1.
    PopupMenuEx copy(menu);
    EXPECT_EQ(copy.nextId, 1);
    EXPECT_EQ(copy.itemList.size(), 7);

    // A given id is kept, and does not advance the counter.
    second.addItemEx("Fixed", "", true, false, {}, 40);
    second.addItemEx("Next", "");
    EXPECT_EQ(records(second).joinIntoString("|"), "1 Cut [Ctrl + X] |40 Fixed [] |2 Next [] ");
}

TEST(PopupMenuItems, MenuResultCallsBackWithTheChosenRecordThenReleasesTheButton)
{
    auto menu = buildMenu();
    auto button = std::make_unique<juce::DrawableButton>("menu", juce::DrawableButton::ImageRaw);
    button->setClickingTogglesState(true);
    menu.button = button.get();

    juce::StringArray calls;
    // The callback logs text, tag and the button's state, then renames the item. The last case of
    // 3 still reads Speed x2, so the rename does not reach later calls.
    PopupMenuEx::menuResult closure(menu, [&](PopupMenuItem& item)
    {
        const auto state = button == nullptr ? " gone" : (button->getToggleState() ? " on" : " off");
        calls.add(item.text + " " + item.tag + state);
        item.text = "changed";
    });

    struct Case
    {
        int result;
        const char* call;
    };
    // Ids 0 and 99 match no record and call nothing, yet the button is still released each time.
    const Case cases[] = { { 3, "Speed x2 19 on" }, { 5, "1  on" }, { 0, "" }, { 99, "" }, { 3, "Speed x2 19 on" } };
    for (const auto& c : cases)
    {
        calls.clear();
        button->setToggleState(true, juce::dontSendNotification);
        closure(c.result);
        EXPECT_EQ(calls.joinIntoString("|"), c.call) << c.result;
        EXPECT_FALSE(button->getToggleState()) << c.result;
    }

    // The first of two records with one id wins.
    menu.itemList.getReference(1).itemID = 3;
    // A new closure is built after the change, so it sees the duplicate id.
    PopupMenuEx::menuResult duplicate(menu, [&](PopupMenuItem& item) { calls.add(item.text); });
    calls.clear();
    duplicate(3);
    EXPECT_EQ(calls.joinIntoString("|"), "Paste");

    // A button gone while the menu was open is left alone.
    button.reset();
    calls.clear();
    // The callback's own check on the reset pointer reports the button as gone.
    closure(3);
    EXPECT_EQ(calls.joinIntoString("|"), "Speed x2 19 gone");
}
} // namespace
