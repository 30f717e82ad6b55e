#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"
#include "ui/toolkit/BaseTable.h"

namespace
{
std::unique_ptr<juce::DrawableButton> makeIconButton(const char* name, juce::DrawableButton::ButtonStyle style)
{
    return std::make_unique<juce::DrawableButton>(name, style);
}

constexpr auto aboveText = juce::DrawableButton::ImageAboveTextLabel;
constexpr auto raw = juce::DrawableButton::ImageRaw;
} // namespace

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
juce::Point<int> NubrixAudioProcessorEditor::startingSize(int songWidth, int songHeight, int userWidth,
                                                           int userHeight)
{
    if (songWidth > 0 && songHeight > 0)
        return { songWidth, songHeight };
    if (userWidth >= 0 && userHeight >= 0)
        return { userWidth, userHeight };
    return { defaultWidth, defaultHeight };
}

juce::Point<int> NubrixAudioProcessorEditor::maximumSize(std::optional<juce::Rectangle<int>> userArea)
{
    // Without a display (a host that builds the window headless) the window
    // keeps to its design size.
    const auto area = userArea.value_or(juce::Rectangle<int>(LookAndFeel1::designWidth, LookAndFeel1::designHeight));
    return { juce::jmax(area.getWidth(), (int) LookAndFeel1::designWidth),
             juce::jmax(area.getHeight(), (int) LookAndFeel1::designHeight) };
}

juce::Point<int> NubrixAudioProcessorEditor::maximumSize(std::optional<juce::Rectangle<int>> userArea,
                                                         juce::BorderSize<int> frame)
{
    if (userArea.has_value())
        userArea = frame.subtractedFrom(*userArea);
    return maximumSize(userArea);
}

std::optional<juce::Rectangle<int>> NubrixAudioProcessorEditor::primaryUserArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return std::nullopt;
}

//==============================================================================
NubrixAudioProcessorEditor::NubrixAudioProcessorEditor(NubrixAudioProcessor& p)
    : juce::AudioProcessorEditor(p),
      nubrixProcessor(p),
      settings(&p.settings),
      exportDragButton(makeIconButton("D", aboveText)),
      exportMenuButton(makeIconButton("D", aboveText)),
      speedMenuButton(makeIconButton("D", aboveText)),
      notePrioritySource(std::make_unique<ListBoxSource>(&notePriorityList)),
      notFoundSource(std::make_unique<ListBoxSource>(&notFoundList)),
      usedCCMenuButton(makeIconButton("D", aboveText)),
      patternMenuButton(makeIconButton("D", aboveText)),
      previousPatternButton(makeIconButton("D", raw)),
      nextPatternButton(makeIconButton("D", raw)),
      chainButton(makeIconButton("D", raw)),
      holdButton(makeIconButton("Hold", aboveText)),
      settingsButton(makeIconButton("Settings", aboveText)),
      tabs(&p.settings),
      patternPage(&p.settings),
      assignPage(&p.settings)
{
    // Built as one entry point: one song version throughout.
    const ArpSong::SongScope songScope(settings->song);
    // The value held before the settings file is read again: the setting
    // takes effect only when a window is built.
    if (settings->openGL.get())
    {
        openGLContext.setRenderer(&openGLRelease);
        openGLContext.attachTo(*getTopLevelComponent());
    }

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

    setUpControls();
    setUpSliderHolds();

    setResizable(true, true);
    const auto size = startingSize(settings->song.windowWidth.get(), settings->song.windowHeight.get(),
                                   settings->windowWidth.get(), settings->windowHeight.get());
    setSize(size.x, size.y);
    applyResizeLimits();

    // Tab moves the keyboard only among the window's own parts, never to a
    // surrounding window's buttons (the Standalone's), where no grid key works.
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);

    addChildComponent(prompt);
    // A closed prompt hands the keys straight back, as after the window opens.
    prompt.onHideWithKeyboard = [this] { focusPageOnShow(juce::Component::getCurrentlyFocusedComponent()); };
    addAndMakeVisible(tabs);
    exportDragButton->toFront(false);
    exportMenuButton->toFront(false);

    debugLabel.labelStyle = 2;
    debugLabel.scaleFont = false;
    debugLabel.setFont(juce::Font(30.0f));
    addChildComponent(debugLabel);
    addChildComponent(debugToggle);
    debugToggle.addListener(this);

    takeKeyboardFocusFromControls();

    if (storedTab == 1)
        tabs.setCurrentTabIndex(1);

    // Everything but the controller column, which a full grid repaint covers.
    settings->refreshOptions.raiseAll();
    refreshUI();

    startTimer(refreshTimerId, refreshIntervalMs);
    startTimer(settingsPollTimerId, settingsPollIntervalMs);

    if (settings->checkForUpdates.get() && !settings->updateCheckedThisSession.get())
    {
        settings->updateCheckedThisSession = true;
        checkForUpdate(false);
    }
}

void NubrixAudioProcessorEditor::applyResizeLimits()
{
    juce::BorderSize<int> frame;
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
    {
        frame = window->getContentComponentBorder();
        if (auto* peer = window->getPeer())
            if (const auto native = peer->getFrameSizeIfPresent())
                frame = frame.addedTo(*native);
    }

    const auto limit = maximumSize(primaryUserArea(), frame);
    const auto* limits = getConstrainer();
    if (limits != nullptr && limits->getMinimumWidth() == LookAndFeel1::designWidth
        && limits->getMinimumHeight() == LookAndFeel1::designHeight && limits->getMaximumWidth() == limit.x
        && limits->getMaximumHeight() == limit.y)
        return;
    setResizeLimits(LookAndFeel1::designWidth, LookAndFeel1::designHeight, limit.x, limit.y);
}

void NubrixAudioProcessorEditor::parentHierarchyChanged() { applyResizeLimits(); }

void NubrixAudioProcessorEditor::takeKeyboardFocusFromControls()
{
    // The keyboard belongs to the grids: nothing else on show takes it. What
    // is hidden now (the trigger page, the prompt, the debug view) keeps its
    // own settings.
    auto traverser = createKeyboardFocusTraverser();
    for (auto* component : traverser->getAllComponents(this))
    {
        component->setWantsKeyboardFocus(false);
        component->setMouseClickGrabsKeyboardFocus(false);
    }
    patternPage.table.setWantsKeyboardFocus(true);
    patternPage.table.setMouseClickGrabsKeyboardFocus(true);
}

NubrixAudioProcessorEditor::~NubrixAudioProcessorEditor()
{
    // A host may close the window while one of its menus is open: the menu
    // goes with it, choosing nothing (the VST3 wrapper would close every
    // menu of the plug-in, the LV2 wrapper none).
    PopupMenuEx::closeMenusOf(*this);
    stopTimer(refreshTimerId);
    stopTimer(settingsPollTimerId);
    // An edit made since the last refresh pass must not be lost to the host.
    tellHostOfSongEdits();

    if (openGLContext.isAttached())
        openGLContext.detach();

    // The look-and-feel outlives the window, but the window must not point
    // at it once it is gone.
    setLookAndFeel(nullptr);
}
