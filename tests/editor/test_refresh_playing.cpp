#include <gtest/gtest.h>

#include "test_refresh_support.h"

#include <thread>
#include <vector>

// The playing row moving through the grid and the held-note slots lighting,
// dimming and ending: from timed records on a clock the test drives, and
// from the engine playing through processBlock.

using namespace nubrix::test;

namespace
{
struct PlayingDisplay : ::testing::Test
{
    void SetUp() override
    {
        settings().middleC = 3;
        w().timedRecordClock = [this] { return now; };
        w().refreshUI();
    }

    AppSettings& settings() { return e.settings(); }
    RefreshUIOptions& options() { return settings().refreshOptions; }
    NubrixAudioProcessorEditor& w() { return *e.editor; }

    void queue(int type, int row, double time)
    {
        RefreshUIArea area;
        area.type = type;
        area.row = row;
        area.time = time;
        options().addArea(area);
    }

    // One slot label: text, colour, scale and background.
    std::string slot(int index)
    {
        const auto& colours = settings().lookAndFeel.colours;
        const auto& label = w().heldNoteSlotLabels[(size_t) index];
        const auto colour = label.findColour(juce::Label::textColourId);
        const auto playing = colours[LookAndFeel1::notePressedPlaying];
        const auto edit = colours[LookAndFeel1::textEditBg];
        const char* name = colour == colours[LookAndFeel1::notePressed] ? "normal"
                           : colour == playing                          ? "playing"
                           : colour == playing.darker(0.1f)             ? "dimmed"
                                                                        : "other";
        const char* background = !label.overrideColour1.has_value()             ? ""
                                 : *label.overrideColour1 == edit                 ? " locked"
                                 : *label.overrideColour1 == edit.brighter(0.1f) ? " armed"
                                                                                  : " other";
        return (label.getText() + " " + name + " " + juce::String(label.fontScale, 2) + background).toStdString();
    }

    OpenEditor e { 730, 530, true, false };
    double now = 1000.0;
};
} // namespace

TEST_F(PlayingDisplay, ALongNoteLightsDimsAndEndsInItsSlot)
{
    settings().engine.setHeldNotesFromArray({ 60, 64 });
    settings().engine.setHeldNoteLocked(1, false);

    // A one-step note at 120 bpm: a step lasts 125 ms.
    queue(RefreshUIArea::noteStartType, 0, 1000.0);
    queue(RefreshUIArea::noteMiddleType, 0, 1062.5);
    queue(RefreshUIArea::noteEndType, 0, 1125.0);

    const std::vector<std::pair<double, const char*>> passes = {
        { 1000.0, "C3 playing 1.00 locked" },
        { 1062.0, "C3 playing 1.00 locked" },
        { 1062.5, "C3 dimmed 0.95 locked" },
        { 1124.9, "C3 dimmed 0.95 locked" },
        { 1125.0, "C3 normal 0.95 locked" },
    };
    for (const auto& [time, shown] : passes)
    {
        now = time;
        w().refreshUI();
        EXPECT_EQ(slot(0), shown) << time;
        EXPECT_EQ(slot(1), "E3 normal 0.95") << time;
    }
    EXPECT_EQ(options().getNumQueuedAreas(), 0);
}

TEST_F(PlayingDisplay, SlotsShowGapsMissingSlotsLocksTheArmedSlotAndASwitchedOffArpeggiator)
{
    settings().engine.setHeldNotesFromArray({ 62, -1, 67 });
    settings().engine.setHeldNoteLocked(2, false);
    settings().engine.nextHeldNoteSlot = 3;
    options().raise(RefreshUIOptions::HeldNoteSlots);
    w().refreshUI();
    EXPECT_EQ(slot(0), "D3 normal 0.95 locked");
    EXPECT_EQ(slot(1), "- normal 0.95") << "an empty slot in the list";
    EXPECT_EQ(slot(2), "G3 normal 0.95");
    EXPECT_EQ(slot(3), "- normal 1.00 armed") << "no held note, but armed";
    EXPECT_EQ(slot(7), "- normal 1.00");

    // The arpeggiator switched off: every listed slot at rest shows playing.
    settings().arpEnabled = false;
    settings().engine.nextHeldNoteSlot = 0;
    settings().middleC = 4;
    options().raise(RefreshUIOptions::HeldNoteSlots);
    w().refreshUI();
    EXPECT_EQ(slot(0), "D4 playing 0.95 armed");
    EXPECT_EQ(slot(2), "G4 playing 0.95");
    EXPECT_EQ(slot(3), "- normal 1.00");
}

