/*
 * Checks the MIDI event record type and its helpers: how a record sorts a juce::MidiMessage into a
 * kind and describes it, which fields it starts with, that its text is fixed at construction and
 * travels with copies, that short records stay off the heap, and that pair ids are distinct and
 * non-zero. QuantisedNote and ArrayHelper::hasAny, which work on these records, are tested at the
 * end.
 */
#include <gtest/gtest.h>

#include "core/MidiMessageEx.h"
#include "support/AllocationCounter.h"

#include <array>
#include <set>

namespace
{
juce::MidiMessage bytes(int b0, int b1, int b2, double timeStamp = 0.0)
{
    return juce::MidiMessage(b0, b1, b2, timeStamp);
}

struct KindCase
{
    const char* what;
    juce::MidiMessage message;
    int kind;
    const char* text;
};
} // namespace

TEST(MidiMessageEx, ClassifiesAndDescribesMessages)
{
    // Kind codes follow the case names: 1 note on, 2 note off, 4 pitch bend, 5 poly aftertouch, 6
    // sustain down, 7 sustain up, 0 anything else. A velocity-0 note-on counts as note off, the
    // sustain split falls between 63 and 64, and a data byte above 127 or a missing byte drops a
    // message to kind 0. Key names put 60 at C4, so 0 reads C-1 and 127 reads G9.
    const KindCase cases[] = {
        { "note on", bytes(0x90, 61, 100), 1, "Note on C#4 Step:-1.-1" },
        { "note on, channel 16", bytes(0x9F, 60, 1), 1, "Note on C4 Step:-1.-1" },
        { "note on at velocity 0", bytes(0x90, 60, 0), 2, "Note off C4 Step:-1.-1" },
        { "note off", bytes(0x83, 0, 64), 2, "Note off C-1 Step:-1.-1" },
        { "highest note", bytes(0x80, 127, 0), 2, "Note off G9 Step:-1.-1" },
        { "pitch bend", bytes(0xE0, 0, 64), 4, " Step:-1.-1" },
        { "poly aftertouch", bytes(0xA2, 60, 10), 5, " Step:-1.-1" },
        { "sustain down", bytes(0xB0, 64, 64), 6, "CC: 64 Val: 64 Step:-1.-1" },
        { "sustain up", bytes(0xB5, 64, 63), 7, "CC: 64 Val: 63 Step:-1.-1" },
        { "other controller", bytes(0xB0, 65, 127), 0, "CC: 65 Val: 127 Step:-1.-1" },
        { "controller 74", bytes(0xB0, 74, 127), 0, "CC: 74 Val: 127 Step:-1.-1" },
        { "channel pressure", juce::MidiMessage::channelPressureChange(1, 20), 0, " Step:-1.-1" },
        { "program change", juce::MidiMessage::programChange(1, 5), 0, " Step:-1.-1" },
        { "clock", juce::MidiMessage::midiClock(), 0, " Step:-1.-1" },
        // Damaged bytes make no note, pedal or controller of any kind.
        { "note on, damaged key", bytes(0x90, 0xC1, 100), 0, " Step:-1.-1" },
        { "note off, damaged velocity", bytes(0x80, 60, 0xFF), 0, " Step:-1.-1" },
        { "sustain, damaged value", bytes(0xB0, 64, 0xC0), 0, "CC: 64 Val: 192 Step:-1.-1" },
        { "note on, cut short", juce::MidiMessage(std::array<juce::uint8, 2> { 0x90, 60 }.data(), 2), 0,
          " Step:-1.-1" },
    };

    // Each case goes through the stored kind, the text and the static classify, so the record and
    // the standalone classification must give the same answer.
    for (const auto& c : cases)
    {
        const MidiMessageEx record(c.message);
        EXPECT_EQ(record.kind, c.kind) << c.what;
        EXPECT_EQ(record.getText(), juce::String(c.text)) << c.what;
        EXPECT_EQ(MidiMessageEx::classify(c.message), c.kind) << c.what;
    }
}

TEST(MidiMessageEx, ConstructionFromAMessageSetsTheRecordFields)
{
    // A time stamp of 511.9 is cut to sample position 511, while the record's own time stays 0.0
    // and the message keeps the full stamp.
    const MidiMessageEx record(bytes(0x90, 60, 100, 511.9));
    EXPECT_EQ(record.samplePosition, 511);
    EXPECT_EQ(record.time, 0.0);
    EXPECT_EQ(record.message.getTimeStamp(), 511.9);
    EXPECT_EQ(record.id, 0);
    EXPECT_EQ(record.step, -1);
    EXPECT_EQ(record.tick, -1);
    EXPECT_EQ(record.noteOffStep, -1);
    EXPECT_EQ(record.noteOffTick, -1);
    EXPECT_EQ(record.length, -1);
    EXPECT_EQ(record.heldNoteSlot, -1);
    EXPECT_FALSE(record.transposed);
    EXPECT_TRUE(record.repeatStrike);
    EXPECT_FALSE(record.keepInOutput);

    // Truncation goes toward zero on both sides.
    EXPECT_EQ(MidiMessageEx(bytes(0x90, 60, 100, -0.7)).samplePosition, 0);
    EXPECT_EQ(MidiMessageEx(bytes(0x90, 60, 100, 3.0)).samplePosition, 3);
}

TEST(MidiMessageEx, DefaultRecordHoldsThePlaceholderMessage)
{
    // Unlike a record built from a message, the default one has time -1.0 and sample position -1,
    // and its text is empty instead of carrying the Step:-1.-1 suffix.
    const MidiMessageEx record;
    ASSERT_EQ(record.message.getRawDataSize(), 2);
    EXPECT_EQ(record.message.getRawData()[0], 0xF0);
    EXPECT_EQ(record.message.getRawData()[1], 0xF7);
    EXPECT_EQ(record.message.getTimeStamp(), 0.0);
    EXPECT_EQ(record.time, -1.0);
    EXPECT_EQ(record.samplePosition, -1);
    EXPECT_EQ(record.step, -1);
    EXPECT_EQ(record.kind, 0);
    EXPECT_TRUE(record.repeatStrike);
    EXPECT_TRUE(record.getText().isEmpty());
}

