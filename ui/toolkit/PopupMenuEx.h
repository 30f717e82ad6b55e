#pragma once

#include <JuceHeader.h>

#include <functional>

//==============================================================================
// A menu item that also carries a tag for the menu's callback. Its shortcut
// text (JUCE's shortcutKeyDescription, "Ctrl + C") names the key that the
// item stands for: choosing the item and pressing the key do the same.
class PopupMenuItem : public juce::PopupMenu::Item
{
public:
    PopupMenuItem() = default;

    // The key press that the shortcut text names ("Del", "Ctrl + Up",
    // "Section" ...). No shortcut text gives key code 0.
    juce::KeyPress getKeyPress() const;

    juce::String tag;
};

//==============================================================================
// A popup menu that keeps its own list of PopupMenuItems beside JUCE's, hands
// the chosen item's whole record to its callback, and keeps the button that
// opened it toggled on while it is open.
//
// Build it as a local, call showEx and let it go: the open menu keeps its own
// copy of what it needs. An open menu belongs to the component that opened
// it (its button, or the page it was shown for): closeMenusOf closes it when
// that component's window goes. Message thread only.
class PopupMenuEx : public juce::PopupMenu
{
public:
    using Callback = std::function<void(PopupMenuItem&)>;

    PopupMenuEx() = default;
    // Copies the JUCE menu, the button and the item list; numbering starts
    // again at 1.
    PopupMenuEx(const PopupMenuEx& other);
    PopupMenuEx& operator=(const PopupMenuEx& other);

    // An id below 0 takes the next automatic id.
    void addItemEx(juce::String text, juce::String shortcut, bool enabled = true, bool ticked = false,
                   juce::String tag = {}, int id = -1);
    void addItemEx(PopupMenuItem item, bool autoId);
    // The sub-menu's items keep the ids they were given; build them with this
    // menu's nextId so that ids stay unique over the whole menu.
    void addSubMenuEx(juce::String name, PopupMenuEx subMenu, bool enabled = true);

    // Shows the menu asynchronously at the button (at the mouse when null)
    // and returns at once; the callback runs later with the chosen item.
    // `opener` is the component the open menu belongs to, the button when
    // null (a menu without either belongs to nobody).
    void showEx(juce::DrawableButton* button, Callback callback, juce::Component* opener = nullptr);

    // Closes at once, without a choice, every open menu that belongs to
    // `owner` or to a component inside it, with its sub-menus. A window calls
    // it as it goes: a host may delete the window while a menu is open, and
    // the menu would otherwise stay on screen over the host. Other windows'
    // menus stay open.
    static void closeMenusOf(juce::Component& owner);

    // The options showEx shows the menu with.
    static juce::PopupMenu::Options getShowOptions(juce::DrawableButton* button);

    // On macOS menus read "Cmd" where the shortcut text says "Ctrl".
    static juce::String shortcutTextForPlatform(const juce::String& shortcut, bool isMac);
    static bool isRunningOnMac();

    //==========================================================================
    // What runs when the shown menu closes: finds the chosen record by id,
    // calls the callback with a copy of it (nothing for 0 or an unknown id),
    // then turns the button's toggle state off if the button still exists.
    struct menuResult
    {
        menuResult(const PopupMenuEx& menu, Callback callback);
        void operator()(int result);

        juce::Array<PopupMenuItem> itemList;
        juce::Component::SafePointer<juce::DrawableButton> button;
        Callback callback;
    };

    //==========================================================================
    juce::DrawableButton* button = nullptr;
    juce::Array<PopupMenuItem> itemList;
    int nextId = 1;
};