TEST_F(PlayingDisplay, RecordsAreTakenInQueueOrderWhenDueAndOthersChangeNothing)
{
    settings().engine.setHeldNotesFromArray({ 60 });
    queue(RefreshUIArea::playingRowType, 3, 1000.0);
    queue(RefreshUIArea::noteStartType, 9, 1000.0); // past the eight slots
    queue(7, 0, 1000.0);                            // no such kind
    queue(RefreshUIArea::playingRowType, 4, 1000.0);
    queue(RefreshUIArea::playingRowType, 5, 1020.0);
    options().consume(RefreshUIOptions::HeldNoteSlots);

    w().refreshUI();
    EXPECT_EQ(options().playingRow.load(), 4);
    EXPECT_EQ(options().previousPlayingRow, 4);
    EXPECT_FALSE(options().isRaised(RefreshUIOptions::HeldNoteSlots)) << "slot 9 has no label";
    for (int i = 0; i < RefreshUIOptions::numSlots; ++i)
        EXPECT_EQ(options().getSlotState(i).level.get(), 0);
    EXPECT_EQ(options().getNumQueuedAreas(), 1);

    now = 1020.0;
    queue(RefreshUIArea::playingRowType, -1, 1020.0); // the engine stopped
    w().refreshUI();
    EXPECT_EQ(options().playingRow.load(), -1);
    EXPECT_EQ(options().getNumQueuedAreas(), 0);
}

TEST_F(PlayingDisplay, AWindowOpenedAfterAnHourOfPlayingIsUpToDateInOnePass)
{
    // Far more records than the list keeps, all long due.
    settings().engine.setHeldNotesFromArray({ 60 });
    for (int i = 0; i < RefreshUIOptions::areaCapacity * 50; ++i)
    {
        queue(RefreshUIArea::playingRowType, i % 16, 10.0 + i);
        queue(i % 2 == 0 ? RefreshUIArea::noteStartType : RefreshUIArea::noteEndType, 0, 10.5 + i);
    }
    now = 1.0e9;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    w().refreshUI();
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_EQ(options().getNumQueuedAreas(), 0);
    EXPECT_EQ(options().playingRow.load(), (RefreshUIOptions::areaCapacity * 50 - 1) % 16);
    EXPECT_EQ(slot(0), "C3 normal 0.95 locked") << "the last record ended the note";
    // More than ten times the pass on two loaded cores (under 0.1 s, even
    // under AddressSanitizer); the list's bound is what keeps it there.
    EXPECT_LT(took, 1000.0);
}

TEST(PlayingEngine, TheEngineLightsTheSlotsAndMovesThePlayingRow)
{
    OpenEditor e(730, 530, true);
    auto& options = e.settings().refreshOptions;
    e.settings().song.patterns[0]->rows[0].setValueAtColumn(2, 1, false); // the lowest held note
    // The window's clock runs from the strike's own time: a loaded machine
    // may hold this thread for longer than a step between the block and the
    // pass, and the lights are what is checked here, not the machine's pace.
    double struck = 0.0, offset = 0.0;
    e.editor->timedRecordClock = [&] { return struck + offset; };
    e.editor->refreshUI();

    // Blocks run on a host thread; the window reads what they published.
    const auto block = [&e](std::initializer_list<int> notes) { std::thread([&] { e.runBlock(notes); }).join(); };
    const auto strikeTime = [&options] {
        for (const auto& area : options.getQueuedAreas())
            if (area.type == RefreshUIArea::noteStartType)
                return area.time;
        return -1.0;
    };
    block({ 60, 64, 67 });
    int blocks = 1;
    while (strikeTime() < 0.0 && blocks < 40)
    {
        block({});
        ++blocks;
    }
    struck = strikeTime();
    ASSERT_GT(struck, 0.0);

    offset = 20.0;
    e.editor->refreshUI();
    EXPECT_EQ(options.playingRow.load(), 0);
    const auto& lnf = e.settings().lookAndFeel;
    const auto& label = e.editor->heldNoteSlotLabels[0];
    EXPECT_EQ(label.getText(), juce::MidiMessage::getMidiNoteName(60, true, true, e.settings().middleC.get()));
    EXPECT_EQ(label.findColour(juce::Label::textColourId), lnf.colours[LookAndFeel1::notePressedPlaying]);
    EXPECT_EQ(label.fontScale, 1.0);

    // Half a step later (a step is 125 ms at 120 bpm) the note is dimmed; a
    // step later it has ended.
    offset = 90.0;
    e.editor->refreshUI();
    EXPECT_EQ(label.findColour(juce::Label::textColourId),
              lnf.colours[LookAndFeel1::notePressedPlaying].darker(0.1f));
    offset = 200.0;
    e.editor->refreshUI();
    EXPECT_EQ(label.findColour(juce::Label::textColourId), lnf.colours[LookAndFeel1::notePressed]);
    EXPECT_EQ(label.fontScale, 0.95);

    // The rows move on as the host plays.
    for (int i = 0; i < 24; ++i)
        block({});
    e.editor->refreshUI();
    EXPECT_GT(options.playingRow.load(), 0);
}
