#pragma once

#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/ArpSong.h"
#include "support/GridFixture.h"
#include "ui/pages/AssignComponent.h"

#include <memory>
#include <string>
#include <vector>

namespace nubrix::test
{
// One trigger of a fixture song. pattern: an index into the song's patterns,
// noPattern for none, unknownPattern for an id that names no pattern.
struct TriggerSetup
{
    static constexpr int noPattern = -1;
    static constexpr int unknownPattern = -2;

    int key = -1;
    std::vector<int> held {};
    int pattern = noPattern;
};

// A trigger page on a real processor, placed in a window-sized host, with a
// small song of its own and keys sent through the grid's whole key path.
class TriggerPage
{
public:
    explicit TriggerPage(int numPatterns = 3, int width = LookAndFeel1::designWidth,
                         int height = LookAndFeel1::designHeight)
        : fixture(width, height), settings(fixture.settings)
    {
        settings.gridNumbersFromZero = false;
        settings.middleC = 3;
        setPatterns(numPatterns);
        page = std::make_unique<AssignComponent>(&settings);
        fixture.place(*page, { 0, 0, width, height * 3 / 4 });
    }

    ~TriggerPage() { page.reset(); }

    AssignSource& source() { return page->source; }
    AssignTable& table() { return page->table; }
    ArpSong& song() { return settings.song; }

    void setPatterns(int count)
    {
        while (song().patterns.size() < count)
            settings.addPattern(false);
        settings.setCurrentPattern(0);
    }

    // Replaces the song's triggers as they stand, without the grid's rules.
    void setTriggers(const std::vector<TriggerSetup>& wanted)
    {
        std::vector<ArpTrigger*> triggers;
        for (const auto& w : wanted)
        {
            auto* t = new ArpTrigger(&song());
            t->note = w.key;
            t->heldNotes.set(w.held, nullptr);
            if (w.pattern == TriggerSetup::unknownPattern)
                t->patternId.set("no-such-pattern", nullptr);
            else if (w.pattern >= 0)
                t->patternId.set(song().patterns[w.pattern]->id.get(), nullptr);
            triggers.push_back(t);
        }
        song().triggers.setAll(std::move(triggers), song().getReclaimer());
    }

    bool press(const juce::String& description) { return GridFixture::press(table(), description); }
    bool press(const juce::KeyPress& key) { return GridFixture::press(table(), key); }

    // Moves the cursor with keys: to the top, the first data column, then
    // down and right.
    void moveTo(int row, int column)
    {
        press("home");
        press("ctrl + home");
        for (int i = 0; i < row; ++i)
            press("cursor down");
        for (int c = AssignSource::keyColumn; c < column; ++c)
            press("cursor right");
    }

    // Selects from (row0, column0) to (row1, column1) with Shift and the
    // cursor keys; the cursor ends on (row1, column1).
    void select(int row0, int column0, int row1, int column1)
    {
        moveTo(row0, column0);
        for (int r = row0; r != row1; r += row1 > row0 ? 1 : -1)
            press(row1 > row0 ? "shift + cursor down" : "shift + cursor up");
        for (int c = column0; c != column1; c += column1 > column0 ? 1 : -1)
            press(column1 > column0 ? "shift + cursor right" : "shift + cursor left");
    }

    juce::String patternText(const ArpTrigger& t)
    {
        const auto id = t.patternId.get();
        if (id.isEmpty())
            return "-";
        for (int i = 0; i < song().patterns.size(); ++i)
            if (song().patterns[i]->id.get() == id)
                return "p" + juce::String(i);
        return "p?";
    }

    // "key,held,pattern" per trigger, then the cursor, learning and the
    // current pattern: "60,-,p1 | -,-,- @1,2".
    std::string dump()
    {
        juce::StringArray parts;
        for (const auto* t : song().triggers.view())
        {
            juce::StringArray held;
            for (const int n : t->heldNotes.toVector())
                held.add(juce::String(n));
            parts.add((t->note.get() >= 0 ? juce::String(t->note.get()) : juce::String("-")) + ","
                      + (held.isEmpty() ? juce::String("-") : held.joinIntoString(".")) + "," + patternText(*t));
        }
        auto text = parts.joinIntoString(" | ") + " @" + juce::String(source().getFocusRow()) + ","
                    + juce::String(source().getFocusColumn());
        if (settings.learnTriggerNotes.get())
            text << " learning";
        if (settings.getCurrentPatternIndex() != 0)
            text << " current p" << settings.getCurrentPatternIndex();
        return text.toStdString();
    }

    GridFixture fixture;
    AppSettings& settings;
    std::unique_ptr<AssignComponent> page;
};
} // namespace nubrix::test
