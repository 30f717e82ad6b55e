#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/ArpSong.h"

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
    song.patterns[1]->setChainAfterPreviousPattern(true);
    song.patterns[2]->setChainAfterPreviousPattern(true);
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
} // namespace
