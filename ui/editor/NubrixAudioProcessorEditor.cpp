#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"
#include "ui/toolkit/BaseTable.h"

namespace
{
float scaled(int designValue, float factor) { return (float) designValue * factor; }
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
}

NubrixAudioProcessorEditor::~NubrixAudioProcessorEditor()
{
    stopTimer(refreshTimerId);

    // The look-and-feel outlives the window, but the window must not point
    // at it once it is gone.
    setLookAndFeel(nullptr);
}

//==============================================================================
void NubrixAudioProcessorEditor::paint(juce::Graphics& g)
{
    const auto& colours = lookAndFeel->colours;
    g.setGradientFill(juce::ColourGradient(colours[LookAndFeel1::bg1], 0.0f, 0.0f, colours[LookAndFeel1::bg2], 0.0f,
                                           (float) getHeight(), false));
    g.fillAll();

    const float sx = (float) getWidth() / (float) LookAndFeel1::designWidth;
    const float sy = (float) getHeight() / (float) LookAndFeel1::designHeight;
    g.setColour(colours[LookAndFeel1::text]);
    g.setFont(lookAndFeel->textFont.withHeight(24.0f * sy));
    g.drawText("Nubrix", juce::Rectangle<float>(0.0f, 0.0f, 300.0f * sx, 100.0f * sy), juce::Justification::centred,
               false);
}

void NubrixAudioProcessorEditor::resized()
{
    // Written before anything is laid out: fonts, the grids' number column,
    // cached pictures and the pattern page's wide layout follow the size, and
    // the song keeps it for the next window.
    settings->song.windowWidth = getWidth();
    settings->song.windowHeight = getHeight();
    lookAndFeel->editorWidth = getWidth();
    lookAndFeel->editorHeight = getHeight();

    const float sx = (float) getWidth() / (float) LookAndFeel1::designWidth;
    const float sy = (float) getHeight() / (float) LookAndFeel1::designHeight;

    // The tabs hang 5 design pixels below the hold-mode controls' row.
    const int holdRowY = (int) scaled(160, sy);
    tabs.setBounds((int) scaled(tabsX, sx), (int) ((float) holdRowY + scaled(5, sy)), (int) scaled(tabsWidth, sx),
                   (int) scaled(tabsHeight, sy));
}

//==============================================================================
// Keys

bool NubrixAudioProcessorEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // Compared as the grid compares keys.
    const auto description = PatternTable::describeKey(key);
    auto& engine = settings->engine;

    if (description == "escape")
        engine.clearHeldNotes(false);
    else if (description == "f11")
        engine.restoreNotes(true);
    else if (description == "f12")
        engine.restoreNotes(false);
    else if (description == "ctrl + cursor down")
        engine.moveNextPattern(false);
    else
        return false; // the pattern commands of the window come later

    return true;
}

//==============================================================================
// Refresh

void NubrixAudioProcessorEditor::timerCallback(int timerID)
{
    if (timerID != refreshTimerId)
        return;

    moveFocusToPage();
    refreshUI();
    wasShowing = isShowing();
}

void NubrixAudioProcessorEditor::moveFocusToPage()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // A text editor keeps the focus: a grid's cell editor, a dialog's field.
    if (dynamic_cast<juce::TextEditor*>(focused) != nullptr)
        return;

    const bool justShown = !wasShowing && isShowing();
    const bool focusInside = focused != nullptr && (focused == this || isParentOf(focused));
    if (!justShown && !focusInside)
        return;

    juce::Component* const pages[] = { &patternPage, &assignPage };
    for (auto* page : pages)
        if (page->isShowing() && focused != page && !page->isParentOf(focused))
            page->grabKeyboardFocus();
}