TEST(MidiMessageEx, TextStaysAsItWasWhenTheRecordWasMade)
{
    // The text is built on demand, but must read as if it had been built in
    // the constructor: later changes of the fields do not show in it.
    MidiMessageEx record(bytes(0x90, 61, 100));
    record.step = 12;
    record.tick = 40;
    record.message = bytes(0xB0, 1, 2);
    record.kind = 0;
    // Message and kind now describe a controller and step and tick are 12 and 40, yet the text
    // still reads as the original note-on at step -1.-1.
    EXPECT_EQ(record.getText(), "Note on C#4 Step:-1.-1");

    // A copy carries the frozen text together with the current field values, so copying must not
    // rebuild the text from the fields.
    const MidiMessageEx copy = record;
    EXPECT_EQ(copy.getText(), "Note on C#4 Step:-1.-1");
    EXPECT_EQ(copy.step, 12);
    EXPECT_EQ(copy.tick, 40);
}

TEST(MidiMessageEx, MakingAndCopyingShortRecordsDoesNotAllocate)
{
    const juce::MidiMessage noteOn = bytes(0x90, 60, 100, 12.0);
    juce::Array<MidiMessageEx> list;
    // Storage for all three adds is reserved before counting, so growth of the array is not
    // counted.
    list.ensureStorageAllocated(8);

    // Covers construction, copy, assignment from a temporary, appends and a QuantisedNote holding
    // a copied event; any heap use in these paths fails the test.
    const auto counts = nubrix::test::countAllocations([&] {
        MidiMessageEx record(noteOn);
        record.id = MidiMessageEx::newPairId();
        MidiMessageEx copy = record;
        copy = MidiMessageEx(juce::MidiMessage::controllerEvent(1, 74, 3));
        list.add(record);
        list.add(copy);
        QuantisedNote entry(3, record, 2, 75);
        list.add(entry.event);
    });

    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(list.size(), 3);
}

TEST(MidiMessageEx, PairIdsAreNonZeroAndDistinct)
{
    // Zero is the id a fresh record holds, so a drawn id must never equal it; the set catches any
    // repeat among 100 draws.
    std::set<std::int64_t> seen;
    for (int i = 0; i < 100; ++i)
    {
        const auto id = MidiMessageEx::newPairId();
        EXPECT_NE(id, 0);
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(QuantisedNote, TextNamesStepNoteAndDirection)
{
    // On appears only for a note-on with non-zero velocity; a velocity-0 note-on and even a
    // controller read Off, and the controller's number 64 is named as the key E4.
    const struct
    {
        juce::MidiMessage message;
        int step;
        const char* text;
    } cases[] = {
        { bytes(0x90, 60, 100), 12, "Step:12 Note:C4 Note On" },
        { bytes(0x80, 61, 0), 0, "Step:0 Note:C#4 Note Off" },
        { bytes(0x90, 60, 0), -3, "Step:-3 Note:C4 Note Off" },
        { bytes(0xB0, 64, 127), 5, "Step:5 Note:E4 Note Off" }, // pedal down still reads Off
    };

    for (const auto& c : cases)
    {
        const QuantisedNote entry(c.step, MidiMessageEx(c.message), c.step, 0);
        EXPECT_EQ(entry.getText(), juce::String(c.text));
    }
}

TEST(QuantisedNote, KeepsTheExactPositionApartFromTheSnappedStep)
{
    const MidiMessageEx event(bytes(0x90, 60, 100, 17.0));
    const QuantisedNote entry(8, event, 7, 62);
    EXPECT_EQ(entry.quantisedStep, 8);
    EXPECT_EQ(entry.exactStep, 7);
    EXPECT_EQ(entry.exactPercent, 62);
    // The exact position is exactStep plus exactPercent hundredths: 7 + 62 / 100 = 7.62.
    EXPECT_DOUBLE_EQ(entry.getExactPosition(), 7.62);
    EXPECT_FALSE(entry.applied);
    EXPECT_EQ(entry.event.samplePosition, 17);
    EXPECT_EQ(entry.event.getText(), event.getText());
}

TEST(ArrayHelper, HasAnyStopsAtTheFirstMatch)
{
    // An empty array must give false without calling the predicate at all.
    int calls = 0;
    const juce::Array<MidiMessageEx> empty;
    EXPECT_FALSE(ArrayHelper::hasAny(empty, [&](const MidiMessageEx&) {
        ++calls;
        return true;
    }));
    EXPECT_EQ(calls, 0);

    juce::Array<MidiMessageEx> events;
    events.add(MidiMessageEx(bytes(0xB0, 1, 1)));
    events.add(MidiMessageEx(bytes(0x90, 60, 100)));
    events.add(MidiMessageEx(bytes(0x90, 62, 100)));

    calls = 0;
    EXPECT_TRUE(ArrayHelper::hasAny(events, [&](const MidiMessageEx& e) {
        ++calls;
        return e.kind == MidiMessageEx::kindNoteOn;
    }));
    // The first note-on is the second element, so the search stops after two calls.
    EXPECT_EQ(calls, 2);

    calls = 0;
    EXPECT_FALSE(ArrayHelper::hasAny(events, [&](const MidiMessageEx& e) {
        ++calls;
        return e.kind == MidiMessageEx::kindPitchBend;
    }));
    EXPECT_EQ(calls, 3);
}
