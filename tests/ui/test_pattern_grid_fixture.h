#pragma once

#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "support/GridFixture.h"
#include "ui/pages/PatternSource.h"
#include "ui/pages/PatternTable.h"

namespace nubrix::test
{
// Stands in for the editor window: records the keys the grid hands on.
struct WindowStandIn : juce::Component, juce::KeyListener
{
    using juce::Component::keyPressed;

    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override
    {
        keys.add(PatternTable::describeKey(key));
        lastOrigin = origin;
        return answer;
    }

    juce::StringArray keys;
    juce::Component* lastOrigin = nullptr;
    bool answer = false; // like the window for a key that is not its shortcut
};

// A pattern grid inside a window stand-in, on a real processor, with a small
// song: pattern 0 holds a few notes and values, lastCC 7.
struct PatternGridTest : ::testing::Test
{
    GridFixture fixture;
    AppSettings& settings = fixture.settings;
    ArpSong& song = settings.song;
    WindowStandIn window;
    PatternSource source { &settings, &table };
    PatternTable table { &source };

    PatternGridTest()
    {
        const char* titles[] { "Col 1", "Col 2", "Col 3", "Col 4", "Col 5", "Col 6",
                               "Col 7", "Col 8", "Gate",  "Vel",   "Offset", "CC" };
        for (int id = 2; id <= 13; ++id)
            table.getHeader().addColumn(titles[id - 2], id, 1, 1, -1, juce::TableHeaderComponent::visible);

        fixture.place(window, { 0, 0, 730, 530 });
        window.addAndMakeVisible(table);
        table.setBounds(10, 10, 600, 16 * table.getRowHeight());

        loadSmallSong();
    }

    // Pattern 0 back to the small song, with no undo history.
    void loadSmallSong()
    {
        auto& p = pattern();
        for (auto& row : p.rows)
            row.reset(true, nullptr);
        p.lastCC = 7;
        note(0, 0, 1);
        note(0, 1, 2, 12);
        note(1, 0, 3);
        p.rows[1].vel = 80;
        note(3, 0, 2, -5);
        p.rows[3].gate = 150;
        p.rows[3].ccs.set({ { 7, 64 } }, nullptr);
        song.undoList.clear();
        song.undoPosition = -1;
        song.lastMoveWasRedo = false;
    }

    ArpPattern& pattern() { return *song.getCurrentPattern(); }

    void note(int row, int col, int index, int transpose = 0)
    {
        pattern().rows[(size_t) row].cols[(size_t) col].noteIndex = index;
        pattern().rows[(size_t) row].cols[(size_t) col].trans = transpose;
    }

    void focus(int row, int columnId)
    {
        source.focusRow = row;
        source.focusColumn = columnId;
        source.selecting = false;
        source.anchorRow = source.anchorColumn = -1;
    }

    // Each key description into the grid's key path; "type:..." types the
    // characters as the platform delivers them.
    void keys(const juce::StringArray& list)
    {
        for (const auto& k : list)
        {
            if (k.startsWith("type:"))
                GridFixture::type(table, k.fromFirstOccurrenceOf("type:", false, false));
            else
                GridFixture::dispatch(table, juce::KeyPress::createFromDescription(k));
        }
    }

    // The rows that differ from a fresh row, one line each:
    // "03 n1=2-5 g150 cc7=64". n = note column, g gate, v velocity,
    // o start offset, x repeat, cc controller values in output order.
    static juce::String dumpPattern(const ArpPattern& p)
    {
        juce::StringArray lines;
        for (int r = 0; r < ArpPattern::numRows; ++r)
        {
            const auto& row = p.rows[(size_t) r];
            juce::String line;
            for (int c = 0; c < ArpRow::numCols; ++c)
                if (row.cols[(size_t) c].noteIndex.get() != 0 || row.cols[(size_t) c].trans.get() != 0)
                    line << " n" << (c + 1) << "=" << row.cols[(size_t) c].getDisplay();
            if (row.gate.get() != 100)
                line << " g" << row.gate.get();
            if (row.vel.get() != 100)
                line << " v" << row.vel.get();
            if (row.startOffset.get() != 0)
                line << " o" << row.startOffset.get();
            if (row.repeat.get() != 1)
                line << " x" << row.repeat.get();
            for (const auto& cc : row.ccs.view())
                line << " cc" << cc.cc << "=" << cc.value;
            if (line.isNotEmpty())
                lines.add(juce::String(r).paddedLeft('0', 2) + line);
        }
        return lines.joinIntoString("\n");
    }

    juce::String dump() { return dumpPattern(pattern()); }

    juce::String cursor() { return "r" + juce::String(source.getFocusRow()) + " c" + juce::String(source.getFocusColumn()); }

    // The fixture song's pattern before any key.
    static constexpr const char* start = "00 n1=1 n2=2+12\n"
                                         "01 n1=3 v80\n"
                                         "03 n1=2-5 g150 cc7=64";
};
} // namespace nubrix::test
