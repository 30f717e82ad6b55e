/*
 * Keeps what each item id stands for and opens the combo box's menu itself, so a chosen row is
 * reported through onPick at once. setItemTargets is called as the selector is filled; showPopup
 * ticks the selected row on a copy of the menu and captures a copy of the targets, which the
 * menu's callback uses to map the result.
 */
#include "ui/editor/PatternSelector.h"

void PatternSelector::setItemTargets(GestureTarget song, std::vector<GestureTarget> patterns)
{
    targets = { std::move(song), std::move(patterns) };
}

GestureTarget PatternSelector::Targets::of(int itemId) const
{
    // With three patterns, id 2 gives patterns[1] and id 4 gives an empty target; ids below 1 give
    // the song.
    if (itemId >= 1)
        return itemId <= (int) patterns.size() ? patterns[(size_t) itemId - 1] : GestureTarget();
    return song;
}

GestureTarget PatternSelector::targetOf(int itemId) const { return targets.of(itemId); }

void PatternSelector::showPopup()
{
    // The framework's menu, ticked and placed as its own selector shows it.
    auto menu = *getRootMenu();
    const int selectedId = getSelectedId();
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        if (auto& item = it.getItem(); item.itemID != 0)
            item.isTicked = item.itemID == selectedId;

    // The framework sizes the rows by its text label, the one child it adds.
    juce::Label* text = nullptr;
    for (auto* child : getChildren())
        if ((text = dynamic_cast<juce::Label*>(child)) != nullptr)
            break;
    // Without the label there is nothing to place the menu by, so no menu opens.
    if (text == nullptr || menu.getNumItems() == 0)
        return;

    auto& look = getLookAndFeel();
    menu.setLookAndFeel(&look);
    menu.showMenuAsync(look.getOptionsForComboBoxPopupMenu(*this, *text),
                       [selector = SafePointer<PatternSelector>(this), shown = targets](int result) {
                           if (selector == nullptr)
                               return;
                           selector->hidePopup();
                           // A result of 0 means the menu closed without a pick.
                           if (result != 0 && selector->onPick)
                               selector->onPick(result, shown.of(result));
                       });
}
