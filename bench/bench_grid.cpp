// Cost of one full paint of a grid as the pattern page shows it: 16 rows and
// 13 columns (the row numbers and twelve data columns) with text in every
// cell, painted with the instance's look-and-feel into an image of the
// window's size, at the design size (730 x 530) and at twice that. A full
// paint includes the font fitting that painting row 0 does.
//
// The time reported is the mean per full paint.

#include <benchmark/benchmark.h>

#include "ui/toolkit/BaseTable.h"
#include "ui/toolkit/LookAndFeel1.h"

namespace
{
constexpr int numRows = 16;
constexpr int numColumns = 13;

class TextSource : public BaseTableSource
{
public:
    int getNumRows() override { return numRows; }
    int getRowState(int row, bool) override
    {
        if (row == 6)
            return playingRow;
        if (row == focusRow)
            return focusedRow;
        return row % 4 == 0 ? beatRow : plainRow;
    }
    bool isRowDisabled(int row) override { return row >= 12; }
    bool canFocusDisabledCell() override { return true; }
    int getCellTextMaxWidth(int columnId) override { return columnId == 1 ? 2 : (columnId <= 9 ? 4 : 3); }

    void paintCellContent(juce::Graphics& g, int row, int columnId, int width, int height, juce::Colour, bool) override
    {
        g.drawText(texts[row * numColumns + columnId - 1], 0, 0, width, height, juce::Justification::centred, false);
    }

    juce::StringArray texts = [] {
        juce::StringArray all;
        for (int row = 0; row < numRows; ++row)
            for (int column = 1; column <= numColumns; ++column)
                all.add(column <= 9 ? "C#" + juce::String(row % 8) : juce::String(row * 7 + column));
        return all;
    }();
};

// The window with a grid in the place and proportions of the pattern grid.
struct GridWindow
{
    explicit GridWindow(int scale)
    {
        lookAndFeel.applyBuiltInTheme("Dark");
        lookAndFeel.editorWidth = LookAndFeel1::designWidth * scale;
        lookAndFeel.editorHeight = LookAndFeel1::designHeight * scale;

        window.setLookAndFeel(&lookAndFeel);
        window.setSize(lookAndFeel.editorWidth, lookAndFeel.editorHeight);

        for (int id = 2; id <= numColumns; ++id)
            grid.getHeader().addColumn("C" + juce::String(id), id, 1, 1, -1, juce::TableHeaderComponent::visible);

        const int height = window.getHeight() * 8 / 10;
        grid.setRowHeight(juce::jmax(1, height / 17));
        window.addAndMakeVisible(grid);
        grid.setBounds(10 * scale, window.getHeight() - height - 10 * scale, window.getWidth() - 20 * scale, height);
        source.focusRow = 3;
        source.focusColumn = 4;
    }

    ~GridWindow() { window.setLookAndFeel(nullptr); }

    void paint(juce::Image& image)
    {
        juce::Graphics g(image);
        window.paintEntireComponent(g, false);
    }

    LookAndFeel1 lookAndFeel;
    juce::Component window;
    TextSource source;
    BaseTable grid { &source };
};

void BM_GridFullPaint(benchmark::State& state)
{
    GridWindow window((int) state.range(0));
    juce::Image image(juce::Image::RGB, window.window.getWidth(), window.window.getHeight(), true);

    for (auto _ : state)
        window.paint(image);

    state.counters["width"] = window.window.getWidth();
    state.counters["height"] = window.window.getHeight();
}
} // namespace

BENCHMARK(BM_GridFullPaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
