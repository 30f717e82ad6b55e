#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"
#include "ui/toolkit/BaseTable.h"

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
