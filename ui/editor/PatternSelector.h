#pragma once

#include <JuceHeader.h>

#include <functional>
#include <vector>

#include "core/GestureTarget.h"

// The pattern selector. Its rows name patterns by id, as they were when it
// was filled, and the menu hands its pick over the moment it is made: the
// plain combo box reports through an asynchronous change notice and reads its
// selected id back then, by which time a refresh pass may have filled it
// again and the pick is gone. The open menu keeps its own copy of what each
// row named, so a refill, a restore or a change of the pattern list while it
// is open never turns a pick into another pattern.
class PatternSelector : public juce::ComboBox
{
public:
    // What the rows stand for: item id i + 1 is `patterns[i]`; the other ids
    // (the song's commands) stand for `song`.
    void setItemTargets(GestureTarget song, std::vector<GestureTarget> patterns);
    // What an item id stands for as the selector is filled now.
    GestureTarget targetOf(int itemId) const;

    // Runs when a row of the open menu is chosen, with what that row stood
    // for when the menu opened. The selector's own selection is not changed.
    std::function<void(int itemId, const GestureTarget& target)> onPick;

    void showPopup() override;

private:
    struct Targets
    {
        GestureTarget song;
        std::vector<GestureTarget> patterns;
        GestureTarget of(int itemId) const;
    };
    Targets targets;
};