void NubrixAudioProcessorEditor::refreshUI()
{
    if (!isVisible() || !isShowing())
        return;

    auto& options = settings->refreshOptions;

    if (options.consume(RefreshUIOptions::TriggerGrid))
        assignPage.table.repaint();

    if (options.consume(RefreshUIOptions::PatternGrid))
    {
        for (int area = RefreshUIOptions::FocusedRow; area <= RefreshUIOptions::CCColumn; ++area)
            options.consume(area);
        patternPage.table.repaint();
    }

    applyDueAreas();

    // Raised again meanwhile: the next pass repaints the whole grid anyway.
    if (!options.isRaised(RefreshUIOptions::PatternGrid))
        refreshGridAreas();

    // The pattern list and the controls wait for the window's controls.
    if (options.consumeCurrentPatternChanged())
        patternPage.refreshColumnText();
}

void NubrixAudioProcessorEditor::applyDueAreas()
{
    auto& options = settings->refreshOptions;
    RefreshUIArea area;

    while (options.takeNextDueArea(juce::Time::getMillisecondCounterHiRes(), area))
    {
        switch (area.type)
        {
            case RefreshUIArea::playingRowType:
                options.playingRow = area.row;
                repaintPlayingRow(options.previousPlayingRow);
                repaintPlayingRow(area.row);
                options.previousPlayingRow = area.row;
                break;

            case RefreshUIArea::noteStartType:
            case RefreshUIArea::noteMiddleType:
            case RefreshUIArea::noteEndType:
            {
                if (!juce::isPositiveAndBelow(area.row, RefreshUIOptions::numSlots))
                    break;
                const int level = area.type == RefreshUIArea::noteStartType    ? 100
                                  : area.type == RefreshUIArea::noteMiddleType ? 50
                                                                                : 0;
                options.setSlotState(area.row, level, area.transposed);
                options.raise(RefreshUIOptions::HeldNoteSlots);
                break;
            }

            default:
                break;
        }
    }
}

void NubrixAudioProcessorEditor::repaintPlayingRow(int row)
{
    if (row >= 0)
        patternPage.table.repaintRow(row);
}

void NubrixAudioProcessorEditor::refreshGridAreas()
{
    auto& options = settings->refreshOptions;
    auto& table = patternPage.table;
    auto& source = patternPage.source;

    if (options.consume(RefreshUIOptions::FocusedRow))
        table.repaintRow(source.getFocusRow());

    if (options.consume(RefreshUIOptions::FocusedColumn))
        repaintGridColumn(table.getVisibleIndexOfColumn(source.getFocusColumn()));

    if (options.consume(RefreshUIOptions::FocusedCell))
        table.repaintCell(table.getVisibleIndexOfColumn(source.getFocusColumn()), source.getFocusRow());

    if (options.consume(RefreshUIOptions::SelectionArea))
        table.repaintRect(source.getSelection());

    if (options.consume(RefreshUIOptions::GateColumn))
        repaintGridColumn(visibleIndexOfValueColumn(ArpRow::gateColumn));

    if (options.consume(RefreshUIOptions::OffsetColumn))
        repaintGridColumn(visibleIndexOfValueColumn(ArpRow::offsetColumn));

    if (options.consume(RefreshUIOptions::OffsetCaption))
        patternPage.refreshColumnText();

    if (options.consume(RefreshUIOptions::CCColumn))
        repaintGridColumn(visibleIndexOfValueColumn(ArpRow::ccColumn));
}

int NubrixAudioProcessorEditor::visibleIndexOfValueColumn(int columnId) const
{
    // "#" and four note columns before the value columns, or eight.
    const int noteColumnsShown = settings->wideGridLayout.get() ? 8 : 4;
    return columnId - ArpRow::gateColumn + 1 + noteColumnsShown;
}

void NubrixAudioProcessorEditor::repaintGridColumn(int visibleIndex)
{
    auto& table = patternPage.table;
    if (visibleIndex < 0 || visibleIndex >= table.getHeader().getNumColumns(true))
        return;

    const auto span = table.getVisibleColumnSpan(visibleIndex);
    table.repaint(span.getStart(), 0, span.getLength(), table.getHeight());
}
