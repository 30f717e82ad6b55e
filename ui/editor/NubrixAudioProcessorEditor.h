#pragma once

#include <JuceHeader.h>

#include "ui/pages/AssignComponent.h"
#include "ui/pages/PatternComponent.h"

class AppSettings;
class NubrixAudioProcessor;

// The plug-in's window. For now it holds the pages in their tab component and
// does for them what the window must: its own look-and-feel for every child,
// the window's size written where the pages and the song read it, the 25 ms
// refresh from the engine's flags and timed records, and the keys the grids
// pass on. The window's controls come later.
// The host owns it and deletes it before the processor.
class NubrixAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::MultiTimer,
                                   public juce::KeyListener
{
public:
    explicit NubrixAudioProcessorEditor(NubrixAudioProcessor& processor);
    ~NubrixAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The window's shortcuts. The pattern grid hands over every key it does
    // not take itself; true means the window used it.
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    using juce::Component::keyPressed;

    void timerCallback(int timerID) override;

    // One refresh pass: turns the raised flags and the due timed records
    // into repaints. Does nothing while the window is not showing.
    void refreshUI();

    // Keeps the page on show in AppSettings::currentTab.
    class ArpTabbedComponent : public juce::TabbedComponent
    {
    public:
        explicit ArpTabbedComponent(AppSettings* settings);
        void currentTabChanged(int newCurrentTabIndex, const juce::String& newTabName) override;

        AppSettings* settings = nullptr;
    };

    static constexpr int refreshTimerId = 1;
    static constexpr int refreshIntervalMs = 25;

    // Where the tabs sit on the design grid.
    static constexpr int tabsX = 310, tabsY = 165, tabsWidth = 400, tabsHeight = 345;

    LookAndFeel1* lookAndFeel = nullptr;
    NubrixAudioProcessor& processor;
    AppSettings* settings = nullptr;
    ArpTabbedComponent tabs;
    bool wasShowing = false;
    // The pages belong to the window, not to the tabs: they are declared
    // after the tabs so that they go first.
    PatternComponent patternPage;
    AssignComponent assignPage;

private:
    void moveFocusToPage();
    void refreshGridAreas();
    void applyDueAreas();
    void repaintGridColumn(int visibleIndex);
    void repaintPlayingRow(int row);

    // The visible index of a value column, with or without note columns 5 to 8.
    int visibleIndexOfValueColumn(int columnId) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NubrixAudioProcessorEditor)
};
