#include "ui/toolkit/PopupMenuEx.h"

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

void PopupMenuEx::showEx(juce::DrawableButton* target, Callback callback)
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

    showMenuAsync(getShowOptions(button), closure);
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
