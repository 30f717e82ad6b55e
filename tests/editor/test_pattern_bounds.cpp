// The window's commands that add a pattern stop where a saved state could no
// longer give the song back whole: up to there, the host's state restores
// every pattern, its name and the current one; past it, the command does
// nothing and says so.
#include "EditorMenusFixture.h"

#include "tests/core/test_song_ranges.h"

#include <chrono>

using nubrix::test::MenusWindow;

namespace
{
// The pattern as full as the grid fills it: every note cell, the widest
// values, all 128 controllers in every row, a 30-character name.
void fillAsTheGridCan(ArpPattern& pattern, Reclaimer& reclaimer)
{
    pattern.name.set("Thirty characters of a name...", &reclaimer);
    for (auto& row : pattern.rows)
    {
        for (auto& col : row.cols)
        {
            col.noteIndex = ArpRow::maxNoteIndex;
            col.trans = -ArpRow::maxTranspose;
        }
        row.vel = ArpRow::maxVelocity;
        row.gate = ArpRow::maxGate;
        row.startOffset = ArpRow::maxStartOffset;
        row.repeat = ArpRow::maxRepeat;
        std::vector<ArpRowCC> ccs;
        for (int cc = 0; cc < 128; ++cc)
            ccs.push_back({ cc, 127 });
        row.ccs.set(ccs, &reclaimer);
    }
}

// What a restore must give back: every pattern in order with its id, name,
// settings and rows, the triggers and the current pattern. A blank trigger is
// never saved (loading puts one at the end for the grid to fill), so blanks
// are left out.
juce::String songOf(const ArpSong& song)
{
    juce::StringArray lines;
    lines.addLines(nubrix::test::describeSong(song));
    lines.removeString("T-1|");
    return lines.joinIntoString("\n");
}

juce::String promptText(MenusWindow& w)
{
    juce::StringArray texts { w.prompt().titleLabel.getText() };
    for (auto* control : w.prompt().controls)
        if (auto* label = dynamic_cast<juce::Label*>(control->component.get()))
            texts.add(label->getText());
    return texts.joinIntoString(": ");
}
} // namespace

TEST(WindowPatternBounds, EverySongTheCommandsMakeComesBackWhole)
{
    struct Case
    {
        const char* name;
        bool fullPattern;  // the first pattern filled as the grid fills it
        const char* key;   // pressed until the song is at the window's bound
        const char* again; // then once more: refused
        const char* title; // of the message
    };
    const Case cases[] = {
        { "a full pattern duplicated to the bound", true, "ctrl + F6", "ctrl + F6", "Duplicate" },
        { "a full pattern duplicated and chained to the bound", true, "ctrl + F7", "ctrl + F7",
          "Duplicate and chain after" },
        { "Add new to the bound", false, "ctrl + F1", "ctrl + F1", "Add new" },
        { "Add new to the bound, then Duplicate", true, "ctrl + F1", "ctrl + F6", "Duplicate" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MenusWindow w(1);
        auto& settings = w.settings();
        auto& song = settings.song;
        if (c.fullPattern)
            fillAsTheGridCan(*song.patterns[0], settings.reclaimer);
        const int bound = ArpSong::maxWindowPatterns(song.triggers.size());
        ASSERT_EQ(bound, ArpSong::maxWindowPatterns(ArpSong::maxWindowTriggers));

        const auto start = std::chrono::steady_clock::now();
        while (song.patterns.size() < bound)
        {
            const int before = song.patterns.size();
            ASSERT_TRUE(w.press(c.key));
            ASSERT_EQ(song.patterns.size(), before + 1);
            ASSERT_FALSE(w.prompt().isVisible());
        }
        std::printf("%s: %d patterns in %.1f s\n", c.name, bound,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

        // The window holds the bound: the host's state gives it back whole.
        juce::MemoryBlock state;
        w.window.processor.getStateInformation(state);
        std::printf("state: %zu bytes\n", state.getSize());
        EXPECT_LE(state.getSize(), ArpSong::maxStateBytes);
        const auto held = songOf(song);
        {
            NubrixAudioProcessor restored;
            restored.setStateInformation(state.getData(), (int) state.getSize());
            EXPECT_EQ(restored.settings.song.patterns.size(), bound);
            EXPECT_EQ(restored.settings.song.getCurrentPatternIndex(), song.getCurrentPatternIndex());
            EXPECT_TRUE(songOf(restored.settings.song) == held);
        }

        // Once more: nothing changes, and the window says why.
        ASSERT_TRUE(w.press(c.again));
        EXPECT_TRUE(songOf(song) == held);
        ASSERT_TRUE(w.prompt().isVisible());
        EXPECT_EQ(promptText(w), juce::String(c.title) + ": This song holds " + juce::String(bound)
                                     + " patterns, as many as a song can keep.");
        w.answer(true);

        // The menu's item is the same command.
        PopupMenuItem addNew;
        addNew.text = "Add new";
        addNew.shortcutKeyDescription = "Ctrl + F1";
        EditorMenusTestAccess::choosePattern(w.editor(), addNew);
        EXPECT_TRUE(songOf(song) == held);
        EXPECT_TRUE(w.prompt().isVisible());
        w.answer(true);

        // A pattern deleted makes room again.
        ASSERT_TRUE(w.press("ctrl + delete"));
        w.answer(true);
        EXPECT_EQ(song.patterns.size(), bound - 1);
        ASSERT_TRUE(w.press(c.again));
        EXPECT_EQ(song.patterns.size(), bound);
        EXPECT_FALSE(w.prompt().isVisible());
    }
}
