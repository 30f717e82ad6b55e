#include "ui/toolkit/PopupMenuEx.h"

#include <algorithm>
#include <vector>

//==============================================================================
juce::KeyPress PopupMenuItem::getKeyPress() const
{
    // Whole words only: the padding spaces are part of every search text.
    static const char* const replacements[][2] = {
        { " ins ", " insert " },   { " del ", " delete " },    { " up ", " cursor up " },
        { " down ", " cursor down " }, { " enter ", " return " }, { " esc ", " escape " },
        { " cmd ", " ctrl " },     { " command ", " ctrl " },
    };

    auto description = " " + shortcutKeyDescription.toLowerCase() + " ";

    for (const auto& pair : replacements)
        description = description.replace(pair[0], pair[1]);

    description = description.replace(" section ", juce::String(" ") + juce::String::charToString((juce::juce_wchar) 0xA7) + " ");

    return juce::KeyPress::createFromDescription(description.trim());
}

//==============================================================================
PopupMenuEx::PopupMenuEx(const PopupMenuEx& other)
    : juce::PopupMenu(other), button(other.button), itemList(other.itemList)
{
}

PopupMenuEx& PopupMenuEx::operator=(const PopupMenuEx& other)
{
    juce::PopupMenu::operator=(other);
    button = other.button;
    itemList = other.itemList;
    nextId = 1;
    return *this;
}

void PopupMenuEx::addItemEx(juce::String text, juce::String shortcut, bool enabled, bool ticked, juce::String tag,
                            int id)
{
    PopupMenuItem item;
    item.itemID = id >= 0 ? id : nextId++;
    item.tag = tag;
    item.text = text;
    item.shortcutKeyDescription = shortcut;
    item.isEnabled = enabled;
    item.isTicked = ticked;
    addItemEx(item, false);
}

void PopupMenuEx::addItemEx(PopupMenuItem item, bool autoId)
{
    if (autoId)
        item.itemID = nextId++;

    item.shortcutKeyDescription = shortcutTextForPlatform(item.shortcutKeyDescription, isRunningOnMac());

    addItem(juce::PopupMenu::Item(item));
    itemList.add(item);
}

void PopupMenuEx::addSubMenuEx(juce::String name, PopupMenuEx subMenu, bool enabled)
{
    itemList.addArray(subMenu.itemList);
    addSubMenu(name, juce::PopupMenu(subMenu), enabled);
}

juce::PopupMenu::Options PopupMenuEx::getShowOptions(juce::DrawableButton* target)
{
    return juce::PopupMenu::Options().withMinimumWidth(100).withMaximumNumColumns(3).withTargetComponent(target);
}

namespace
{
// The menus open now, each with what it belongs to.
struct OpenMenu
{
    juce::Component::SafePointer<juce::Component> window;
    juce::Component::SafePointer<juce::Component> opener;
};

std::vector<OpenMenu>& openMenus()
{
    static std::vector<OpenMenu> menus;
    return menus;
}

void forgetClosedMenus()
{
    auto& menus = openMenus();
    menus.erase(std::remove_if(menus.begin(), menus.end(), [](const OpenMenu& m) { return m.window == nullptr; }),
                menus.end());
}

// The framework's menu window closes itself, sub-menus and all, without a
// choice, on this command (it is what the menu posts to itself when a click
// lands outside it).
constexpr int menuDismissCommand = 0x6287345f;

void closeMenu(juce::Component& window)
{
    // As the framework closes its menus when a plug-in's window goes: the
    // look-and-feel may go before the closed window is deleted.
    window.setLookAndFeel(nullptr);
    window.handleCommandMessage(menuDismissCommand);
    // Should the command ever not close it: no result, and off the screen.
    if (window.isCurrentlyModal(false))
    {
        window.exitModalState(0);
        window.setVisible(false);
    }
}
} // namespace

void PopupMenuEx::showEx(juce::DrawableButton* target, Callback callback, juce::Component* opener)
{
    button = target;
    menuResult closure(*this, std::move(callback));

    // Without any display JUCE cannot place a menu (it crashes trying):
    // the menu closes at once without a choice.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        closure(0);
        return;
    }

    if (button != nullptr)
        button->setToggleState(true, juce::dontSendNotification);

    // The framework makes the menu's window and puts it on top of the modal
    // components before it returns: that newest one is this menu.
    auto* modal = juce::ModalComponentManager::getInstance();
    const int modalBefore = modal->getNumModalComponents();
    showMenuAsync(getShowOptions(button), closure);

    forgetClosedMenus();
    if (opener == nullptr)
        opener = button;
    if (opener != nullptr && modal->getNumModalComponents() > modalBefore)
        openMenus().push_back({ modal->getModalComponent(0), opener });
}

void PopupMenuEx::closeMenusOf(juce::Component& owner)
{
    forgetClosedMenus();
    // Closing one changes the list: the windows are picked first.
    std::vector<juce::Component::SafePointer<juce::Component>> closing;
    for (const auto& menu : openMenus())
        if (auto* opener = menu.opener.getComponent(); opener == &owner || owner.isParentOf(opener))
            closing.push_back(menu.window);

    for (auto& window : closing)
        if (window != nullptr)
            closeMenu(*window);
    forgetClosedMenus();
}

juce::String PopupMenuEx::shortcutTextForPlatform(const juce::String& shortcut, bool isMac)
{
    return isMac ? shortcut.replace("Ctrl", "Cmd") : shortcut;
}

bool PopupMenuEx::isRunningOnMac()
{
    return (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::MacOSX) != 0;
}

//==============================================================================
PopupMenuEx::menuResult::menuResult(const PopupMenuEx& menu, Callback callbackToUse)
    : itemList(menu.itemList), button(menu.button), callback(std::move(callbackToUse))
{
}

void PopupMenuEx::menuResult::operator()(int result)
{
    if (result > 0 && callback)
    {
        for (const auto& record : itemList)
        {
            if (record.itemID == result)
            {
                auto chosen = record;
                callback(chosen);
                break;
            }
        }
    }

    // The button may have gone while the menu was open.
    if (auto* target = button.getComponent())
        target->setToggleState(false, juce::dontSendNotification);
}
