#pragma once

#include <JuceHeader.h>

#include <memory>

#include "core/GestureTarget.h"

#include "ui/pages/PatternSource.h"
#include "ui/pages/PatternTable.h"
#include "ui/toolkit/ExtendedControls.h"
#include "ui/toolkit/PopupMenuEx.h"

class AppSettings;

// The pattern page: the pattern grid with its model, the captions over its
// columns and the menu button. It decides whether the window is wide enough
// for all eight note columns, switches column 12 between start offsets and
// repeats when its caption is clicked, and builds the grid's context menu,
// whose items are keys for the grid. Message thread only.
class PatternComponent : public juce::Component, public juce::Button::Listener
{
public:
    explicit PatternComponent(AppSettings* settings);
    ~PatternComponent() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // Caption over column 12: its text by the view, and lit while the view
    // that is not shown holds something.
    void refreshColumnText();

    // Builds the grid's menu and shows it at the button (at the mouse without
    // one).
    void showPopupMenu(juce::DrawableButton* button);

    // The grid's menu as it would open now, on the pattern `builtFrom` names.
    PopupMenuEx buildPopupMenu(const GestureTarget& builtFrom);

    // Runs a chosen item's command on the menu's pattern, then raises the
    // refresh flags. An edit runs only while the menu's pattern is still the
    // one the grid shows; a copy copies the menu's pattern whatever shows.
    void popupMenuItemChosen(PopupMenuItem& item, const GestureTarget& builtFrom);

    // Design width times this is where the window is wide enough for all
    // eight note columns.
    static constexpr double wideLayoutScale = 1.6;

    PatternSource source;
    PatternTable table;
    AppSettings* settings = nullptr;
    std::unique_ptr<juce::DrawableButton> menuButton;
    LabelExtended eventsLabel;
    LabelExtended velLabel;
    LabelExtended gateLabel;
    LabelExtended offsetLabel;
    LabelExtended ccLabel;

private:
    bool hiddenViewHoldsValues() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatternComponent)
};
