#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"
#include "ui/toolkit/BaseTable.h"

//==============================================================================
NubrixAudioProcessorEditor::ArpTabbedComponent::ArpTabbedComponent(AppSettings* appSettings)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), settings(appSettings)
{
    setOutline(0);
}

void NubrixAudioProcessorEditor::ArpTabbedComponent::currentTabChanged(int newCurrentTabIndex, const juce::String&)
{
    settings->currentTab = newCurrentTabIndex != 0 ? 1 : 0;
}

//==============================================================================
NubrixAudioProcessorEditor::NubrixAudioProcessorEditor(NubrixAudioProcessor& p)
    : juce::AudioProcessorEditor(p),
      processor(p),
      settings(&p.settings),
      tabs(&p.settings),
      patternPage(&p.settings),
      assignPage(&p.settings)
{
    settings->reload(false);
    settings->setTheme(settings->themeName);

    // Every child, the grids included, draws with the instance's own
    // look-and-feel, whichever one is the process-wide default.
    lookAndFeel = &settings->lookAndFeel;
    setLookAndFeel(lookAndFeel);
    setName("main");

    // Adding the first tab reports tab 0, so the stored page is taken first.
    const int storedTab = settings->currentTab.get();
    tabs.addTab("PATTERN", juce::Colours::transparentBlack, &patternPage, false);
    tabs.addTab("ASSIGN", juce::Colours::transparentBlack, &assignPage, false);

    setResizable(true, true);
    const int songWidth = settings->song.windowWidth.get(), songHeight = settings->song.windowHeight.get();
    const int userWidth = settings->windowWidth.get(), userHeight = settings->windowHeight.get();
    if (songWidth > 0 && songHeight > 0)
        setSize(songWidth, songHeight);
    else if (userWidth >= 0 && userHeight >= 0)
        setSize(userWidth, userHeight);
    else
        setSize(1200, 800);

    auto maxArea = juce::Rectangle<int>(LookAndFeel1::designWidth, LookAndFeel1::designHeight);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        maxArea = display->userArea;
    setResizeLimits(LookAndFeel1::designWidth, LookAndFeel1::designHeight,
                    juce::jmax(maxArea.getWidth(), LookAndFeel1::designWidth),
                    juce::jmax(maxArea.getHeight(), LookAndFeel1::designHeight));

    // Hidden until a dialog shows it; it brings itself to the front then.
    addChildComponent(prompt);
    addAndMakeVisible(tabs);

    // The keyboard belongs to the grids: nothing else on show takes it.
    juce::KeyboardFocusTraverser traverser;
    for (auto* component : traverser.getAllComponents(this))
    {
        component->setWantsKeyboardFocus(false);
        component->setMouseClickGrabsKeyboardFocus(false);
    }
    patternPage.table.setWantsKeyboardFocus(true);
    patternPage.table.setMouseClickGrabsKeyboardFocus(true);
    assignPage.table.setWantsKeyboardFocus(true);
    assignPage.table.setMouseClickGrabsKeyboardFocus(true);

    if (storedTab > 0 && storedTab < tabs.getNumTabs())
        tabs.setCurrentTabIndex(storedTab);

    settings->refreshOptions.raiseAll();
    refreshUI();
    startTimer(refreshTimerId, refreshIntervalMs);

    startSilentUpdateCheck();
}

NubrixAudioProcessorEditor::~NubrixAudioProcessorEditor()
{
    stopTimer(refreshTimerId);
    stopTimer(settingsPollTimerId);

    // The look-and-feel outlives the window, but the window must not point
    // at it once it is gone.
    setLookAndFeel(nullptr);
}

