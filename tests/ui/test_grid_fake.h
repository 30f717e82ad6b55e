#pragma once

#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/GridFixture.h"
#include "ui/toolkit/BaseTable.h"
#include "ui/toolkit/BaseTableSource.h"

#include <functional>
#include <map>
#include <set>

namespace nubrix::test
{
// A small source: 16 rows of text cells, some rows disabled, every hook
// switchable and the notifications it receives written to a log.
struct FakeSource : public BaseTableSource
{
    using BaseTableSource::BaseTableSource;

    int getNumRows() override { return rows; }
    bool isRowDisabled(int row) override { return disabledRows.count(row) > 0; }
    bool canFocusDisabledCell() override { return focusDisabled; }
    bool hasNumberedCell() override { return numbered; }
    bool getGridWrapping() override { return wrapping; }
    bool selectionEnabled() override { return selectionOn; }
    int getRowState(int row, bool) override
    {
        const auto found = states.find(row);
        return found != states.end() ? found->second : plainRow;
    }
    bool getHighlightFullRowPlayingState() override { return fullRowPlaying; }

    void focusedCellChanged() override { log.add("changed r" + juce::String(focusRow) + " c" + juce::String(focusColumn)); }
    // The focus as the hook sees it: before the landing row is computed.
    void gridWrappedRowTop() override
    {
        log.add("top at r" + juce::String(getFocusRow()));
        if (onWrap)
            onWrap();
    }
    void gridWrappedRowBottom() override
    {
        log.add("bottom at r" + juce::String(getFocusRow()));
        if (onWrap)
            onWrap();
    }
    void showPopupMenu() override { log.add("menu"); }

    void paintCellContent(juce::Graphics& g, int row, int columnId, int width, int height, juce::Colour textColour,
                          bool inSelection) override
    {
        painted[{ row, columnId }] = { g.getCurrentFont().getHeight(), inSelection, textColour };
        g.drawText(text(row, columnId), 0, 0, width, height, juce::Justification::centred);
    }

    juce::String text(int row, int columnId) const
    {
        const auto found = cells.find({ row, columnId });
        return found != cells.end() ? found->second : juce::String();
    }

    struct Painted
    {
        float fontHeight = -1.0f;
        bool inSelection = false;
        juce::Colour textColour;
    };

    int rows = 16;
    std::set<int> disabledRows;
    bool focusDisabled = false;
    bool numbered = true;
    bool wrapping = false;
    bool selectionOn = true;
    bool fullRowPlaying = true;
    std::map<int, int> states; // row state by row; others plain
    juce::StringArray log;
    std::function<void()> onWrap; // what a wrap does to the rows (a page may switch patterns)
    std::map<std::pair<int, int>, juce::String> cells;
    std::map<std::pair<int, int>, Painted> painted;
};

// A grid that records the keys its subclass hook sees and keeps typed text
// per cell.
struct FakeTable : public BaseTable
{
    explicit FakeTable(FakeSource& source) : BaseTable(&source), fake(source) {}

    using BaseTable::keyPressed;

    bool keyPressedExtended(const juce::KeyPress& key, bool& keepSelection) override
    {
        extendedKeys.add(key.getTextDescription());
        return extended ? extended(key, keepSelection) : false;
    }

    // As the pages do: a digit on a closed editor opens it with that digit.
    void openEditorOnDigits()
    {
        extended = [this](const juce::KeyPress& key, bool&)
        {
            const auto c = key.getTextCharacter();
            if (c < '0' || c > '9')
                return false;
            showTextEditor(c);
            return true;
        };
    }

    bool canUseNumpad() override { return numpad; }
    bool canShowTextEditor() override { return editable; }
    juce::String getTextEditorText() override { return fake.text(fake.getFocusRow(), fake.getFocusColumn()); }
    juce::String getAllowedTextEditorCharsRegex(int, int) override { return allowed; }

    bool setValueFromTextEditor(juce::String text, int columnId, int row) override
    {
        applied.add("r" + juce::String(row) + " c" + juce::String(columnId) + " \"" + text + "\"");
        fake.cells[{ row, columnId }] = text;
        return true;
    }

    FakeSource& fake;
    std::function<bool(const juce::KeyPress&, bool&)> extended;
    juce::StringArray extendedKeys;
    juce::StringArray applied;
    bool numpad = true;
    bool editable = true;
    juce::String allowed { ".+" };
};

// A fixture with a 16-row grid of five data columns (ids 2 to 6) on the
// instance's look-and-feel at the design size.
class GridTest : public ::testing::Test
{
protected:
    static constexpr int lastColumn = 6;

    GridTest()
    {
        for (int id = 2; id <= lastColumn; ++id)
            grid.getHeader().addColumn("C" + juce::String(id), id, 1, 1, -1, juce::TableHeaderComponent::visible);
        fx.place(grid);
    }

    juce::String dump() { return dumpGrid(grid, [this](int row, int col) { return source.text(row, col); }); }
    juce::String cursor() { return dumpCursor(grid); }
    bool press(const juce::String& description) { return GridFixture::press(grid, description); }

    void focus(int row, int column)
    {
        source.focusRow = row;
        source.focusColumn = column;
    }

    // A mouse event on the grid at a point relative to it.
    juce::MouseEvent mouseAt(juce::Point<int> position, juce::ModifierKeys mods = {}, juce::Component* on = nullptr)
    {
        auto* component = on != nullptr ? on : &grid;
        const auto local = component->getLocalPoint(&grid, position).toFloat();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), local, mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, component, component,
                                juce::Time::getCurrentTime(), local, juce::Time::getCurrentTime(), 1, false);
    }

    // The centre of a cell, relative to the grid.
    juce::Point<int> cellCentre(int columnId, int row) { return grid.getCellPosition(columnId, row, true).getCentre(); }

    void click(int row, int columnId, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        source.cellClicked(row, columnId, mouseAt(cellCentre(columnId, row), mods));
    }

    GridFixture fx;
    FakeSource source { &fx.settings };
    FakeTable grid { source };
};
} // namespace nubrix::test
