// Whole exported files compared byte for byte. Each expected track body is
// worked out by hand: delta times as variable-length quantities, running
// status for repeated channel status bytes, 120 MIDI ticks per step (an
// engine tick is 1.2 MIDI ticks; the engine's own times are cut to a whole
// number and divided by the song speed).

#include "export/export_fixture.h"

#include <vector>

namespace nubrix::test
{
namespace
{
using Source = MidiExport::Source;

// Wraps a message as an entry of the recorded performance: the step and engine tick where it fell,
// the time the engine stamped on it, an id that pairs a note-on with its note-off, and, for a
// note-on, the step and tick its note-off is due at. The due fields stay -1 when none is given.
MidiMessageEx record(const juce::MidiMessage& m, int step, int tick, double time, std::int64_t id = 0,
                     int offStep = -1, int offTick = -1)
{
    MidiMessageEx r(m);
    r.step = step;
    r.tick = tick;
    r.time = time;
    r.id = id;
    r.noteOffStep = offStep;
    r.noteOffTick = offTick;
    return r;
}

// Both helpers use MIDI channel 1, so the status bytes are 90 and 80, and repeats of them fall
// under running status. The note-off carries velocity 0, which is the trailing 00 in the
// recorded-note bodies.
juce::MidiMessage on(int note, int velocity) { return juce::MidiMessage::noteOn(1, note, (juce::uint8) velocity); }
juce::MidiMessage off(int note) { return juce::MidiMessage::noteOff(1, note, (juce::uint8) 0); }
} // namespace

// The track length 0x1E is 30: the 26-byte body plus the 4 bytes of end-of-track. Priority 3
// spreads the three notes one tick apart, at 0, 1 and 2. The delta 8E 7E is 1918, so all three end
// at 1920 = 16 steps × 120.
TEST_F(ExportFixture, TheFileIsType1At480TicksWithTheTrackNameFirst)
{
    pattern(0).notePriority = 3;
    settings->midiExportType = (int) Source::lastInputNotes;
    settings->midiExportSteps = 16;

    EXPECT_EQ(fileFor(live({ 60, 64, 67 })),
              "4D 54 68 64 00 00 00 06 00 01 00 01 01 E0 4D 54 72 6B 00 00 00 1E "
              "00 FF 03 01 41 00 90 3C 7F 01 40 7F 01 43 7F 8E 7E 80 3C 7F 00 40 7F 00 43 7F 00 FF 2F 00");
}

TEST_F(ExportFixture, LongNotesStartTogetherOrInPressedOrderAndEndWithTheExport)
{
    struct Case
    {
        const char* name;
        bool songWide;  // the priority is the song's, the pattern's own is 1
        int priority;
        int patterns;   // a chain of this many 16-step patterns, the last one current
        std::vector<int> notes;
        int exportSteps;
        const char* body;
    };
    // Decoded deltas: 8F 00 is 1920 (16 steps), 8E 7F is 1919 after a one-tick stagger, 9D 7F is
    // 3839 so that 1 + 3839 = 3840 for the 32-step chain, and BC 00 is 7680 for 64 steps. With 8
    // export steps the note still runs 1920 ticks, the 16 steps of the pattern rather than 8 × 120
    // = 960.
    const Case cases[] = {
        { "order pressed", false, 3, 1, { 60, 64, 67 }, 16,
          "00 FF 03 01 41 00 90 3C 7F 01 40 7F 01 43 7F 8E 7E 80 3C 7F 00 40 7F 00 43 7F" },
        { "low to high", false, 1, 1, { 60, 64, 67 }, 16,
          "00 FF 03 01 41 00 90 3C 7F 00 40 7F 00 43 7F 8F 00 80 3C 7F 00 40 7F 00 43 7F" },
        { "high to low", false, 2, 1, { 67, 64, 60 }, 16,
          "00 FF 03 01 41 00 90 43 7F 00 40 7F 00 3C 7F 8F 00 80 43 7F 00 40 7F 00 3C 7F" },
        { "the song-wide priority", true, 3, 1, { 60, 64 }, 16,
          "00 FF 03 01 41 00 90 3C 7F 01 40 7F 8E 7F 80 3C 7F 00 40 7F" },
        // The gap takes no tick; the chain (32 steps) outlasts the setting.
        { "a gap and a chain", false, 3, 2, { 60, -1, 64 }, 16,
          "00 FF 03 01 42 00 90 3C 7F 01 40 7F 9D 7F 80 3C 7F 00 40 7F" },
        { "a length no menu item offers", false, 1, 1, { 60 }, 8, "00 FF 03 01 41 00 90 3C 7F 8F 00 80 3C 7F" },
        { "64 steps", false, 1, 1, { 60 }, 64, "00 FF 03 01 41 00 90 3C 7F BC 00 80 3C 7F" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh build of its own pattern count, and the track name ("A" or
        // "B") follows the current pattern, which is the last one.
        build(c.patterns);
        for (int i = 1; i < c.patterns; ++i)
            chain(i);
        const int current = c.patterns - 1;
        settings->engine.currentPattern = current;
        settings->song.globalPatternSettings = c.songWide;
        settings->song.globalNotePriority = c.priority;
        // With songWide the pattern's own priority is set to 1 (low to high), so a staggered
        // result can only come from the song's priority 3.
        pattern(current).notePriority = c.songWide ? 1 : c.priority;
        settings->midiExportType = (int) Source::lastInputNotes;
        settings->midiExportSteps = c.exportSteps;

        auto state = live();
        // The -1 in a note list is passed on as is. The "a gap and a chain" body shows it takes no
        // tick: 64 follows 60 one tick later.
        state.lastPressed.addArray(c.notes.data(), (int) c.notes.size());
        EXPECT_EQ(fileFor(state), expectedFile(c.body));
    }
}

// The same four events are used under each speed and adjust setting. At speed 1 the stored times
// equal the step-and-tick positions, step × 120 + tick × 1.2; for example, step 4 tick 50 = 480 +
// 60 = 540 (84 1C).
TEST_F(ExportFixture, ThePerformanceGoesByStepAndTickOrByItsStoredTime)
{
    // Controller 7 and C4 at step 4 tick 50, C4 off at step 5, D4 struck at
    // step 6 and still sounding (its note-off is due at step 7 tick 25).
    const char* normal = "00 FF 03 01 41 84 1C B0 07 64 00 90 3C 64 3C 80 3C 00 78 90 3E 5A 81 16 80 3E 00";
    // Played as is at half speed, the stored times 1080, 1200 and 1440 are used unchanged. The
    // still-sounding D4 ends at its due position 870 divided by 0.5 = 1740, hence the final delta
    // 82 2C = 300.
    const char* half = "00 FF 03 01 41 88 38 B0 07 64 00 90 3C 64 78 80 3C 00 81 70 90 3E 5A 82 2C 80 3E 00";

    struct Case
    {
        float speed;
        bool adjust;
        double times[4]; // as the engine stamped them at that speed
        const char* body;
    };
    // Adjusting to the bpm places every event by step and tick, so the half-speed run with adjust
    // gives the normal body. That body's last delta 81 16 = 150 puts D4's end at 870 = step 7 tick
    // 25.
    const Case cases[] = {
        { 1.0f, true, { 540, 540, 600, 720 }, normal },
        { 1.0f, false, { 540, 540, 600, 720 }, normal },
        { 0.5f, true, { 1080, 1080, 1200, 1440 }, normal },
        { 0.5f, false, { 1080, 1080, 1200, 1440 }, half },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.speed) + (c.adjust ? " adjusted" : " as played"));
        settings->song.speed = c.speed;
        settings->adjustExportToBpm = c.adjust;
        settings->midiExportType = (int) Source::recordedNotes;

        auto state = live();
        state.recorded.add(record(juce::MidiMessage::controllerEvent(1, 7, 100), 4, 50, c.times[0]));
        state.recorded.add(record(on(60, 100), 4, 50, c.times[1], 1, 5, 0));
        state.recorded.add(record(off(60), 5, 0, c.times[2], 1));
        state.recorded.add(record(on(62, 90), 6, 0, c.times[3], 2, 7, 25));
        EXPECT_EQ(fileFor(state), expectedFile(c.body));
    }
}

TEST_F(ExportFixture, ANoteOffSentOnStoppingIsPlacedByItsStepAndTick)
{
    // Stopping sends the pending note-off with no time of its own (0).
    settings->midiExportType = (int) Source::recordedNotes;
    settings->adjustExportToBpm = false;
    // The note-off's stored time is 0, yet it lands at step 1 tick 50. That is 120 + 60 = 180
    // ticks (81 34) at speed 1, and 180 / 2 = 90 (5A) at speed 2.
    for (const auto& [speed, body] : { std::pair { 1.0f, "00 FF 03 01 41 00 90 3C 64 81 34 80 3C 00" },
                                       std::pair { 2.0f, "00 FF 03 01 41 00 90 3C 64 5A 80 3C 00" } })
    {
        SCOPED_TRACE(speed);
        settings->song.speed = speed;
        auto state = live();
        state.recorded.add(record(on(60, 100), 0, 0, 0, 1, 1, 50));
        state.recorded.add(record(off(60), 1, 50, 0, 1));
        EXPECT_EQ(fileFor(state), expectedFile(body));
    }
}

// In pattern notes a column value picks from the last-pressed notes: value 1 plays 60 and value 2
// plays 64. Each note has velocity 100 (64 hex) and a full-step gate of 120 ticks unless its row
// sets otherwise.
TEST_F(ExportFixture, TheChainIsPlayedFromItsStartWithTheLastPressedNotes)
{
    struct Case
    {
        const char* name;
        std::function<void(ExportFixture&)> arrange;
        const char* body;
    };
    const Case cases[] = {
        { "a lone pattern",
          [](ExportFixture& f) {
              f.pattern(0).steps = 4;
              setColumn(f.pattern(0).rows[0], 0, 1);
              setColumn(f.pattern(0).rows[2], 0, 2);
              // Gate 50 and vel 80 make note 64 start at 240 with velocity 0x50 and end 60 ticks
              // later (3C).
              f.pattern(0).rows[2].gate = 50;
              f.pattern(0).rows[2].vel = 80;
          },
          "00 FF 03 01 41 00 90 3C 64 78 80 3C 00 78 90 40 50 3C 80 40 00" },
        { "a chain with a controller value, named after its second pattern",
          [](ExportFixture& f) {
              f.buildShortChain();
              setColumn(f.pattern(0).rows[0], 0, 1);
              setColumn(f.pattern(1).rows[0], 0, 2);
              f.pattern(1).rows[0].ccs.set({ { 7, 100 } }, nullptr);
              // Although pattern 1 is current and names the track "B", playback starts at pattern
              // 0: 60 at 0, then the controller and 64 at 240.
              f.settings->engine.currentPattern = 1;
          },
          "00 FF 03 01 42 00 90 3C 64 78 80 3C 00 78 B0 07 64 00 90 40 64 78 80 40 00" },
        { "a long gate of an earlier pattern ends in the file",
          [](ExportFixture& f) {
              f.buildShortChain();
              setColumn(f.pattern(0).rows[1], 0, 1);
              // Gate 1000 is ten steps. Note 60 starts at 120 and ends at 120 + 1200 = 1320, which
              // is 960 ticks (87 40) after 64 ends at 360.
              f.pattern(0).rows[1].gate = 1000;
              setColumn(f.pattern(1).rows[0], 0, 2);
          },
          "00 FF 03 01 41 78 90 3C 64 78 40 64 78 80 40 00 87 40 3C 00" },
        { "a long gate on the last row sounds past the end",
          [](ExportFixture& f) {
              f.pattern(0).steps = 2;
              setColumn(f.pattern(0).rows[1], 0, 1);
              // Gate 250 on row 1 ends the note at 120 + 300 = 420 (82 2C), past the 240-tick end
              // of the 2-step pattern.
              f.pattern(0).rows[1].gate = 250;
          },
          "00 FF 03 01 41 78 90 3C 64 82 2C 80 3C 00" },
        { "a length past the chain plays it again",
          [](ExportFixture& f) {
              f.pattern(0).steps = 2;
              setColumn(f.pattern(0).rows[0], 0, 1);
              // Four export steps over a 2-step pattern play row 0 at 0 and again at 240.
              f.settings->midiExportSteps = 4;
          },
          "00 FF 03 01 41 00 90 3C 64 78 80 3C 00 78 90 3C 64 78 80 3C 00" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // build(1) resets the song to one pattern before each arrangement; buildShortChain widens
        // it to two.
        build(1);
        settings->midiExportType = (int) Source::patternNotes;
        c.arrange(*this);
        EXPECT_EQ(fileFor(live({ 60, 64 })), expectedFile(c.body));
    }
}

TEST_F(ExportFixture, EveryRowOfTheLengthFiresWhateverTheStartWait)
{
    // The last row starts late in its step; a long wait at double speed
    // pushes it past the block that a plain count of steps would end with.
    pattern(0).steps = 2;
    setColumn(pattern(0).rows[0], 0, 1);
    pattern(0).rows[0].gate = 50;
    setColumn(pattern(0).rows[1], 0, 2);
    // This row starts at engine tick 100 + 67 = 167, which is 200.4 MIDI ticks cut to 200 (81 0C
    // after the first note's end at 60). Its gate 33 ends it at engine tick 200 = 240 MIDI ticks
    // (delta 28 = 40).
    pattern(0).rows[1].startOffset = 67;
    pattern(0).rows[1].gate = 33;
    settings->midiExportType = (int) Source::patternNotes;

    // At double speed every time halves (the row starts at 100 and ends at 120). At half speed
    // every time doubles (400 and 480).
    const std::pair<float, const char*> bySpeed[] = {
        { 1.0f, "00 FF 03 01 41 00 90 3C 64 3C 80 3C 00 81 0C 90 40 64 28 80 40 00" },
        { 2.0f, "00 FF 03 01 41 00 90 3C 64 1E 80 3C 00 46 90 40 64 14 80 40 00" },
        { 0.5f, "00 FF 03 01 41 00 90 3C 64 78 80 3C 00 82 18 90 40 64 50 80 40 00" },
    };
    for (const auto& [speed, body] : bySpeed)
    {
        // For a given speed, each offline delay must give the same file as every other.
        for (const int delay : { 0, 25, 100, 150 })
        {
            SCOPED_TRACE(juce::String(speed) + " x, delay " + juce::String(delay));
            settings->song.speed = speed;
            settings->song.offlineDelaySteps = delay;
            EXPECT_EQ(fileFor(live({ 60, 64 })), expectedFile(body));
        }
    }
}

TEST_F(ExportFixture, AnEmptySourceWritesOnlyTheTrackName)
{
    // Row 0 holds a note, so the pattern-notes cases would have something to play unless the
    // source or the settings stop it.
    setColumn(pattern(0).rows[0], 0, 1);
    struct Case
    {
        const char* name;
        Source source;
        std::vector<int> notes;
        bool arpEnabled;
        bool learning;
        const char* body;
    };
    // Each case leaves only the name meta event "A". With the arpeggiator off, the body also holds
    // B0 7B 00 at delta 0: controller 123, all notes off, on channel 1.
    const Case cases[] = {
        { "nothing recorded", Source::recordedNotes, { 60 }, true, false, "00 FF 03 01 41" },
        { "a chain without notes", Source::patternNotes, {}, true, false, "00 FF 03 01 41" },
        { "long notes without notes", Source::lastInputNotes, {}, true, false, "00 FF 03 01 41" },
        { "a chain while notes are learnt", Source::patternNotes, { 60 }, true, true, "00 FF 03 01 41" },
        // The engine's all-notes-off on finding the arpeggiator off is written too.
        { "a chain with the arpeggiator off", Source::patternNotes, { 60 }, false, false,
          "00 FF 03 01 41 00 B0 7B 00" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        settings->midiExportType = (int) c.source;
        settings->arpEnabled = c.arpEnabled;
        settings->learnTriggerNotes = c.learning;
        auto state = live();
        state.lastPressed.addArray(c.notes.data(), (int) c.notes.size());
        EXPECT_EQ(fileFor(state), expectedFile(c.body));
    }
}

TEST_F(ExportFixture, TheTailIsHowFarTheLastRowsNotesSoundPastThePatternsEnd)
{
    struct Case
    {
        const char* name;
        int steps;
        int row;      // the row with the gate; every other row has 50
        int gate;
        int adjust;   // the pattern's own, or the song's with songWide
        bool songWide;
        int tail;
    };
    // On a 16-step pattern, gate 99 on the last row ends inside the pattern (tail 0), 100 ends
    // exactly at its end and counts as 1, and 250 reaches 17.5 steps (tail 2). Gate adjust -100
    // doubles 100 to 200 (tail 2), and 99 cuts the note to one tick (tail 0). Row 1 of 4 with gate
    // 400 reaches step 5 (tail 2).
    const Case cases[] = {
        { "short gates", 16, 15, 99, 0, false, 0 },
        { "a note that ends with the pattern", 16, 15, 100, 0, false, 1 },
        { "250 on the last row", 16, 15, 250, 0, false, 2 },
        { "gate adjust 100 keeps the gate", 16, 15, 250, 100, false, 2 },
        { "gate adjust 99 leaves one tick", 16, 15, 100, 99, false, 0 },
        { "gate adjust -100 doubles", 16, 15, 100, -100, false, 2 },
        { "an earlier row reaching further", 4, 1, 400, 0, false, 2 },
        { "the song-wide adjust", 16, 15, 250, 99, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& p = pattern(0);
        p.steps = c.steps;
        // Every row, including those past the pattern's steps, first gets gate 50, so only the
        // chosen row can reach past the end.
        for (auto& row : p.rows)
            row.gate = 50;
        p.rows[(size_t) c.row].gate = c.gate;
        settings->song.globalPatternSettings = c.songWide;
        settings->song.globalGateAdjust = c.songWide ? c.adjust : 0;
        // With songWide the pattern's own adjust is set to -100, which would double its gates. The
        // expected tail 0 for the song's 99 shows the song-wide value is the one used.
        p.gateAdjust = c.songWide ? -100 : c.adjust;
        EXPECT_EQ(MidiExport::tailSteps(p), c.tail);
    }
}

TEST_F(ExportFixture, TheChainHoldingTheCurrentPattern)
{
    struct Case
    {
        const char* name;
        std::vector<bool> chained; // per pattern
        int current;
        int start, last, length;
    };
    // Around pattern 1, the flags {false, true, true} give a chain from 0 to 2 of 48 steps, 16 per
    // pattern. With patterns 0 and 1 both flagged, pattern 1 is taken alone. Index 7, past the
    // three patterns, gets the chain from 0 to 1 (32 steps).
    const Case cases[] = {
        { "second of three", { false, true, true }, 1, 0, 2, 48 },
        { "a lone pattern among chains", { false, false, true }, 0, 0, 0, 16 },
        { "every pattern up to the current one chained", { true, true, false }, 1, 1, 1, 16 },
        { "an index naming no pattern", { false, true, false }, 7, 0, 1, 32 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // build makes one pattern per flag, so the flag list also sets the pattern count.
        build((int) c.chained.size());
        for (int i = 0; i < (int) c.chained.size(); ++i)
            pattern(i).chainAfterPreviousPattern = c.chained[(size_t) i];
        const auto chain = MidiExport::findChain(settings->song, c.current);
        EXPECT_EQ(chain.start, c.start);
        EXPECT_EQ(chain.last, c.last);
        EXPECT_EQ(chain.lengthSteps, c.length);
    }
}
} // namespace nubrix::test
