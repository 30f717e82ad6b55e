#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/ArpSong.h"

#include <random>

namespace
{
constexpr int velCol = ArpRow::velocityColumn;

struct SongUndo : ::testing::Test
{
    AppSettings settings;
    ArpSong& song = settings.song;

    ArpPattern& current() { return *song.getCurrentPattern(); }

    // Marks every row of the current pattern by its velocity: row i holds i + 1.
    void markRows()
    {
        for (int i = 0; i < ArpPattern::numRows; ++i)
            current().rows[(size_t) i].vel = i + 1;
    }

    std::vector<int> velocities(const ArpPattern& p) const
    {
        std::vector<int> v;
        for (const auto& row : p.rows)
            v.push_back(row.vel.get());
        return v;
    }
};

// Each redo takes back one undo. Steps: "edit V" sets the gate of row 0 of
// the current pattern (one recorded edit), "edit V..W" one edit per value,
// "pattern I" makes pattern I current, "undo", "redo". After each step: the
// gate the current pattern shows, undoPosition and the number of snapshots.
TEST_F(SongUndo, EachRedoTakesBackOneUndo)
{
    struct Step
    {
        const char* op;
        int shown, position, snapshots;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases {
        { "nothing recorded", { { "undo", 100, -1, 0 }, { "redo", 100, -1, 0 } } },
        { "one edit",
          { { "edit 30", 30, 0, 1 },
            { "undo", 100, -1, 2 }, // the present state is recorded first
            { "redo", 30, 0, 2 },
            { "redo", 30, 0, 2 },
            { "undo", 100, -1, 2 },
            { "undo", 100, -1, 2 } } },
        { "two edits: one undo, one redo",
          { { "edit 30", 30, 0, 1 }, { "edit 40", 40, 1, 2 }, { "undo", 30, 0, 3 }, { "redo", 40, 1, 3 } } },
        { "two edits: to the start and back to the latest",
          { { "edit 30", 30, 0, 1 },
            { "edit 40", 40, 1, 2 },
            { "undo", 30, 0, 3 },
            { "undo", 100, -1, 3 },
            { "undo", 100, -1, 3 },
            { "redo", 30, 0, 3 },
            { "redo", 40, 1, 3 },
            { "redo", 40, 1, 3 },
            { "undo", 30, 0, 3 } } },
        // The undone states stay in the list, so undo then walks back through
        // every state the pattern showed.
        { "a new edit after undos",
          { { "edit 30", 30, 0, 1 },
            { "edit 40", 40, 1, 2 },
            { "undo", 30, 0, 3 },
            { "undo", 100, -1, 3 },
            { "edit 50", 50, 3, 4 },
            { "redo", 50, 3, 4 },
            { "undo", 100, 2, 5 },
            { "redo", 50, 3, 5 },
            { "undo", 100, 2, 5 },
            { "undo", 40, 1, 5 },
            { "undo", 30, 0, 5 },
            { "redo", 40, 1, 5 } } },
        // Recording the present state drops the oldest snapshot; the position
        // still names the state before the latest edit.
        { "undo from the end of a full list",
          { { "edit 201..300", 300, 99, 100 },
            { "undo", 299, 97, 100 },
            { "redo", 300, 98, 100 },
            { "undo", 299, 97, 100 },
            { "undo", 298, 96, 100 },
            { "redo", 299, 97, 100 },
            { "redo", 300, 98, 100 },
            { "redo", 300, 98, 100 } } },
        { "another pattern's snapshot blocks undo and redo",
          { { "edit 30", 30, 0, 1 },
            { "pattern 1", 100, 0, 1 },
            { "edit 70", 70, 1, 2 },
            { "pattern 0", 30, 1, 2 },
            { "undo", 30, 1, 2 }, // blocked although pattern 0 has an older snapshot; nothing recorded
            { "redo", 30, 1, 2 },
            { "pattern 1", 70, 1, 2 },
            { "undo", 100, 0, 3 },
            { "pattern 0", 30, 0, 3 },
            { "redo", 30, 0, 3 }, // the snapshot it would apply is pattern 1's
            { "pattern 1", 100, 0, 3 },
            { "redo", 70, 1, 3 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        song.clear();
        settings.addPattern(false);
        settings.setCurrentPattern(0);
        song.undoList.clear();
        song.undoPosition = -1;
        song.lastMoveWasRedo = false;

        for (const auto& step : c.steps)
        {
            SCOPED_TRACE(step.op);
            const juce::String op(step.op);
            const auto arg = op.fromFirstOccurrenceOf(" ", false, false);
            if (op == "undo")
                song.undo();
            else if (op == "redo")
                song.redo();
            else if (op.startsWith("pattern "))
                settings.setCurrentPattern(arg.getIntValue());
            else if (op.startsWith("edit "))
            {
                const int last = arg.contains("..") ? arg.fromFirstOccurrenceOf("..", false, false).getIntValue()
                                                    : arg.getIntValue();
                for (int v = arg.getIntValue(); v <= last; ++v)
                    current().rows[0].setValueAtColumn(ArpRow::gateColumn, v, false);
            }
            else
                FAIL() << "unknown step";

            EXPECT_EQ(current().rows[0].gate.get(), step.shown);
            EXPECT_EQ(song.undoPosition, step.position);
            EXPECT_EQ(song.undoList.size(), step.snapshots);
        }
    }
}

TEST_F(SongUndo, TakingASnapshotLeavesTheSongWideSettingsAlone)
{
    // Priority "order pressed" with move-left off: a copy through the setting
    // operations would switch move-left back on for every pattern.
    song.globalPatternSettings = true;
    song.globalNotePriority = 3;
    song.globalMoveLeft = false;
    current().steps = 8;
    settings.refreshOptions.consume(RefreshUIOptions::PatternGrid);

    current().rows[0].setValueAtColumn(velCol, 10, false);

    ASSERT_EQ(song.undoList.size(), 1);
    EXPECT_FALSE(song.globalMoveLeft.get());
    EXPECT_EQ(song.globalNotePriority.get(), 3);
    EXPECT_FALSE(settings.refreshOptions.isRaised(RefreshUIOptions::PatternGrid));
    EXPECT_EQ(song.undoList[0]->steps.get(), 8);
    EXPECT_EQ(song.undoList[0]->song, &song);
}

TEST_F(SongUndo, UndoAndRedoKeepThePatternInItsChain)
{
    settings.addPattern(false);
    settings.addPattern(false);
    song.patterns[1]->chainAfterPreviousPattern = true;
    song.patterns[2]->chainAfterPreviousPattern = true;
    settings.setCurrentPattern(1);

    current().rows[0].setValueAtColumn(velCol, 10, false);
    song.undo();
    EXPECT_EQ(current().rows[0].vel.get(), 100);
    EXPECT_TRUE(current().chainAfterPreviousPattern.get());
    EXPECT_EQ(song.getChainedPatternsCount(0), 2);

    song.redo();
    EXPECT_EQ(current().rows[0].vel.get(), 10);
    EXPECT_TRUE(current().chainAfterPreviousPattern.get());
}

TEST_F(SongUndo, RowOperationsShiftTheRowsAsOneUndoStep)
{
    auto fromRows = [](std::initializer_list<int> sources) {
        std::vector<int> v;
        for (int s : sources)
            v.push_back(s < 0 ? 100 : s + 1); // a fresh row has the default velocity
        return v;
    };

    struct Case
    {
        const char* name;
        std::function<void(ArpSong&)> op;
        std::vector<int> expected;
    };
    const std::vector<Case> cases {
        { "insert at 2", [](ArpSong& s) { s.insertRow(2); },
          fromRows({ 0, 1, -1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 }) },
        { "insert at 15", [](ArpSong& s) { s.insertRow(15); },
          fromRows({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1 }) },
        { "delete 0", [](ArpSong& s) { s.deleteRow(0); },
          fromRows({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1 }) },
        { "delete 15", [](ArpSong& s) { s.deleteRow(15); },
          fromRows({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1 }) },
        { "rotate up", [](ArpSong& s) { s.rotateRows(true); },
          fromRows({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0 }) },
        { "rotate down", [](ArpSong& s) { s.rotateRows(false); },
          fromRows({ 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        song.clear();
        markRows();
        current().rows[3].cols[0].noteIndex = 5;
        current().rows[3].setCC(7, 64);
        current().chainAfterPreviousPattern = false;
        current().lastCC = 7;
        const auto id = current().id.get();
        const int before = song.undoList.size();

        c.op(song);

        EXPECT_EQ(velocities(current()), c.expected);
        EXPECT_EQ(current().id.get(), id);
        EXPECT_EQ(current().lastCC.get(), 7);
        EXPECT_EQ(song.undoList.size(), before + 1);

        // Every moved row carries its notes and controllers along.
        for (const auto& row : current().rows)
        {
            const bool wasRow3 = row.vel.get() == 4;
            EXPECT_EQ(row.cols[0].noteIndex.get(), wasRow3 ? 5 : 0);
            EXPECT_EQ(row.getCCValue(7), wasRow3 ? 64 : -1);
        }

        song.undo();
        EXPECT_EQ(velocities(current()), fromRows({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }));
    }
}

TEST_F(SongUndo, ARowOperationNeverChangesThePatternAReaderHolds)
{
    markRows();
    settings.reclaimer.collect();

    // The audio thread holds the pattern for a whole block.
    Reclaimer::ReadScope block(settings.reclaimer);
    const ArpPattern* playing = song.getCurrentPattern();
    const auto seen = velocities(*playing);

    song.insertRow(0);
    song.rotateRows(true);

    EXPECT_EQ(velocities(*playing), seen);
    EXPECT_NE(song.getCurrentPattern(), playing);
    EXPECT_EQ(song.getCurrentPattern()->rows[0].vel.get(), 1);
    EXPECT_GT(settings.reclaimer.pendingCount(), 0);
}

TEST_F(SongUndo, AnEditOfAnotherPatternSnapshotsThatPattern)
{
    settings.addPattern(false);
    settings.setCurrentPattern(0);
    auto& other = *song.patterns[1];

    other.rows[0].setValueAtColumn(velCol, 10, false);

    ASSERT_EQ(song.undoList.size(), 1);
    EXPECT_EQ(song.undoList[0]->id.get(), other.id.get());
}
// Everything of a pattern that an edit, an undo or a redo can change.
juce::String describePattern(const ArpPattern& p)
{
    juce::String d;
    d << p.id.get() << "|" << p.name.get() << "|" << p.steps.get() << (int) p.chainAfterPreviousPattern.get() << "|"
      << p.lastCC.get();
    for (const auto& r : p.rows)
    {
        d << "|" << r.vel.get() << "," << r.gate.get() << "," << r.startOffset.get() << "," << r.repeat.get();
        for (const auto& c : r.cols)
            d << " " << c.noteIndex.get() << "/" << c.trans.get();
        for (const auto& cc : r.ccs.view())
            d << " cc" << cc.cc << "=" << cc.value;
    }
    return d;
}

std::vector<juce::String> describeAll(const ArpSong& song)
{
    std::vector<juce::String> all;
    for (const auto* p : song.patterns.view())
        all.push_back(describePattern(*p));
    return all;
}

// A walk over three patterns (more or fewer once duplicates and deletes
// come), one step at a time. Every undo and redo may change the pattern it
// ran on and nothing else: no other pattern, not the list's ids or order;
// a redo right after an undo that acted brings that pattern back as it was
// before the undo.
struct UndoWalk
{
    explicit UndoWalk(AppSettings& s) : settings(s) {}

    AppSettings& settings;
    ArpSong& song = settings.song;
    std::vector<juce::String> beforeUndo; // the patterns before the last step, when it was an acted undo
    int undoneIndex = -1;

    ArpPattern& current() { return *song.getCurrentPattern(); }

    void step(const juce::String& op, int a = 0, int b = 0)
    {
        SCOPED_TRACE(op + " " + juce::String(a) + " " + juce::String(b));
        const auto before = describeAll(song);
        const int index = song.getCurrentPatternIndex();
        const bool followsUndo = !beforeUndo.empty();
        const auto undone = beforeUndo;
        const int undoneAt = undoneIndex;
        beforeUndo.clear();

        if (op == "undo" || op == "redo")
        {
            const bool acted = op == "undo" ? song.undo() : song.redo();
            const auto after = describeAll(song);
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); ++i)
            {
                // The id is the line's first field: the list keeps its order.
                EXPECT_EQ(after[i].upToFirstOccurrenceOf("|", false, false),
                          before[i].upToFirstOccurrenceOf("|", false, false));
                if ((int) i != index)
                {
                    EXPECT_EQ(after[i], before[i]) << "pattern " << i << " changed by an " << op << " of " << index;
                }
            }
            if (op == "undo" && acted)
            {
                beforeUndo = before;
                undoneIndex = index;
            }
            if (op == "undo" && !acted)
            {
                EXPECT_EQ(after, before) << "an undo that did nothing changed something";
            }
            if (op == "redo" && followsUndo)
            {
                EXPECT_TRUE(acted) << "the redo right after an undo did nothing";
                EXPECT_EQ(after[(size_t) undoneAt], undone[(size_t) undoneAt]);
            }
        }
        else if (op == "note")
            current().rows[(size_t) a].setValueAtColumn(ArpRow::firstNoteColumn, b, false);
        else if (op == "gate")
            current().rows[(size_t) a].setValueAtColumn(ArpRow::gateColumn, b, false);
        else if (op == "cc")
            current().rows[(size_t) a].setCC(b % 4, b);
        else if (op == "insert row")
            song.insertRow(a);
        else if (op == "steps") // unrecorded, as a host parameter writes it
            current().setSteps(a);
        else if (op == "pattern")
            settings.setCurrentPattern(a);
        else if (op == "move")
            settings.moveCurrentPattern(a != 0);
        else if (op == "duplicate")
            settings.duplicateCurrentPattern(false);
        else if (op == "delete")
            settings.deletePattern(current().id.get());
        else
            FAIL() << "unknown step";
    }
};

// The five steps (an edit of A, an edit of B, B's undo, A's undo,
// redo) as a named row, and seeded random walks of every command that edits,
// switches, undoes, redoes and changes the pattern list.
TEST_F(SongUndo, ARedoRightAfterAnUndoBringsBackWhatItTookAway)
{
    song.globalPatternSettings = false; // each pattern's settings are its own
    struct Case
    {
        const char* name;
        unsigned seed; // 0: the scripted steps below
    };
    const Case cases[] = {
        { "A's edit survives an undo after B's undo", 0 },
        { "random walk, seed 1", 1 },
        { "random walk, seed 2", 2 },
        { "random walk, seed 3", 3 },
        { "random walk, seed 4", 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        song.clear();
        settings.addPattern(false);
        settings.addPattern(false);
        settings.setCurrentPattern(0);
        song.undoList.clear();
        song.undoPosition = -1;
        song.lastMoveWasRedo = false;
        UndoWalk walk(settings);

        if (c.seed == 0)
        {
            const auto noteOf = [this](int pattern) { return song.patterns[pattern]->rows[0].cols[0].noteIndex.get(); };
            walk.step("note", 0, 5);
            walk.step("pattern", 1);
            walk.step("note", 0, 7);
            walk.step("undo");
            EXPECT_EQ(noteOf(1), 0);
            walk.step("pattern", 0);
            walk.step("undo");
            EXPECT_EQ(noteOf(0), 0);
            walk.step("redo");
            EXPECT_EQ(noteOf(0), 5);
            EXPECT_EQ(noteOf(1), 0);
            // B's own redo still brings B's edit back.
            walk.step("pattern", 1);
            walk.step("redo");
            walk.step("redo");
            EXPECT_EQ(noteOf(1), 7);
            EXPECT_EQ(noteOf(0), 5);
            continue;
        }

        std::mt19937 random(c.seed);
        const auto pick = [&random](int n) { return (int) (random() % (unsigned) n); };
        for (int i = 0; i < 2000 && !::testing::Test::HasFailure(); ++i)
        {
            // Right after an undo that acted, half the time a redo.
            if (!walk.beforeUndo.empty() && pick(2) == 0)
            {
                walk.step("redo");
                continue;
            }
            const int patterns = song.patterns.size();
            switch (pick(14))
            {
                case 0:
                case 1: walk.step("note", pick(16), pick(10)); break;
                case 2: walk.step("gate", pick(16), 1 + pick(300)); break;
                case 3: walk.step("cc", pick(16), pick(128)); break;
                case 4: walk.step("insert row", pick(16)); break;
                case 5: walk.step("steps", 1 + pick(16)); break;
                case 6:
                case 7: walk.step("pattern", pick(juce::jmin(patterns, 3))); break;
                case 8:
                case 9: walk.step("undo"); break;
                case 10: walk.step("redo"); break;
                case 11: walk.step("move", pick(2)); break;
                case 12:
                    if (patterns < 5)
                        walk.step("duplicate");
                    break;
                case 13:
                    if (patterns > 2)
                        walk.step("delete");
                    break;
            }
            ASSERT_LE(song.undoList.size(), ArpSong::maxUndo);
        }
    }
}

} // namespace
