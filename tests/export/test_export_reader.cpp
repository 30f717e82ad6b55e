// An exported file as another MIDI reader sees it: Python's mido (Debian's
// python3-mido) lists the events with their absolute times.

#include "export/export_fixture.h"

namespace nubrix::test
{
namespace
{
// The script sums mido's delta times into absolute ticks. It prints each event of the first track
// with only the fields the check compares, after a header line with the file type, division and
// track count.
const char* listEvents = R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print('type', f.type, 'division', f.ticks_per_beat, 'tracks', len(f.tracks))
t = 0
for m in f.tracks[0]:
    t += m.time
    if m.type == 'track_name':
        print(t, m.type, m.name)
    elif m.type in ('note_on', 'note_off'):
        print(t, m.type, m.channel, m.note, m.velocity)
    elif m.type == 'control_change':
        print(t, m.type, m.channel, m.control, m.value)
    else:
        print(t, m.type)
)";
} // namespace

TEST_F(ExportFixture, AnotherMidiReaderReadsTheEventsAndTimes)
{
    buildShortChain();
    pattern(1).name.set("Bass line", nullptr);
    setColumn(pattern(0).rows[0], 0, 1);
    // Repeat 2 makes the first pattern's note strike twice within its one row.
    pattern(0).rows[0].repeat = 2;
    setColumn(pattern(1).rows[0], 0, 2);
    pattern(1).rows[0].ccs.set({ { 7, 100 } }, nullptr);
    // With pattern 1 current, the track is named after that pattern, as the expected track_name
    // line shows.
    settings->engine.currentPattern = 1;
    settings->midiExportType = (int) MidiExport::Source::patternNotes;

    // The sequence is built, encoded and written as an export does it, into a folder under the
    // test's own.
    const auto written = MidiExport::writeFile(MidiExport::writeMidiFile(MidiExport::buildSequence(*settings, live({ 60, 64 }))),
                                               folder.getChildFile("exports"));
    ASSERT_TRUE(written.ok()) << written.error;

    const auto script = folder.getChildFile("list.py");
    ASSERT_TRUE(script.replaceWithText(listEvents));
    juce::ChildProcess reader;
    // The system python3 runs the script, with the exported file's path as its only argument.
    ASSERT_TRUE(reader.start(juce::StringArray { "/usr/bin/python3", script.getFullPathName(),
                                                 written.file.getFullPathName() }));
    const auto output = reader.readAllProcessOutput();
    // A non-zero exit, such as when mido is missing, fails the test and prints the script's output
    // to show why.
    ASSERT_EQ(reader.getExitCode(), 0u) << output << "(python3-mido comes with tools/install-deps)";

    // Two strikes of C4 (repeat 2: ticks 0 and 50, 50 ticks each), then the
    // second pattern's controller and E4.
    EXPECT_EQ(output.trim(), juce::String("type 1 division 480 tracks 1\n"
                                          "0 track_name Bass line\n"
                                          "0 note_on 0 60 100\n"
                                          "60 note_off 0 60 0\n"
                                          "60 note_on 0 60 100\n"
                                          "120 note_off 0 60 0\n"
                                          "240 control_change 0 7 100\n"
                                          "240 note_on 0 64 100\n"
                                          "360 note_off 0 64 0\n"
                                          "360 end_of_track"));
}
} // namespace nubrix::test
