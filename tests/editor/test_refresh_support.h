#pragma once

// Compact views of the window's controls and of the model for the refresh
// and control tests, and the user's ways of working a control.

#include <JuceHeader.h>

#include "support/GridFixture.h"
#include "support/WindowFixture.h"

#include <string>

namespace nubrix::test
{
// What the pattern controls show, in one line.
inline std::string describeControls(NubrixAudioProcessorEditor& w)
{
    juce::String s;
    s << "combo='" << w.patternCombo.getText() << "' bpm=" << w.bpmValueLabel.getText()
      << " hold=" << (int) w.holdModeToggle.getToggleState() << " left=" << (int) w.moveNotesLeftToggle.getToggleState()
      << " prio=" << w.notePrioritySource->getSelectedValue() << " nf=" << w.notFoundSource->getSelectedValue()
      << " steps=" << w.stepsSlider.getValue() << " cc=" << w.ccSlider.getValue()
      << " shuffle=" << w.shuffleSlider.getValue() << " gate=" << w.gateReduceSlider.getValue()
      << " usedCC=" << (w.usedCCMenuButton->isEnabled() ? "on" : "off")
      << " export=" << (w.exportDragButton->isEnabled() ? "on" : "off")
      << " chain=" << (w.chainButton->isEnabled() ? "" : "disabled,") << (w.chainButton->getToggleState() ? "on" : "off");
    return s.toStdString();
}

// The raised refresh flags by number, and the two change marks.
inline std::string describeFlags(RefreshUIOptions& options)
{
    juce::String s;
    for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
        if (options.isRaised(area))
            s << (s.isEmpty() ? "" : " ") << area;
    if (options.currentPatternChanged.load())
        s << " current";
    if (options.patternListChanged.load())
        s << " list";
    return s.toStdString();
}

inline void clearFlags(RefreshUIOptions& options)
{
    for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
        options.consume(area);
    options.consumeCurrentPatternChanged();
    options.consumePatternListChanged();
}

// A click as JUCE delivers it: posted, then handled by the message loop.
inline void click(juce::Button& button)
{
    button.triggerClick();
    GridFixture::pumpMessages(30);
}
} // namespace nubrix::test
