#pragma once

#include <JuceHeader.h>

#include "ui/pages/AssignSource.h"
#include "ui/pages/AssignTable.h"
#include "ui/toolkit/ExtendedControls.h"
#include "ui/toolkit/PopupMenuEx.h"

#include <memory>

class AppSettings;

// The trigger page: the trigger grid with its three column captions, a menu
// button in the top left corner and the grid's context menu "Assign Edit",
// whose items press the grid's keys, so menu and keyboard always agree.
// Message thread only.
class AssignComponent : public juce::Component, public juce::Button::Listener
{
public:
    explicit AssignComponent(AppSettings* settings);
    ~AssignComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // The context menu "Assign Edit", built afresh; each item names a key.
    PopupMenuEx getPopupMenu();

    // Opens the context menu at the button, or at the mouse without one.
    void showPopupMenu(juce::DrawableButton* button);

    // Presses the chosen item's key on the grid.
    void popupMenuItemChosen(PopupMenuItem& item);

    AssignSource source;
    AssignTable table;
    AppSettings* settings = nullptr;
    std::unique_ptr<juce::DrawableButton> menuButton;
    LabelExtended keyCaption;
    LabelExtended notesPressedCaption;
    LabelExtended patternCaption;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AssignComponent)
};
