// The export menu's items as the window shows them, and what a choice does.

#include "export/export_fixture.h"

namespace nubrix::test
{
namespace
{
using Source = MidiExport::Source;

// One line per item: text | tag | enabled | ticked, with "--" for a separator
// before the item.
std::string describe(const juce::Array<MidiExport::MenuItem>& items)
{
    std::string text;
    for (const auto& item : items)
    {
        if (item.separatorBefore)
            text += "--\n";
        text += (item.text + " | " + item.tag + (item.enabled ? " | on" : " | off") + (item.ticked ? " | ticked" : ""))
                    .toStdString()
                + "\n";
    }
    return text;
}

MidiExport::LiveState recordedUpTo(std::initializer_list<std::int64_t> steps)
{
    MidiExport::LiveState live;
    for (const auto step : steps)
    {
        MidiMessageEx e(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
        e.step = step;
        live.recorded.add(e);
    }
    return live;
}
} // namespace

// Two full menus, one per source, show that the tick follows the stored source and the BPM item
// follows adjustExportToBpm. In these two cases the length items are enabled only when the source
// is not recorded notes, and PerSteps reads "per played" instead of "per pattern steps".
TEST_F(ExportFixture, TheMenuFollowsTheSourceAndTheLength)
{
    settings->middleC = 4;
    // The -1 entry is left out of the bracket, which names only C4 and E4. With middleC at 4, key
    // 60 is named C4 and key 64 is named E4.
    settings->engine.lastPressedNotes = { 60, -1, 64 };

    settings->midiExportType = (int) Source::recordedNotes;
    settings->midiExportSteps = 0;
    settings->adjustExportToBpm = true;
    // A recording at steps 0 and 1 is reported as "1 step", singular. Steps 0 and 1 span one step,
    // and midiExportSteps 0 ticks the PerSteps item.
    EXPECT_EQ(describe(MidiExport::menuItems(*settings, recordedUpTo({ 0, 1 }))),
              "Export: Just played note performance (1 step) | RecordedNotes | on | ticked\n"
              "Export: Pattern with last pressed input note(s) [ C4 - E4 ] | PatternNotes | on\n"
              "Export: Last pressed long input note(s) [ C4 - E4 ] | LastInputNotes | on\n"
              "--\n"
              "Adjust note sequence to BPM normal speed (i.e. if played slower) | AdjustBPM | on | ticked\n"
              "--\n"
              "Length: per played | PerSteps | on | ticked\n"
              "Length: 16 steps | 16 | off\n"
              "Length: 32 steps | 32 | off\n"
              "Length: 64 steps | 64 | off\n");

    // With no last pressed notes the bracket is empty, but the item's text keeps its trailing
    // space. That space shows as two spaces before the bar.
    settings->engine.lastPressedNotes.clear();
    settings->midiExportType = (int) Source::lastInputNotes;
    settings->midiExportSteps = 32;
    settings->adjustExportToBpm = false;
    // An empty live state reports 0 steps, with the plural word.
    EXPECT_EQ(describe(MidiExport::menuItems(*settings, {})),
              "Export: Just played note performance (0 steps) | RecordedNotes | on\n"
              "Export: Pattern with last pressed input note(s)  | PatternNotes | on\n"
              "Export: Last pressed long input note(s)  | LastInputNotes | on | ticked\n"
              "--\n"
              "Adjust note sequence to BPM normal speed (i.e. if played slower) | AdjustBPM | off\n"
              "--\n"
              "Length: per pattern steps | PerSteps | on\n"
              "Length: 16 steps | 16 | on\n"
              "Length: 32 steps | 32 | on | ticked\n"
              "Length: 64 steps | 64 | on\n");

    // A length that no item offers ticks none of them.
    settings->midiExportSteps = 8;
    for (const auto& item : MidiExport::menuItems(*settings, {}))
    {
        // Length items are recognised by their tag: PerSteps, or a tag made only of digits.
        const bool lengthItem = item.tag == "PerSteps" || item.tag.containsOnly("0123456789");
        EXPECT_FALSE(lengthItem && item.ticked) << item.tag;
    }

    // The steps are given out of order, and the count is the largest step (2), not the last one.
    // The 2^32 + 5 case shows that the count is not cut to 32 bits: 4294967296 + 5 = 4294967301.
    EXPECT_TRUE(MidiExport::menuItems(*settings, recordedUpTo({ 2, 0 }))[0].text.endsWith("(2 steps)"));
    // A recording that went on past 2^32 steps.
    EXPECT_TRUE(MidiExport::menuItems(*settings, recordedUpTo({ 2, ((std::int64_t) 1 << 32) + 5 }))[0]
                    .text.endsWith("(4294967301 steps)"));
}

TEST_F(ExportFixture, AChoiceSetsTheExportAndSavesTheLength)
{
    struct State
    {
        // Source as stored: in these cases RecordedNotes sets 1, PatternNotes sets 2 and
        // LastInputNotes sets 3.
        int source;
        int steps;
        bool adjust;
    };
    struct Case
    {
        const char* tag;
        State before, after;
    };
    // RecordedNotes also resets the length (32 becomes 0); the other sources keep it, and
    // AdjustBPM flips the flag each time. Tags match case-sensitively, so "adjustbpm" changes
    // nothing. "8", a length no item offers, changes nothing either.
    const Case cases[] = {
        { "RecordedNotes", { 2, 32, true }, { 1, 0, true } },
        { "PatternNotes", { 1, 0, true }, { 2, 0, true } },
        { "LastInputNotes", { 2, 16, false }, { 3, 16, false } },
        { "AdjustBPM", { 1, 0, true }, { 1, 0, false } },
        { "AdjustBPM", { 1, 0, false }, { 1, 0, true } },
        { "PerSteps", { 2, 32, true }, { 2, 0, true } },
        { "16", { 2, 0, true }, { 2, 16, true } },
        { "32", { 3, 16, true }, { 3, 32, true } },
        { "64", { 2, 0, true }, { 2, 64, true } },
        { "adjustbpm", { 1, 0, true }, { 1, 0, true } },
        { "8", { 2, 16, true }, { 2, 16, true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tag);
        // All three values are set before each choice and all three are checked after it. A choice
        // that touched an unrelated value would therefore fail.
        settings->midiExportType = c.before.source;
        settings->midiExportSteps = c.before.steps;
        settings->adjustExportToBpm = c.before.adjust;
        MidiExport::applyMenuChoice(*settings, c.tag);
        EXPECT_EQ((int) settings->midiExportType, c.after.source);
        EXPECT_EQ((int) settings->midiExportSteps, c.after.steps);
        EXPECT_EQ((bool) settings->adjustExportToBpm, c.after.adjust);
    }

    // Only the length is stored: another instance reads it, and starts with
    // its own source and tempo choice.
    MidiExport::applyMenuChoice(*settings, "LastInputNotes");
    MidiExport::applyMenuChoice(*settings, "AdjustBPM");
    MidiExport::applyMenuChoice(*settings, "64");
    // A second settings object reading the same storage folder sees only what applyMenuChoice
    // wrote there.
    AppSettings other;
    other.setStorageOptions(folder);
    other.reload(false);
    EXPECT_EQ((int) other.midiExportSteps, 64);
    // The source reads 1 and the tempo flag reads on, although this instance last chose 3 and
    // turned the flag off. Only the 64 reached storage.
    EXPECT_EQ((int) other.midiExportType, 1);
    EXPECT_TRUE((bool) other.adjustExportToBpm);
}
} // namespace nubrix::test
